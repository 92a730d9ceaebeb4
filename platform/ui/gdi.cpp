/*
 * Implements the drawing layer on one process-wide State guarded by a single mutex: fonts, device
 * contexts, window fonts, repaint counts and the cursor. Fonts and DCs are owned by their maps,
 * and each handle is the address of its owned object, so every use looks the handle up first and a
 * deleted handle is simply not found. Window text is measured with a fixed width table scaled by
 * the cell height. DC text goes to the DrawingSurface instead: snapshot copies what drawing needs
 * under the lock, and the surface is called after the lock is released. Code that needs the
 * default font calls make_default before locking, because CreateFontW takes the lock.
 */
#include "platform/ui/gdi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/detail.h"

namespace ui {
namespace {

struct Font {
    int cell;
    int weight;
    std::u16string face;
    int em;  // the character height asked for, 0 when the cell was
};

// surface is not owned. font is only a handle that may be deleted later, so it is looked up again
// on every use.
struct DeviceContext {
    DrawingSurface* surface;
    int dotsPerInch;
    HFONT font;
    UINT align = TA_LEFT | TA_TOP;
    int bkMode = OPAQUE;
    COLORREF textColor = RGB(0, 0, 0);
};

struct State {
    // std::mutex is not recursive, so nothing that holds it may call a function that takes it.
    std::mutex lock;
    std::map<HFONT, std::unique_ptr<Font>> fonts;
    // Live DCs, so that a deleted or made-up one is refused, not followed.
    std::map<HDC, std::unique_ptr<DeviceContext>> dcs;
    std::map<HWND, HFONT> windowFonts;
    // Counts InvalidateRect calls per window; nothing here removes an entry.
    std::map<HWND, int> repaints;
    HCURSOR cursor = nullptr;
    // Every SetCursor argument in order, including repeats and null.
    std::vector<HCURSOR> history;
};

State& state() {
    // Allocated once and never deleted, so its destructor never runs.
    static State* s = new State;
    return *s;
}

// Widths in a 13-pixel Tahoma cell.
int char_width(char16_t c) {
    switch (c) {
        case u'i': case u'l': case u'j': case u'.': case u',': case u':': case u';': case u'\'':
        case u'!': case u'|': case u' ': return 3;
        case u'f': case u't': case u'r': case u'I': case u'(': case u')': case u'[': case u']':
        case u'-': case u'"': return 4;
        case u'm': case u'w': return 9;
        case u'M': case u'W': return 10;
        default: break;
    }
    // The remaining capitals are 7 wide; everything else, including digits and non-ASCII, is 6.
    if (c >= u'A' && c <= u'Z') return 7;
    return 6;
}

HFONT make_default() {
    // Made through CreateFontW, so it is registered like any other font. A static local is
    // initialized only once, even with several threads.
    static HFONT f = CreateFontW(13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    return f;
}

}  // namespace

HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  const char16_t* face) {
    // A negative height is a character height, turned into a cell of 4/3 that size, rounded: -9
    // gives (36 + 2) / 3 = 12. A height of 0 gives the default cell of 13.
    int cell = height >= 0 ? height : (-height * 4 + 2) / 3;
    if (cell == 0) cell = 13;
    // em keeps the asked-for character height only for negative heights, and a null face becomes
    // empty.
    auto f = std::make_unique<Font>(Font{cell, weight, face ? face : u"", height < 0 ? -height : 0});
    State& s = state();
    std::lock_guard g(s.lock);
    HFONT h = reinterpret_cast<HFONT>(f.get());
    s.fonts.emplace(h, std::move(f));
    return h;
}

BOOL DeleteObject(HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    // Unknown or already deleted handles give FALSE. A DC that still holds the font draws with
    // FontSpec defaults, through snapshot.
    return s.fonts.erase(font) ? TRUE : FALSE;
}

HFONT default_gui_font() { return make_default(); }

int font_height(HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.fonts.find(font);
    // 0 for an unknown or deleted handle.
    return it == s.fonts.end() ? 0 : it->second->cell;
}

SIZE text_extent(HFONT font, std::u16string_view text) {
    // Null means the default font, and a deleted font measures with a 13-pixel cell.
    int cell = font_height(font ? font : make_default());
    if (cell == 0) cell = 13;
    long units = 0;
    for (char16_t c : text) units += char_width(c);
    // The table units are scaled by cell/13. For example, "Hi" is 7 + 3 = 10 units: 10 pixels at
    // cell 13, and (260 + 6) / 13 = 20 at cell 26.
    return {static_cast<LONG>((units * cell + 6) / 13), cell};
}

BOOL GetTextExtentPoint32W(HFONT font, const char16_t* text, int length, SIZE* size) {
    // Fails on a negative length, or on null text with characters; null text with length 0
    // measures as empty text.
    if (!size || length < 0 || (!text && length > 0)) return FALSE;
    *size = text_extent(font, std::u16string_view(text ? text : u"", static_cast<std::size_t>(length)));
    return TRUE;
}

HFONT window_font(HWND hwnd) {
    HFONT fallback = make_default();  // made outside the lock: making a font takes it
    bool alive = IsWindow(hwnd);
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.windowFonts.find(hwnd);
    // A window that is no longer alive reports the default font, even if a stale entry remains.
    return it == s.windowFonts.end() || !alive ? fallback : it->second;
}

namespace detail {
// Called from the default window procedure.
void remember_font(HWND hwnd, HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    // Overwrites any earlier font; the handle is not checked against the font map.
    s.windowFonts[hwnd] = font;
}
}  // namespace detail

// Only the button face has its own colour; every other index is white.
COLORREF GetSysColor(int index) { return index == COLOR_BTNFACE ? RGB(240, 240, 240) : RGB(255, 255, 255); }

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    // Only live windows are counted.
    if (!IsWindow(hwnd)) return FALSE;
    State& s = state();
    std::lock_guard g(s.lock);
    ++s.repaints[hwnd];
    return TRUE;
}

int repaint_requests(HWND hwnd) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.repaints.find(hwnd);
    return it == s.repaints.end() ? 0 : it->second;
}

HCURSOR LoadCursorW(void*, int id) {
    // Only the two known cursors load, and the handle is the ID itself, so loading one twice gives
    // equal handles.
    if (id != IDC_ARROW && id != IDC_WAIT) return nullptr;
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id));
}

HCURSOR SetCursor(HCURSOR cursor) {
    State& s = state();
    std::lock_guard g(s.lock);
    // The first call returns null.
    HCURSOR old = s.cursor;
    s.cursor = cursor;
    s.history.push_back(cursor);
    return old;
}

HCURSOR GetCursor() {
    State& s = state();
    std::lock_guard g(s.lock);
    return s.cursor;
}

std::vector<HCURSOR> cursor_history() {
    State& s = state();
    std::lock_guard g(s.lock);
    return s.history;
}

// ---- Device contexts ---------------------------------------------------------

namespace {

// A copy of what drawing needs from a DC, taken under the lock so that the
// surface is called without it.
struct DcSnapshot {
    DrawingSurface* surface;
    FontSpec font;
    COLORREF color;
};

std::optional<DcSnapshot> snapshot(HDC dc) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end()) return std::nullopt;
    const DeviceContext& d = *it->second;
    // Starts with FontSpec's defaults (cell 13, normal weight, empty face), which stand when the
    // selected font is gone.
    DcSnapshot snap{d.surface, {}, d.textColor};
    // The selected font may have been deleted since; the DC then draws in
    // the default font's measures rather than following a dead handle.
    auto f = s.fonts.find(d.font);
    if (f != s.fonts.end()) snap.font = {f->second->cell, f->second->weight, f->second->face, f->second->em};
    return snap;
}

// Runs `change` on a live DC under the lock; false when the DC is not one.
template <class F>
bool with_dc(HDC dc, F change) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end()) return false;
    // change runs with the lock held, so it must not call anything that takes the lock.
    change(*it->second);
    return true;
}

std::u16string_view text_view(const char16_t* text, int length) {
    // A negative length means the text is null-terminated.
    if (length < 0) return std::u16string_view(text);
    return std::u16string_view(text, static_cast<std::size_t>(length));
}

}  // namespace

HDC create_dc(DrawingSurface* surface, int dotsPerInch) {
    // Invalid arguments give null before anything is registered.
    if (!surface || dotsPerInch <= 0) return nullptr;
    HFONT font = make_default();  // made outside the lock: making a font takes it
    auto d = std::make_unique<DeviceContext>(DeviceContext{surface, dotsPerInch, font});
    HDC h = reinterpret_cast<HDC>(d.get());
    State& s = state();
    std::lock_guard g(s.lock);
    s.dcs.emplace(h, std::move(d));
    return h;
}

BOOL DeleteDC(HDC dc) {
    State& s = state();
    std::lock_guard g(s.lock);
    // A second DeleteDC of the same handle gives FALSE.
    return s.dcs.erase(dc) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC dc, int index) {
    int value = 0;
    with_dc(dc, [&](DeviceContext& d) {
        // Other indexes, and a bad DC, give 0.
        if (index == LOGPIXELSX || index == LOGPIXELSY) value = d.dotsPerInch;
    });
    return value;
}

UINT SetTextAlign(HDC dc, UINT align) {
    UINT old = GDI_ERROR;
    with_dc(dc, [&](DeviceContext& d) { old = std::exchange(d.align, align); });
    return old;
}

int SetBkMode(HDC dc, int mode) {
    // A mode other than the two fails with 0 before the DC is looked up.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    int old = 0;
    with_dc(dc, [&](DeviceContext& d) { old = std::exchange(d.bkMode, mode); });
    return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    COLORREF old = CLR_INVALID;
    with_dc(dc, [&](DeviceContext& d) { old = std::exchange(d.textColor, color); });
    return old;
}

HFONT SelectObject(HDC dc, HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.dcs.find(dc);
    // An unknown DC or font leaves the selection unchanged and returns null.
    if (it == s.dcs.end() || !s.fonts.count(font)) return nullptr;
    return std::exchange(it->second->font, font);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    auto snap = snapshot(dc);
    if (!snap || !metrics) return FALSE;
    FontMeasures m = snap->surface->measure_font(snap->font);
    *metrics = {m.height, m.ascent, m.height - m.ascent, m.averageCharWidth};
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int length, SIZE* size) {
    auto snap = snapshot(dc);
    // Null text passes only with length 0; -1 with null text fails.
    if (!snap || !size || (!text && length != 0)) return FALSE;
    std::u16string_view t = text ? text_view(text, length) : std::u16string_view();
    *size = {snap->surface->text_width(snap->font, t), snap->surface->measure_font(snap->font).height};
    return TRUE;
}

namespace {

// The longest start of `text` that, followed by "...", fits in `width`;
// widths grow with length, so a binary search finds it.
std::u16string fit(DrawingSurface& surface, const FontSpec& font, std::u16string_view text, LONG width,
                   LONG* drawnWidth) {
    LONG full = surface.text_width(font, text);
    if (full <= width) {
        if (drawnWidth) *drawnWidth = full;
        return std::u16string(text);
    }
    const std::u16string_view dots = u"...";
    std::size_t lo = 0, hi = text.size();  // text[0, lo) + dots fits (or lo is 0)
    while (lo < hi) {
        // Rounding mid up ensures progress: when lo is hi - 1, mid is hi, so either lo rises to hi
        // or hi falls to lo.
        std::size_t mid = (lo + hi + 1) / 2;
        std::u16string candidate(text.substr(0, mid));
        candidate += dots;
        // If "abc..." fits but "abcd..." does not, the search ends with lo at 3.
        if (surface.text_width(font, candidate) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Never cut between the two halves of a surrogate pair.
    if (lo > 0 && text[lo - 1] >= 0xD800 && text[lo - 1] <= 0xDBFF) --lo;
    std::u16string out(text.substr(0, lo));
    out += dots;
    // Not even "..." fits: as many of its dots as do.
    while (!out.empty() && surface.text_width(font, out) > width) out.pop_back();
    if (drawnWidth) *drawnWidth = surface.text_width(font, out);
    return out;
}

}  // namespace

std::u16string fit_with_ellipsis(HDC dc, std::u16string_view text, LONG width, LONG* drawnWidth) {
    // Zeroed first, so a bad DC still reports a width of 0.
    if (drawnWidth) *drawnWidth = 0;
    auto snap = snapshot(dc);
    if (!snap) return {};
    // A negative width counts as 0.
    return fit(*snap->surface, snap->font, text, width < 0 ? 0 : width, drawnWidth);
}

int DrawTextW(HDC dc, const char16_t* text, int length, RECT* rect, UINT format) {
    auto snap = snapshot(dc);
    if (!snap || !text || !rect) return 0;
    std::u16string line(text_view(text, length));
    // Line breaks become blanks, since only a single line is drawn.
    for (char16_t& c : line)
        if (c == u'\n' || c == u'\r') c = u' ';
    DrawingSurface& surface = *snap->surface;
    FontMeasures m = surface.measure_font(snap->font);
    LONG available = rect->right - rect->left;
    LONG width = 0;
    if (format & DT_END_ELLIPSIS)
        line = fit(surface, snap->font, line, available < 0 ? 0 : available, &width);
    else
        width = surface.text_width(snap->font, line);
    LONG x = rect->left;
    if (format & DT_CENTER)
        x = rect->left + (available - width) / 2;
    else if (format & DT_RIGHT)
        x = rect->right - width;
    LONG top = rect->top;
    // A rectangle 30 high with a cell of 13 puts the top at rect->top + 8.
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - m.height) / 2;
    // The background is never painted: printouts go on blank paper, and the
    // system's callers draw transparently.
    if (!line.empty()) surface.draw_text(snap->font, snap->color, x, top, line);
    // Never 0 on success, so a return of 0 always means failure.
    return m.height > 0 ? m.height : 1;
}

}  // namespace ui
