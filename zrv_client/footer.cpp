/*
 * Builds a footer from a document's status items and either draws it on a printout page or returns
 * it as text. footer_texts follows printout to document to Doc, collects every status item and
 * keeps the first three toolbar fields. footer_text and draw_footer only lay out those three
 * strings. The decorator keeps the font of its last drawing until the next Draw or its destructor,
 * and records each strip it reserves.
 */
#include "zrv_client/footer.h"

#include <algorithm>

#include "framework/format.h"
#include "framework/print_font.h"
#include "zrv_client/doc.h"
#include "zrv_client/status.h"

namespace ZRV {

FooterTexts footer_texts(IHXFPrintout* printout) {
    com::Ptr<IHXFPrintoutEx> ex;
    com::Ptr<IHXFDocument> document;
    // Any missing link gives three empty texts instead of an error, so the printout of some other
    // document still gets its strip.
    if (!printout || FAILED(printout->QueryInterface(IHXFPrintoutEx::iid, ex.put_void())) || !ex ||
        FAILED(ex->GetDocument(document.put())) || !document)
        return {};
    const Doc* doc = Doc::of(document.get());
    if (!doc) return {};
    ItemStates items;
    // Status items are numbered from 1 but stored from index 0.
    for (int n = 1; n <= kStatusItemCount; ++n) items[static_cast<std::size_t>(n - 1)] = document_item(*doc, n);
    StatusFields f = toolbar_fields(items);
    return {f[0].text, f[1].text, f[2].text};
}

std::u16string footer_text(const FooterTexts& t, DWORD format) {
    const std::u16string gap = u"    ";
    // The third text stays on the line when it is shorter than 51 characters. A 60-character
    // signer line instead gives a, gap, b, line feed, c, line feed.
    if (format & kPrintoutTextWrapped) return t.a + gap + t.b + (t.c.size() < 51 ? gap : u"\n") + t.c + u"\n";
    if (format & kPrintoutTextHtml) {
        const std::u16string span = u"<span style='font-size:8.0pt'>";
        return u"<table border=0 cellpadding=0 width=100%><tr><td align=left width=45%>" + span + ZEM::escape_xml(t.a) +
               u"</span></td><td align=center width=10%>" + span + ZEM::escape_xml(t.b) +
               u"</span></td><td align=right width=45%>" + span + ZEM::escape_xml(t.c) + u"</span></td></tr></table>\n";
    }
    return t.a + gap + t.b + gap + t.c + u"\n";
}

bool draw_footer(ui::HDC dc, ui::HFONT font, ui::RECT* rect, const FooterTexts* texts, ui::RECT* strip) {
    ui::HFONT previous = ui::SelectObject(dc, font);
    if (!previous) return false;
    ui::TEXTMETRICW tm{};
    if (!ui::GetTextMetricsW(dc, &tm)) {
        ui::SelectObject(dc, previous);
        return false;
    }
    // The strip is one text line high at the bottom. For example, a rect with bottom 1000 and
    // tmHeight 40 gives a strip from 960 to 1000 and leaves the rect ending at 960.
    ui::RECT footer{rect->left, rect->bottom - tm.tmHeight, rect->right, rect->bottom};
    rect->bottom = footer.top;
    if (strip) *strip = footer;
    if (texts) {
        ui::SetTextColor(dc, ui::RGB(0, 0, 0));
        ui::SetBkMode(dc, ui::TRANSPARENT);
        ui::LONG x = footer.left;
        for (const std::u16string* text : {&texts->a, &texts->b, &texts->c}) {
            // Once x passes the right edge, the rect becomes empty rather than inverted.
            ui::RECT r{x, footer.top, std::max(x, footer.right), footer.bottom};
            ui::LONG drawn = 0;
            ui::fit_with_ellipsis(dc, *text, r.right - r.left, &drawn);
            ui::DrawTextW(dc, text->c_str(), static_cast<int>(text->size()), &r,
                          ui::DT_LEFT | ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS);
            // Each next text starts after the width just drawn plus four average character widths.
            x += drawn + 4 * tm.tmAveCharWidth;
        }
    }
    // The DC does not keep our font: it is deleted when the next drawing
    // makes its own.
    ui::SelectObject(dc, previous);
    return true;
}

ZRVFooterDecorator::ZRVFooterDecorator()
    : HxfClassObjectBase(guids::GUID_ZRVFooterDecorator, &guids::CATID_PrintoutDecorator, ZEM::String(u"ZRVFooter")) {}

ZRVFooterDecorator::~ZRVFooterDecorator() {
    if (font_) ui::DeleteObject(font_);
}

HRESULT ZRVFooterDecorator::GetPlacement(std::int32_t* code) {
    if (!code) return E_POINTER;
    *code = kPrintoutPlacementFooter;
    return S_OK;
}

HRESULT ZRVFooterDecorator::Draw(IHXFPrintout* printout, DWORD, ui::RECT* rect, void* dc, void*, std::int32_t value) {
    if (!rect) return E_POINTER;
    auto hdc = static_cast<ui::HDC>(dc);
    if (ui::SetTextAlign(hdc, ui::TA_LEFT | ui::TA_TOP) == ui::GDI_ERROR) return E_INVALIDARG;
    try {
        ui::HFONT font = Hxf::create_print_font(hdc);
        if (!font) return E_INVALIDARG;
        // The old font is deleted only once a new one exists, so a failed creation leaves the old
        // font for the destructor.
        if (font_) ui::DeleteObject(font_);
        font_ = font;
        FooterTexts texts;
        // A negative value leaves texts null, so draw_footer only reserves the strip, yet still
        // records it in lastFooter_.
        if (value >= 0) texts = footer_texts(printout);
        return draw_footer(hdc, font_, rect, value >= 0 ? &texts : nullptr, &lastFooter_) ? S_OK : E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT ZRVFooterDecorator::GetText(IHXFPrintout* printout, DWORD, DWORD format, IZEMString** text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    try {
        *text = ZEM::String(footer_text(footer_texts(printout), format)).interface_ref();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT ZRVFooterDecorator::GetHeaderText(IHXFPrintout*, DWORD, DWORD, IZEMString** text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    return S_FALSE;
}

}  // namespace ZRV
