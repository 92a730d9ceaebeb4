// The footer of every printout of a document: its ZRV status, its
// modification status and its signature line, drawn at the foot of each page
// or given as text. ZRVFooterDecorator is the print-out decorator class the
// first entry phase creates; the text forms and the drawing are free
// functions so that they can be checked without a document.
//
// User-interface thread only (the host prints on it). No operation throws
// across the interface: failures come back as HRESULTs.
#pragma once

#include <string>

#include "framework/hxf.h"
#include "platform/ui/gdi.h"

namespace ZRV {

// A: the ZRV status; B: the modification status; C: who signed (or the
// signature status).
struct FooterTexts {
    std::u16string a, b, c;
};

// The texts of the document a printout prints; empty when the printout does
// not tell its document or the document has no ZRV::Doc.
FooterTexts footer_texts(IHXFPrintout* printout);

// The footer in the text form `format` asks for (kPrintoutTextWrapped,
// kPrintoutTextHtml, else plain), ending in a line feed. In HTML the texts are
// escaped: a signer's name is typed by a person and must print as typed, not
// become markup in the page the browser engine lays out.
std::u16string footer_text(const FooterTexts& texts, DWORD format);

// Takes the footer's strip (the height of `font` in `dc`) off the bottom of
// `rect` and returns it; draws the texts in it when `texts` is given: each
// on one line, vertically centred, cut with "..." when it does not fit, the
// next starting four average character widths after the end of the one
// before; black on a transparent background. False when `dc` is not a DC.
bool draw_footer(ui::HDC dc, ui::HFONT font, ui::RECT* rect, const FooterTexts* texts, ui::RECT* strip);

class ZRVFooterDecorator : public Hxf::HxfClassObjectBase<IHXFPrintoutDecorator> {
public:
    ZRVFooterDecorator();
    ~ZRVFooterDecorator();

    HRESULT GetPlacement(std::int32_t* code) override;
    // `dc` is a ui::HDC; a negative `value` only reserves the strip.
    HRESULT Draw(IHXFPrintout* printout, DWORD page, ui::RECT* rect, void* dc, void* dcHandle,
                 std::int32_t value) override;
    HRESULT GetText(IHXFPrintout* printout, DWORD page, DWORD format, IZEMString** text) override;
    // The footer has no header: a null text and S_FALSE.
    HRESULT GetHeaderText(IHXFPrintout* printout, DWORD page, DWORD format, IZEMString** text) override;

    // The footer strip of the last page drawn (all zero before).
    const ui::RECT& last_footer() const { return lastFooter_; }

private:
    ui::HFONT font_ = nullptr;  // of the last drawing, made for its DC
    ui::RECT lastFooter_{};
};

}  // namespace ZRV
