#include "platform/ui/gdi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/detail.h"

namespace ui {
namespace {

struct Font {
    int cell;
    int weight;
    std::u16string face;
};

struct State {
    std::mutex lock;
    std::map<HFONT, std::unique_ptr<Font>> fonts;
    std::map<HWND, HFONT> windowFonts;
    std::map<HWND, int> repaints;
    HCURSOR cursor = nullptr;
    std::vector<HCURSOR> history;
};

State& state() {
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
    if (c >= u'A' && c <= u'Z') return 7;
    return 6;
}

HFONT make_default() {
    static HFONT f = CreateFontW(13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    return f;
}

}  // namespace

HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  const char16_t* face) {
    int cell = height >= 0 ? height : (-height * 4 + 2) / 3;
    if (cell == 0) cell = 13;
    auto f = std::make_unique<Font>(Font{cell, weight, face ? face : u""});
    State& s = state();
    std::lock_guard g(s.lock);
    HFONT h = reinterpret_cast<HFONT>(f.get());
    s.fonts.emplace(h, std::move(f));
    return h;
}

BOOL DeleteObject(HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    return s.fonts.erase(font) ? TRUE : FALSE;
}

HFONT default_gui_font() { return make_default(); }

int font_height(HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.fonts.find(font);
    return it == s.fonts.end() ? 0 : it->second->cell;
}

SIZE text_extent(HFONT font, std::u16string_view text) {
    int cell = font_height(font ? font : make_default());
    if (cell == 0) cell = 13;
    long units = 0;
    for (char16_t c : text) units += char_width(c);
    return {static_cast<LONG>((units * cell + 6) / 13), cell};
}

BOOL GetTextExtentPoint32W(HFONT font, const char16_t* text, int length, SIZE* size) {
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
    return it == s.windowFonts.end() || !alive ? fallback : it->second;
}

namespace detail {
// Called from the default window procedure.
void remember_font(HWND hwnd, HFONT font) {
    State& s = state();
    std::lock_guard g(s.lock);
    s.windowFonts[hwnd] = font;
}
}  // namespace detail

COLORREF GetSysColor(int index) { return index == COLOR_BTNFACE ? RGB(240, 240, 240) : RGB(255, 255, 255); }

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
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
    if (id != IDC_ARROW && id != IDC_WAIT) return nullptr;
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id));
}

HCURSOR SetCursor(HCURSOR cursor) {
    State& s = state();
    std::lock_guard g(s.lock);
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

}  // namespace ui
