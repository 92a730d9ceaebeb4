// Message boxes: the Win32 style bits and results, and the one place that
// writes a box and its answer as transcript text.
//
// A box is a window of class "#32770" (its text the caption, a static
// control 0xFFFF with the text, one button per answer, ids the results),
// owned by the owner's top-level window. While it is up, the owner is
// disabled, or with MB_TASKMODAL every enabled top-level window of the
// thread; exactly those are enabled again afterwards. The driver
// (driver.h) gives the answer. The box only takes an answer it offers:
// anything else, or no answer, becomes its default button.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;

constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;

constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;

constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_MODEMASK = 0x00003000;

constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDHELP = 9;  // the Help button of dialogs

// The control id of a box's text.
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;

// A null caption is "Error", as on Windows; a null text is empty. Returns
// the answer (an ID* value), 0 when the owner is given but is no window.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
int MessageBoxExW(HWND owner, const char16_t* text, const char16_t* caption, UINT type, WORD languageId);

// A box as the driver sees it.
struct MessageBoxInfo {
    HWND window = nullptr;  // the box itself
    HWND owner = nullptr;
    std::u16string caption;
    std::u16string text;
    UINT style = 0;
    WORD languageId = 0;
    std::vector<int> buttons;  // in the order shown
    int defaultButton = IDOK;

    bool offers(int answer) const;
};

// How the box came by its result.
enum class AnswerSource {
    Given,       // the driver's answer, which the box offers
    NoAnswer,    // the driver gave none (0): the default button
    NotOffered,  // the driver's answer is not a button of the box: the default button
};
struct MessageBoxOutcome {
    int result = IDOK;
    AnswerSource source = AnswerSource::Given;
    int given = 0;  // what the driver answered
};

// The buttons of a style in the order shown (types beyond MB_RETRYCANCEL
// are shown as MB_OK), and its default button (MB_DEFBUTTONn when the box
// has an n-th button, otherwise the first).
std::vector<int> message_box_buttons(UINT style);
int message_box_default_button(UINT style);
// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"; empty for others.
std::string_view button_name(int id);
// The result a word names: the button names above, any case, surrounding
// blanks ignored; 0 for anything else.
int answer_from_word(std::string_view word);

// The transcript of a box, UTF-8:
//   [message box] <caption>
//     <each line of the text, indented by two spaces>
//     -> <answer>
// where <answer> is the button name, followed by " (default)" when no
// answer was given and by " (default; <given> is not offered)" when the
// given answer was replaced. Every line ends in "\n"; "\r\n" in the text
// counts as one line break, and line breaks in the caption become blanks.
std::string message_box_heading(const MessageBoxInfo& box);  // the first two parts
std::string message_box_answer_line(const MessageBoxOutcome& outcome);
std::string message_box_block(const MessageBoxInfo& box, const MessageBoxOutcome& outcome);

}  // namespace ui
