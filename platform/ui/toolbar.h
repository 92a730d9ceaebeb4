// The common-controls library as far as bars need it: its initialization
// (which a test can make fail, as an unusable library does), image lists,
// and the tool-bar control's model, which keeps what it is told through
// its messages so that it can be read back.
#pragma once

#include "platform/ui/window.h"

namespace ui {

constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
// FALSE when the library is made unusable or the structure is malformed.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
void set_common_controls_usable(bool usable);

// Common-control styles and the tool bar's own.
constexpr DWORD CCS_NORESIZE = 0x0004;
constexpr DWORD CCS_NOPARENTALIGN = 0x0008;
constexpr DWORD CCS_NODIVIDER = 0x0040;
constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
constexpr DWORD TBSTYLE_FLAT = 0x0800;
constexpr DWORD TBSTYLE_LIST = 0x1000;
constexpr DWORD TBSTYLE_TRANSPARENT = 0x8000;
constexpr DWORD TBSTYLE_EX_MIXEDBUTTONS = 0x0008;
constexpr DWORD TBSTYLE_EX_HIDECLIPPEDBUTTONS = 0x0010;
constexpr DWORD TBSTYLE_EX_DOUBLEBUFFERED = 0x0080;

constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
constexpr UINT TB_SETIMAGELIST = WM_USER + 48;
constexpr UINT TB_GETIMAGELIST = WM_USER + 49;
// WPARAM 0 replaces all extended styles (else it is the mask of those to
// change); answers the previous ones.
constexpr UINT TB_SETEXTENDEDSTYLE = WM_USER + 84;
constexpr UINT TB_GETEXTENDEDSTYLE = WM_USER + 85;

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILC_MASK = 0x0001;
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Image lists made and not yet destroyed.
int live_image_lists();

// The procedure of a tool-bar control window: keeps the extended styles,
// the button structure size and the image list (answers TB_SETIMAGELIST
// with the previous list); the rest goes to DefWindowProcW.
LRESULT ToolbarWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// What TB_BUTTONSTRUCTSIZE told the tool bar (0 before it was told).
UINT toolbar_button_struct_size(HWND toolbar);

}  // namespace ui
