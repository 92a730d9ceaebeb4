// The rebar control's model: a window of class "ReBarWindow32" whose
// procedure keeps the bands it is given, so that the frame around it and
// tests can read them back.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

constexpr const char16_t* REBARCLASSNAMEW = u"ReBarWindow32";

constexpr UINT RB_INSERTBANDW = WM_USER + 10;
constexpr UINT RB_GETBANDCOUNT = WM_USER + 12;
constexpr UINT RB_GETBANDINFOW = WM_USER + 28;

constexpr UINT RBBIM_STYLE = 0x0001;
constexpr UINT RBBIM_TEXT = 0x0004;
constexpr UINT RBBIM_CHILD = 0x0010;
constexpr UINT RBBIM_CHILDSIZE = 0x0020;
constexpr UINT RBBIM_SIZE = 0x0040;
constexpr UINT RBBIM_IDEALSIZE = 0x0200;
constexpr UINT RBBIM_HEADERSIZE = 0x0800;

struct REBARBANDINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fStyle;
    DWORD clrFore, clrBack;
    const char16_t* lpText;  // inserting: the text; reading: a buffer of cch characters
    UINT cch;
    int iImage;
    HWND hwndChild;
    UINT cxMinChild, cyMinChild;
    UINT cx;
    void* hbmBack;
    UINT wID;
    UINT cyChild, cyMaxChild, cyIntegral;
    UINT cxIdeal;
    LPARAM lParam;
    UINT cxHeader;
};

// A band as the rebar keeps it.
struct RebarBand {
    UINT mask = 0;
    std::u16string text;
    HWND child = nullptr;
    UINT minChildWidth = 0, minChildHeight = 0, width = 0, idealWidth = 0, headerWidth = 0;
};

// The procedure of a rebar window: RB_INSERTBANDW (WPARAM: the index, -1 at
// the end) answers TRUE, RB_GETBANDCOUNT the count, RB_GETBANDINFOW fills
// what the mask asks for; the rest goes to DefWindowProcW.
LRESULT RebarWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The bands of a rebar, in order (empty for any other window).
std::vector<RebarBand> rebar_bands(HWND rebar);

}  // namespace ui
