// The list-view common control in report view: columns with a header text
// and a width, items with a text per subitem, a 32-bit value, an image index
// and a state (focused, selected). The LVM_ messages below set and read them
// as on Windows; one item at most is focused, and with LVS_SINGLESEL one at
// most is selected (selecting an item deselects the other).
//
// A column shows the texts of its subitem (LVCF_SUBITEM, else the index it
// is inserted at); subitem 0 is the item's own text. Rows are the font's
// cell height + 4 pixels; the header takes one row, and the rows below it
// scroll so that an item can be brought into view (LVM_ENSUREVISIBLE).
//
// The parent hears of every change of an item's state, whether code or a
// person made it, through WM_NOTIFY with LVN_ITEMCHANGED, sent after the
// change. Items are deleted without a notification; indexes above a deleted
// item move down by one.
//
// Threads: as every window, the list belongs to its creating thread; the
// helpers at the end read it through a sent message, so any thread may call
// them while that thread runs its loop.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace ui {

inline constexpr const char16_t* WC_LISTVIEWW = u"SysListView32";

constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
constexpr DWORD LVS_EX_INFOTIP = 0x00000400;

constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;

struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    char16_t* pszText;
    int cchTextMax;
    int iSubItem;
};

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;  // 0 for the item; a subitem takes only a text
    UINT state;
    UINT stateMask;
    char16_t* pszText;  // for the GET messages: the buffer of cchTextMax characters
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

// LVM_GETNEXTITEM flags: an item having all the states asked for.
constexpr LPARAM LVNI_ALL = 0x0000;
constexpr LPARAM LVNI_FOCUSED = 0x0001;
constexpr LPARAM LVNI_SELECTED = 0x0002;

// LVM_SETCOLUMNWIDTH widths: the widest cell, or the widest of cells and header.
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;  // WPARAM index; FALSE for no such item
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;      // WPARAM start (-1: from the first), LPARAM LVNI_*; -1 for none
constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;    // WPARAM index
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;   // WPARAM column; 0 for no such column
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;   // WPARAM column, LPARAM MAKELPARAM(width or LVSCW_*, 0)
constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;      // the item in the first row shown
constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;  // rows shown below the header (at least 1)
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;  // WPARAM index (-1: every item), LPARAM LVITEMW* (state, stateMask)
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;  // WPARAM index, LPARAM mask
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;  // WPARAM mask (0: all), LPARAM styles; returns the old
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;  // LPARAM LVITEMW* (iItem, iSubItem, mask)
constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;    // LPARAM LVITEMW*; the index (past the end: appended) or -1
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;  // WPARAM index, LPARAM LVCOLUMNW*; the index or -1
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;  // WPARAM index, LPARAM LVITEMW*; the characters copied
constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;  // WPARAM index, LPARAM LVITEMW* (iSubItem, pszText)

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;  // LVIF_STATE
    POINT ptAction;
    LPARAM lParam;  // the item's value
};
constexpr UINT LVN_FIRST = static_cast<UINT>(-100);
constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;

// The procedure of a new list view.
WNDPROC list_view_procedure();

// Row geometry (see above) in a font of the given cell height.
int list_row_height(int fontCell);

// What the list shows, read at once: the columns in display order, each
// item's texts in column order (the item's text alone while there are no
// columns) and each item's state. Empty for a window that is not a list view.
struct ListViewColumn {
    std::u16string text;
    int width;
};
struct ListViewContent {
    std::vector<ListViewColumn> columns;
    std::vector<std::vector<std::u16string>> rows;
    std::vector<UINT> states;
};
ListViewContent list_view_content(HWND list);
std::vector<ListViewColumn> list_view_columns(HWND list);
std::vector<std::vector<std::u16string>> list_view_rows(HWND list);
// The first selected item; -1 for none.
int list_view_selection(HWND list);
// Appends the columns in order (LVM_INSERTCOLUMNW each, column i showing
// subitem i); false when the list refused one.
bool append_list_columns(HWND list, const std::vector<ListViewColumn>& columns);

// What a person's click on a row does: the other items lose their selection
// and focus, the row is selected and focused (the parent hears of each
// change) and brought into view. False when the window is no list view, is
// disabled or hidden, or has no such row.
bool select_list_row(HWND list, int index);

}  // namespace ui
