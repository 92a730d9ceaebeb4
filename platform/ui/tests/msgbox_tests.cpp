/*
 * Checks the message box layer from its pure helpers up to a box that is shown. It covers how a
 * style word maps to offered buttons and a default, how a driver's answer becomes a result and an
 * outcome, how an outcome is written as a transcript block, and how showing a box disables and
 * re-enables windows. A Probe installed with set_driver stands in for the person answering. Its
 * answer lets the test inspect the live box and then returns a preset value, and answered records
 * each outcome so a case can check that exactly one was reported. The fixture clears the driver
 * and the thread's windows after each test, so a Probe never outlives its test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/diag.h"
#include "platform/sys/errors.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/tests/ui_test.h"

namespace {

using namespace ui;

// Inherits the UiTest setup and teardown, so each test starts with no windows on the thread and
// ends with no driver installed.
class MessageBoxes : public uitest::UiTest {};

// Gives a fixed answer, lets the test look at the box while it is up, and
// keeps the outcome.
class Probe : public Driver {
public:
    // The id that answer returns for every box; 0 yields a NoAnswer outcome, and an id the box
    // does not offer exercises the fallback to the default.
    int given = 0;
    // Called with the box while it is still up, before the answer is returned; an empty function
    // is skipped.
    std::function<void(const MessageBoxInfo&)> look;
    // Appended to once per answered call; tests clear it before each case so that its size shows
    // how many outcomes were reported.
    std::vector<MessageBoxOutcome> outcomes;
    int answer(const MessageBoxInfo& box) override {
        if (look) look(box);
        return given;
    }
    void answered(const MessageBoxInfo&, const MessageBoxOutcome& o) override { outcomes.push_back(o); }
};

// Each row pairs a style with its buttons in left-to-right order and its default. Icon and
// modality bits change neither. A DEFBUTTON past the last button falls back to the first button.
TEST_F(MessageBoxes, StylesOfferTheirButtonsAndDefault) {
    struct Case {
        UINT style;
        std::vector<int> buttons;
        int defaultButton;
    } cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE},
        {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2 | MB_TASKMODAL, {IDYES, IDNO}, IDNO},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, {IDRETRY, IDCANCEL}, IDRETRY},  // no third button: the first
        {0x9 | MB_ICONERROR, {IDOK}, IDOK},                              // unknown type
    };
    for (const Case& c : cases) {
        // std::hex prints the style in hex on failure, so its flag bits can be read off.
        EXPECT_EQ(message_box_buttons(c.style), c.buttons) << std::hex << c.style;
        EXPECT_EQ(message_box_default_button(c.style), c.defaultButton) << std::hex << c.style;
    }
}

// The given answer is kept only when the style offers it; otherwise the result is the style's
// default, and the outcome records why. For MB_YESNO|MB_DEFBUTTON2 an answer of IDOK yields IDNO
// with source NotOffered, while an answer of 0 would yield the default with source NoAnswer.
TEST_F(MessageBoxes, AnAnswerTheBoxDoesNotOfferBecomesItsDefaultButton) {
    auto probe = std::make_shared<Probe>();
    set_driver(probe);
    struct Case {
        UINT style;
        int given;
        int result;
        AnswerSource source;
    } cases[] = {
        {MB_OKCANCEL, IDCANCEL, IDCANCEL, AnswerSource::Given},
        {MB_YESNO, IDCANCEL, IDYES, AnswerSource::NotOffered},
        {MB_YESNO | MB_DEFBUTTON2, IDOK, IDNO, AnswerSource::NotOffered},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDYES, IDIGNORE, AnswerSource::NotOffered},
        {MB_OK | MB_ICONEXCLAMATION, 42, IDOK, AnswerSource::NotOffered},
        {MB_RETRYCANCEL, 0, IDRETRY, AnswerSource::NoAnswer},
    };
    for (const Case& c : cases) {
        probe->given = c.given;
        probe->outcomes.clear();
        // MessageBoxW goes through the installed driver, so it returns the resolved result rather
        // than the raw answer.
        EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", c.style), c.result) << c.given;
        // ASSERT rather than EXPECT, because reading outcomes[0] below needs that one entry.
        ASSERT_EQ(probe->outcomes.size(), 1u);
        EXPECT_EQ(probe->outcomes[0].result, c.result);
        EXPECT_EQ(probe->outcomes[0].source, c.source);
        // The outcome keeps the raw given value beside the result, so a transcript can name the
        // answer that was refused.
        EXPECT_EQ(probe->outcomes[0].given, c.given);
    }
}

// A block is a '[message box]' line with the caption, each text line indented by two spaces, then
// an arrow line naming the result. NoAnswer adds '(default)'. NotOffered also names the refused
// answer, by its button word, or by number when it is no button (42). CRLF and LF both split
// lines, and a blank or trailing break gives an indented empty line. Empty text gives no text
// line. A break in the caption becomes a space.
TEST_F(MessageBoxes, TranscriptBlockText) {
    struct Case {
        std::u16string caption, text;
        // Initialised in the order result, source, given, as the rows below show.
        MessageBoxOutcome outcome;
        std::string block;
    } cases[] = {
        {u"Audit Log", u"Invalid Audit Log.", {IDOK, AnswerSource::Given, IDOK},
         "[message box] Audit Log\n  Invalid Audit Log.\n  -> OK\n"},
        {u"ZRV Client", u"ZRV requires the Audit Log to be installed,\nit is part of a normal ZRV installation.",
         {IDOK, AnswerSource::NoAnswer, 0},
         "[message box] ZRV Client\n"
         "  ZRV requires the Audit Log to be installed,\n"
         "  it is part of a normal ZRV installation.\n"
         "  -> OK (default)\n"},
        {u"Two\r\nlines", u"a\r\n\r\nb\n", {IDYES, AnswerSource::NotOffered, IDRETRY},
         "[message box] Two lines\n  a\n  \n  b\n  \n  -> Yes (default; Retry is not offered)\n"},
        {u"Gr\u00f6\u00dfe", u"", {IDNO, AnswerSource::NotOffered, 42},
         "[message box] Gr\xC3\xB6\xC3\x9F" "e\n  -> No (default; 42 is not offered)\n"},
    };
    for (const Case& c : cases) {
        // Only caption and text are filled in; every other member of the box keeps its default
        // value.
        MessageBoxInfo box;
        box.caption = c.caption;
        box.text = c.text;
        EXPECT_EQ(message_box_block(box, c.outcome), c.block);
    }
}

// A box with an owner disables only that owner's top-level window. A task-modal box without an
// owner disables each enabled top-level window of the thread. Afterwards only the windows the box
// itself disabled are enabled again.
TEST_F(MessageBoxes, ABoxIsModalOverItsOwnerOrTheWholeThread) {
    HWND main = CreateWindowExW(0, u"Frame", u"Plotara", WS_VISIBLE, nullptr);
    HWND view = CreateWindowExW(0, u"View", u"", WS_CHILD | WS_VISIBLE, main, 1);
    HWND tool = CreateWindowExW(0, u"Tool", u"Tools", WS_POPUP | WS_VISIBLE, nullptr);
    HWND off = CreateWindowExW(0, u"Tool", u"Off", WS_POPUP | WS_DISABLED, nullptr);
    auto probe = std::make_shared<Probe>();
    set_driver(probe);

    struct Seen {
        BOOL main, tool, off;
        HWND window, windowOwner, textControl;
        std::u16string windowClass, windowText, text;
        std::vector<std::u16string> buttons;
    } seen{};
    // Takes a snapshot while the box is up, because the box window is destroyed before MessageBoxW
    // returns.
    probe->look = [&](const MessageBoxInfo& box) {
        seen = {IsWindowEnabled(main), IsWindowEnabled(tool), IsWindowEnabled(off), box.window,
                GetWindow(box.window, GW_OWNER), GetDlgItem(box.window, MESSAGE_BOX_TEXT_ID),
                class_name(box.window), window_text(box.window), {}, {}};
        // Filled in after the aggregate assignment, because it needs textControl from the same
        // snapshot.
        seen.text = window_text(seen.textControl);
        // Each offered button's control id is its button id, so its caption is looked up that way.
        for (int b : box.buttons) seen.buttons.push_back(window_text(GetDlgItem(box.window, b)));
    };

    // Owned by a child: its top-level window is disabled, nothing else.
    probe->given = IDNO;
    EXPECT_EQ(MessageBoxW(view, u"Save?", u"ZRV Client", MB_YESNO), IDNO);
    EXPECT_FALSE(seen.main);
    EXPECT_TRUE(seen.tool);
    // The owner is main, not view: a child passed as owner is replaced by its top-level window.
    EXPECT_EQ(seen.windowOwner, main);
    EXPECT_EQ(seen.windowClass, u"#32770");
    EXPECT_EQ(seen.windowText, u"ZRV Client");
    EXPECT_EQ(seen.text, u"Save?");
    EXPECT_EQ(seen.buttons, (std::vector<std::u16string>{u"Yes", u"No"}));
    // Once the call returns, the box window is gone and its owner is enabled again.
    EXPECT_FALSE(IsWindow(seen.window));
    EXPECT_TRUE(IsWindowEnabled(main));

    // Task-modal without an owner: every enabled top-level window of the
    // thread, and afterwards exactly those again.
    probe->given = IDOK;
    MessageBoxW(nullptr, u"Blocked.", u"ZRV Client", MB_ICONERROR | MB_TASKMODAL);
    EXPECT_FALSE(seen.main);
    EXPECT_FALSE(seen.tool);
    EXPECT_EQ(seen.windowOwner, nullptr);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_TRUE(IsWindowEnabled(tool));
    EXPECT_FALSE(IsWindowEnabled(off)) << "was disabled before the box";

    // An owner that was disabled already stays disabled.
    EnableWindow(main, FALSE);
    // main was disabled before the call, so the box must restore that state rather than enable
    // main on its way out.
    MessageBoxW(main, u"x", u"y", MB_OK);
    EXPECT_FALSE(IsWindowEnabled(main));
}

// A null caption shows as 'Error' and null text as empty. A destroyed owner makes the call return
// 0 with ERROR_INVALID_WINDOW_HANDLE without asking the driver.
TEST_F(MessageBoxes, NullCaptionIsErrorAndAStaleOwnerFails) {
    auto probe = std::make_shared<Probe>();
    set_driver(probe);
    std::u16string caption, text;
    probe->look = [&](const MessageBoxInfo& box) {
        caption = box.caption;
        text = box.text;
    };
    probe->given = IDOK;
    EXPECT_EQ(MessageBoxExW(nullptr, nullptr, nullptr, MB_OK, 0x0409), IDOK);
    EXPECT_EQ(caption, u"Error");
    EXPECT_EQ(text, u"");

    HWND stale = CreateWindowExW(0, u"F", u"", 0, nullptr);
    DestroyWindow(stale);
    probe->outcomes.clear();
    // Cleared first, so the check below proves that the call itself set the error.
    sys::SetLastError(0);
    EXPECT_EQ(MessageBoxW(stale, u"t", u"c", MB_OK), 0);
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_TRUE(probe->outcomes.empty()) << "no box was shown";
}

// With no driver the box takes its default at once and writes its transcript block to standard
// error. The test captures that output; for MB_OKCANCEL|MB_DEFBUTTON2 the default is Cancel.
TEST_F(MessageBoxes, WithoutADriverBoxesTakeTheirDefaultAndGoToStandardError) {
    std::u16string captured;
    auto previous = sys::set_stderr_capture([&](std::u16string_view t) { captured += t; });
    EXPECT_EQ(MessageBoxW(nullptr, u"Hi", u"Cap", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    // Put back before the checks, so the capture that refers to the local string is removed before
    // the test ends.
    sys::set_stderr_capture(previous);
    EXPECT_EQ(captured, u"[message box] Cap\n  Hi\n  -> Cancel (default)\n");
}

// Words match ignoring case and surrounding whitespace, but only as whole words: a single letter,
// extra letters or an empty string give 0.
TEST_F(MessageBoxes, AnswerWords) {
    struct Case {
        const char* word;
        int id;
    } cases[] = {{"yes", IDYES}, {" No\r\n", IDNO},     {"OK", IDOK},       {"cancel", IDCANCEL},
                 {"RETRY", IDRETRY}, {"abort", IDABORT}, {"Ignore", IDIGNORE}, {"y", 0},
                 {"yess", 0},    {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(answer_from_word(c.word), c.id) << c.word;
}

}  // namespace
