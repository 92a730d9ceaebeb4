/*
 * Tests for the emulated window geometry, pointer input, mouse capture, leave tracking, the
 * monitor's work area, theme handles and the toolbar model. The fixture releases capture, parks
 * the cursor at (-1000, -1000) and drains the queue, so no stray mouse move reaches a new window.
 * Teardown restores the screen, themes and common controls, so a test that changes them leaves the
 * next test unaffected. make_frame builds a frame and child whose Recorders log the messages each
 * one receives, then clears the logs so a test sees only the messages it causes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/tests/ui_test.h"
#include "platform/ui/toolbar.h"

namespace {

using namespace ui;
using uitest::Recorder;

class Input : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ReleaseCapture();
        SetCursorPos(-1000, -1000);
        pump();
    }
    void TearDown() override {
        ReleaseCapture();
        reset_screen();
        set_themes_available(true);
        set_common_controls_usable(true);
        UiTest::TearDown();
    }
    // Dispatches until PeekMessageW finds the queue empty.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, PM_REMOVE)) DispatchMessageW(&m);
    }
    // A visible frame at (100, 50), 400 x 300, with a child at (10, 20), 80 x 30.
    void make_frame() {
        frame = CreateWindowExW(0, u"Frame", u"", WS_POPUP | WS_VISIBLE, nullptr, 0, frameLog.proc());
        child = CreateWindowExW(0, u"Button", u"", WS_CHILD | WS_VISIBLE, frame, 7, childLog.proc());
        MoveWindow(frame, 100, 50, 400, 300, TRUE);
        MoveWindow(child, 10, 20, 80, 30, TRUE);
        // Creation and moving send messages of their own; clearing the logs keeps them out of the
        // tests' counts.
        frameLog.entries.clear();
        childLog.entries.clear();
    }
    HWND frame = nullptr, child = nullptr;
    Recorder frameLog, childLog;
};

TEST_F(Input, RectanglesAreInTheParentsClientAreaAndOnTheScreen) {
    make_frame();
    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    // The child at (10, 20) in a frame at (100, 50) covers (110, 70) to (190, 100) on the screen.
    // Screen point (115, 72) becomes client point (5, 2).
    EXPECT_EQ(r, (RECT{110, 70, 190, 100}));
    ASSERT_TRUE(GetClientRect(child, &r));
    EXPECT_EQ(r, (RECT{0, 0, 80, 30}));
    POINT p{115, 72};
    ASSERT_TRUE(ScreenToClient(child, &p));
    EXPECT_EQ(p, (POINT{5, 2}));
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(p, (POINT{115, 72}));

    // Moving the frame carries the child; only what changed is reported.
    MoveWindow(frame, 0, 0, 400, 300, TRUE);
    // Only the position changed, so the frame gets WM_MOVE and no WM_SIZE. The child's width
    // change gives it WM_SIZE alone, with lParam 90 by 30.
    EXPECT_EQ(frameLog.messages(), (std::vector<UINT>{WM_MOVE}));
    MoveWindow(child, 10, 20, 90, 30, TRUE);
    EXPECT_EQ(childLog.messages(), (std::vector<UINT>{WM_SIZE}));
    EXPECT_EQ(childLog.entries.back().lParam, MAKELPARAM(90, 30));
    GetWindowRect(child, &r);
    // With the frame now at (0, 0), the child's screen rectangle is its client offset (10, 20) to
    // (100, 50).
    EXPECT_EQ(r, (RECT{10, 20, 100, 50}));

    EXPECT_FALSE(GetWindowRect(nullptr, &r));
    EXPECT_FALSE(MoveWindow(nullptr, 0, 0, 1, 1, TRUE));
}

TEST_F(Input, WindowFromPointFindsTheDeepestUsableWindow) {
    make_frame();
    struct Case {
        POINT at;
        bool childUsable;
        HWND expected;
    };
    // (120, 80) lies inside the child. When the child is disabled, the point goes to the frame.
    // (300, 200) lies in the frame only, and (99, 80) is one pixel left of the frame, so no window
    // is hit.
    for (auto c : std::vector<Case>{{{120, 80}, true, child},
                                    {{120, 80}, false, frame},
                                    {{300, 200}, true, frame},
                                    {{99, 80}, true, nullptr}}) {
        EnableWindow(child, c.childUsable);
        EXPECT_EQ(WindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
    }
    EnableWindow(child, TRUE);
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(WindowFromPoint({120, 80}), frame) << "hidden windows are not hit";
}

TEST_F(Input, EnablingSendsWmEnableOnlyOnAChange) {
    make_frame();
    // Repeating the current state sends nothing, so four calls give two WM_ENABLE messages: FALSE,
    // then TRUE.
    EnableWindow(child, FALSE);
    EnableWindow(child, FALSE);
    EnableWindow(child, TRUE);
    EnableWindow(child, TRUE);
    ASSERT_EQ(childLog.messages(WM_ENABLE).size(), 2u);
    EXPECT_EQ(childLog.entries[0].wParam, WPARAM{FALSE});
    EXPECT_EQ(childLog.entries[1].wParam, WPARAM{TRUE});
}

TEST_F(Input, PointerMovesAndPressesGoToTheWindowUnderItOrTheCapture) {
    make_frame();
    SetCursorPos(115, 72);
    press_left_button(true);
    pump();
    ASSERT_EQ(childLog.messages(), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN}));
    EXPECT_EQ(childLog.entries[0].lParam, MAKELPARAM(5, 2)) << "client coordinates";
    POINT at;
    GetCursorPos(&at);
    EXPECT_EQ(at, (POINT{115, 72}));

    // Captured, the child gets the pointer outside of it too, with
    // coordinates that may be negative.
    EXPECT_EQ(SetCapture(child), nullptr);
    EXPECT_EQ(GetCapture(), child);
    // (105, 60) in the child's client coordinates is (105 - 110, 60 - 70) = (-5, -10). The frame
    // under the pointer gets nothing while the child holds capture.
    SetCursorPos(105, 60);
    press_left_button(false);
    pump();
    ASSERT_EQ(childLog.entries.size(), 4u);
    EXPECT_EQ(GET_X_LPARAM(childLog.entries[2].lParam), -5);
    EXPECT_EQ(GET_Y_LPARAM(childLog.entries[2].lParam), -10);
    EXPECT_EQ(childLog.entries[3].msg, WM_LBUTTONUP);
    EXPECT_TRUE(frameLog.entries.empty());

    ReleaseCapture();
    SetCursorPos(300, 200);
    pump();
    EXPECT_EQ(frameLog.messages(), (std::vector<UINT>{WM_MOUSEMOVE}));

    SetCapture(child);
    DestroyWindow(child);
    EXPECT_EQ(GetCapture(), nullptr) << "capture ends with its window";
    SetCursorPos(-5, -5);
    // No window lies under (-5, -5), so the press is not delivered.
    EXPECT_FALSE(press_left_button(true)) << "nothing under the pointer";
}

TEST_F(Input, LeaveTrackingPostsOneLeaveWhenThePointerLeavesTheRectangle) {
    make_frame();
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, child, 0};
    SetCursorPos(120, 80);
    ASSERT_TRUE(TrackMouseEvent(&t));
    // Right and bottom edges are exclusive: (189, 99) is inside the child, and (190, 99) is
    // outside it.
    SetCursorPos(189, 99);  // still inside
    pump();
    EXPECT_TRUE(childLog.messages(WM_MOUSELEAVE).empty());
    SetCursorPos(190, 99);
    SetCursorPos(300, 200);
    pump();
    EXPECT_EQ(childLog.messages(WM_MOUSELEAVE).size(), 1u) << "once, then tracking ends";

    // Armed while outside: at once. Cancelled: never.
    childLog.entries.clear();
    // The cursor is outside when tracking is armed, so a leave is posted at once.
    ASSERT_TRUE(TrackMouseEvent(&t));
    pump();
    EXPECT_EQ(childLog.messages(WM_MOUSELEAVE).size(), 1u);
    SetCursorPos(120, 80);
    // Armed inside and then cancelled, tracking posts no leave when the pointer goes out.
    TrackMouseEvent(&t);
    t.dwFlags = TME_LEAVE | TME_CANCEL;
    TrackMouseEvent(&t);
    SetCursorPos(300, 200);
    pump();
    EXPECT_EQ(childLog.messages(WM_MOUSELEAVE).size(), 1u);

    // A zero cbSize is rejected.
    t.cbSize = 0;
    EXPECT_FALSE(TrackMouseEvent(&t));
}

TEST_F(Input, TheMonitorHasAWorkAreaAboveTheTaskBar) {
    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    // A point beyond the monitor gets the nearest monitor, which has a 40-pixel strip below its
    // work area. With MONITOR_DEFAULTTONULL, the same point gets null.
    HMONITOR m = MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTONEAREST);
    ASSERT_TRUE(GetMonitorInfoW(m, &info));
    EXPECT_EQ(info.rcMonitor, (RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(info.rcWork, (RECT{0, 0, 1920, 1040}));
    EXPECT_EQ(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);

    set_screen({0, 0, 800, 600}, {0, 30, 900, 600});
    GetMonitorInfoW(m, &info);
    // The work area is clipped to the monitor: {0, 30, 900, 600} inside {0, 0, 800, 600} gives {0,
    // 30, 800, 600}.
    EXPECT_EQ(info.rcWork, (RECT{0, 30, 800, 600})) << "kept inside the monitor";
    info.cbSize = 0;
    EXPECT_FALSE(GetMonitorInfoW(m, &info));
}

TEST_F(Input, ThemeDataOpensOnlyWithVisualStyles) {
    make_frame();
    int open = open_theme_data_count();
    // Each open theme handle counts up and each close counts down. An empty class list or
    // unavailable themes give null without counting.
    HTHEME t = OpenThemeData(child, u"BUTTON");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(open_theme_data_count(), open + 1);
    EXPECT_EQ(CloseThemeData(t), S_OK);
    EXPECT_EQ(open_theme_data_count(), open);
    EXPECT_EQ(OpenThemeData(child, u""), nullptr);
    set_themes_available(false);
    EXPECT_EQ(OpenThemeData(child, u"BUTTON"), nullptr);
    EXPECT_EQ(open_theme_data_count(), open);
}

TEST_F(Input, TheToolBarModelKeepsWhatItIsTold) {
    HWND bar = CreateWindowExW(0, u"ToolbarWindow32", u"", 0, nullptr, 0, ToolbarWindowProc);
    // A zero mask replaces all the bits and returns the previous value, 0.
    EXPECT_EQ(SendMessageW(bar, TB_SETEXTENDEDSTYLE, 0, 0x81), 0);
    // With mask 0x0F, (0x81 & ~0x0F) | (0x18 & 0x0F) = 0x80 | 0x08 = 0x88.
    EXPECT_EQ(SendMessageW(bar, TB_SETEXTENDEDSTYLE, 0x0F, 0x18), 0x81) << "answers the previous styles";
    EXPECT_EQ(SendMessageW(bar, TB_GETEXTENDEDSTYLE, 0, 0), 0x88) << "only the masked bits changed";
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, 32, 0);
    EXPECT_EQ(toolbar_button_struct_size(bar), 32u);

    int lists = live_image_lists();
    HIMAGELIST a = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(live_image_lists(), lists + 1);
    // No image list was set before, so the previous one returned is 0.
    EXPECT_EQ(SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(a)), 0);
    EXPECT_EQ(SendMessageW(bar, TB_GETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(a));
    EXPECT_TRUE(ImageList_Destroy(a));
    EXPECT_EQ(live_image_lists(), lists);

    SetWindowTextW(bar, u"band");
    EXPECT_EQ(window_text(bar), u"band") << "the rest is the default handling";
    DestroyWindow(bar);
    // The stored size goes with the window: once it is destroyed, the size reads 0.
    EXPECT_EQ(toolbar_button_struct_size(bar), 0u);

    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    set_common_controls_usable(false);
    // While the common controls are marked unusable, initialising them fails.
    EXPECT_FALSE(InitCommonControlsEx(&init));
}

}  // namespace
