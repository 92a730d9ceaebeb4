/*
 * Checks the window layer: parent and owner links, dialog item lookup, enabled and visible state,
 * text changes made through the window procedure, creation and destruction order, enumeration,
 * lookup by class and caption, long-pointer slots and buttons. Windows belong to the thread that
 * created them. Enumeration therefore runs on a fresh thread to see only its own windows, another
 * thread may not destroy a window, and a thread's windows end with the thread. Each call tried on
 * a null or destroyed handle returns zero, null or empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/errors.h"
#include "platform/ui/tests/ui_test.h"
#include "platform/ui/window.h"

namespace {

using namespace ui;
using uitest::Recorder;

class Windows : public uitest::UiTest {};

// GetDlgItem finds a direct child by its control id, and GetDlgCtrlID gives that id back.
TEST_F(Windows, DialogControlsAreFoundByIdAndCarryTheirState) {
    HWND main = CreateWindowExW(0, u"Frame", u"Plotara", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr);
    HWND dlg = CreateWindowExW(0, u"#32770", u"Signature Status", WS_POPUP | WS_CAPTION, main);
    // Created disabled; the EnableWindow checks below start from this state.
    HWND ok = CreateWindowExW(0, u"Button", u"Continue", WS_CHILD | WS_VISIBLE | WS_DISABLED, dlg, 1);
    HWND label = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, dlg, 1001);
    ASSERT_TRUE(main && dlg && ok && label);

    EXPECT_EQ(GetDlgItem(dlg, 1), ok);
    EXPECT_EQ(GetDlgItem(dlg, 1001), label);
    EXPECT_EQ(GetDlgItem(dlg, 2), nullptr);
    EXPECT_EQ(GetDlgItem(main, 1), nullptr) << "only direct children";
    EXPECT_EQ(GetDlgCtrlID(label), 1001);
    EXPECT_EQ(class_name(ok), u"Button");
    EXPECT_EQ(window_text(ok), u"Continue");

    // Children have a parent; a popup's GetParent is its owner; GW_OWNER of
    // a child is null.
    EXPECT_EQ(GetParent(ok), dlg);
    EXPECT_EQ(GetParent(dlg), main);
    EXPECT_EQ(GetParent(main), nullptr);
    EXPECT_EQ(GetWindow(dlg, GW_OWNER), main);
    EXPECT_EQ(GetWindow(ok, GW_OWNER), nullptr);
    // GA_ROOT stops at the top-level window that holds ok; GA_ROOTOWNER goes on through owners up
    // to main.
    EXPECT_EQ(GetAncestor(ok, GA_ROOT), dlg);
    EXPECT_EQ(GetAncestor(ok, GA_ROOTOWNER), main);

    // A child given as owner makes its top-level window the owner.
    HWND box = CreateWindowExW(0, u"#32770", u"Box", WS_POPUP, ok);
    EXPECT_EQ(GetWindow(box, GW_OWNER), dlg);

    EXPECT_FALSE(IsWindowEnabled(ok));
    // EnableWindow returns whether the window was disabled before the call, not whether the call
    // succeeded.
    EXPECT_TRUE(EnableWindow(ok, TRUE)) << "was disabled";
    EXPECT_FALSE(EnableWindow(ok, TRUE)) << "was enabled";
    EXPECT_TRUE(IsWindowEnabled(ok));
    EXPECT_FALSE(EnableWindow(ok, FALSE));
    EXPECT_FALSE(IsWindowEnabled(ok));

    EXPECT_FALSE(IsWindowVisible(ok)) << "its dialog is hidden";
    // ShowWindow returns whether the window was visible before, so FALSE here and TRUE for the
    // hide below.
    EXPECT_FALSE(ShowWindow(dlg, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(ok));
    EXPECT_TRUE(ShowWindow(dlg, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(dlg));

    char16_t buf[5];
    // A 5-unit buffer takes 4 characters and the terminator. The return value counts the
    // characters copied, while the length call reports all 8.
    EXPECT_EQ(GetWindowTextW(ok, buf, 5), 4);
    EXPECT_EQ(std::u16string(buf), u"Cont") << "truncated and terminated";
    EXPECT_EQ(GetWindowTextLengthW(ok), 8);
    DWORD pid = 0;
    // Returns the creating thread's id and fills in a nonzero process id.
    EXPECT_EQ(GetWindowThreadProcessId(ok, &pid), GetCurrentThreadId());
    EXPECT_NE(pid, 0u);
}

// SetWindowTextW sends WM_SETTEXT, and the stored text changes only when DefWindowProcW handles
// it. A procedure that returns 0 without calling it leaves the old text and makes the call fail.
// Null text sets the empty string.
TEST_F(Windows, TextChangesGoThroughTheProcedure) {
    // Read through the reference on each message, so setting it to false below changes the next
    // call.
    bool refuse = true;
    HWND w = CreateWindowExW(0, u"Edit", u"before", 0, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_SETTEXT && refuse) return LRESULT{0};
        return DefWindowProcW(h, m, wp, lp);
    });
    EXPECT_FALSE(SetWindowTextW(w, u"after"));
    EXPECT_EQ(window_text(w), u"before");
    refuse = false;
    EXPECT_TRUE(SetWindowTextW(w, u"after"));
    EXPECT_EQ(window_text(w), u"after");
    EXPECT_TRUE(SetWindowTextW(w, nullptr));
    EXPECT_EQ(window_text(w), u"");
}

// WM_CREATE's lParam points to a CREATESTRUCTW whose lpCreateParams is the last argument given to
// CreateWindowExW. Returning -1 from WM_CREATE makes creation return null, but the procedure still
// gets WM_DESTROY, and afterwards the handle is no longer a window.
TEST_F(Windows, CreationMessageCarriesParametersAndCanRefuse) {
    int param = 7;
    const CREATESTRUCTW* seen = nullptr;
    void* seenParam = nullptr;
    HWND w = CreateWindowExW(
        0, u"X", u"T", WS_POPUP, nullptr, 0,
        [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_CREATE) {
                // The structure is read only during WM_CREATE; afterwards only the copied
                // lpCreateParams is checked.
                seen = reinterpret_cast<const CREATESTRUCTW*>(lp);
                seenParam = seen->lpCreateParams;
                EXPECT_EQ(std::u16string(seen->lpszName), u"T");
            }
            return DefWindowProcW(h, m, wp, lp);
        },
        &param);
    EXPECT_TRUE(w);
    EXPECT_EQ(seenParam, &param);

    Recorder r;
    auto inner = r.proc();
    HWND refused = CreateWindowExW(0, u"X", u"T", 0, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        // Hands each message to the recorder first, so the messages on the refused path are
        // captured.
        inner(h, m, wp, lp);
        return m == WM_CREATE ? LRESULT{-1} : LRESULT{0};
    });
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(r.messages(), (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    ASSERT_FALSE(r.entries.empty());
    EXPECT_FALSE(IsWindow(r.entries[0].hwnd));
}

// Destroying a window ends the windows it owns first, then the window itself, then its children
// from the top down. Each one gets WM_DESTROY while it is still a window, and unrelated windows
// are left alone.
TEST_F(Windows, DestroyTakesOwnedWindowsFirstThenParentBeforeChildren) {
    std::vector<std::u16string> order;
    auto proc = [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_DESTROY) {
            order.push_back(window_text(h));
            EXPECT_TRUE(IsWindow(h)) << "still a window while it hears of its end";
        }
        return DefWindowProcW(h, m, wp, lp);
    };
    HWND main = CreateWindowExW(0, u"F", u"main", 0, nullptr, 0, proc);
    HWND child = CreateWindowExW(0, u"B", u"child", WS_CHILD, main, 5, proc);
    HWND grandchild = CreateWindowExW(0, u"B", u"grandchild", WS_CHILD, child, 6, proc);
    HWND owned = CreateWindowExW(0, u"D", u"owned", WS_POPUP, main, 0, proc);
    HWND unrelated = CreateWindowExW(0, u"D", u"unrelated", WS_POPUP, nullptr, 0, proc);

    EXPECT_TRUE(DestroyWindow(main));
    // owned comes first although it was created last; grandchild follows child because a parent
    // goes before its children.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"owned", u"main", u"child", u"grandchild"}));
    for (HWND h : {main, child, grandchild, owned}) EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(IsWindow(unrelated));
    EXPECT_FALSE(DestroyWindow(main)) << "a handle is never a window again";

    // Only the owning thread destroys a window.
    BOOL fromOther = TRUE;
    DWORD error = 0;
    // The thread is joined before the checks, so fromOther and error are set by the time they are
    // read.
    std::thread([&] {
        fromOther = DestroyWindow(unrelated);
        // Read inside the thread straight after the failed call.
        error = sys::GetLastError();
    }).join();
    EXPECT_FALSE(fromOther);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(unrelated));
}

// Only top-level windows are listed, owned popups included and children not, in creation order. A
// callback returning FALSE stops the walk and the call returns FALSE, and so does a thread with no
// windows.
TEST_F(Windows, EnumThreadWindowsListsTopLevelWindowsInCreationOrder) {
    // On a fresh thread so that only this test's windows are there.
    std::vector<HWND> created, listed, stopped;
    BOOL all = FALSE, partial = TRUE, none = TRUE;
    std::thread([&] {
        none = EnumThreadWindows(GetCurrentThreadId(), [](HWND) { return TRUE; });
        HWND a = CreateWindowExW(0, u"F", u"a", 0, nullptr);
        HWND child = CreateWindowExW(0, u"B", u"child", WS_CHILD, a, 1);
        HWND b = CreateWindowExW(0, u"D", u"b", WS_POPUP, a);  // owned, still top-level
        HWND c = CreateWindowExW(0, u"D", u"c", WS_POPUP, nullptr);
        created = {a, b, c};
        // ASSERT inside the lambda only returns from the lambda, so the thread still ends
        // normally.
        ASSERT_TRUE(child);
        all = EnumThreadWindows(GetCurrentThreadId(), [&](HWND h) {
            listed.push_back(h);
            return TRUE;
        });
        partial = EnumThreadWindows(GetCurrentThreadId(), [&](HWND h) {
            stopped.push_back(h);
            // Returns FALSE at the second window, so exactly two windows are seen.
            return stopped.size() < 2 ? TRUE : FALSE;
        });
    }).join();
    EXPECT_FALSE(none) << "a thread without windows";
    EXPECT_TRUE(all);
    EXPECT_EQ(listed, created);
    EXPECT_FALSE(partial);
    EXPECT_EQ(stopped, (std::vector<HWND>{created[0], created[1]}));
    // The thread has ended and its windows with it.
    for (HWND h : created) EXPECT_FALSE(IsWindow(h));
}

// FindWindowW searches top-level windows only and returns the newest match; a null class or a null
// caption matches any.
TEST_F(Windows, FindWindowMatchesClassAndCaptionOfTopLevelWindows) {
    HWND first = CreateWindowExW(0, u"#32770", u"Audit Log", WS_POPUP, nullptr);
    HWND frame = CreateWindowExW(0, u"Frame", u"Audit Log", 0, nullptr);
    HWND second = CreateWindowExW(0, u"#32770", u"Audit Log", WS_POPUP, nullptr);
    CreateWindowExW(0, u"Static", u"Inside", WS_CHILD, frame, 3);
    EXPECT_EQ(FindWindowW(u"#32770", u"Audit Log"), second) << "the newest";
    EXPECT_EQ(FindWindowW(u"Frame", nullptr), frame);
    EXPECT_EQ(FindWindowW(nullptr, u"Audit Log"), second);
    EXPECT_EQ(FindWindowW(nullptr, u"Inside"), nullptr) << "children are not searched";
    DestroyWindow(second);
    // With the newer dialog destroyed, the older one is found.
    EXPECT_EQ(FindWindowW(u"#32770", nullptr), first);
}

// GWLP_HWNDPARENT sets the owner and returns the previous one; an owner that would form a cycle is
// refused and 0 is returned. Setting GWL_STYLE directly changes what the visibility and enabled
// queries report. An unknown index returns 0 with ERROR_INVALID_INDEX.
TEST_F(Windows, LongPtrSlotsAndOwnerChanges) {
    HWND a = CreateWindowExW(0, u"F", u"a", WS_POPUP, nullptr);
    HWND b = CreateWindowExW(0, u"F", u"b", WS_POPUP, a);
    // Returns the previous value, which is 0 for a fresh slot.
    EXPECT_EQ(SetWindowLongPtrW(a, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtrW(a, GWLP_USERDATA), 42);

    EXPECT_EQ(SetWindowLongPtrW(a, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(b)), 0)
        << "b is owned by a: a cannot become owned by b";
    EXPECT_EQ(GetWindow(a, GW_OWNER), nullptr);
    // Clearing b's owner returns a, its old owner; only after that may a be owned by b.
    EXPECT_EQ(SetWindowLongPtrW(b, GWLP_HWNDPARENT, 0), reinterpret_cast<LONG_PTR>(a));
    EXPECT_EQ(GetWindow(b, GW_OWNER), nullptr);
    SetWindowLongPtrW(a, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(b));
    EXPECT_EQ(GetWindow(a, GW_OWNER), b);

    SetWindowLongPtrW(a, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE | WS_DISABLED));
    EXPECT_TRUE(IsWindowVisible(a));
    EXPECT_FALSE(IsWindowEnabled(a));

    sys::SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(a, 12345), 0);
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_INDEX);
}

// Each call is tried on a null handle and on a handle whose window is gone. SCOPED_TRACE labels a
// failure with which of the two it was.
TEST_F(Windows, NullAndStaleHandlesFailQuietly) {
    HWND stale = CreateWindowExW(0, u"F", u"gone", 0, nullptr);
    DestroyWindow(stale);
    // Filled beforehand so the test can see that GetWindowTextW still writes a terminator when it
    // fails.
    char16_t buf[4] = u"xyz";
    for (HWND h : {HWND{nullptr}, stale}) {
        SCOPED_TRACE(h ? "stale" : "null");
        EXPECT_FALSE(IsWindow(h));
        EXPECT_FALSE(DestroyWindow(h));
        EXPECT_FALSE(EnableWindow(h, TRUE));
        EXPECT_FALSE(IsWindowEnabled(h));
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_FALSE(SetWindowTextW(h, u"x"));
        EXPECT_EQ(GetWindowTextW(h, buf, 4), 0);
        EXPECT_EQ(buf[0], u'\0');
        EXPECT_EQ(window_text(h), u"");
        EXPECT_EQ(class_name(h), u"");
        EXPECT_EQ(GetParent(h), nullptr);
        EXPECT_EQ(GetWindow(h, GW_OWNER), nullptr);
        EXPECT_EQ(GetAncestor(h, GA_ROOT), nullptr);
        EXPECT_EQ(GetDlgItem(h, 1), nullptr);
        EXPECT_EQ(GetDlgCtrlID(h), 0);
        EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u);
        EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0);
        EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 1), 0);
        EXPECT_FALSE(SetWindowProc(h, {}));
        // DefWindowProcW on a dead handle stores no text and returns 0.
        EXPECT_EQ(DefWindowProcW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")), 0);
        sys::SetLastError(0);
        EXPECT_EQ(CreateWindowExW(0, u"B", u"", WS_CHILD, h, 1), nullptr) << "a child needs a parent";
        EXPECT_NE(sys::GetLastError(), 0u);
    }
    // A null class name makes creation fail.
    EXPECT_EQ(CreateWindowExW(0, nullptr, u"", 0, nullptr), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"F", u"", WS_POPUP, stale), nullptr) << "a stale owner";
    // A null buffer of length zero is accepted and nothing is written.
    EXPECT_EQ(GetWindowTextW(nullptr, nullptr, 0), 0);
}

}  // namespace

// EnumChildWindows visits all descendants depth first, so a's child a1 comes before b. It returns
// FALSE when the callback stops it and also when there are no children.
TEST_F(Windows, ChildWindowsAreEnumeratedDepthFirstInCreationOrder) {
    HWND top = CreateWindowExW(0, u"Dialog", u"", 0, nullptr);
    HWND a = CreateWindowExW(0, u"Static", u"a", WS_CHILD, top, 1);
    HWND b = CreateWindowExW(0, u"Static", u"b", WS_CHILD, top, 2);
    HWND a1 = CreateWindowExW(0, u"Static", u"a1", WS_CHILD, a, 3);
    std::vector<HWND> seen;
    EXPECT_TRUE(EnumChildWindows(top, [&](HWND h) {
        seen.push_back(h);
        return TRUE;
    }));
    EXPECT_EQ(seen, (std::vector<HWND>{a, a1, b}));
    seen.clear();
    EXPECT_FALSE(EnumChildWindows(top, [&](HWND h) {
        seen.push_back(h);
        return FALSE;
    }));
    EXPECT_EQ(seen.size(), 1u) << "stops when told";
    EXPECT_FALSE(EnumChildWindows(b, [](HWND) { return TRUE; })) << "no children";
    DestroyWindow(top);
}

namespace {

// A click reaches the parent as a person's would; an automatic check box
// turns its check over first, a push button has none.
TEST_F(Windows, ClickedButtonsTellTheirParentAndCheckBoxesTurnOver) {
    // Collects, in order, the control ids of the BN_CLICKED notifications that reach the dialog
    // through WM_COMMAND.
    std::vector<int> clicked;
    HWND dlg = CreateWindowExW(0, u"#32770", u"Warning", WS_POPUP | WS_CAPTION, nullptr, 0,
                               [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                   // HIWORD holds the notification code and LOWORD the control id.
                                   if (msg == WM_COMMAND && HIWORD(w) == BN_CLICKED) clicked.push_back(LOWORD(w));
                                   return DefWindowProcW(h, msg, w, l);
                               });
    HWND box = CreateWindowExW(0, u"Button", u"&Don't show this message again", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX,
                               dlg, 1102);
    HWND ok = CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE, dlg, 1);
    ASSERT_TRUE(dlg && box && ok);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1102), static_cast<UINT>(BST_UNCHECKED));
    // BM_CLICK on an automatic check box turns its check over and then notifies, so two clicks
    // bring it back to unchecked.
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1102), static_cast<UINT>(BST_CHECKED));
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1102), static_cast<UINT>(BST_UNCHECKED));
    SendMessageW(ok, BM_CLICK, 0, 0);
    // A push button keeps no check state, so it still reads unchecked after a click.
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1), static_cast<UINT>(BST_UNCHECKED));
    // Each click, the push button's included, reached the parent once and in order.
    EXPECT_EQ(clicked, (std::vector<int>{1102, 1102, 1}));
    EXPECT_TRUE(CheckDlgButton(dlg, 1102, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1102), static_cast<UINT>(BST_CHECKED));
    // No control has id 77, so CheckDlgButton fails.
    EXPECT_FALSE(CheckDlgButton(dlg, 77, BST_CHECKED));
    DestroyWindow(dlg);
}

}  // namespace
