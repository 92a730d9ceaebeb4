// Printing the audit log: the data log is exported as an XHTML page, loaded
// into a hidden browser window (Printer) and printed, or shown in a print
// preview, with the extension's own print template (resource 117). The
// template places four texts on every page, collected from the host's
// print-out decorators: a standard header and footer (placement codes 100
// and 200) and a decoration header and footer (every other code).
//
// Map: Printout (what decorators are handed) - collecting the texts -
// writing the template - Printer (the hidden window) - Print.
// User-interface thread only. Nothing here lets an exception out to the host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "annalix/ie_window.h"
#include "framework/zem_string.h"
#include "interfaces/host.h"

namespace Annalix {

class EventLog;

// The print template's text (resource 117, of type RT_HTML), as compiled
// into the extension from resources/print_template.html; single-byte text.
std::string_view print_template_resource();

// The printout decorators are handed while the texts are collected. Answers
// QueryInterface for IUnknown and IHXFPrintoutEx only; only its kind (3,
// a page of HTML), title and document are answered.
class Printout final : public com::Object<IHXFPrintoutEx> {
public:
    Printout(IHXFDocument* document, ZEM::String title);
    ~Printout() override = default;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    HRESULT GetKind(DWORD* kind) override;
    HRESULT GetTitle(BSTR* title) override;
    HRESULT GetPageCount(DWORD* count) override;
    HRESULT GetCurrentPage(DWORD* page) override;
    HRESULT GetPageSize(double* width, double* height) override;
    HRESULT GetMargins(double* left, double* top, double* right, double* bottom) override;
    HRESULT GetResolution(DWORD* dotsPerInch) override;
    HRESULT GetCopies(DWORD* copies) override;
    HRESULT IsPreview(BOOL* preview) override;
    HRESULT GetOutputPath(BSTR* path) override;
    HRESULT GetPageRange(DWORD* first, DWORD* last) override;
    HRESULT GetDocument(IHXFDocument** document) override;

private:
    com::Ptr<IHXFDocument> document_;
    ZEM::String title_;
};

// The printout's title: the document's title, ": " and the view's name.
ZEM::String printout_title(IHXFDocument* document);

struct DecorationTexts {
    std::u16string standardHeader, standardFooter, decorationHeader, decorationFooter;
};

// Asks every print-out decorator the manager knows (in placement order) for
// its header and footer of `document`'s printout.
DecorationTexts collect_decorations(IHXFClassObjectManager* manager, IHXFDocument* document, const ZEM::String& title);

// A text made fit for a script's string: a backslash before every
// backspace, tab, line feed, form feed, carriage return, double quote,
// apostrophe and backslash.
std::u16string escape_for_script(std::u16string_view text);

// The template text with its @name@ placeholders replaced by the narrow
// (ANSI code page) form of the texts; a name that is none of the four is
// written without its "@"s, and so is the rest of a text whose last "@"
// is never closed.
std::string fill_print_template(std::string_view resource, const DecorationTexts& texts);

// Writes the template for `document` to a new temporary page ("PTP" file +
// ".html"), the texts escaped for scripts. The page's path; empty, with
// the reason in `error`, when it could not be written.
std::u16string write_print_template(IHXFClassObjectManager* manager, IHXFDocument* document, std::string* error);

// What a print asks of the host: its print-out decorators, and the
// settings that may name where the print goes. Either may be null.
struct PrintServices {
    IHXFClassObjectManager* manager = nullptr;
    IHXFSettings* settings = nullptr;
    // The host's own, as the extension was given them.
    static PrintServices of_host();
};

// The hidden window that prints the page it loads: when the page has
// loaded, the template is written and handed to the browser's print
// (ExecWB) or print preview; the window ends when the template is torn
// down, or, for a print, as soon as the print returns.
class Printer final : public IEWindow {
public:
    // What ExecWB does with a loaded page; tests put a fake in its place.
    // `suggestedPath` is the file the host asks printouts to go to (empty for
    // none); `teardown` tells the sink the template is gone. False, with the
    // reason, when nothing could be printed.
    using ExecPrint = std::function<bool(web::Browser& browser, ui::HWND owner, const std::u16string& templatePath,
                                         bool preview, const std::u16string& suggestedPath,
                                         const std::function<void()>& teardown, std::string* error)>;
    static ExecPrint set_exec_print(ExecPrint exec);

    Printer(ui::HWND view, const PrintServices& host, IHXFDocument* document, ZEM::String page, bool preview);
    ~Printer() override;  // deletes the template page

    const std::u16string& template_path() const { return templatePath_; }

protected:
    bool SetupWindow() override;
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override;

private:
    void page_loaded();

    ui::HWND view_;
    PrintServices host_;
    com::Ptr<IHXFDocument> document_;
    bool preview_;
    std::u16string templatePath_;
    bool printing_ = false;
};

// The host's print (preview false) or print preview of the log. `view` is
// the audit-log view's window (its cursor, the hidden window's owner).
void Print(ui::HWND view, EventLog* log, IHXFDocument* document, bool preview,
           const PrintServices& host = PrintServices::of_host());

}  // namespace Annalix
