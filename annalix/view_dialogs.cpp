// The dialogs of the audit-log view: the export's file-save dialog, the
// copy to the clipboard, and the Add Audit Log Entry dialog.
#include <cstring>

#include "annalix/doc.h"
#include "annalix/resource.h"
#include "annalix/text.h"
#include "annalix/view.h"
#include "platform/sys/clipboard.h"
#include "platform/ui/edit.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace Annalix {
namespace {

// Loads a string resource of this module by its id.
ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// Folds only ASCII A to Z to lower case, which is enough for comparing extensions.
std::u16string lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

}  // namespace

// Examples: "Log.TXT" gives 2 whatever the chosen type, and the name stays as it is;
// "C:\a.b\report" with type 2 has no extension, because its last dot is before the last slash, so
// it becomes "C:\a.b\report.html" and gives 1; "log.csv" with type 1 becomes "log.csv.xml".
int export_format(std::u16string& name, unsigned filterIndex) {
    auto slash = name.find_last_of(u"/\\");
    auto dot = name.find_last_of(u'.');
    std::u16string ext = dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)
                             ? std::u16string()
                             : lower(name.substr(dot + 1));
    if (ext == u"xml") return 0;
    if (ext == u"html" || ext == u"htm") return 1;
    if (ext == u"txt") return 2;
    // Types are counted from 1 in the order the filter text lists them. An unknown index adds no
    // extension and exports XML.
    switch (filterIndex) {
        case 1: name += u".xml"; return 0;
        case 2: name += u".html"; return 1;
        case 3: name += u".txt"; return 2;
        default: return 0;
    }
}

void ExportDialog(ui::HWND owner, EventLog& log) {
    // The filter comes as one resource string with '|' between its parts; each '|' becomes NUL,
    // the separator a save dialog's filter list uses.
    std::u16string filter(text(ids::kExportFilter).view());
    for (char16_t& c : filter)
        if (c == u'|') c = 0;
    std::u16string title(text(ids::kExportTitle).view());
    // Zero-filled, so the dialog starts with no file name; names longer than 256 units do not fit.
    char16_t file[256] = {};
    ui::OPENFILENAMEW ofn{sizeof(ui::OPENFILENAMEW), owner, filter.c_str(), 1, file, 256, u".", title.c_str(),
                          ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY, 0, 0, u"xml"};
    // Cancel or a failed dialog exports nothing.
    if (!ui::GetSaveFileNameW(&ofn)) return;
    std::u16string name = file;
    int format = export_format(name, ofn.nFilterIndex);
    log.Export(ZEM::String(name), format, 0);
}

// A null log still opens the clipboard and replaces its contents with an empty text.
void CopyAsText(ui::HWND owner, EventLog* log) {
    if (!sys::OpenClipboard(owner)) {
        ui::MessageBoxW(owner, text(ids::kCopyFailed).c_str(), text(ids::kCaptionAuditLog).c_str(), ui::MB_OK);
        return;
    }
    ui::SetCursor(ui::LoadCursorW(nullptr, ui::IDC_WAIT));
    std::u16string all = log ? log_as_text(log->root(), log->size_count()) : std::u16string();
    // One more unit, so that the terminating NUL is copied with the text.
    sys::HGLOBAL memory = sys::GlobalAlloc(sys::GMEM_MOVEABLE, (all.size() + 1) * sizeof(char16_t));
    if (memory) {
        auto* to = static_cast<char16_t*>(sys::GlobalLock(memory));
        std::memcpy(to, all.c_str(), (all.size() + 1) * sizeof(char16_t));
        sys::GlobalUnlock(memory);
        // Emptied first, so that no older format outlives the copy.
        sys::EmptyClipboard();
        // After a successful SetClipboardData the clipboard owns the memory; only on failure is it
        // freed here.
        if (!sys::SetClipboardData(sys::CF_UNICODETEXT, memory)) sys::GlobalFree(memory);
    }
    // Closed on every path after a successful open, including when the allocation fails.
    sys::CloseClipboard();
    ui::SetCursor(ui::LoadCursorW(nullptr, ui::IDC_ARROW));
}

namespace {
// The dialog's design size and its controls' places in it.
constexpr int kDesignWidth = 360, kDesignHeight = 260;
constexpr int kTitleEdit = 1005, kTextEdit = 1006;

// The control with id 0xFFFF is the "Title:" label. The edits grow with the width W, and the text
// edit also grows with the height H; the buttons stay at the bottom-right corner.
void place_entry_controls(ui::HWND dialog, int W, int H) {
    ui::MoveWindow(ui::GetDlgItem(dialog, 0xFFFF), 10, 12, 40, 13, 1);
    ui::MoveWindow(ui::GetDlgItem(dialog, kTitleEdit), 56, 10, W - 66, 20, 1);
    ui::MoveWindow(ui::GetDlgItem(dialog, kTextEdit), 10, 40, W - 20, H - 84, 1);
    ui::MoveWindow(ui::GetDlgItem(dialog, ui::IDOK), W - 170, H - 34, 75, 23, 1);
    ui::MoveWindow(ui::GetDlgItem(dialog, ui::IDCANCEL), W - 88, H - 34, 75, 23, 1);
}
}  // namespace

void AddEntryDialog(ui::HWND owner, Doc& doc) {
    ui::DialogTemplate dialog{static_cast<int>(ids::kDialogAddEntry), u"Add Audit Log Entry",
                              ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME, {
        {u"Static", u"Title:", 0xFFFF, ui::WS_VISIBLE},
        {u"Button", u"OK", ui::IDOK, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Cancel", ui::IDCANCEL, ui::WS_VISIBLE | ui::WS_TABSTOP},
    }};
    std::u16string title, entry;
    // The handler writes title and entry through references, so they must be read only after the
    // modal loop has ended.
    ui::HWND hwnd = ui::CreateDialogIndirectParamW(dialog, owner, [&](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
        if (msg == ui::WM_SIZE) {
            // WM_SIZE carries the new client width in the low word of l and the height in the high
            // word.
            int W = ui::LOWORD(static_cast<ui::WPARAM>(l)), H = ui::HIWORD(static_cast<ui::WPARAM>(l));
            // Never smaller than designed: the dialog goes back to its design size.
            if (W < kDesignWidth || H < kDesignHeight) {
                ui::RECT r{};
                ui::GetWindowRect(h, &r);
                // Moving the window sends another WM_SIZE, which places the controls at the
                // corrected size.
                ui::MoveWindow(h, r.left, r.top, std::max(W, kDesignWidth), std::max(H, kDesignHeight), 1);
                return 0;
            }
            place_entry_controls(h, W, H);
            return 0;
        }
        // Every message except a button click goes to default handling.
        if (msg != ui::WM_COMMAND || ui::HIWORD(w) != ui::BN_CLICKED) return ui::DefWindowProcW(h, msg, w, l);
        if (ui::LOWORD(w) == ui::IDOK) {
            title = ui::window_text(ui::GetDlgItem(h, kTitleEdit));
            entry = ui::window_text(ui::GetDlgItem(h, kTextEdit));
            ui::EndDialog(h, ui::IDOK);
        } else if (ui::LOWORD(w) == ui::IDCANCEL) {
            ui::EndDialog(h, ui::IDCANCEL);
        }
        return 0;
    });
    if (!hwnd) return;
    // The two edits are made after the dialog exists, with the ids that place_entry_controls and
    // the OK handler use.
    ui::CreateWindowExW(0, ui::WC_EDITW, u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::ES_AUTOHSCROLL, hwnd,
                        kTitleEdit, ui::edit_procedure());
    ui::CreateWindowExW(0, ui::WC_EDITW, u"",
                        ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::ES_MULTILINE | ui::ES_WANTRETURN |
                            ui::ES_AUTOVSCROLL | ui::WS_VSCROLL,
                        hwnd, kTextEdit, ui::edit_procedure());
    // This move sends WM_SIZE, which lays out the controls before the dialog is shown.
    ui::MoveWindow(hwnd, 200, 150, kDesignWidth, kDesignHeight, 1);
    if (ui::ModalDialog(hwnd) != ui::IDOK) return;
    // Runs only after OK, with the texts saved before EndDialog; they may be empty.
    doc.add_user_entry(ZEM::String(title), ZEM::String(entry));
}

}  // namespace Annalix
