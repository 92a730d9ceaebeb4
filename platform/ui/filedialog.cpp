/*
 * Runs the save and open file dialogs. A modal dialog is built from a template, then the name edit
 * and the type drop-down list are added with this module's control procedures, and ModalDialog
 * waits. The OK handler trims and completes the typed name, checks it against the flags, and
 * leaves its result in local variables that the code after ModalDialog copies into the
 * OPENFILENAMEW. The error reported by CommDlgExtendedError is kept per thread and reset at the
 * start of every run.
 */
#include "platform/ui/filedialog.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/edit.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace ui {
namespace {

// Kept per thread, so dialogs on different threads keep separate errors.
thread_local DWORD t_lastError = 0;

struct Filter {
    std::u16string description, pattern;
};

// Reads description/pattern pairs until an empty string, and a description with no pattern after
// it is dropped. For example, "Text\0*.txt\0\0" gives one filter.
std::vector<Filter> filters_of(const char16_t* list) {
    std::vector<Filter> r;
    while (list && *list) {
        Filter f;
        f.description = list;
        list += f.description.size() + 1;
        if (!*list) break;
        f.pattern = list;
        list += f.pattern.size() + 1;
        r.push_back(std::move(f));
    }
    return r;
}

// "html" for "*.html"; empty for patterns such as "*.*" or "*.a;*.b".
std::u16string pattern_extension(const std::u16string& pattern) {
    // rfind at position 0 tests for the prefix "*.".
    if (pattern.rfind(u"*.", 0) != 0) return {};
    std::u16string e = pattern.substr(2);
    if (e.empty() || e.find_first_of(u"*?;") != std::u16string::npos) return {};
    return e;
}

// Both slash kinds separate components, and a path with neither starts its name at 0.
std::size_t name_start(const std::u16string& path) {
    auto slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? 0 : slash + 1;
}

bool has_extension(const std::u16string& path) {
    auto dot = path.find_last_of(u'.');
    // A dot counts only inside the last component, and not as its first character. So "a.b/c" and
    // "dir/.profile" have no extension, while "x.txt" has one.
    return dot != std::u16string::npos && dot >= name_start(path) && dot > name_start(path);
}

bool exists(const std::u16string& path) {
    struct stat st{};
    // Any successful stat counts, so a directory exists too.
    return ::stat(sys::utf16_to_utf8(path).c_str(), &st) == 0;
}

}  // namespace

// The error of the last dialog run on this thread: 0 after success or cancel.
DWORD CommDlgExtendedError() { return t_lastError; }

namespace {

// The save and the open dialog differ in their texts and in what a name
// must be: new (or confirmed) for a save, there for an open.
BOOL run_file_dialog(OPENFILENAMEW* ofn, bool open) {
    t_lastError = 0;
    // A null structure, a null buffer or zero room fails with error 0.
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    std::vector<Filter> filters = filters_of(ofn->lpstrFilter);
    const char16_t* caption = ofn->lpstrTitle ? ofn->lpstrTitle : open ? u"Open" : u"Save As";
    DialogTemplate dialog{0, caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, {
        {u"Static", u"File name:", kFileNameLabel, WS_VISIBLE},
        {u"Static", open ? u"Files of type:" : u"Save as type:", kFileTypeLabel, WS_VISIBLE},
        {u"Button", open ? u"Open" : u"Save", IDOK, WS_VISIBLE | WS_TABSTOP},
        {u"Button", u"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP},
    }};
    std::u16string chosen;
    bool tooSmall = false;
    // The handler writes chosen and tooSmall, and the code after ModalDialog reads them to build
    // the result.
    HWND hwnd = CreateDialogIndirectParamW(dialog, ofn->hwndOwner, [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg != WM_COMMAND) return DefWindowProcW(h, msg, w, l);
        if (LOWORD(w) == IDCANCEL) {
            EndDialog(h, 0);
            return 0;
        }
        // Other commands, including control notifications, are ignored.
        if (LOWORD(w) != IDOK) return 0;
        std::u16string name = window_text(GetDlgItem(h, kFileNameEdit));
        while (!name.empty() && name.back() == u' ') name.pop_back();
        // Strips leading blanks; a name of only blanks becomes empty, which keeps the dialog open.
        name.erase(0, name.find_first_not_of(u' ') == std::u16string::npos ? name.size() : name.find_first_not_of(u' '));
        if (name.empty()) return 0;
        auto type = SendMessageW(GetDlgItem(h, kFileTypeList), CB_GETCURSEL, 0, 0);
        // An open takes the name as typed when it is there.
        if (!has_extension(name) && ofn->lpstrDefExt && !(open && exists(name))) {
            // The selected type's single extension beats the default. With "*.html" selected,
            // "page" becomes "page.html"; with "*.*" and default "txt", it becomes "page.txt".
            std::u16string ext = type >= 0 && static_cast<std::size_t>(type) < filters.size()
                                     ? pattern_extension(filters[type].pattern)
                                     : std::u16string();
            name += u"." + (ext.empty() ? std::u16string(ofn->lpstrDefExt) : ext);
        }
        // The name is not empty here, so name[0] exists, and only a leading slash makes a name
        // absolute.
        bool relative = name[0] != u'/';
        // A relative name goes under the initial directory unless that directory is null, empty or
        // ".".
        if (relative && ofn->lpstrInitialDir && *ofn->lpstrInitialDir && std::u16string(ofn->lpstrInitialDir) != u".")
            name = std::u16string(ofn->lpstrInitialDir) + u"/" + name;
        if (open && (ofn->Flags & OFN_FILEMUSTEXIST) && !exists(name)) {
            std::u16string q = name + u"\nFile not found.\nCheck the file name and try again.";
            MessageBoxW(h, q.c_str(), caption, MB_OK | MB_ICONWARNING);
            return 0;
        }
        if (!open && (ofn->Flags & OFN_OVERWRITEPROMPT) && exists(name)) {
            // The question shows only the file's own name, and any answer but Yes keeps the dialog
            // open.
            std::u16string q = name.substr(name_start(name)) + u" already exists.\nDo you want to replace it?";
            if (MessageBoxW(h, q.c_str(), u"Confirm Save As", MB_YESNO | MB_ICONWARNING) != IDYES) return 0;
        }
        // With nMaxFile 10, a 10-character name needs 11 and fails; the flag tells the caller this
        // apart from a cancel.
        if (name.size() + 1 > ofn->nMaxFile) {
            tooSmall = true;
            EndDialog(h, 0);
            return 0;
        }
        chosen = name;
        // Stored 1-based; with no selection, the incoming index stays.
        ofn->nFilterIndex = type >= 0 ? static_cast<DWORD>(type + 1) : ofn->nFilterIndex;
        EndDialog(h, 1);
        return 0;
    });
    if (!hwnd) return FALSE;
    HWND edit = CreateWindowExW(0, WC_EDITW, ofn->lpstrFile, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, hwnd,
                                kFileNameEdit, edit_procedure());
    HWND types = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, hwnd,
                                 kFileTypeList, combo_box_procedure());
    (void)edit;
    for (const Filter& f : filters) SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.description.c_str()));
    // An index outside 1..count, including 0, shows the first filter.
    DWORD first = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= filters.size() ? ofn->nFilterIndex - 1 : 0;
    if (!filters.empty()) SendMessageW(types, CB_SETCURSEL, first, 0);
    // Returns 1 for OK, and 0 for a cancel or a name too long for the buffer.
    INT_PTR result = ModalDialog(hwnd);
    if (tooSmall) {
        t_lastError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    if (result != 1) return FALSE;
    // The length check above guarantees the name and its terminator fit.
    std::char_traits<char16_t>::copy(ofn->lpstrFile, chosen.c_str(), chosen.size() + 1);
    ofn->nFileOffset = static_cast<WORD>(name_start(chosen));
    auto dot = chosen.find_last_of(u'.');
    // The extension offset is the character after the last dot, or 0 when has_extension finds
    // none.
    ofn->nFileExtension = has_extension(chosen) ? static_cast<WORD>(dot + 1) : 0;
    return TRUE;
}

}  // namespace

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return run_file_dialog(ofn, false); }
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return run_file_dialog(ofn, true); }

}  // namespace ui
