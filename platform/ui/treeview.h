// The tree-view common control: items with a text and a 32-bit value,
// nested under parents, expanded or collapsed, one of them selected; the
// visible rows scroll so that an item can be brought into view. Item
// rectangles follow from the row (rows of the font's cell height + 3
// pixels), the depth (19 pixels of indent per level, plus one for the
// root lines) and the text's width in the control's font.
//
// The parent hears of selection changes (TVN_SELCHANGEDW) and of expanded
// or collapsed items (TVN_ITEMEXPANDEDW) through WM_NOTIFY.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace ui {

inline constexpr const char16_t* WC_TREEVIEWW = u"SysTreeView32";

struct HTREEITEM__;
using HTREEITEM = HTREEITEM__*;
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));

constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_EXPANDED = 0x0020;

struct TVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    char16_t* pszText;  // for TVM_GETITEMW: the buffer of cchTextMax characters
    int cchTextMax;
    LPARAM lParam;
};
struct TVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;  // TVI_FIRST, TVI_LAST or a sibling
    TVITEMW item;
};

constexpr UINT TV_FIRST = 0x1100;
constexpr UINT TVM_DELETEITEM = TV_FIRST + 1;      // LPARAM item (TVI_ROOT: all)
constexpr UINT TVM_EXPAND = TV_FIRST + 2;          // WPARAM TVE_*, LPARAM item
constexpr UINT TVM_GETITEMRECT = TV_FIRST + 4;     // WPARAM text only, LPARAM RECT* holding the item
constexpr UINT TVM_GETCOUNT = TV_FIRST + 5;
constexpr UINT TVM_GETNEXTITEM = TV_FIRST + 10;    // WPARAM TVGN_*, LPARAM item
constexpr UINT TVM_SELECTITEM = TV_FIRST + 11;     // WPARAM TVGN_CARET, LPARAM item (null: none)
constexpr UINT TVM_GETVISIBLECOUNT = TV_FIRST + 16;
constexpr UINT TVM_ENSUREVISIBLE = TV_FIRST + 20;  // LPARAM item: parents expanded, row scrolled into view
constexpr UINT TVM_INSERTITEMW = TV_FIRST + 50;    // LPARAM TVINSERTSTRUCTW*; returns the item
constexpr UINT TVM_GETITEMW = TV_FIRST + 62;
constexpr UINT TVM_SETITEMW = TV_FIRST + 63;

constexpr WPARAM TVGN_ROOT = 0x0;
constexpr WPARAM TVGN_NEXT = 0x1;
constexpr WPARAM TVGN_PREVIOUS = 0x2;
constexpr WPARAM TVGN_PARENT = 0x3;
constexpr WPARAM TVGN_CHILD = 0x4;
constexpr WPARAM TVGN_FIRSTVISIBLE = 0x5;
constexpr WPARAM TVGN_NEXTVISIBLE = 0x6;
constexpr WPARAM TVGN_CARET = 0x9;
constexpr WPARAM TVGN_LASTVISIBLE = 0xA;

constexpr WPARAM TVE_COLLAPSE = 0x1;
constexpr WPARAM TVE_EXPAND = 0x2;
constexpr WPARAM TVE_TOGGLE = 0x3;

struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action;
    TVITEMW itemOld;
    TVITEMW itemNew;
};
constexpr UINT TVN_FIRST = static_cast<UINT>(-400);
constexpr UINT TVN_SELCHANGEDW = TVN_FIRST - 51;
constexpr UINT TVN_ITEMEXPANDEDW = TVN_FIRST - 55;

// The procedure of a new tree view.
WNDPROC tree_view_procedure();

// Row geometry (see above) in a font of the given cell height.
constexpr int kTreeIndent = 19;
int tree_row_height(int fontCell);

// One row of what the tree shows: the items whose parents are all
// expanded, in display order, from the first row.
struct TreeRow {
    HTREEITEM item;
    int depth;
    std::u16string text;
    bool hasChildren, expanded, selected;
};
std::vector<TreeRow> tree_view_rows(HWND tree);

}  // namespace ui
