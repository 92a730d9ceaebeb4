// Device contexts measure, cut and place text through their surface; a fake
// surface with fixed widths makes every position checkable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/gdi.h"

namespace {

using namespace ui;

// Every character is 5 units wide; the ascent is 3/4 of the cell.
class FakeSurface final : public DrawingSurface {
public:
    // One call to draw_text: the text, its left edge and top, the font's cell and the colour.
    struct Drawn {
        std::u16string text;
        LONG x, top;
        int cell;
        COLORREF color;
    };
    std::vector<Drawn> drawn;

    // Cell, ascent and average width: a cell of 10 has an ascent of 7 after integer division.
    FontMeasures measure_font(const FontSpec& f) override { return {f.cell, f.cell * 3 / 4, 5}; }
    LONG text_width(const FontSpec&, std::u16string_view t) override { return static_cast<LONG>(5 * t.size()); }
    void draw_text(const FontSpec& f, COLORREF c, LONG x, LONG top, std::u16string_view t) override {
        drawn.push_back({std::u16string(t), x, top, f.cell, c});
    }
};

class DcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A DC over the fake surface at 72 pixels per inch, with a 10-unit font selected.
        dc_ = create_dc(&surface_, 72);
        ASSERT_NE(dc_, nullptr);
        font_ = CreateFontW(10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
        ASSERT_NE(SelectObject(dc_, font_), nullptr);
    }
    void TearDown() override {
        DeleteDC(dc_);
        DeleteObject(font_);
    }
    FakeSurface surface_;
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
};

TEST_F(DcTest, DrawTextPlacesCutsAndCentres) {
    struct Case {
        const char16_t* text;
        RECT rect;
        UINT format;
        const char16_t* drawn;  // null: nothing drawn
        LONG x, top;
    };
    // Each character is 5 wide. In the 100-wide, 20-high rectangle, right alignment puts "abc"
    // (15) at 110 - 15 = 95, centring at 10 + 85 / 2 = 52, and vertical centring at 100 + (20 -
    // 10) / 2 = 105. For the ellipsis cases, in 30 units "..." takes 15 and leaves 3 characters.
    // At 34 the spare 4 units hold no fourth character. At 12 only two dots fit, and at 4 nothing
    // is drawn. With the emoji, 3 units would split its surrogate pair, so only "ab" stays.
    const Case cases[] = {
        {u"abc", {10, 100, 110, 120}, DT_LEFT | DT_SINGLELINE, u"abc", 10, 100},
        {u"abc", {10, 100, 110, 120}, DT_SINGLELINE | DT_VCENTER, u"abc", 10, 105},
        {u"abc", {10, 100, 110, 120}, DT_SINGLELINE | DT_RIGHT, u"abc", 95, 100},
        {u"abc", {10, 100, 110, 120}, DT_SINGLELINE | DT_CENTER, u"abc", 52, 100},
        // Exactly fitting texts are not cut.
        {u"abcdef", {0, 0, 30, 10}, DT_SINGLELINE | DT_END_ELLIPSIS, u"abcdef", 0, 0},
        {u"abcdefghij", {0, 0, 30, 10}, DT_SINGLELINE | DT_END_ELLIPSIS, u"abc...", 0, 0},
        {u"abcdefghij", {0, 0, 34, 10}, DT_SINGLELINE | DT_END_ELLIPSIS, u"abc...", 0, 0},
        {u"abcdefghij", {0, 0, 12, 10}, DT_SINGLELINE | DT_END_ELLIPSIS, u"..", 0, 0},
        {u"abcdefghij", {0, 0, 4, 10}, DT_SINGLELINE | DT_END_ELLIPSIS, nullptr, 0, 0},
        // Without an ellipsis a wide text is drawn whole.
        {u"abcdefghij", {0, 0, 30, 10}, DT_SINGLELINE, u"abcdefghij", 0, 0},
        {u"two\nlines", {0, 0, 100, 10}, DT_SINGLELINE, u"two lines", 0, 0},
        // A pair of surrogates is never split by the cut.
        {u"ab\U0001F600cdefgh", {0, 0, 30, 10}, DT_SINGLELINE | DT_END_ELLIPSIS, u"ab...", 0, 0},
    };
    for (const Case& c : cases) {
        surface_.drawn.clear();
        RECT r = c.rect;
        // DrawTextW returns 10, the selected font's cell, even when it draws nothing.
        EXPECT_EQ(DrawTextW(dc_, c.text, -1, &r, c.format), 10);
        EXPECT_EQ(r, c.rect) << "DrawTextW leaves the rectangle";
        if (!c.drawn) {
            EXPECT_TRUE(surface_.drawn.empty());
            continue;
        }
        ASSERT_EQ(surface_.drawn.size(), 1u);
        const auto& d = surface_.drawn[0];
        EXPECT_EQ(d.text, c.drawn);
        EXPECT_EQ(d.x, c.x) << std::string(d.text.begin(), d.text.end());
        EXPECT_EQ(d.top, c.top);
    }
}

TEST_F(DcTest, SettingsAndMeasuresFollowTheSelectedFont) {
    // Each setter returns the previous value: black, OPAQUE and TA_LEFT | TA_TOP at first. An
    // unknown background mode 7 returns 0.
    EXPECT_EQ(SetTextColor(dc_, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc_, 7), 0);
    EXPECT_EQ(SetTextAlign(dc_, 24), TA_LEFT | TA_TOP);
    EXPECT_EQ(SetTextAlign(dc_, 0), 24u);
    EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSY), 72);

    // 8 points as a character height is a cell of 11.
    HFONT small = CreateFontW(-8, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
    EXPECT_EQ(SelectObject(dc_, small), font_);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, 11);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, 11);
    // The average width is the surface's 5; the cell follows the newly selected font.
    EXPECT_EQ(tm.tmAveCharWidth, 5);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"four", 4, &size));
    // "four" is 4 x 5 = 20 wide and one 11-unit cell high.
    EXPECT_EQ(size, (SIZE{20, 11}));
    RECT r{0, 0, 100, 20};
    DrawTextW(dc_, u"x", 1, &r, DT_SINGLELINE);
    ASSERT_EQ(surface_.drawn.size(), 1u);
    // Drawing uses the selected font and the colour set above.
    EXPECT_EQ(surface_.drawn[0].cell, 11);
    EXPECT_EQ(surface_.drawn[0].color, RGB(1, 2, 3));
    SelectObject(dc_, font_);
    DeleteObject(small);
}

// A null surface and 0 pixels per inch are refused. On a deleted DC every call fails and nothing
// is drawn.
TEST(Dc, WhatIsNotADcIsRefused) {
    FakeSurface surface;
    EXPECT_EQ(create_dc(nullptr, 72), nullptr);
    EXPECT_EQ(create_dc(&surface, 0), nullptr);
    HDC dc = create_dc(&surface, 300);
    ASSERT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    RECT r{0, 0, 10, 10};
    TEXTMETRICW tm;
    SIZE size;
    EXPECT_EQ(DrawTextW(dc, u"x", 1, &r, 0), 0);
    EXPECT_FALSE(GetTextMetricsW(dc, &tm));
    EXPECT_FALSE(GetTextExtentPoint32W(dc, u"x", 1, &size));
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
    EXPECT_EQ(SetTextAlign(dc, 0), GDI_ERROR);
    EXPECT_EQ(SelectObject(dc, default_gui_font()), nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 0);
    EXPECT_TRUE(surface.drawn.empty());

    HDC live = create_dc(&surface, 72);
    // Null text or a null rectangle draws nothing and returns 0.
    EXPECT_EQ(DrawTextW(live, nullptr, 1, &r, 0), 0);
    EXPECT_EQ(DrawTextW(live, u"x", 1, nullptr, 0), 0);
    // A pointer that is not a font handle is not selected.
    EXPECT_EQ(SelectObject(live, reinterpret_cast<HFONT>(&surface)), nullptr) << "not a font";
    DeleteDC(live);
}

}  // namespace
