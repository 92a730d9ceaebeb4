#include "platform/web/cairo_dc.h"

#include <cmath>
#include <string>

#include "platform/sys/codepage.h"

namespace paper {
namespace {

// Sets and restores the context's state around one call.
class Saved {
public:
    explicit Saved(cairo_t* cr) : cr_(cr) { cairo_save(cr_); }
    ~Saved() { cairo_restore(cr_); }
    Saved(const Saved&) = delete;
    Saved& operator=(const Saved&) = delete;

private:
    cairo_t* cr_;
};

constexpr char16_t kAverageSample[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

double CairoSurface::select_font(const ui::FontSpec& font) {
    std::string face = sys::utf16_to_utf8(font.face);
    cairo_select_font_face(cr_, face.empty() ? "sans-serif" : face.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    if (font.em > 0) {
        cairo_set_font_size(cr_, font.em);
        return font.em;
    }
    auto key = std::make_tuple(font.cell, font.weight, font.face);
    auto it = sizes_.find(key);
    if (it != sizes_.end()) {
        cairo_set_font_size(cr_, it->second);
        return it->second;
    }
    // Cairo sizes fonts by their em; a cell is ascent plus descent, which
    // differs from face to face, so measure at a known size and scale.
    constexpr double kProbe = 100;
    cairo_set_font_size(cr_, kProbe);
    cairo_font_extents_t e;
    cairo_font_extents(cr_, &e);
    double cell = e.ascent + e.descent;
    double size = cell > 0 ? kProbe * font.cell / cell : font.cell * 0.75;
    if (!(size > 0)) size = 1;
    sizes_.emplace(key, size);
    cairo_set_font_size(cr_, size);
    return size;
}

ui::FontMeasures CairoSurface::measure_font(const ui::FontSpec& font) {
    Saved saved(cr_);
    select_font(font);
    cairo_font_extents_t e;
    cairo_font_extents(cr_, &e);
    cairo_text_extents_t t;
    std::string sample = sys::utf16_to_utf8(kAverageSample);
    cairo_text_extents(cr_, sample.c_str(), &t);
    ui::FontMeasures m;
    // A font sized by its em is as high as the face makes it.
    m.height = font.em > 0 ? static_cast<ui::LONG>(std::ceil(e.ascent + e.descent)) : font.cell;
    m.ascent = static_cast<ui::LONG>(std::lround(e.ascent));
    m.averageCharWidth = static_cast<ui::LONG>(std::lround(t.x_advance / (std::size(kAverageSample) - 1)));
    if (m.averageCharWidth < 1) m.averageCharWidth = 1;
    return m;
}

ui::LONG CairoSurface::text_width(const ui::FontSpec& font, std::u16string_view text) {
    if (text.empty()) return 0;
    Saved saved(cr_);
    select_font(font);
    cairo_text_extents_t t;
    std::string utf8 = sys::utf16_to_utf8(text);
    cairo_text_extents(cr_, utf8.c_str(), &t);
    // Rounded up: what is measured to fit must fit when drawn.
    return static_cast<ui::LONG>(std::ceil(t.x_advance));
}

void CairoSurface::draw_text(const ui::FontSpec& font, ui::COLORREF color, ui::LONG x, ui::LONG top,
                             std::u16string_view text) {
    if (text.empty()) return;
    Saved saved(cr_);
    select_font(font);
    cairo_font_extents_t e;
    cairo_font_extents(cr_, &e);
    cairo_set_source_rgb(cr_, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
    cairo_move_to(cr_, x, top + e.ascent);
    std::string utf8 = sys::utf16_to_utf8(text);
    cairo_show_text(cr_, utf8.c_str());
}

}  // namespace paper
