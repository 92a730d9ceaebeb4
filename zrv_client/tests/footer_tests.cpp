// The printout footer's text forms and its drawing, against a surface whose
// characters are all 5 units wide so that every position can be checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/print_font.h"
#include "zrv_client/footer.h"

namespace ZRV {
namespace {

// Every character is 5 units wide, so each position and cut length in these tests can be worked
// out by hand. With the 11-unit cell used below, measure_font gives 11, 8 (11 * 3 / 4 rounded
// down) and 5.
class FixedSurface final : public ui::DrawingSurface {
public:
    struct Drawn {
        std::u16string text;
        ui::LONG x, top;
        ui::COLORREF color;
    };
    // Every draw_text call is kept in order, so the tests can check each text's words, position
    // and colour.
    std::vector<Drawn> drawn;
    ui::FontMeasures measure_font(const ui::FontSpec& f) override { return {f.cell, f.cell * 3 / 4, 5}; }
    ui::LONG text_width(const ui::FontSpec&, std::u16string_view t) override {
        return static_cast<ui::LONG>(5 * t.size());
    }
    void draw_text(const ui::FontSpec&, ui::COLORREF c, ui::LONG x, ui::LONG top, std::u16string_view t) override {
        drawn.push_back({std::u16string(t), x, top, c});
    }
};

// A printout that tells no document.
class NoDocumentPrintout final : public com::Object<IHXFPrintoutEx> {
public:
    HRESULT GetKind(DWORD* kind) override {
        *kind = kPrintoutKindDocument;
        return S_OK;
    }
    HRESULT GetTitle(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPageCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetCurrentPage(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetPageSize(double*, double*) override { return E_NOTIMPL; }
    HRESULT GetMargins(double*, double*, double*, double*) override { return E_NOTIMPL; }
    HRESULT GetResolution(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetCopies(DWORD*) override { return E_NOTIMPL; }
    HRESULT IsPreview(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetOutputPath(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPageRange(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetDocument(IHXFDocument** document) override {
        *document = nullptr;
        return S_OK;
    }
};

// The HTML form of three empty texts: the left and right cells are 45% wide and the centre 10%,
// each with an empty 8-point span. The text test and the decorator's GetText test both expect it.
const std::u16string kEmptyTable =
    u"<table border=0 cellpadding=0 width=100%><tr><td align=left width=45%><span style='font-size:8.0pt'></span></td>"
    u"<td align=center width=10%><span style='font-size:8.0pt'></span></td><td align=right width=45%>"
    u"<span style='font-size:8.0pt'></span></td></tr></table>\n";

// Wrapped text joins the texts with four spaces when the third has at most 50 characters. At 51
// the third moves to its own line.
TEST(FooterText, FormsWrapAtFiftyOneAndEscapeHtml) {
    const std::u16string c50(50, u'x'), c51(51, u'x');
    struct Case {
        FooterTexts texts;
        DWORD format;
        std::u16string expected;
    };
    const Case cases[] = {
        {{u"A", u"B", c50}, kPrintoutTextWrapped, u"A    B    " + c50 + u"\n"},
        {{u"A", u"B", c51}, kPrintoutTextWrapped, u"A    B\n" + c51 + u"\n"},
        // Wrapping wins over HTML; plain text never wraps.
        {{u"A", u"B", c51}, kPrintoutTextWrapped | kPrintoutTextHtml, u"A    B\n" + c51 + u"\n"},
        {{u"A", u"B", c51}, 0, u"A    B    " + c51 + u"\n"},
        // Only HTML escapes: plain texts stay as typed.
        {{u"a&b", u"<i>", u"Signed by \"Jo\" O'Hara <b>"}, 0, u"a&b    <i>    Signed by \"Jo\" O'Hara <b>\n"},
        {{u"a&b", u"<i>", u"Signed by \"Jo\" O'Hara <b>"},
         kPrintoutTextHtml,
         u"<table border=0 cellpadding=0 width=100%><tr><td align=left width=45%><span style='font-size:8.0pt'>"
         u"a&amp;b</span></td><td align=center width=10%><span style='font-size:8.0pt'>&lt;i&gt;</span></td>"
         u"<td align=right width=45%><span style='font-size:8.0pt'>Signed by &quot;Jo&quot; O&apos;Hara &lt;b&gt;"
         u"</span></td></tr></table>\n"},
        {{}, kPrintoutTextHtml, kEmptyTable},
        {{}, 0, u"        \n"},
    };
    // The third text is narrowed one code unit at a time into a std::string, which is enough for
    // the ASCII cases, so a failure names its case.
    for (const Case& c : cases)
        EXPECT_EQ(footer_text(c.texts, c.format), c.expected) << std::string(c.texts.c.begin(), c.texts.c.end());
}

// Each test gets a 72-dots-per-inch DC over a fresh FixedSurface, so drawn positions are in the
// surface's own units.
class FooterDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        dc_ = ui::create_dc(&surface_, 72);
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override { ui::DeleteDC(dc_); }
    FixedSurface surface_;
    ui::HDC dc_ = nullptr;
};

TEST_F(FooterDrawing, TextsFollowEachOtherFourAverageWidthsApartAndTheLastIsCut) {
    // At 72 dots per inch an 8-point font gives a cell of 11, which is the height the footer strip
    // takes from the bottom of rect.
    ui::HFONT font = Hxf::create_print_font(dc_);  // 8 points at 72 dots per inch: a cell of 11
    ui::RECT rect{72, 72, 540, 720}, strip{};
    const FooterTexts texts{u"ZRV Document", u"Unmodified", std::u16string(200, u'c')};
    ASSERT_TRUE(draw_footer(dc_, font, &rect, &texts, &strip));
    // The footer takes its 11-unit strip from the bottom of the page rectangle: 720 - 11 = 709,
    // and strip gets the part that was removed.
    EXPECT_EQ(rect, (ui::RECT{72, 72, 540, 709}));
    EXPECT_EQ(strip, (ui::RECT{72, 709, 540, 720}));
    ASSERT_EQ(surface_.drawn.size(), 3u);
    // A is 60 wide, B 50; 20 between texts; C has 318 left: 60 characters and "...".
    EXPECT_EQ(surface_.drawn[0].text, u"ZRV Document");
    EXPECT_EQ(surface_.drawn[0].x, 72);
    EXPECT_EQ(surface_.drawn[1].x, 152);
    // "ZRV Document" has 12 characters (60 wide) and starts at 72. The next text starts at 72 + 60
    // + 20 = 152. "Unmodified" has 10 characters (50 wide), so the third starts at 152 + 50 + 20 =
    // 222.
    EXPECT_EQ(surface_.drawn[2].x, 222);
    // 540 - 222 leaves 318 units. 60 characters plus "..." take 300 + 15 = 315, while 61
    // characters would take 320.
    EXPECT_EQ(surface_.drawn[2].text, std::u16string(60, u'c') + u"...");
    for (const auto& d : surface_.drawn) {
        EXPECT_EQ(d.top, 709) << "a cell as high as the strip is centred at its top";
        EXPECT_EQ(d.color, ui::RGB(0, 0, 0));
    }
    // Texts pushed past the right edge are not drawn at all.
    surface_.drawn.clear();
    // The first text is 1000 wide, so B and C would start past the right edge at 540.
    const FooterTexts wide{std::u16string(200, u'a'), u"B", u"C"};
    ASSERT_TRUE(draw_footer(dc_, font, &rect, &wide, nullptr));
    ASSERT_EQ(surface_.drawn.size(), 1u);
    // rect is used again, so a second strip is taken from the 709 left by the first call: 709 - 11
    // = 698. A null strip pointer is accepted.
    EXPECT_EQ(rect.bottom, 698);
    ui::DeleteObject(font);
}

TEST_F(FooterDrawing, TheDecoratorReservesItsStripEvenWhenItDrawsNothing) {
    ZRVFooterDecorator decorator;
    std::int32_t placement = 0;
    ASSERT_EQ(decorator.GetPlacement(&placement), S_OK);
    EXPECT_EQ(placement, kPrintoutPlacementFooter);

    auto printout = com::Ptr<IHXFPrintoutEx>::adopt(new NoDocumentPrintout);
    struct Case {
        IHXFPrintout* printout;
        std::int32_t value;
    };
    ui::RECT rect{72, 72, 540, 720};
    ui::LONG bottom = rect.bottom;
    // The cases are a value of -1, a value of 0, and a null printout. Each one still takes 11
    // units from the current bottom, and last_footer reports that strip. bottom follows the
    // shrinking rect from one case to the next.
    for (Case c : {Case{printout.get(), -1}, Case{printout.get(), 0}, Case{nullptr, 5}}) {
        ASSERT_EQ(decorator.Draw(c.printout, 1, &rect, dc_, dc_, c.value), S_OK);
        EXPECT_EQ(rect.bottom, bottom - 11);
        EXPECT_EQ(decorator.last_footer(), (ui::RECT{72, bottom - 11, 540, bottom}));
        bottom = rect.bottom;
    }
    EXPECT_TRUE(surface_.drawn.empty()) << "no ZRV document: three empty texts";

    // What is not a DC or a rectangle is refused, and the rectangle kept.
    ui::RECT kept = rect;
    // The address of an int stands where a DC is expected, which Draw refuses before it changes
    // rect.
    int notADc = 0;
    EXPECT_EQ(decorator.Draw(printout.get(), 1, &rect, &notADc, &notADc, 0), E_INVALIDARG);
    EXPECT_EQ(rect, kept);
    EXPECT_EQ(decorator.Draw(printout.get(), 1, nullptr, dc_, dc_, 0), E_POINTER);

    // GetText gives the empty table both with a printout that has no document and with no printout
    // at all. The caller owns the returned string and releases it.
    for (IHXFPrintout* p : {static_cast<IHXFPrintout*>(printout.get()), static_cast<IHXFPrintout*>(nullptr)}) {
        IZEMString* text = nullptr;
        ASSERT_EQ(decorator.GetText(p, 1, kPrintoutTextHtml, &text), S_OK);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text->Chars()), kEmptyTable);
        text->Release();
        // text is first set to a non-null pointer, so the check proves that GetHeaderText sets it
        // to null while it returns S_FALSE.
        text = reinterpret_cast<IZEMString*>(&kept);
        EXPECT_EQ(decorator.GetHeaderText(p, 1, kPrintoutTextHtml, &text), S_FALSE);
        EXPECT_EQ(text, nullptr);
    }
}

}  // namespace
}  // namespace ZRV
