// The edit and combo-box common controls. An edit's text is its window
// text; it keeps its tab stops and read-only state. A combo box keeps a
// list of item texts and a selection; for a drop-down list, setting its
// window text (as typing would) selects the item with that exact text.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

inline constexpr const char16_t* WC_EDITW = u"Edit";
inline constexpr const char16_t* WC_COMBOBOXW = u"ComboBox";

constexpr DWORD ES_MULTILINE = 0x0004;
// A password field: shown as asterisks, never written out as text.
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;

constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_SETTABSTOPS = 0x00CB;  // WPARAM count, LPARAM const int* (dialog units)

constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;     // WPARAM index, LPARAM char16_t* buffer
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_ADDSTRING = 0x0143;     // LPARAM const char16_t*; returns the index
constexpr UINT CB_SETCURSEL = 0x014E;     // WPARAM index (-1: none); CB_ERR when out of range
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr DWORD CBS_DROPDOWN = 0x0002;

// Procedures of new controls.
WNDPROC edit_procedure();
WNDPROC combo_box_procedure();

// Whether the window is an edit of style ES_PASSWORD.
bool is_password_edit(HWND hwnd);
// Whether a person could type into the window: a visible, enabled edit that
// is not read-only, or a visible, enabled combo box (typing into a drop-down
// list picks the item of that text).
bool is_typing_field(HWND hwnd);
// Puts the text into a field as a person's typing does: the text, then the
// notification its parent hears (EN_CHANGE for an edit; CBN_EDITCHANGE for
// a combo box with an edit field, CBN_SELCHANGE for a drop-down list).
void type_text(HWND field, const std::u16string& text);

// What an edit keeps beside its text.
std::vector<int> edit_tab_stops(HWND edit);
// A combo box's items, in order.
std::vector<std::u16string> combo_box_items(HWND combo);

}  // namespace ui
