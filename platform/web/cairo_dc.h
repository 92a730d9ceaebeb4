// A drawing surface for device contexts (ui::DrawingSurface) on a cairo
// context: text measured and drawn with cairo's fonts (through fontconfig,
// so a face that is not installed falls back to a similar one). One device
// unit is one unit of the context's user space when the surface is made;
// for a PDF page that is one point.
//
// The surface neither owns nor changes the context's state for its caller:
// each call saves and restores it. Not thread-safe; one surface per page.
#pragma once

#include <cairo.h>

#include <map>
#include <tuple>

#include "platform/ui/gdi.h"

namespace paper {

class CairoSurface final : public ui::DrawingSurface {
public:
    explicit CairoSurface(cairo_t* cr) : cr_(cr) {}

    ui::FontMeasures measure_font(const ui::FontSpec& font) override;
    ui::LONG text_width(const ui::FontSpec& font, std::u16string_view text) override;
    void draw_text(const ui::FontSpec& font, ui::COLORREF color, ui::LONG x, ui::LONG top,
                   std::u16string_view text) override;

private:
    // Selects `font` at its em, or at the size that gives it its cell height;
    // returns that size.
    double select_font(const ui::FontSpec& font);

    cairo_t* cr_;
    std::map<std::tuple<int, int, std::u16string>, double> sizes_;
};

}  // namespace paper
