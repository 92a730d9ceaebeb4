/*
 * Exercises the framework's bitmap-and-text button, its tooltip popup, the tool bar wrapper and
 * the theme-library loader against a window system driven by a virtual clock. The Controls fixture
 * builds one visible frame and places each button at a fixed spot inside it. Each test reaches a
 * button's state only through cursor moves, button presses and pumped messages, as a user would. A
 * recorder on the frame logs what the buttons send upward, and clicks() reads that log. Global
 * switches a test flips, such as themes, 3D look, screen and common controls, are put back in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "framework/controls.h"
#include "framework/hxf.h"
#include "framework/tests/fake_framework.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/tests/ui_test.h"

namespace {

using namespace ui;
using ZEM::Pixel;
using ZEMControls::TBmpTxtButton;
using Paint = TBmpTxtButton::Paint;

// Fills in only the fields the tests vary and leaves the rest at the Options defaults; button()
// overwrites place in any case.
TBmpTxtButton::Options options(std::u16string text, TBmpTxtButton::Kind kind = TBmpTxtButton::Push,
                               const char16_t* themeClass = u"BUTTON", bool isDefault = false) {
    TBmpTxtButton::Options o;
    o.text = std::move(text);
    o.kind = kind;
    o.themeClass = themeClass;
    o.isDefault = isDefault;
    return o;
}

// A visible frame at (100, 100), 400 x 300, on the virtual clock, with the
// pointer far away and no mouse state left over.
class Controls : public uitest::UiTest {
protected:
    // With the clock on manual, timers fire only when rest() advances time, so hover delays are
    // exact. The cursor is parked off screen so no button starts hot. The log is cleared so the
    // frame's own creation messages never count.
    void SetUp() override {
        UiTest::SetUp();
        set_clock_mode(ClockMode::Manual);
        ReleaseCapture();
        SetCursorPos(-1000, -1000);
        frame = CreateWindowExW(0, u"Frame", u"Plotara", WS_POPUP | WS_VISIBLE, nullptr, 0, log.proc());
        MoveWindow(frame, 100, 100, 400, 300, TRUE);
        pump();
        log.entries.clear();
    }
    // Buttons are destroyed first, while the frame still exists. Then every global switch a test
    // may have flipped is reset, so the next test starts from defaults.
    void TearDown() override {
        buttons.clear();
        ReleaseCapture();
        set_themes_available(true);
        set_3d_look(true);
        set_common_controls_usable(true);
        reset_screen();
        fake::framework().visible = false;
        UiTest::TearDown();
    }
    // Dispatches until the queue is empty; every input helper calls it so effects have landed
    // before the next assertion.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, PM_REMOVE)) DispatchMessageW(&m);
    }
    // Lets virtual time pass in small steps, as a running loop would.
    static void rest(int ms) {
        // Time moves in 50 ms steps with a pump after each, so a timer due part way fires at its
        // own step. A request that is not a multiple of 50 rounds up: rest(30) still advances 50
        // ms.
        for (; ms > 0; ms -= 50) {
            advance_clock(50);
            pump();
        }
    }
    // A button at (10, 10), 80 x 24, in the frame: on the screen (110, 110)-(190, 134).
    TBmpTxtButton& button(TBmpTxtButton::Options o = {}, const char16_t* tooltip = u"Sign the document") {
        // The place is always forced, so every button covers the same spot, and a loop must clear
        // the previous one before making the next. Control id 40 is what clicks() matches.
        o.place = {10, 10, 90, 34};
        buttons.push_back(std::make_unique<TBmpTxtButton>(frame, 40, ZEM::String(tooltip), o));
        return *buttons.back();
    }
    static void point(int x, int y) {
        SetCursorPos(x, y);
        pump();
    }
    static void click(bool down) {
        press_left_button(down);
        pump();
    }
    // Counts only BN_CLICKED notifications with control id 40 among everything the frame received
    // since the log was last cleared.
    int clicks() const {
        int n = 0;
        for (auto& e : log.entries)
            if (e.msg == WM_COMMAND && e.wParam == MAKEWPARAM(40, BN_CLICKED)) ++n;
        return n;
    }
    static RECT rect_of(HWND h) {
        // Zero-initialised, so the result is all zeros if GetWindowRect leaves it untouched.
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }

    HWND frame = nullptr;
    uitest::Recorder log;
    // Held by pointer so references handed out by button() survive the vector growing; clearing
    // the vector destroys the buttons.
    std::vector<std::unique_ptr<TBmpTxtButton>> buttons;
};

// ---- Glyph pixels -------------------------------------------------------------

TEST(DisabledGlyph, PixelsBecomeAWashedOutGrey) {
    struct Case {
        Pixel in;
        bool premultiplied;
        Pixel out;
    };
    // Each row gives an input pixel, whether it is premultiplied and the exact output. Light grey
    // turns transparent only with straight alpha.
    const Case cases[] = {
        {{0, 0, 0, 255}, false, {102, 102, 102, 255}},    // 0.4 x 255
        {{255, 255, 255, 255}, false, {255, 255, 255, 255}},  // clamped
        {{192, 192, 192, 255}, false, {102, 102, 102, 0}},    // light grey: transparent
        {{192, 192, 192, 255}, true, {230, 230, 244, 255}},   // premultiplied: a colour
        {{255, 0, 0, 255}, false, {159, 159, 165, 255}},
        {{0, 0, 255, 255}, false, {159, 159, 165, 255}},
        {{0, 0, 0, 128}, false, {102, 102, 102, 128}},  // alpha passes
    };
    for (const Case& c : cases) {
        Pixel p = ZEM::disabled_glyph_pixel(c.in, c.premultiplied);
        // The int casts print byte channels as numbers rather than characters.
        EXPECT_EQ(p, c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << " -> " << int(p.r) << ","
                            << int(p.g) << "," << int(p.b) << "," << int(p.a);
    }
}

TEST(DisabledGlyph, EnabledGlyphsLoseTheirTopLeftColour) {
    // A 2x2 glyph whose top-left colour also appears at index 2.
    ZEM::Glyph g{2, 2, {{9, 9, 9, 255}, {0, 0, 0, 255}, {9, 9, 9, 255}, {255, 255, 255, 255}}, false};
    ZEM::Glyph t = ZEM::transparent_glyph(g);
    // Both pixels of the top-left colour become fully transparent black, and the other two keep
    // their values.
    EXPECT_EQ(t.pixels, (std::vector<Pixel>{{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}, {255, 255, 255, 255}}));
    // disabled_glyph greys the remaining black pixel as in the table above and leaves white as
    // white.
    ZEM::Glyph d = ZEM::disabled_glyph(g);
    EXPECT_EQ(d.pixels[1], (Pixel{102, 102, 102, 255}));
    EXPECT_EQ(d.pixels[3], (Pixel{255, 255, 255, 255}));
}

// ---- Hover and tooltip ----------------------------------------------------------

TEST_F(Controls, TheTooltipAppearsAfterRestingAndGoesAfterItsLifetime) {
    // Lets the tooltip window really show. Without this the tooltip object is still made but stays
    // hidden, as with the popups below.
    fake::framework().visible = true;
    TBmpTxtButton& b = button();
    // (150, 120) lies inside the button's screen span of 110..190 by 110..134. The tooltip delay
    // falls between 400 and 600 ms.
    point(150, 120);
    rest(400);
    EXPECT_EQ(b.tooltip(), nullptr) << "400 ms";
    rest(200);
    ASSERT_NE(b.tooltip(), nullptr) << "600 ms";
    HWND tip = b.tooltip()->handle();
    EXPECT_EQ(window_text(tip), u"Sign the document");
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(rect_of(tip).left, 147);
    EXPECT_EQ(rect_of(tip).top, 139);
    // The total rest since the pointer arrived is now 5400 ms, and the tooltip must still be the
    // same window. At 5500 ms it is gone and the hover time is back to zero.
    rest(4800);  // 5.4 s
    EXPECT_EQ(b.tooltip() ? b.tooltip()->handle() : nullptr, tip) << "the same tooltip stays up";
    rest(100);  // 5.5 s
    EXPECT_EQ(b.tooltip(), nullptr);
    EXPECT_FALSE(IsWindow(tip));
    EXPECT_EQ(b.hover_time(), 0);

    // Without a move nothing starts again; a move does.
    rest(2000);
    EXPECT_EQ(b.tooltip(), nullptr);
    point(151, 120);
    rest(600);
    EXPECT_NE(b.tooltip(), nullptr);
}

TEST_F(Controls, AMovingPointerPostponesTheTooltip) {
    TBmpTxtButton& b = button();
    // There are six moves at x 120 to 170, each followed by 300 ms. That is shorter than the
    // delay, so each move restarts the count. The last 300 ms added after the final move makes
    // 600, and the tooltip appears.
    for (int x = 120; x < 180; x += 10) {
        point(x, 120);
        rest(300);
    }
    EXPECT_EQ(b.tooltip(), nullptr);
    rest(300);
    EXPECT_NE(b.tooltip(), nullptr);

    // A second button at the same spot with empty tooltip text; the move to (150, 121) lands
    // inside it.
    TBmpTxtButton& silent = button({}, u"");
    point(150, 121);
    rest(1000);
    EXPECT_EQ(silent.tooltip(), nullptr) << "no tooltip text, no tooltip";
}

TEST_F(Controls, LeavingOrPressingTakesTheTooltipDown) {
    // The same steps run twice, once leaving to (300, 300) and once pressing. Both must destroy
    // the tooltip at once, stop its timer and ask for a repaint.
    for (bool press : {false, true}) {
        SCOPED_TRACE(press ? "press" : "leave");
        TBmpTxtButton& b = button();
        point(150, 120);
        rest(600);
        ASSERT_NE(b.tooltip(), nullptr);
        HWND tip = b.tooltip()->handle();
        int repaints = repaint_requests(b.handle());
        if (press)
            click(true);
        else
            point(300, 300);
        EXPECT_EQ(b.tooltip(), nullptr);
        EXPECT_FALSE(IsWindow(tip));
        rest(1000);
        EXPECT_EQ(b.tooltip(), nullptr) << "the timer stopped";
        EXPECT_GT(repaint_requests(b.handle()), repaints);
        // Releases the button, parks the cursor and destroys the button so the next pass starts
        // clean at the same spot.
        click(false);
        point(-1000, -1000);
        buttons.clear();
    }
}

// ---- Clicks -------------------------------------------------------------------------

TEST_F(Controls, ClicksReachTheParentOnlyWhenReleasedInside) {
    struct Case {
        TBmpTxtButton::Kind kind;
        POINT release;
        int clicks;
        bool toggled;
        bool pressedAfter;
    };
    // The press is always at (150, 120). A toggle ends toggled and pressed even when released
    // outside, yet only a release inside sends a click.
    const Case cases[] = {
        {TBmpTxtButton::Push, {150, 120}, 1, false, false},
        {TBmpTxtButton::Push, {300, 300}, 0, false, false},
        {TBmpTxtButton::Toggle, {150, 120}, 1, true, true},
        {TBmpTxtButton::Toggle, {300, 300}, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " released at " << c.release.x);
        log.entries.clear();
        TBmpTxtButton& b = button(options(u"", c.kind));
        point(150, 120);
        click(true);
        // The press captures the mouse, so a release outside still reaches the button.
        EXPECT_EQ(GetCapture(), b.handle());
        EXPECT_EQ(SendMessageW(b.handle(), BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
        point(c.release.x, c.release.y);
        click(false);
        EXPECT_EQ(clicks(), c.clicks);
        EXPECT_EQ(b.toggled(), c.toggled);
        EXPECT_EQ((b.state() & TBmpTxtButton::kPressed) != 0, c.pressedAfter);
        EXPECT_EQ(GetCapture(), nullptr);
        if (c.clicks) {
            const auto& e = log.entries.back();
            // The click notification carries the button's own window in lParam.
            EXPECT_EQ(e.lParam, reinterpret_cast<LPARAM>(b.handle()));
        }
        buttons.clear();
    }
}

TEST_F(Controls, AToggleFlipsOnEveryClick) {
    TBmpTxtButton& b = button(options(u"", TBmpTxtButton::Toggle));
    point(150, 120);
    // Three clicks flip true, false, true. The theme state is 3 while toggled and 1 when not.
    for (bool expected : {true, false, true}) {
        click(true);
        click(false);
        EXPECT_EQ(b.toggled(), expected);
        EXPECT_EQ(b.paint().themeState, expected ? 3 : 1);
    }
    EXPECT_EQ(clicks(), 3);
}

TEST_F(Controls, ToolbarButtonsAreHotInsideAndLetGoWhenThePointerLeaves) {
    // TOOLBAR-class buttons become hot under the pointer, with theme state 2.
    TBmpTxtButton& flat = button(options(u"", TBmpTxtButton::Push, u"TOOLBAR"));
    point(150, 120);
    EXPECT_TRUE(flat.hot());
    EXPECT_EQ(flat.paint().themeState, 2);
    EXPECT_EQ(SendMessageW(flat.handle(), BM_GETSTATE, 0, 0) & BST_HOT, BST_HOT);
    click(true);
    // While captured, the move outside still reaches the button, which drops hot and loses its
    // pressed look. The later release therefore sends no click.
    point(300, 300);  // captured: the move still arrives
    EXPECT_FALSE(flat.hot());
    EXPECT_EQ(flat.state() & TBmpTxtButton::kPressed, 0u) << "a pressed push button is released";
    click(false);
    EXPECT_EQ(clicks(), 0);
    buttons.clear();

    // A BUTTON-class button is never hot, and it keeps its pressed look outside until released.
    TBmpTxtButton& plain = button();
    point(150, 120);
    EXPECT_FALSE(plain.hot()) << "BUTTONs are never hot";
    click(true);
    point(300, 300);
    EXPECT_NE(plain.state() & TBmpTxtButton::kPressed, 0u) << "and stay pressed until released";
}

TEST_F(Controls, DisablingReleasesCaptureAndThePressedLookOfPushButtons) {
    // Disabling mid-press releases capture. A push button loses its pressed look, while a toggle
    // keeps it. A disabled button has theme state 4, and its text is embossed with the 3D look or
    // GrayText without it.
    for (auto kind : {TBmpTxtButton::Push, TBmpTxtButton::Toggle}) {
        TBmpTxtButton& b = button(options(u"&Sign", kind));
        point(150, 120);
        click(true);
        ASSERT_EQ(GetCapture(), b.handle());
        EnableWindow(b.handle(), FALSE);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_NE(b.state() & TBmpTxtButton::kDisabled, 0u);
        EXPECT_EQ((b.state() & TBmpTxtButton::kPressed) != 0, kind == TBmpTxtButton::Toggle);
        Paint p = b.paint();
        EXPECT_EQ(p.themeState, 4);
        EXPECT_EQ(p.textColour, Paint::TextColour::Embossed);
        set_3d_look(false);
        EXPECT_EQ(b.paint().textColour, Paint::TextColour::GrayText);
        set_3d_look(true);
        click(false);
        // Without capture the release never reaches the button, so no click is sent.
        EXPECT_EQ(clicks(), 0) << "no capture, no click";
        EnableWindow(b.handle(), TRUE);
        EXPECT_EQ(b.state() & TBmpTxtButton::kDisabled, 0u);
        EXPECT_EQ(b.paint().textColour, Paint::TextColour::ButtonText);
        buttons.clear();
    }
}

// ---- Painting -----------------------------------------------------------------------

TEST_F(Controls, TheTextIsShownWithoutAmpersands) {
    // Each pair is the text given and the text painted, with every ampersand dropped.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"&Sign", u"Sign"}, {u"Sign &All", u"Sign All"}, {u"Plain", u"Plain"}, {u"", u""}};
    for (auto [text, shown] : cases) {
        TBmpTxtButton& b = button(options(text));
        EXPECT_EQ(b.paint().text, shown);
        // kHasText is set exactly when the given text is not empty.
        EXPECT_EQ((b.state() & TBmpTxtButton::kHasText) != 0, *text != 0);
    }
}

TEST_F(Controls, ThemeStatesFollowDisabledPressedHotDefault) {
    struct Case {
        bool disabled, pressed, hot, isDefault;
        int state;
    };
    // The rows go down in precedence, each dropping the strongest condition. Disabled wins (4),
    // then pressed (3), hot (2) and default (5), and anything else gives 1.
    const Case cases[] = {
        {true, true, true, true, 4}, {false, true, true, true, 3}, {false, false, true, true, 2},
        {false, false, false, true, 5}, {false, false, false, false, 1},
    };
    for (const Case& c : cases) {
        TBmpTxtButton& b = button(options(u"", TBmpTxtButton::Push, u"TOOLBAR", c.isDefault));
        // Hotness comes only from the pointer position, so the rows use TOOLBAR buttons, which can
        // be hot.
        point(c.hot ? 150 : 300, 120);
        SendMessageW(b.handle(), BM_SETSTATE, c.pressed, 0);
        EnableWindow(b.handle(), !c.disabled);
        Paint p = b.paint();
        EXPECT_TRUE(p.themed);
        EXPECT_EQ(p.themePart, 1);
        EXPECT_EQ(p.themeState, c.state);
        buttons.clear();
    }
}

TEST_F(Controls, WithoutVisualStylesButtonsPaintClassicallyForGood) {
    const int open = open_theme_data_count();
    set_themes_available(false);
    TBmpTxtButton& b = button(options(u"OK"));
    // The focus message is sent straight to the button so that it paints its focus look.
    SendMessageW(b.handle(), WM_SETFOCUS, 0, 0);
    Paint p = b.paint();
    EXPECT_FALSE(p.themed);
    EXPECT_TRUE(b.no_theme());
    EXPECT_EQ(p.background, Paint::Background::Face3D);
    EXPECT_EQ(p.themeState, 0);
    EXPECT_EQ(p.focus, Paint::Focus::Rect);
    // The classic focus rectangle is inset 2 px from the 80 x 24 client, so it is {2, 2, 78, 22};
    // the themed one below is inset 3.
    EXPECT_EQ(p.focusRect, (RECT{2, 2, 78, 22}));

    set_themes_available(true);
    // Once a button has found no themes, no_theme stays set even after themes return. Only a newly
    // made button paints themed.
    EXPECT_FALSE(b.paint().themed) << "the failure sticks";
    TBmpTxtButton& fresh = button();
    SendMessageW(fresh.handle(), WM_SETFOCUS, 0, 0);
    p = fresh.paint();
    EXPECT_TRUE(p.themed);
    EXPECT_EQ(p.background, Paint::Background::ThemeParent);
    EXPECT_EQ(p.focusRect, (RECT{3, 3, 77, 21}));
    // Every theme handle opened for painting has been closed again.
    EXPECT_EQ(open_theme_data_count(), open) << "theme data is closed after painting";

    set_themes_available(false);
    TBmpTxtButton& flat = button(options(u"", TBmpTxtButton::Push, u"TOOLBAR"));
    SendMessageW(flat.handle(), WM_SETFOCUS, 0, 0);
    p = flat.paint();
    // Without themes, a TOOLBAR button shows focus as a raised frame around its whole client area.
    EXPECT_EQ(p.focus, Paint::Focus::RaisedFrame);
    EXPECT_EQ(p.focusRect, (RECT{0, 0, 80, 24}));
    SendMessageW(flat.handle(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(flat.paint().focus, Paint::Focus::None);
}

TEST_F(Controls, TheParentsBrushFillsTheBackgroundWhenAskedFor) {
    // The frame answers WM_CTLCOLORBTN with this value, and the paint must report it unchanged as
    // the parent brush.
    const LRESULT brush = 0x5150;
    SetWindowProc(frame, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_CTLCOLORBTN ? brush : DefWindowProcW(h, m, w, l);
    });
    TBmpTxtButton& b = button();
    b.set_use_parent_colour(true);
    Paint p = b.paint();
    EXPECT_EQ(p.background, Paint::Background::ParentBrush);
    EXPECT_EQ(p.parentBrush, brush);
}

TEST_F(Controls, GlyphCellsAndThePressedShift) {
    auto solid = [](Pixel p) { return ZEM::Glyph{2, 2, {p, p, p, p}, false}; };
    struct Case {
        bool pressedCell, disabledCell, pressed, disabled;
        const char16_t* themeClass;
        TBmpTxtButton::Cell cell;
        int textShift, glyphShift;
    };
    using C = TBmpTxtButton::Cell;
    // A pressed BUTTON shifts its text 1 px right and down. The glyph shifts as well only when no
    // pressed cell exists. TOOLBAR buttons never shift. A disabled button uses its own cell if one
    // is set, else the normal cell washed grey.
    const Case cases[] = {
        {false, false, false, false, u"BUTTON", C::Normal, 0, 0},
        {false, false, true, false, u"BUTTON", C::Normal, 1, 1},
        {true, false, true, false, u"BUTTON", C::Pressed, 1, 0},
        {true, false, true, false, u"TOOLBAR", C::Pressed, 0, 0},
        {false, true, false, true, u"BUTTON", C::Disabled, 0, 0},
        {false, false, false, true, u"BUTTON", C::Normal, 0, 0},
    };
    for (const Case& c : cases) {
        // An unpressed, enabled twin whose rectangles are the baseline for measuring the shifts.
        TBmpTxtButton& rest = button(options(u"Go", TBmpTxtButton::Push, c.themeClass));
        rest.set_glyph(C::Normal, solid({0, 0, 0, 255}));
        const Paint before = rest.paint();
        TBmpTxtButton& b = button(options(u"Go", TBmpTxtButton::Push, c.themeClass));
        b.set_glyph(C::Normal, solid({0, 0, 0, 255}));
        if (c.pressedCell) b.set_glyph(C::Pressed, solid({1, 1, 1, 255}));
        if (c.disabledCell) b.set_glyph(C::Disabled, solid({2, 2, 2, 255}));
        SendMessageW(b.handle(), BM_SETSTATE, c.pressed, 0);
        EnableWindow(b.handle(), !c.disabled);
        Paint p = b.paint();
        EXPECT_TRUE(p.hasGlyph);
        EXPECT_EQ(p.cell, c.cell);
        EXPECT_EQ(p.textRect.left - before.textRect.left, c.textShift);
        EXPECT_EQ(p.textRect.top - before.textRect.top, c.textShift);
        EXPECT_EQ(p.glyphRect.left - before.glyphRect.left, c.glyphShift);
        // Disabled glyphs come out washed grey, enabled ones keyed out.
        const Pixel drawn = p.glyph.pixels.at(0);
        EXPECT_EQ(drawn.a, c.disabled ? 255 : 0);
        if (c.disabled && c.cell == C::Normal) {
            EXPECT_EQ(drawn, (Pixel{102, 102, 102, 255}));
        }
        // The state flags record exactly which cells were given.
        EXPECT_EQ(b.state() & (TBmpTxtButton::kHasGlyph | TBmpTxtButton::kPressedCell |
                               TBmpTxtButton::kDisabledCell),
                  TBmpTxtButton::kHasGlyph | (c.pressedCell ? TBmpTxtButton::kPressedCell : 0u) |
                      (c.disabledCell ? TBmpTxtButton::kDisabledCell : 0u));
        buttons.clear();
    }
}

TEST_F(Controls, LayoutCentresGlyphAndTextSideBySide) {
    TBmpTxtButton& b = button();
    ZEM::Glyph g{16, 16, std::vector<Pixel>(256), false};
    // Glyph 16, gap 4 and text 14 make 34 px. (80 - 34) / 2 = 23, so the glyph spans 23..39 and
    // the text 43..57. Vertically, (24 - 16) / 2 = 4.
    auto l = b.LayoutTextGlyph({0, 0, 80, 24}, u"Go", &g);  // 16 + 4 + 14 wide
    EXPECT_EQ(l.glyph, (RECT{23, 4, 39, 20}));
    EXPECT_EQ(l.text, (RECT{43, 4, 57, 20}));
    l = b.LayoutTextGlyph({0, 0, 80, 24}, u"Go", nullptr);
    // Alone, the 14 px text centres at (80 - 14) / 2 = 33.
    EXPECT_EQ(l.text, (RECT{33, 4, 47, 20}));
}

TEST_F(Controls, ADestroyedParentTakesTheButtonAndItsTooltipAlong) {
    TBmpTxtButton& b = button();
    point(150, 120);
    rest(600);
    ASSERT_NE(b.tooltip(), nullptr);
    HWND tip = b.tooltip()->handle();
    // Destroying the frame takes the child button and its tooltip with it. The button object then
    // reports a null handle and no tooltip.
    DestroyWindow(frame);
    EXPECT_EQ(b.handle(), nullptr);
    EXPECT_EQ(b.tooltip(), nullptr);
    EXPECT_FALSE(IsWindow(tip));
}

// ---- Popup ----------------------------------------------------------------------------

TEST_F(Controls, PopupsStayHiddenWhenTheApplicationIsInvisible) {
    // This test program's host says "zem\\application\\visible" is false.
    ASSERT_FALSE(Hxf::setting_bool(Hxf::kSettingVisible, true));
    // With the application invisible, the popup window is still created but stays hidden.
    ZEM::Popup hidden(frame, {200, 200}, ZEM::String(u"Sign"));
    ASSERT_TRUE(IsWindow(hidden.handle()));
    EXPECT_FALSE(IsWindowVisible(hidden.handle()));

    fake::framework().visible = true;
    ZEM::Popup shown(frame, {200, 200}, ZEM::String(u"Sign"));
    EXPECT_TRUE(IsWindowVisible(shown.handle()));
    // A shown popup is owned by the frame and has none of the border, caption or child styles.
    EXPECT_EQ(GetWindow(shown.handle(), GW_OWNER), frame);
    EXPECT_EQ(GetWindowLongPtrW(shown.handle(), GWL_STYLE) & (WS_BORDER | WS_CAPTION | WS_CHILD), 0);

    ZEM::Popup::Paint p = shown.paint();
    EXPECT_EQ(p.background, RGB(255, 255, 225));
    EXPECT_EQ(p.textColour, RGB(0, 0, 0));
    EXPECT_EQ(p.text, u"Sign");
    EXPECT_EQ(p.format, DT_WORDBREAK);
    // The text is inset 1 px, matching the 2 px added to the popup's text size.
    EXPECT_EQ(p.textRect.left, 1);
    EXPECT_EQ(p.textRect.top, 1);
}

TEST_F(Controls, PopupsAreKeptInsideTheWorkArea) {
    // "Sign" is 28 + 2 wide and 16 + 2 high.
    struct Case {
        POINT at;
        POINT placed;
    };
    // Every placed corner keeps the 30 x 18 popup inside the work area. For example, 1910 + 30
    // passes 1920, so x becomes 1890. Likewise 1030 + 18 passes 1040, so y becomes 1022, above the
    // task bar. Negative corners clamp to 0.
    const Case cases[] = {
        {{200, 200}, {200, 200}},
        {{1910, 1030}, {1890, 1022}},  // above the task bar
        {{-50, -50}, {0, 0}},
        {{5000, 500}, {1890, 500}},
    };
    for (const Case& c : cases) {
        ZEM::Popup p(frame, c.at, ZEM::String(u"Sign"));
        RECT r = rect_of(p.handle());
        EXPECT_EQ((POINT{r.left, r.top}), c.placed) << c.at.x << "," << c.at.y;
        EXPECT_EQ(r.right - r.left, 30);
        EXPECT_EQ(r.bottom - r.top, 18);
    }
    // The work area now starts at x 100, so a popup asked for at x 50 is pushed to 100.
    set_screen({0, 0, 1024, 768}, {100, 0, 1024, 768});
    ZEM::Popup left(frame, {50, 10}, ZEM::String(u"Sign"));
    EXPECT_EQ(rect_of(left.handle()).left, 100) << "a task bar on the left";

    // A hundred characters are wider than kMaxWidth. The width stops there and the text wraps into
    // three 16 px lines plus 2.
    ZEM::Popup wide(frame, {0, 0}, ZEM::String(std::u16string(100, u'x')));
    RECT r = rect_of(wide.handle());
    EXPECT_EQ(r.right - r.left, ZEM::Popup::kMaxWidth);
    EXPECT_EQ(r.bottom - r.top, 3 * 16 + 2) << "long texts break into lines";
}

// ---- Tool bar ----------------------------------------------------------------------------

// A bar that is a rebar band underneath, as the client's status band is.
class BandBar : public ZEM::ToolBar {
public:
    // Passes id 101, position (0, 0), size 25 x 25, the class and extra styles to ToolBar, and
    // keeps the preset for setup().
    explicit BandBar(HWND parent, DWORD preset = 0)
        : ToolBar(parent, 101, 0, 0, 25, 25, u"ReBarWindow32", 0x16000200), preset_(preset) {}

protected:
    // setup() runs during create(). The preset goes in first, so the base setup's extended styles
    // are added to it: 0x81 with 0x98 reads back as 0x99.
    void setup() override {
        if (preset_) SendMessageW(handle(), TB_SETEXTENDEDSTYLE, 0, preset_);
        ToolBar::setup();
    }

private:
    DWORD preset_;
};

TEST_F(Controls, ToolBarsAreCreatedWithTheirStylesAndSetUp) {
    // Counts live image lists so the test can check which ones the bar destroys.
    const int lists = live_image_lists();
    {
        ZEM::ToolBar bar(frame, 7, 5, 6, 200, 30);
        // An image list set before create() is handed to the window when it is created.
        bar.set_image_list(ImageList_Create(16, 16, ILC_COLOR32, 4, 4));
        bar.create();
        HWND h = bar.handle();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(class_name(h), u"ToolbarWindow32");
        EXPECT_EQ(GetDlgItem(frame, 7), h);
        auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
        const DWORD wanted = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | 0x994C;
        EXPECT_EQ(style, wanted) << std::hex << style;
        EXPECT_EQ(ZEM::ToolBar::kSetupStyles, 0x994Cu);
        EXPECT_EQ(SendMessageW(h, TB_GETEXTENDEDSTYLE, 0, 0), 0x98);
        EXPECT_EQ(toolbar_button_struct_size(h), 32u);
        EXPECT_EQ(SendMessageW(h, TB_GETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(bar.image_list()));
        // The frame's origin (100, 100) plus the position (5, 6) and size 200 x 30 gives the
        // screen rectangle.
        EXPECT_EQ(rect_of(h), (RECT{105, 106, 305, 136}));

        HIMAGELIST second = ImageList_Create(16, 16, ILC_COLOR32, 4, 4);
        bar.set_image_list(second);
        EXPECT_EQ(SendMessageW(h, TB_GETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(second));
        // Replacing the list destroys the old one; the bar owns only the current list.
        EXPECT_EQ(live_image_lists(), lists + 1) << "the first list went with the change";
    }
    // Leaving the scope destroys the bar, its window and its list.
    EXPECT_EQ(live_image_lists(), lists) << "the list goes with the bar";
    EXPECT_EQ(GetDlgItem(frame, 7), nullptr);
}

TEST_F(Controls, ADerivedBarPicksItsClassIdSizeAndStyles) {
    BandBar band(frame, TBSTYLE_EX_DOUBLEBUFFERED | 0x1);
    band.create();
    HWND h = band.handle();
    EXPECT_EQ(class_name(h), u"ReBarWindow32");
    EXPECT_EQ(GetDlgCtrlID(h), 101);
    RECT r;
    GetClientRect(h, &r);
    EXPECT_EQ(r, (RECT{0, 0, 25, 25}));
    auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    EXPECT_EQ(style & 0x16000200u, 0x16000200u);
    EXPECT_EQ(style & 0x994Cu, 0x994Cu);
    // Neither group nor tab-stop styles are added.
    EXPECT_EQ(style & (WS_GROUP | WS_TABSTOP), 0u);
    EXPECT_EQ(SendMessageW(h, TB_GETEXTENDEDSTYLE, 0, 0), 0x99) << "added to the current extended styles";
    EXPECT_EQ(SendMessageW(h, TB_GETIMAGELIST, 0, 0), 0) << "no image list, none given";
}

TEST_F(Controls, AnUnusableCommonControlsLibraryStopsCreation) {
    set_common_controls_usable(false);
    ZEM::ToolBar bar(frame, 7, 0, 0, 100, 20);
    // Creation throws before any window exists, so neither the bar nor the frame holds one.
    EXPECT_THROW(bar.create(), ZEM::XCommCtrl);
    EXPECT_EQ(bar.handle(), nullptr);
    EXPECT_EQ(GetDlgItem(frame, 7), nullptr);
}

TEST(UxTheme, TheModuleIsLoadedOnceWhoeverAsksFirst) {
    // Eight threads race on the first instance() call. All must get the same module, the one the
    // window system has already loaded.
    std::vector<std::thread> threads;
    std::vector<sys::HMODULE> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = ZEMLinkingUtils::UxThemeDLL::instance().module(); });
    for (auto& t : threads) t.join();
    for (sys::HMODULE m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], sys::GetModuleHandleW(ui::kThemeModule));
    // Closing a null theme handle is refused with E_HANDLE.
    EXPECT_EQ(ZEMLinkingUtils::UxThemeDLL::instance().CloseThemeData(nullptr), E_HANDLE);
}

// The procedures come from the module named, looked up by their names: the
// window system's library has them; a library without them, or no library,
// gives no theme data.
TEST_F(Controls, ThemeProceduresAreFoundByNameInTheNamedModule) {
    // A separately constructed loader for the default module; each open raises the open count by
    // one and each close lowers it.
    ZEMLinkingUtils::UxThemeDLL themes;
    const int open = open_theme_data_count();
    HTHEME t = themes.OpenThemeData(frame, u"BUTTON");
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(open_theme_data_count(), open + 1) << "the window system's own theme data";
    EXPECT_EQ(themes.CloseThemeData(t), S_OK);
    EXPECT_EQ(open_theme_data_count(), open);

    // A library without the procedures and a missing library both give null theme data and E_FAIL
    // on close, and neither opens anything.
    for (const char16_t* name : {u"libc.so.6", u"libno-theme-module.so"}) {
        ZEMLinkingUtils::UxThemeDLL other(name);
        EXPECT_EQ(other.OpenThemeData(frame, u"BUTTON"), nullptr);
        EXPECT_EQ(other.CloseThemeData(reinterpret_cast<HTHEME>(1)), E_FAIL);
        EXPECT_EQ(open_theme_data_count(), open);
    }
}

}  // namespace
