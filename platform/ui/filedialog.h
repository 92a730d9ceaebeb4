// The common file-save and file-open dialogs. The save dialog: a modal dialog (class "#32770", caption the
// title or "Save As") with the file name (static 1090 "File name:", edit
// 1152), the file types (static 1089 "Save as type:", drop-down list 1136
// of the filter descriptions) and the buttons "Save" (1) and "Cancel" (2).
// A driver fills the name, picks a type by its text and presses a button.
//
// Save with a name: a name without extension gets the selected type's
// extension (from a pattern "*.ext"), else the default extension; with
// OFN_OVERWRITEPROMPT an existing file is confirmed in a Yes/No box
// (No keeps the dialog open). An empty name keeps the dialog open.
//
// The open dialog is the same with caption "Open" (or the title), static
// 1089 "Files of type:" and the button "Open" (1); a name without extension
// that is not there gets the type's or the default extension, and with
// OFN_FILEMUSTEXIST a name that is still not there is refused in a box
// (name + "\nFile not found.\nCheck the file name and try again.") and the
// dialog stays open.
#pragma once

#include "platform/ui/window.h"

namespace ui {

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

constexpr int kFileNameLabel = 1090;
constexpr int kFileNameEdit = 1152;
constexpr int kFileTypeLabel = 1089;
constexpr int kFileTypeList = 1136;

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    // Pairs of description and pattern, each zero-terminated, ending with an
    // empty string.
    const char16_t* lpstrFilter;
    DWORD nFilterIndex;  // 1-based; in: the type shown first, out: the type chosen
    char16_t* lpstrFile;  // in: the name shown first; out: the chosen name
    DWORD nMaxFile;       // the buffer's room in characters, terminator included
    const char16_t* lpstrInitialDir;
    const char16_t* lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;     // out: where the file's own name starts
    WORD nFileExtension;  // out: where its extension starts (0: none)
    const char16_t* lpstrDefExt;
};

// TRUE with the chosen name; FALSE when canceled (CommDlgExtendedError 0)
// or when the name does not fit the buffer (FNERR_BUFFERTOOSMALL).
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
// The same for a file to open.
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();

}  // namespace ui
