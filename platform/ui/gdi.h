// What the window-system stand-in has of drawing: fonts and the size of a
// text in a font, the system colours and cursors, repaint requests.
//
// Nothing is drawn, but layouts depend on text sizes, so a font measures
// text with fixed widths per character: a model of Tahoma, scaled by the
// font's height. The same text in the same font always has the same size.
#pragma once

#include <string_view>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace ui {

struct HFONT__;
using HFONT = HFONT__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

struct SIZE {
    LONG cx;
    LONG cy;
    bool operator==(const SIZE&) const = default;
};

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

constexpr UINT WM_SETFONT = 0x0030;  // WPARAM: the font; kept by every window
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_SETCURSOR = 0x0020;

// A font of the given height (a positive height is the cell height, a
// negative one the character height, which is 3/4 of the cell), weight
// and face. Fonts live until DeleteObject.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char16_t* face);
BOOL DeleteObject(HFONT font);
// The dialog font every window has until WM_SETFONT (Tahoma, cell height 13).
HFONT default_gui_font();
// The cell height of a font; 0 for no font.
int font_height(HFONT font);

// The size of a text in a font (null: the default font): the sum of its
// characters' widths, and the cell height.
SIZE text_extent(HFONT font, std::u16string_view text);
BOOL GetTextExtentPoint32W(HFONT font, const char16_t* text, int length, SIZE* size);

// The font a window was given with WM_SETFONT (the default font otherwise).
HFONT window_font(HWND hwnd);

constexpr int COLOR_BTNFACE = 15;
COLORREF GetSysColor(int index);

// Repaints are requested and counted, never drawn.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
int repaint_requests(HWND hwnd);

// Cursors: IDC_ARROW and IDC_WAIT; SetCursor returns the previous one.
constexpr int IDC_ARROW = 32512;
constexpr int IDC_WAIT = 32514;
HCURSOR LoadCursorW(void* instance, int id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Every cursor SetCursor was given, in order (tests look at it).
std::vector<HCURSOR> cursor_history();

}  // namespace ui
