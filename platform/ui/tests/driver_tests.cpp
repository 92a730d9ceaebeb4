/*
 * Tests for the drivers that answer message boxes and modal dialogs in place of a person.
 * AnswersDriver works from queued answers, fills and form entries, TerminalDriver reads lines from
 * an input stream and writes its prompts to an output stream, and ScriptedDriver waits for each
 * condition in turn and then acts. Each test installs a driver with set_driver and then calls
 * MessageBoxW or ModalDialog. It checks the returned result, what the dialog's own procedure saw,
 * and the transcript the driver wrote. The helper dialogs stand for the kinds of windows the
 * drivers meet: edit fields with buttons, a timer-driven dialog that asks for confirmation, and a
 * page whose form is submitted.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/ui/driver.h"

#include "platform/ui/edit.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/page.h"
#include "platform/ui/tests/ui_test.h"

namespace {

using namespace ui;

class Drivers : public uitest::UiTest {};

TEST_F(Drivers, SetDriverReturnsThePreviousOne) {
    std::ostringstream sink;
    auto a = std::make_shared<AnswersDriver>(sink);
    auto b = std::make_shared<AnswersDriver>(sink);
    // The fixture starts with no driver installed, so the first swap returns null. Each later call
    // hands back the driver it replaced, and installing null at the end leaves none.
    EXPECT_EQ(set_driver(a), nullptr);
    EXPECT_EQ(set_driver(b), a);
    EXPECT_EQ(installed_driver(), b);
    EXPECT_EQ(set_driver(nullptr), b);
}

TEST_F(Drivers, AnswersDriverTakesItsQueueThenDefaultsAndWritesTheTranscript) {
    std::ostringstream transcript;
    auto d = std::make_shared<AnswersDriver>(transcript);
    // A word that names an answer is accepted; a blank one is refused and queues nothing, so the
    // queue holds two answers: the word and IDRETRY.
    EXPECT_TRUE(d->add_answer(std::string_view("yes")));
    EXPECT_FALSE(d->add_answer(std::string_view("  ")));
    d->add_answer(IDRETRY);
    set_driver(d);

    EXPECT_EQ(MessageBoxW(nullptr, u"Save changes?", u"Plotara", MB_YESNO | MB_ICONQUESTION), IDYES);
    // IDRETRY is not a button of a plain OK box, but it is still used up, and the box takes its
    // default, OK; the transcript notes this.
    EXPECT_EQ(MessageBoxW(nullptr, u"Invalid Audit Log.", u"Audit Log", MB_ICONEXCLAMATION | MB_TASKMODAL), IDOK);
    EXPECT_EQ(d->remaining(), 0u);
    // With the queue empty, the box's default applies: MB_DEFBUTTON3 of Yes, No, Cancel is Cancel.
    // The transcript puts each line of a multi-line text on its own indented line.
    EXPECT_EQ(MessageBoxW(nullptr, u"Disk full.\nTry again?", u"Plotara", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    EXPECT_EQ(transcript.str(),
              "[message box] Plotara\n"
              "  Save changes?\n"
              "  -> Yes\n"
              "[message box] Audit Log\n"
              "  Invalid Audit Log.\n"
              "  -> OK (default; Retry is not offered)\n"
              "[message box] Plotara\n"
              "  Disk full.\n"
              "  Try again?\n"
              "  -> Cancel (default)\n");
}

TEST_F(Drivers, TerminalDriverAsksUntilItGetsAButtonAndTakesTheDefaultAtEndOfInput) {
    struct Case {
        const char* input;
        int result;
        // Counts the prompts: one per rejected line, plus one for the line finally taken or for
        // end of input.
        int asked;  // prompts written
    } cases[] = {
        {"y\n", IDYES, 1},    {"NO\n", IDNO, 1},           {"  Cancel \r\n", IDCANCEL, 1},
        {"C\n", IDCANCEL, 1}, {"maybe\nok\nn\n", IDNO, 3},                    // OK is not a button here
        {"", IDYES, 1},       {"what\n", IDYES, 2},        {"\n", IDYES, 1},  // Enter alone: the default button
    };
    // MB_YESNOCANCEL without a MB_DEFBUTTON flag makes Yes the default, so empty input and Enter
    // alone both give IDYES. "maybe" and "ok" are rejected because OK is not a button here, and
    // "n" is taken on the third prompt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        // Each case gets a fresh driver on its own streams, so no input or output leaks from one
        // case into the next.
        set_driver(std::make_shared<TerminalDriver>(in, out));
        EXPECT_EQ(MessageBoxW(nullptr, u"Keep?", u"ZRV", MB_YESNOCANCEL), c.result);
        std::string text = out.str();
        int prompts = 0;
        // Advances p one past each match, so every occurrence of the prompt is counted once.
        for (std::size_t p = 0; (p = text.find("  Answer Yes, No or Cancel: ", p)) != std::string::npos; ++p) ++prompts;
        EXPECT_EQ(prompts, c.asked);
    }

    // Enter alone takes the default button, of a box with one button too.
    struct Default {
        UINT style;
        int result;
    } defaults[] = {{MB_OK, IDOK}, {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL}, {MB_YESNO | MB_DEFBUTTON2, IDNO}};
    // MB_RETRYCANCEL with MB_DEFBUTTON2 makes Cancel the default, and MB_YESNO with MB_DEFBUTTON2
    // makes No the default. An empty line is never treated as an unknown word, so no "Please
    // answer" line appears.
    for (const Default& d : defaults) {
        std::istringstream in("\n");
        std::ostringstream out;
        set_driver(std::make_shared<TerminalDriver>(in, out));
        EXPECT_EQ(MessageBoxW(nullptr, u"Go on?", u"ZRV", d.style), d.result) << d.style;
        EXPECT_EQ(out.str().find("Please answer"), std::string::npos) << out.str();
    }

    // "maybe" is rejected and then input ends. The second prompt is closed with a newline because
    // no line came, and the default, No, is taken.
    std::istringstream in("maybe\n");
    std::ostringstream out;
    set_driver(std::make_shared<TerminalDriver>(in, out));
    EXPECT_EQ(MessageBoxW(nullptr, u"Overwrite?", u"ZRV", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(out.str(),
              "[message box] ZRV\n"
              "  Overwrite?\n"
              "  Answer Yes or No: "
              "  Please answer Yes or No.\n"
              "  Answer Yes or No: \n"
              "  -> No (default)\n");
}

// A dialog with two edit fields and OK, Cancel and Help: OK ends it once
// the first field has a text, Cancel ends it, Help leaves it open.
struct EntryDialog {
    // Control ids of the two edit fields. The drivers number fields in creation order, so the
    // title edit is field 1 and the text edit is field 2.
    static constexpr int kTitle = 100, kText = 101;
    HWND dlg = nullptr;
    int helps = 0;
    // Set only when OK ended the dialog, so they stay empty after a Cancel or a close.
    std::u16string title, text;  // the fields when OK ended it

    // The procedure captures this, so the object must stay at its address for as long as the
    // dialog exists. The buttons are created in the order the transcript lists them, and a dialog
    // that is not closable keeps only Help, so no button of it can end it.
    explicit EntryDialog(bool closable = true) {
        dlg = CreateWindowExW(0, u"#32770", u"Entry", WS_POPUP | WS_CAPTION, nullptr, 0,
                              [this](HWND h, UINT m, WPARAM wp, LPARAM lp) { return proc(h, m, wp, lp); });
        CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, dlg, kTitle);
        CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, dlg, kText);
        if (closable) {
            CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, dlg, IDOK);
            CreateWindowExW(0, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE, dlg, IDCANCEL);
        }
        CreateWindowExW(0, u"Button", u"&Help...", WS_CHILD | WS_VISIBLE, dlg, IDHELP);
    }
    // Only button clicks count. OK with an empty title does nothing and leaves the dialog open.
    // Help only counts up. Every message also goes on to DefWindowProcW.
    LRESULT proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
            if (LOWORD(wp) == IDOK && !window_text(GetDlgItem(h, kTitle)).empty()) {
                title = window_text(GetDlgItem(h, kTitle));
                text = window_text(GetDlgItem(h, kText));
                EndDialog(h, IDOK);
            }
            if (LOWORD(wp) == IDCANCEL) EndDialog(h, IDCANCEL);
            if (LOWORD(wp) == IDHELP) ++helps;
        }
        return DefWindowProcW(h, m, wp, lp);
    }
};

TEST_F(Drivers, AnswersDriverFillsDialogsAndPressesTheAnsweredThenEachDefaultButtonOnce) {
    // The dialog as first written, with empty fields; kFilled shows field 1 after the fill, before
    // any button is pressed.
    const std::string kShown = "[dialog] Entry\n  | \n  | \n  buttons: OK, Cancel, &Help...\n";
    const std::string kFilled = "[dialog] Entry\n  | Alice\n  | \n  buttons: OK, Cancel, &Help...\n";
    struct Case {
        const char* what;
        // Answers added with add_next_answer are used before the ones queued with add_answer.
        std::vector<const char*> next, queued;  // add_next_answer, add_answer
        bool fill;                              // field 1 gets "Alice"
        bool closable;
        INT_PTR result;
        int helps;
        std::string transcript;
    } cases[] = {
        {"filled, OK ends it", {}, {}, true, true, IDOK, 0, kFilled + "  -> OK\n"},
        {"empty: OK stays, then Cancel", {}, {}, false, true, IDCANCEL, 0, kShown + "  -> OK\n  -> Cancel\n"},
        {"answered help, then OK", {"help"}, {}, true, true, IDOK, 1, kFilled + "  -> &Help...\n  -> OK\n"},
        {"the next answer before the queued one", {"help"}, {"cancel"}, true, true, IDCANCEL, 1,
         kFilled + "  -> &Help...\n  -> Cancel\n"},
        {"an answer it does not offer is used up", {"retry"}, {}, true, true, IDOK, 0,
         kFilled + "  -> (retry is not there)\n  -> OK\n"},
        {"no button closes it", {}, {}, false, false, IDCANCEL, 1,
         "[dialog] Entry\n  | \n  | \n  buttons: &Help...\n  -> &Help...\n  -> (closed)\n"},
    };
    // When no answer is left, the driver presses OK and then, if the dialog is still open, Cancel.
    // The empty case shows this, because OK keeps a dialog with an empty title open. A dialog with
    // neither button gets Help pressed once and then "(closed)" with IDCANCEL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream transcript;
        auto d = std::make_shared<AnswersDriver>(transcript);
        for (const char* a : c.next) EXPECT_TRUE(d->add_next_answer(a));
        for (const char* a : c.queued) EXPECT_TRUE(d->add_answer(std::string_view(a)));
        if (c.fill) d->add_fill(1, u"Alice");
        set_driver(d);
        EntryDialog e(c.closable);
        EXPECT_EQ(ModalDialog(e.dlg), c.result);
        EXPECT_EQ(e.helps, c.helps);
        EXPECT_EQ(transcript.str(), c.transcript);
        // Each answer is used up, even one the dialog does not offer, such as "retry".
        EXPECT_EQ(d->remaining(), 0u);
    }
    // An empty next answer is refused. The temporary driver is never installed.
    EXPECT_FALSE(AnswersDriver(std::cout).add_next_answer(""));
}

TEST_F(Drivers, TerminalDriverAsksForTheFieldsOnceThenForButtonsUntilOneIsNamed) {
    struct Case {
        const char* input;
        INT_PTR result;
        std::u16string title, text;
        // Field 2's "line\nbreak" is unescaped into a real line break. "he" is taken as &Help...,
        // as the start of its plain text, and "OK " is taken with its trailing space ignored.
        std::string asked;  // after the dialog's heading
    } cases[] = {
        {"Bob\nline\\nbreak\nhe\nOK \n", IDOK, u"Bob", u"line\nbreak",
         "  Field 1 (empty keeps \"\"): "
         "  Field 2 (empty keeps \"\"): "
         "  Which button? (OK, Cancel, &Help...) "
         "  -> &Help...\n"
         "  Which button? (OK, Cancel, &Help...) "
         "  -> OK\n"},
        // A word that names no button is asked again, never taken for another button.
        {"\n\nnone\n", IDCANCEL, u"", u"",
         "  Field 1 (empty keeps \"\"): "
         "  Field 2 (empty keeps \"\"): "
         "  Which button? (OK, Cancel, &Help...) "
         "  Please name one of the buttons.\n"
         "  Which button? (OK, Cancel, &Help...) \n"
         "  -> (closed)\n"},
        // Enter alone presses OK.
        {"Ann\n\n\n", IDOK, u"Ann", u"",
         "  Field 1 (empty keeps \"\"): "
         "  Field 2 (empty keeps \"\"): "
         "  Which button? (OK, Cancel, &Help...) "
         "  -> OK\n"},
    };
    // Each case builds its own closable EntryDialog, so every transcript starts with the same
    // heading.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        set_driver(std::make_shared<TerminalDriver>(in, out));
        EntryDialog e;
        EXPECT_EQ(ModalDialog(e.dlg), c.result);
        // The fields are asked for once, before any button. A later press of Help does not ask for
        // them again.
        EXPECT_EQ(out.str(), "[dialog] Entry\n  | \n  | \n  buttons: OK, Cancel, &Help...\n" + c.asked);
        // The title and text are recorded only when OK ended the dialog, so the cases that close
        // with IDCANCEL leave both empty.
        EXPECT_EQ(e.title, c.title);
        EXPECT_EQ(e.text, c.text);
    }
}

TEST_F(Drivers, AnswersDriverAsksThePersonWhatTheScriptLeftOpen) {
    std::istringstream in("Notes\nc\nn\n");
    std::ostringstream transcript;
    // With an input stream, the driver uses its script first and asks the person only for what the
    // script leaves open. Field 1 is filled, so only field 2 is asked ("Notes"); then "c" picks
    // Cancel and "n" answers the second box.
    auto d = std::make_shared<AnswersDriver>(transcript, &in);
    d->add_fill(1, u"Alice");
    EXPECT_TRUE(d->add_next_answer("yes"));
    set_driver(d);
    // The one scripted answer is used up here, so everything after this comes from the stream.
    EXPECT_EQ(MessageBoxW(nullptr, u"Go on?", u"ZRV", MB_YESNO), IDYES) << "the script answers first";
    EntryDialog e;
    EXPECT_EQ(ModalDialog(e.dlg), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"Again?", u"ZRV", MB_YESNO), IDNO) << "then the person";
    EXPECT_EQ(transcript.str(),
              "[message box] ZRV\n  Go on?\n  -> Yes\n"
              "[dialog] Entry\n  | Alice\n  | \n  buttons: OK, Cancel, &Help...\n"
              "  Field 2 (empty keeps \"\"): "
              "  Which button? (OK, Cancel, &Help...) "
              "  -> Cancel\n"
              "[message box] ZRV\n  Again?\n"
              "  Answer Yes or No: "
              "  -> No\n");
}

// The person's word that names no button of the dialog is asked again: the
// script's fallback (OK, then Cancel) must not press a button nobody named.
TEST_F(Drivers, AnswersDriverAsksThePersonAgainForAWordThatNamesNoButton) {
    // Field 1 gets "Bob" and field 2 keeps its empty text. "retry" names no button and is asked
    // again, and "cancel" ends the dialog.
    std::istringstream in("Bob\n\nretry\ncancel\n");
    std::ostringstream transcript;
    set_driver(std::make_shared<AnswersDriver>(transcript, &in));
    EntryDialog e;
    EXPECT_EQ(ModalDialog(e.dlg), IDCANCEL) << transcript.str();
    EXPECT_NE(transcript.str().find("  Which button? (OK, Cancel, &Help...) "
                                    "  Please name one of the buttons.\n"
                                    "  Which button? (OK, Cancel, &Help...) "
                                    "  -> Cancel\n"),
              std::string::npos)
        << transcript.str();
}

// Fields are what a person can type into: a read-only edit is not one; a
// password field's text is never written out, by either driver.
TEST_F(Drivers, ReadOnlyEditsAreNoFieldsAndPasswordsStayHidden) {
    // The read-only edit holds a label and is not a field. The password edit (id 10's neighbour,
    // id 11) is field 1, and the plain edit (id 12) is field 2.
    auto make = [] {
        HWND dlg = CreateWindowExW(0, u"#32770", u"Key", WS_POPUP | WS_CAPTION, nullptr, 0,
                                   [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                                       if (m == WM_COMMAND && LOWORD(wp) == IDOK) EndDialog(h, IDOK);
                                       return DefWindowProcW(h, m, wp, lp);
                                   });
        CreateWindowExW(0, u"Edit", u"Password:", WS_CHILD | WS_VISIBLE | ES_READONLY, dlg, 10);
        CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_PASSWORD, dlg, 11);
        CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, dlg, 12);
        CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, dlg, IDOK);
        return dlg;
    };
    {
        std::ostringstream transcript;
        auto d = std::make_shared<AnswersDriver>(transcript);
        d->add_password(u"s3cret");
        d->add_fill(2, u"note");
        set_driver(d);
        // A dialog without a password field leaves the password for the next one.
        HWND before = CreateWindowExW(0, u"#32770", u"First", WS_POPUP | WS_CAPTION, nullptr);
        CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, before, IDOK);
        EXPECT_EQ(ModalDialog(before), IDCANCEL);
        // The transcript is emptied so that only the second dialog is compared.
        transcript.str("");
        d->add_fill(2, u"note");
        HWND dlg = make();
        std::u16string typed, noted;
        // Swapping in an empty procedure returns the current one. The wrapper reads both edits at
        // OK, before the inner procedure ends the dialog.
        WNDPROC inner = SetWindowProc(dlg, {});
        SetWindowProc(dlg, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
                typed = window_text(GetDlgItem(h, 11));
                noted = window_text(GetDlgItem(h, 12));
            }
            return inner(h, m, wp, lp);
        });
        EXPECT_EQ(ModalDialog(dlg), IDOK);
        EXPECT_EQ(typed, u"s3cret");
        EXPECT_EQ(noted, u"note");
        // The password is written as one asterisk per character: six for "s3cret". The read-only
        // label appears as a plain line.
        EXPECT_EQ(transcript.str(), "[dialog] Key\n  | Password:\n  | ******\n  | note\n  buttons: OK\n  -> OK\n");
    }
    {
        // "hidden one" goes to the password field, the empty line keeps field 2, and "OK" presses
        // the button. The typed password must not appear in the output.
        std::istringstream in("hidden one\n\nOK\n");
        std::ostringstream out;
        set_driver(std::make_shared<TerminalDriver>(in, out));
        EXPECT_EQ(ModalDialog(make()), IDOK);
        EXPECT_EQ(out.str().find("hidden one"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("Field 1 (password; empty keeps it): "), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("Field 2 (empty keeps \"\"): "), std::string::npos) << out.str();
    }
}

// A dialog at work is left alone until its work is done, then written out
// again and answered.
TEST_F(Drivers, BusyDialogsAreWaitedFor) {
    std::ostringstream transcript;
    auto d = std::make_shared<AnswersDriver>(transcript);
    // With no reaction time, the driver looks at once, while the dialog is still marked busy.
    d->set_reaction_time(std::chrono::milliseconds(0));  // the first look comes while the dialog works
    set_driver(d);
    int ticks = 0;
    // The timer fires every 10 ms. On its third tick the procedure changes the label and clears
    // busy, which lets the driver act.
    HWND dlg = CreateWindowExW(0, u"#32770", u"Work", WS_POPUP | WS_CAPTION, nullptr, 0,
                               [&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                                   if (m == WM_TIMER && ++ticks == 3) {
                                       SetWindowTextW(GetDlgItem(h, 7), u"done");
                                       set_window_busy(h, FALSE);
                                   }
                                   if (m == WM_COMMAND && LOWORD(wp) == IDOK) EndDialog(h, IDOK);
                                   return DefWindowProcW(h, m, wp, lp);
                               });
    CreateWindowExW(0, u"Static", u"working", WS_CHILD | WS_VISIBLE, dlg, 7);
    CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, dlg, IDOK);
    ASSERT_TRUE(set_window_busy(dlg, TRUE));
    EXPECT_TRUE(is_window_busy(dlg));
    SetTimer(dlg, 1, 10);
    // The transcript shows the dialog twice: first as found while busy, then with the new label
    // once the work is done. Only then is OK pressed.
    EXPECT_EQ(ModalDialog(dlg), IDOK);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(transcript.str(), "[dialog] Work\n  working\n  buttons: OK\n[dialog] Work\n  done\n  buttons: OK\n  -> OK\n");
    // After ModalDialog returns, the window no longer exists, so marking it busy fails.
    EXPECT_FALSE(set_window_busy(dlg, TRUE)) << "the dialog is gone";
}

// For a person watching, a working dialog is written out again as it changes.
TEST_F(Drivers, ALiveWaitShowsTheDialogAsItChanges) {
    HWND dlg = CreateWindowExW(0, u"#32770", u"Work", WS_POPUP | WS_CAPTION | WS_VISIBLE, nullptr);
    HWND label = CreateWindowExW(0, u"Static", u"row 1: checking", WS_CHILD | WS_VISIBLE, dlg, 7);
    ASSERT_TRUE(set_window_busy(dlg, TRUE));
    std::ostringstream out;
    BusyWait wait;
    // In live mode, waiting returns true while the window is busy and writes the dialog out
    // whenever its text differs from what was last written.
    wait.set_live(std::chrono::milliseconds(0));
    EXPECT_TRUE(wait.waiting(dlg, out));
    EXPECT_TRUE(wait.waiting(dlg, out));
    // Two looks at an unchanged dialog write nothing.
    EXPECT_EQ(out.str(), "") << "what the driver has just written is not written again";
    SetWindowTextW(label, u"row 1: OK");
    // The changed label makes this look write the dialog once.
    EXPECT_TRUE(wait.waiting(dlg, out));
    EXPECT_EQ(out.str(), "[dialog] Work\n  row 1: OK\n");
    set_window_busy(dlg, FALSE);
    // With busy cleared, waiting returns false and writes the dialog once more, giving two copies
    // in all.
    EXPECT_FALSE(wait.waiting(dlg, out));
    EXPECT_EQ(out.str(), "[dialog] Work\n  row 1: OK\n[dialog] Work\n  row 1: OK\n");
    DestroyWindow(dlg);
}

// What the program does as a dialog appears is done before the driver looks.
TEST_F(Drivers, ADialogIsLookedAtAfterAMoment) {
    std::ostringstream transcript;
    set_driver(std::make_shared<AnswersDriver>(transcript));
    // The timer kills itself, so it fires once. The transcript shows the new title, so the
    // driver's first look came after that 50 ms tick.
    HWND dlg = CreateWindowExW(0, u"#32770", u"Prompt", WS_POPUP | WS_CAPTION, nullptr, 0,
                               [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                                   if (m == WM_TIMER) {
                                       KillTimer(h, 1);
                                       SetWindowTextW(h, u"Relabelled");
                                   }
                                   if (m == WM_COMMAND && LOWORD(wp) == IDOK) EndDialog(h, IDOK);
                                   return DefWindowProcW(h, m, wp, lp);
                               });
    CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, dlg, IDOK);
    SetTimer(dlg, 1, 50);
    EXPECT_EQ(ModalDialog(dlg), IDOK);
    EXPECT_EQ(transcript.str(), "[dialog] Relabelled\n  buttons: OK\n  -> OK\n");
}

TEST_F(Drivers, PlainTextAndEscapedLinesAsAPersonWritesThem) {
    // Plain text drops the ampersand, trailing dots and spaces, and lower-cases. unescape_line
    // turns "\n" into a line break, keeps a trailing lone backslash, and leaves an unknown escape
    // such as "\x" as it is.
    EXPECT_EQ(plain_text(u"E&xport...  "), u"export");
    EXPECT_EQ(plain_text(u"Audit Log View"), u"audit log view");
    EXPECT_EQ(unescape_line("a\\nb\\"), "a\nb\\");
    EXPECT_EQ(unescape_line("\\x"), "\\x");
}

// A dialog as the system's dialogs are made: OK is enabled only while the
// name is not empty; a 333 ms timer updates a status line; OK asks for
// confirmation and ends the dialog when confirmed.
struct SignDialog {
    // Ids of the name edit and the status line.
    static constexpr int kName = 100, kStatus = 200;
    HWND owner = nullptr, dlg = nullptr;
    int ticks = 0;
    int clicks = 0;

    // OK is created disabled. Only an EN_CHANGE from the name edit with a non-empty name enables
    // it.
    explicit SignDialog(HWND ownerWindow) : owner(ownerWindow) {
        dlg = CreateWindowExW(0, u"#32770", u"Sign Document", WS_POPUP | WS_CAPTION, owner, 0,
                              [this](HWND h, UINT m, WPARAM wp, LPARAM lp) { return proc(h, m, wp, lp); });
        CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, dlg, kName);
        CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_DISABLED, dlg, IDOK);
        CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, dlg, kStatus);
    }
    // Each 333 ms tick shows the tick count modulo 10, so the fifth tick shows "tick 5" and the
    // tenth shows "tick 0". OK asks a Yes/No box, and only Yes ends the dialog.
    LRESULT proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_INITDIALOG) SetTimer(h, 1, 333);
        if (m == WM_TIMER) {
            std::u16string status = u"tick " + std::u16string(1, static_cast<char16_t>(u'0' + (++ticks % 10)));
            SetWindowTextW(GetDlgItem(h, kStatus), status.c_str());
        }
        if (m == WM_COMMAND && LOWORD(wp) == kName && HIWORD(wp) == EN_CHANGE)
            EnableWindow(GetDlgItem(h, IDOK), !window_text(GetDlgItem(h, kName)).empty());
        if (m == WM_COMMAND && LOWORD(wp) == IDOK && HIWORD(wp) == BN_CLICKED) {
            ++clicks;
            std::u16string q = u"Sign as " + window_text(GetDlgItem(h, kName)) + u"?";
            if (MessageBoxW(h, q.c_str(), u"Sign Document", MB_YESNO | MB_ICONQUESTION) == IDYES) EndDialog(h, IDOK);
        }
        return DefWindowProcW(h, m, wp, lp);
    }
};

TEST_F(Drivers, ScriptedDriverWaitsForEachConditionThenActs) {
    // In Auto mode, the elapsed clock_ms follows the timer exactly: five 333 ms ticks make 1665
    // ms.
    set_clock_mode(ClockMode::Auto);
    using namespace script;
    auto d = std::make_shared<ScriptedDriver>();
    // Steps run in order, and each waits for its condition. The name is set once the dialog is
    // shown, and the step then waits until OK is enabled. OK is clicked at tick 3, and the box
    // mentioning the name is answered No. OK is clicked again at tick 5, and that box is answered
    // Yes.
    d->add(window_shown(u"Sign Document"), set_text(SignDialog::kName, u"Alice"))
        .add(control_enabled(u"Sign Document", IDOK), nothing())
        .add(control_text(u"Sign Document", SignDialog::kStatus, u"tick 3"), click(IDOK))
        .add(message_box(u"Sign Document", u"Alice"), answer(IDNO))
        .add(control_text(u"Sign Document", SignDialog::kStatus, u"tick 5"), click(IDOK))
        .add(message_box(u"Sign Document"), answer(IDYES));
    set_driver(d);

    HWND main = CreateWindowExW(0, u"Frame", u"Plotara", WS_VISIBLE, nullptr);
    SignDialog s(main);
    HWND name = GetDlgItem(s.dlg, SignDialog::kName);
    std::uint64_t start = clock_ms();
    EXPECT_EQ(ModalDialog(s.dlg), IDOK);

    EXPECT_EQ(d->failures(), std::vector<std::string>{});
    EXPECT_EQ(d->pending_steps(), 0u);
    EXPECT_EQ(s.clicks, 2);
    EXPECT_EQ(s.ticks, 5) << "clicked as soon as the status read tick 5";
    EXPECT_EQ(clock_ms() - start, 5u * 333u);
    // Ending the dialog destroys its controls, and the owner, disabled while the dialog was modal,
    // is enabled again.
    EXPECT_FALSE(IsWindow(name));
    EXPECT_TRUE(IsWindowEnabled(main));
    auto boxes = d->message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Sign as Alice?");
    EXPECT_EQ(boxes[0].outcome.result, IDNO);
    EXPECT_EQ(boxes[1].outcome.result, IDYES);
    EXPECT_TRUE(boxes[0].scripted && boxes[1].scripted);
    EXPECT_EQ(boxes[1].style, MB_YESNO | MB_ICONQUESTION);
}

TEST_F(Drivers, ScriptedDriverCannotUseADisabledControl) {
    int commands = 0;
    HWND dlg = CreateWindowExW(0, u"#32770", u"Gate", WS_POPUP, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND) ++commands;
        return DefWindowProcW(h, m, wp, lp);
    });
    CreateWindowExW(0, u"Button", u"Go", WS_CHILD | WS_VISIBLE | WS_DISABLED, dlg, 1);
    // Without WS_VISIBLE, the edit is hidden and so cannot be used.
    CreateWindowExW(0, u"Edit", u"", WS_CHILD, dlg, 2);  // hidden
    auto d = std::make_shared<ScriptedDriver>();
    // The three failing steps are each recorded and passed over. The fourth ends the dialog with
    // 9, and no WM_COMMAND reaches the procedure at any point.
    d->add(script::window_shown(u"Gate"), script::click(1))
        .add(script::window_shown(u"Gate"), script::set_text(2, u"x"))
        .add(script::window_shown(u"Gate"), script::click(3))
        .add(script::window_shown(u"Gate"), script::end_dialog(9));
    set_driver(d);
    EXPECT_EQ(ModalDialog(dlg), 9);
    EXPECT_EQ(commands, 0);
    auto failures = d->failures();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_NE(failures[0].find("control 1 of window \"Gate\" cannot be used"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("control 2 of window \"Gate\" cannot be used"), std::string::npos) << failures[1];
    EXPECT_NE(failures[2].find("control 3 of window \"Gate\" does not exist"), std::string::npos) << failures[2];
}

TEST_F(Drivers, ScriptedDriverGivesUnscriptedBoxesTheDefaultAnswerAndRecordsThem) {
    auto d = std::make_shared<ScriptedDriver>();
    d->add(script::message_box(u"Second"), script::answer(IDCANCEL));
    set_driver(d);
    // No step matches the caption "First", so the box's own default is used: MB_DEFBUTTON2 of Yes
    // and No is No. It is recorded as unscripted, with source NoAnswer.
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete?", u"First", MB_YESNO | MB_DEFBUTTON2), IDNO) << "the box's default";
    // From here on, unscripted boxes get IDYES instead of their default.
    d->set_default_answer(IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete?", u"First", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Second", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(d->pending_steps(), 0u);
    auto boxes = d->message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FALSE(boxes[0].scripted);
    EXPECT_EQ(boxes[0].outcome.source, AnswerSource::NoAnswer);
    EXPECT_FALSE(boxes[1].scripted);
    EXPECT_TRUE(boxes[2].scripted);
    EXPECT_EQ(boxes[2].caption, u"Second");

    // A window condition cannot take a box's answer, and a box condition cannot take a click; each
    // pairing throws at once.
    EXPECT_THROW(d->add(script::window_shown(u"X"), script::answer(IDOK)), std::invalid_argument);
    EXPECT_THROW(d->add(script::message_box(u"X"), script::click(IDOK)), std::invalid_argument);
}

TEST_F(Drivers, ScriptedDriverGivesUpOnAStepThatNeverComesTrue) {
    HWND dlg = CreateWindowExW(0, u"#32770", u"Never", WS_POPUP, nullptr);
    CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_DISABLED, dlg, IDOK);
    auto d = std::make_shared<ScriptedDriver>();
    // OK never becomes enabled, so after 200 ms the step fails and the dialog closes with
    // IDCANCEL. The step waiting for "Later" is dropped as well, leaving none pending.
    d->set_step_timeout(std::chrono::milliseconds(200));
    d->add(script::control_enabled(u"Never", IDOK), script::click(IDOK))
        .add(script::window_shown(u"Later"), script::nothing());
    set_driver(d);
    EXPECT_EQ(ModalDialog(dlg), IDCANCEL);
    EXPECT_EQ(d->failures(),
              std::vector<std::string>{"timed out waiting for control 1 of window \"Never\" enabled"});
    EXPECT_EQ(d->pending_steps(), 0u);
}

}  // namespace

namespace {

// A page with a form in a dialog without buttons; submitting it "navigates",
// which ends the dialog a moment later, as the browser's next address does.
class FormPage final : public Page {
public:
    // The dialog has no buttons. Submitting posts WM_APP, and the procedure ends the dialog only
    // when that message is handled.
    FormPage() {
        dlg = CreateWindowExW(0, u"#32770", u"Form", WS_POPUP | WS_CAPTION, nullptr);
        SetWindowProc(dlg, [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_APP) EndDialog(h, IDOK);
            return DefWindowProcW(h, m, w, l);
        });
        set_window_page(dlg, this);
    }
    // Unlinks the page so the dialog does not keep a pointer to a destroyed page.
    ~FormPage() override { set_window_page(dlg, nullptr); }
    bool loaded() const override { return true; }
    int refused_windows() const override { return refused; }
    std::vector<PageField> fields() override { return fields_; }
    // Matches fields by name only. An unknown name changes nothing and returns false.
    bool set_field(const std::u16string& name, const std::u16string& value) override {
        for (PageField& f : fields_)
            if (f.name == name) {
                f.value = value;
                return true;
            }
        return false;
    }
    // An empty name or "Send" submits; any other name is refused without posting.
    bool submit(const std::u16string& button) override {
        if (!button.empty() && button != u"Send") return false;
        PostMessageW(dlg, WM_APP, 0, 0);
        return true;
    }
    // Returns "?" for a name that is not in the form.
    std::u16string value(const std::u16string& name) const {
        for (const PageField& f : fields_)
            if (f.name == name) return f.value;
        return u"?";
    }

    HWND dlg;
    int refused = 0;

private:
    // Two text fields, a hidden field and a nameless submit button whose value is "Send". The
    // terminal test asks only for the two text fields.
    std::vector<PageField> fields_{{u"a", u"text", u"x"},
                                   {u"b", u"text", u""},
                                   {u"id", u"hidden", u"7"},
                                   {u"", u"submit", u"Send"}};
};

}  // namespace

TEST_F(Drivers, ScriptsFillAPagesFormAndSubmitIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::u16string>> form;
        std::optional<std::u16string> submit;
        int refused;
        INT_PTR result;
        std::u16string a;
        std::string lines;  // after the dialog's heading
    } cases[] = {
        {"filled and sent", {{u"a", u"1"}, {u"nope", u"2"}}, u"", 0, IDOK, u"1",
         "  -> form a: 1\n  -> (no form field nope)\n  -> submit \n"},
        {"sent with its button", {}, u"Send", 2, IDOK, u"x",
         "  (the page asked for 2 new windows: refused)\n  -> submit Send\n"},
        {"no such button: nothing sent, closed", {{u"b", u""}}, u"Go", 0, IDCANCEL, u"x",
         "  -> form b: \n  -> (nothing to submit with Go)\n  -> (closed)\n"},
        {"nothing to send: closed", {}, std::nullopt, 0, IDCANCEL, u"x", "  -> (closed)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream transcript;
        auto d = std::make_shared<AnswersDriver>(transcript);
        // The page is always loaded, so there is nothing to wait for; the driver looks at once.
        d->set_reaction_time(std::chrono::milliseconds(0));
        for (const auto& [name, value] : c.form) d->add_form(name, value);
        if (c.submit) d->add_submit(*c.submit);
        set_driver(d);
        FormPage page;
        page.refused = c.refused;
        EXPECT_EQ(ModalDialog(page.dlg), c.result);
        EXPECT_EQ(page.value(u"a"), c.a);
        EXPECT_EQ(transcript.str(), "[dialog] Form\n" + c.lines);
    }
}

TEST_F(Drivers, APersonAtATerminalIsAskedForEachFieldThenTheButton) {
    // "typed" goes to field a, the empty line keeps b's empty value, and "Send" submits. The
    // hidden field is never asked for.
    std::istringstream in("typed\n\nSend\n");
    std::ostringstream out;
    set_driver(std::make_shared<TerminalDriver>(in, out));
    FormPage page;
    EXPECT_EQ(ModalDialog(page.dlg), IDOK);
    EXPECT_EQ(page.value(u"a"), u"typed");
    EXPECT_EQ(page.value(u"b"), u"");
    EXPECT_EQ(out.str(), "[dialog] Form\n  The page's form:\n  a (text; empty keeps \"x\"): "
                         "  b (text; empty keeps \"\"): "
                         "  Submit with? (Send; empty submits, - does not)   -> submit Send\n");
}
