/*
 * Checks how the progress bar procedure keeps its range and position, and how a dialog is created
 * from an in-memory template. The bar clamps every new position into its range and returns the
 * position it replaced. Creating the dialog must build every control and send WM_INITDIALOG with
 * the caller's parameter before the dialog becomes visible.
 */
#include "platform/ui/progress.h"

#include "platform/ui/message.h"
#include "platform/ui/tests/ui_test.h"

namespace {

using namespace ui;

class Progress : public uitest::UiTest {};

TEST_F(Progress, BarKeepsItsPositionInsideTheRange) {
    HWND owner = CreateWindowExW(0, u"Frame", u"Main", WS_OVERLAPPEDWINDOW, nullptr);
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD, owner, 7, progress_bar_procedure());
    ASSERT_NE(bar, nullptr);
    // A new bar's range is 0 to 100; FALSE asks for the upper end.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
    struct Case {
        WPARAM set;
        LRESULT old, now;
    } cases[] = {{40, 0, 40}, {250, 40, 100}, {static_cast<WPARAM>(-5), 100, 0}, {100, 0, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, c.set, 0), c.old);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), c.now);
    }
    // MAKEWPARAM packs the low end 10 and the high end 20; the old position 100 is clamped into
    // the new range and reads 20.
    SendMessageW(bar, PBM_SETRANGE, 0, static_cast<LPARAM>(MAKEWPARAM(10, 20)));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 20);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 10);
}

TEST_F(Progress, DialogFromTemplateHasItsControlsBeforeInitAndShowsAfter) {
    HWND owner = CreateWindowExW(0, u"Frame", u"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr);
    DialogTemplate t{104, u"Working", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                     {{PROGRESS_CLASSW, u"", 1004, WS_VISIBLE}, {u"Button", u"Cancel", 2, WS_VISIBLE}}};
    bool controlsAtInit = false, visibleAtInit = true;
    LPARAM initParam = 0;
    // The procedure records what holds at WM_INITDIALOG; the 99 passed last arrives there as
    // lParam.
    HWND d = CreateDialogIndirectParamW(t, owner, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_INITDIALOG) {
            controlsAtInit = GetDlgItem(h, 1004) && GetDlgItem(h, 2);
            visibleAtInit = IsWindowVisible(h);
            initParam = l;
        }
        return DefWindowProcW(h, m, w, l);
    }, 99);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(controlsAtInit);
    // Hidden during init although the template has WS_VISIBLE; it is shown only after init has
    // run.
    EXPECT_FALSE(visibleAtInit);
    EXPECT_EQ(initParam, 99);
    EXPECT_TRUE(IsWindowVisible(d));
    EXPECT_EQ(class_name(d), u"#32770");
    EXPECT_EQ(GetWindow(d, GW_OWNER), owner);
    EXPECT_EQ(window_text(GetDlgItem(d, 2)), u"Cancel");
    // A fresh bar's position is 0, so setting 30 returns 0.
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 1004), PBM_SETPOS, 30, 0), 0);
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 2), PBM_SETPOS, 30, 0), 0);  // not a progress bar
}

}  // namespace
