// What the window-system stand-in has of drawing: fonts and the size of a
// text in a font, the system colours and cursors, repaint requests, and
// device contexts for printing.
//
// Windows are never drawn, but layouts depend on text sizes, so a font
// measures text with fixed widths per character: a model of Tahoma, scaled by
// the font's height. The same text in the same font always has the same size.
//
// Printing does draw: a device context (HDC) draws through a DrawingSurface
// (declared here, implemented on cairo in platform/web/cairo_dc.h), which
// also measures its fonts' texts. Device units are the surface's. A DC is
// used by one thread at a time.
#pragma once

#include <string>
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

// ---- Device contexts for printing -------------------------------------------

// What a DC asks of the font selected into it: cell height in device units
// (ascent plus descent), weight and face, as CreateFontW was given them.
struct FontSpec {
    int cell = 13;
    int weight = FW_NORMAL;
    std::u16string face;
    // The character height (em) when the font was asked for by it (a
    // negative height): a surface with real fonts sizes by it, as a printer
    // sizes a font of so many points; 0 when asked for by the cell.
    int em = 0;
};
// A font's measures on a surface, in device units.
struct FontMeasures {
    LONG height = 0;  // ascent plus descent: the cell, or what the face gives its em
    LONG ascent = 0;  // from the cell's top to the base line
    LONG averageCharWidth = 0;
};

// Where a DC's drawing goes. Implementations measure with the same fonts
// they draw with, so that what fits when measured fits when drawn.
class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;
    virtual FontMeasures measure_font(const FontSpec& font) = 0;
    virtual LONG text_width(const FontSpec& font, std::u16string_view text) = 0;
    // Draws `text` with its cell's top-left corner at (x, top).
    virtual void draw_text(const FontSpec& font, COLORREF color, LONG x, LONG top, std::u16string_view text) = 0;
};

struct HDC__;
using HDC = HDC__*;

// A DC drawing on `surface` (not owned; it must outlive the DC), with
// `dotsPerInch` device units per inch. Null when the surface is null or the
// resolution is not positive. A new DC has the default font selected, text
// alignment TA_LEFT|TA_TOP, background OPAQUE and black text.
HDC create_dc(DrawingSurface* surface, int dotsPerInch);
BOOL DeleteDC(HDC dc);

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
int GetDeviceCaps(HDC dc, int index);

constexpr UINT TA_LEFT = 0, TA_TOP = 0;
constexpr int TRANSPARENT = 1, OPAQUE = 2;
// Each returns the previous setting; GDI_ERROR / CLR_INVALID / 0 for a bad DC.
constexpr UINT GDI_ERROR = 0xFFFFFFFF;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
UINT SetTextAlign(HDC dc, UINT align);
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF color);
// Selects a font (from CreateFontW) and returns the one selected before;
// null for a bad DC or an unknown font.
HFONT SelectObject(HDC dc, HFONT font);

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmAveCharWidth;
};
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The size of a text in the DC's font as its surface measures it.
BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int length, SIZE* size);

constexpr UINT DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_SINGLELINE = 0x20,
               DT_END_ELLIPSIS = 0x8000;
// Draws a text (length -1: up to its terminating null) in `rect` on one
// line: a DC supports single-line drawing only, so DT_SINGLELINE is implied
// and line feeds are drawn as blanks. DT_VCENTER centres the cell in the
// rectangle's height (otherwise the cell starts at the top); DT_CENTER and
// DT_RIGHT place the text in its width; DT_END_ELLIPSIS replaces the end of
// a text too wide for the rectangle with "...". Returns the text's height,
// 0 on failure (bad DC, null rectangle or text).
int DrawTextW(HDC dc, const char16_t* text, int length, RECT* rect, UINT format);
// The text DrawTextW would draw in `width` with DT_END_ELLIPSIS (the text
// itself when it fits), and its width.
std::u16string fit_with_ellipsis(HDC dc, std::u16string_view text, LONG width, LONG* drawnWidth);

}  // namespace ui
