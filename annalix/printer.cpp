/*
 * Prints or previews the audit log through a hidden browser window. Print exports the log as an
 * HTML page to a temporary file and runs a Printer on it. When the page has loaded, Printer
 * gathers four texts from the host's printout decorators, each handed a Printout. It fills the
 * print template with them, writes that to a second temporary page and hands both to exec_print. A
 * template teardown, or the return of exec_print, ends the dialog, and failures are shown in a
 * message box instead of leaving Print as exceptions.
 */
#include "annalix/printer.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "annalix/errors.h"
#include "annalix/eventlog.h"
#include "annalix/resource.h"
#include "framework/hxf.h"
#include "interfaces/guids.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/sys/codepage.h"
#include "platform/sys/temp_files.h"
#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/web/print_template.h"

namespace Annalix {
namespace {

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

void show_cursor(int id) { ui::SetCursor(ui::LoadCursorW(nullptr, id)); }

// The reason is UTF-8 and is converted before it goes into the resource's format.
void tell_failure(ui::HWND owner, const std::string& why) {
    ZEM::OFormatStringStream message(text(ids::kPrintFailed));
    message << sys::utf8_to_utf16(why);
    ui::MessageBoxW(owner, message.str().c_str(), text(ids::kCaptionAuditLog).c_str(), ui::MB_ICONEXCLAMATION);
}

std::u16string without_line_feeds(std::u16string s) {
    s.erase(std::remove(s.begin(), s.end(), u'\n'), s.end());
    return s;
}

// A decorator's text, whose reference is ours; a null or failed text counts as empty.
std::u16string taken(HRESULT hr, IZEMString* s) {
    // The reference is released whenever s is non-null, even when hr failed, so callers must not
    // release it again.
    if (!s) return {};
    std::u16string text = SUCCEEDED(hr) ? std::u16string(ZEM::String(s).view()) : std::u16string();
    s->Release();
    return text;
}

// A function-local static shared by every Printer; set_exec_print swaps it and returns the
// previous one so it can be put back.
Printer::ExecPrint& exec_print() {
    static Printer::ExecPrint f = [](web::Browser& browser, ui::HWND owner, const std::u16string& templatePath,
                                     bool preview, const std::u16string& suggestedPath,
                                     const std::function<void()>& teardown, std::string* error) {
        return web::exec_print(browser, owner, templatePath, preview, suggestedPath, teardown, error);
    };
    return f;
}

// Where the host asks printouts to go, when it says.
std::u16string suggested_print_path(IHXFSettings* settings) {
    VARIANT v;
    VariantInit(&v);
    std::u16string path;
    // Only a non-null string value counts; VariantClear then frees whatever GetValue put into v.
    if (settings && SUCCEEDED(settings->GetValue(host_ids::kPrintPathSetting, &v)) && v.vt == VT_BSTR && v.bstrVal)
        path = v.bstrVal;
    VariantClear(&v);
    return path;
}

}  // namespace

// ---- Printout ----------------------------------------------------------------

Printout::Printout(IHXFDocument* document, ZEM::String title) : document_(document), title_(std::move(title)) {}

HRESULT Printout::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Decorators are to ask for the full printout; the plain one is not offered.
    if (riid != IUnknown::iid && riid != IHXFPrintoutEx::iid) return E_NOINTERFACE;
    *out = static_cast<IHXFPrintoutEx*>(this);
    AddRef();
    return S_OK;
}

HRESULT Printout::GetKind(DWORD* kind) {
    if (kind) *kind = kPrintoutKindHtml;
    return S_OK;
}

// The caller's *title is freed first, so it must be null or a string the caller owns; an empty
// title hands back null with S_OK.
HRESULT Printout::GetTitle(BSTR* title) {
    if (!title) return S_OK;
    SysFreeString(*title);
    *title = title_.empty() ? nullptr : title_.bstr();
    return S_OK;
}

// The page queries are not implemented; GetCurrentPage and GetPageRange still zero what they can
// before failing.
HRESULT Printout::GetPageCount(DWORD*) { return E_NOTIMPL; }
HRESULT Printout::GetCurrentPage(DWORD* page) {
    if (page) *page = 0;
    return E_NOTIMPL;
}
HRESULT Printout::GetPageSize(double*, double*) { return E_NOTIMPL; }
HRESULT Printout::GetMargins(double*, double*, double*, double*) { return E_NOTIMPL; }
HRESULT Printout::GetResolution(DWORD*) { return E_NOTIMPL; }
HRESULT Printout::GetCopies(DWORD*) { return E_NOTIMPL; }
HRESULT Printout::IsPreview(BOOL*) { return E_NOTIMPL; }
HRESULT Printout::GetOutputPath(BSTR*) { return E_NOTIMPL; }
HRESULT Printout::GetPageRange(DWORD*, DWORD* last) {
    if (last) *last = 0;
    return E_NOTIMPL;
}

// The caller gets its own reference; a Printout without a document answers null with S_OK.
HRESULT Printout::GetDocument(IHXFDocument** document) {
    if (!document) return S_OK;
    *document = document_.get();
    if (*document) (*document)->AddRef();
    return S_OK;
}

// Example: a document titled "Log" gives "Log: " followed by the view name; no title, or a failed
// GetTitle, gives ": " followed by it.
ZEM::String printout_title(IHXFDocument* document) {
    BSTR title = nullptr;
    ZEM::String result;
    if (document && SUCCEEDED(document->GetTitle(&title)) && title) result = ZEM::String(std::u16string_view(title));
    SysFreeString(title);
    return result + std::u16string_view(u": ") + text(ids::kViewName);
}

// ---- The four texts ----------------------------------------------------------

DecorationTexts collect_decorations(IHXFClassObjectManager* manager, IHXFDocument* document, const ZEM::String& title) {
    DecorationTexts texts;
    // Without a manager all four texts are empty.
    if (!manager) return texts;
    struct Kept {
        com::Ptr<IHXFPrintoutDecorator> decorator;
        std::int32_t placement = 0;
    };
    std::vector<Kept> kept;
    DWORD count = 0;
    // A failed count asks no decorator at all.
    if (FAILED(manager->GetCategoryCount(&guids::CATID_PrintoutDecorator, &count))) count = 0;
    // The document's text number 0: its title.
    BSTR documentText = nullptr;
    // The title reaches every decorator that offers the setup interface, as an empty string when
    // there is none, and is freed once the loop ends.
    if (document && FAILED(document->GetTitle(&documentText))) documentText = nullptr;
    for (DWORD i = 0; i < count; ++i) {
        Kept k;
        if (FAILED(manager->GetCategoryItem(&guids::CATID_PrintoutDecorator, i, IHXFPrintoutDecorator::iid,
                                            k.decorator.put_void())) ||
            !k.decorator)
            continue;
        com::Ptr<IHXFPrintoutDecoratorSetup> setup;
        if (SUCCEEDED(k.decorator->QueryInterface(IHXFPrintoutDecoratorSetup::iid, setup.put_void())) && setup)
            setup->SetDocumentText(documentText ? documentText : u"");
        // A decorator whose placement cannot be read sorts as code 0.
        if (FAILED(k.decorator->GetPlacement(&k.placement))) k.placement = 0;
        kept.push_back(std::move(k));
    }
    SysFreeString(documentText);
    // Equal codes keep the order the manager gave.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.placement < b.placement; });

    com::Ptr<Printout> printout = com::make<Printout>(document, title);
    for (Kept& k : kept) {
        IZEMString* s = nullptr;
        HRESULT hr = k.decorator->GetHeaderText(printout.get(), 0, kPrintoutTextHtml, &s);
        std::u16string header = taken(hr, s);
        // Assigned, so among decorators sharing the header code the last in placement order wins;
        // every other decorator's header is appended in order.
        if (k.placement == kPrintoutPlacementHeader)
            texts.standardHeader = without_line_feeds(header);
        else
            texts.decorationHeader += header;
        s = nullptr;
        hr = k.decorator->GetText(printout.get(), 0, kPrintoutTextHtml, &s);
        // Example: footers "a" then "b" from two decorators give a decoration footer of "ba"; the
        // standard footer, like the header, keeps the last one's.
        std::u16string footer = taken(hr, s);
        // Later decorators' footers stand in front of the earlier ones'.
        if (k.placement == kPrintoutPlacementStandardFooter)
            texts.standardFooter = without_line_feeds(footer);
        else
            texts.decorationFooter = footer + texts.decorationFooter;
    }
    // Line feeds are removed only after joining; carriage returns stay and are escaped for scripts
    // in write_print_template.
    texts.decorationHeader = without_line_feeds(texts.decorationHeader);
    texts.decorationFooter = without_line_feeds(texts.decorationFooter);
    return texts;
}

// Each listed character is kept with a backslash put before it, so a line feed stays a raw line
// feed after the backslash; It's becomes It\'s.
std::u16string escape_for_script(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\b' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u'"' || c == u'\'' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

// ---- The template ------------------------------------------------------------

std::string fill_print_template(std::string_view resource, const DecorationTexts& texts) {
    // The name between two '@'s is looked up here; a replacement is used only when the closing '@'
    // exists.
    const std::pair<std::string_view, const std::u16string*> placeholders[] = {
        {"standard-header", &texts.standardHeader},
        {"standard-footer", &texts.standardFooter},
        {"decoration-header", &texts.decorationHeader},
        {"decoration-footer", &texts.decorationFooter},
    };
    std::string out;
    out.reserve(resource.size());
    std::size_t at = 0;
    // Example: "x@standard-header@y" gives x, the narrow header, then y; "a@foo@b" gives "afoob";
    // "a@b" gives "ab". A stray '@' takes the next one as its close, so the text between is
    // written as a name.
    while (at < resource.size()) {
        std::size_t open = resource.find('@', at);
        if (open == std::string_view::npos) {
            out += resource.substr(at);
            break;
        }
        out += resource.substr(at, open - at);
        std::size_t close = resource.find('@', open + 1);
        std::string_view name = resource.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                          : close - open - 1);
        const std::u16string* replacement = nullptr;
        for (const auto& [known, value] : placeholders)
            if (name == known && close != std::string_view::npos) replacement = value;
        // Replacements are narrowed with the thread's ANSI code page, while the template's own
        // bytes are copied as they are.
        out += replacement ? sys::wide_to_narrow(sys::CP_THREAD_ACP, *replacement) : std::string(name);
        at = close == std::string_view::npos ? resource.size() : close + 1;
    }
    return out;
}

std::u16string write_print_template(IHXFClassObjectManager* manager, IHXFDocument* document, std::string* error) {
    DecorationTexts texts = collect_decorations(manager, document, printout_title(document));
    // Escaping before filling keeps a quote or backslash in a decorator's text from ending a
    // script string in the template early.
    for (std::u16string* t :
         {&texts.standardHeader, &texts.standardFooter, &texts.decorationHeader, &texts.decorationFooter})
        *t = escape_for_script(*t);
    // The unique name is what counts; its own file goes when `made` does.
    sys::TempFile made(u"PTP");
    if (!made.made()) {
        if (error) *error = "no temporary file could be made for the print template";
        return {};
    }
    // The page is a second file beside the TempFile's own name, so it outlives `made` and is the
    // caller's to delete.
    std::u16string path = made.path() + u".html";
    std::string filled = fill_print_template(print_template_resource(), texts);
    std::ofstream out(sys::utf16_to_utf8(path), std::ios::binary | std::ios::trunc);
    out.write(filled.data(), static_cast<std::streamsize>(filled.size()));
    out.close();
    // Checked after close, so a failed open, write or flush all land here; the partial page is
    // deleted.
    if (!out) {
        sys::DeleteFileW(path.c_str());
        if (error) *error = "the print template could not be written to " + sys::utf16_to_utf8(path);
        return {};
    }
    return path;
}

// ---- Printer -----------------------------------------------------------------

Printer::ExecPrint Printer::set_exec_print(ExecPrint exec) {
    ExecPrint old = std::move(exec_print());
    exec_print() = std::move(exec);
    return old;
}

PrintServices PrintServices::of_host() { return {Hxf::class_object_manager(), Hxf::settings_service()}; }

Printer::Printer(ui::HWND view, const PrintServices& host, IHXFDocument* document, ZEM::String page, bool preview)
    : IEWindow(view, std::move(page)), view_(view), host_(host), document_(document), preview_(preview) {}

// The template page, once written, goes with the Printer, after Execute has ended the print or
// preview.
Printer::~Printer() {
    if (!templatePath_.empty()) sys::DeleteFileW(templatePath_.c_str());
}

bool Printer::SetupWindow() {
    if (!IEWindow::SetupWindow()) return false;
    // Shrunk to nothing so the hidden page never shows.
    ui::MoveWindow(window(), 0, 0, 0, 0, ui::TRUE);
    // Never seen, always at work: drivers leave it to its page.
    ui::set_window_busy(window(), ui::TRUE);
    return true;
}

ui::LRESULT Printer::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    if (msg == kDocumentComplete) {
        // Frames and the template's own loads complete too; the page is printed once.
        if (!printing_) page_loaded();
        return 0;
    }
    // A template teardown ends the dialog with IDOK, the same result a successful page_loaded
    // gives.
    if (msg == kTemplateTeardown) {
        ui::EndDialog(h, ui::IDOK);
        return 0;
    }
    return IEWindow::procedure(h, msg, w, l);
}

void Printer::page_loaded() {
    // Set first, so document completions raised during the print itself start no second one.
    printing_ = true;
    show_cursor(ui::IDC_ARROW);
    std::string why;
    bool done = false;
    // This runs inside the engine's own callback: nothing may leave it.
    try {
        // The teardown callback captures the sink pointer, not this, and does nothing when there
        // is none.
        templatePath_ = write_print_template(host_.manager, document_.get(), &why);
        done = !templatePath_.empty() && browser() && exec_print() &&
               exec_print()(
                   *browser(), window(), templatePath_, preview_, suggested_print_path(host_.settings),
                   [sink = sink()] {
                       if (sink) sink->template_teardown();
                   },
                   &why);
    } catch (const std::exception& e) {
        done = false;
        why = e.what();
    }
    // A missing browser, an empty hook or a failed print ends the dialog with IDCANCEL after the
    // message; an empty reason gets a generic one.
    if (!done) {
        tell_failure(window(), why.empty() ? "the page could not be laid out" : why);
        ui::EndDialog(window(), ui::IDCANCEL);
        return;
    }
    // The print and the preview both return once they are over (the
    // preview when it is closed, which tore the template down already).
    ui::EndDialog(window(), ui::IDOK);
}

// ---- Print -------------------------------------------------------------------

namespace {
void print_log(ui::HWND view, EventLog* log, IHXFDocument* document, bool preview, const PrintServices& host) {
    show_cursor(ui::IDC_WAIT);
    // The TempFile supplies a unique name; the page is that name plus ".html".
    sys::TempFile temp(u"xml");
    if (!temp.made()) {
        show_cursor(ui::IDC_ARROW);
        tell_failure(view, "no temporary file could be made for the page to print");
        return;
    }
    std::u16string page = temp.path() + u".html";
    try {
        // Format 1 with purpose 2 or 1 makes the HTML serializer with the preview or print
        // caption; any result but Written stops here.
        if (log->Export(ZEM::String(page), 1, preview ? 2 : 1) != EventLog::ExportResult::Written) {
            // The export has told why.
            sys::DeleteFileW(page.c_str());
            show_cursor(ui::IDC_ARROW);
            return;
        }
    } catch (const FileSerializerException&) {
        // Canceled by the person: nothing to say.
        show_cursor(ui::IDC_ARROW);
        return;
    }
    {
        // The page is deleted while the Printer still exists, after Execute has dropped its
        // browser; leaving the block then deletes the template page.
        Printer printer(view, host, document, ZEM::String(page), preview);
        printer.Execute();
        sys::DeleteFileW(page.c_str());
    }
    show_cursor(ui::IDC_ARROW);
}
}  // namespace

void Print(ui::HWND view, EventLog* log, IHXFDocument* document, bool preview, const PrintServices& host) {
    // A null log does nothing, without a message.
    if (!log) return;
    try {
        print_log(view, log, document, preview, host);
    } catch (const std::exception& e) {
        // Out of memory, a parser's or the framework's failure: said, never passed to the host.
        show_cursor(ui::IDC_ARROW);
        tell_failure(view, e.what());
    }
}

}  // namespace Annalix
