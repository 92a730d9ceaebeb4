/*
 * Prints a browser's page through a print template and drives its preview. load_print_template
 * loads the template page into a HiddenPage and reads printTemplate() one field at a time through
 * script, turning inches into points. print_with_template first lays the header and footer
 * divisions out as PDF strips, each in its own hidden page. It then shrinks the content's layout
 * by the strips' heights, prints the content browser to PDF, and has decorate_pdf draw the strips
 * and standard texts onto every page. exec_print ties these together: a save dialog for Print, or
 * a temporary PDF shown by show_preview, with teardown called last either way.
 */
#include "platform/web/print_template.h"

#include <glib.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "platform/sys/temp_files.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/window.h"
#include "platform/web/pdf.h"
#include "platform/web/preview.h"

namespace web {
namespace {

using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

// How long HiddenPage::load waits for a page before it gives up.
constexpr auto kLoadLimit = std::chrono::seconds(30);
// The standard texts: their size, and where their baseline sits in the margin.
constexpr double kStandardTextSize = 9;
// Between a division and the content.
constexpr double kDivisionGap = 4;

// Stores the reason only when the caller asked for one, and always returns false, so a failure can
// be written as "return fail(error, ...)".
bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// A browser of our own, in a hidden control-host window, for a page the
// print reads or lays out and nobody sees.
class HiddenPage {
public:
    // When the host window or the browser cannot be made, browser() stays null and error says why;
    // callers test browser(), or rely on load returning false.
    HiddenPage(ui::HWND owner, std::string* error) {
        host_ = ui::CreateWindowExW(0, u"AtlAxWin140", u"Shell.Explorer.2", ui::WS_POPUP, owner);
        Browser::Events events;
        events.before_navigate = [](const std::u16string&) { return false; };
        events.document_complete = [] {};
        if (host_)
            browser_ = Browser::create(host_, std::move(events), error);
        else if (error)
            *error = "no window for the browser";
    }
    // The browser goes before the host window it was created in.
    ~HiddenPage() {
        browser_.reset();
        if (host_) ui::DestroyWindow(host_);
    }
    Browser* browser() const { return browser_.get(); }

    // Polls loaded() while turning the GLib main context so that the engine can progress, sleeping
    // 1 ms when nothing was pending rather than spinning. Past kLoadLimit (30 s) it fails, naming
    // the path. With no browser it returns false without touching error, since the constructor
    // already set it.
    bool load(const std::u16string& path, std::string* error) {
        if (!browser_) return false;
        if (!browser_->navigate(path)) return fail(error, "the page " + utf16_to_utf8(path) + " cannot be opened");
        const auto end = std::chrono::steady_clock::now() + kLoadLimit;
        while (!browser_->loaded()) {
            if (std::chrono::steady_clock::now() > end)
                return fail(error, "the page " + utf16_to_utf8(path) + " did not load in time");
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Runs the script in the page and returns its answer as text; nullopt when evaluate fails,
    // with error filled in by evaluate.
    std::optional<std::u16string> value(const std::u16string& script, std::string* error) {
        std::u16string out;
        if (!browser_->evaluate(script, &out, error)) return std::nullopt;
        return out;
    }

private:
    ui::HWND host_ = nullptr;
    std::unique_ptr<Browser> browser_;
};

// Reads a leading number, so "8.5in" gives 8.5 because the trailing text is ignored. Negative
// values and NaN fail the !(v >= 0) test, and stod's exceptions for text without digits or for
// out-of-range values become nullopt.
std::optional<double> number(const std::u16string& text) {
    try {
        std::size_t used = 0;
        double v = std::stod(utf16_to_utf8(text), &used);
        if (used == 0 || !(v >= 0)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Splits on '\n' and keeps empty pieces: "a\n\nb" gives "a", "", "b", and "a\n" gives "a", "".
// Empty text gives no lines at all.
std::vector<std::u16string> lines(const std::u16string& text) {
    std::vector<std::u16string> out;
    std::size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        std::size_t end = text.find(u'\n', at);
        out.push_back(text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
        if (end == std::u16string::npos) break;
        at = end + 1;
    }
    return out;
}

// A temporary file that goes with its owner, named for what it holds.
class Scratch {
public:
    // The path is a fresh temporary file's path plus the suffix, e.g. ".head.pdf". When TempFile
    // fails the path stays empty, which callers test for. Only the suffixed file is removed here;
    // made_'s own file is left to sys::TempFile.
    explicit Scratch(const char16_t* suffix) : made_(u"ZPR") {
        if (made_.made()) path_ = utf16_to_utf8(made_.path() + suffix);
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    sys::TempFile made_;
    std::string path_;
};

// A division laid out by the engine as a strip of the content's width: its
// PDF and height in points; no strip (height 0) when it shows nothing.
struct Strip {
    // Left empty when height is 0.
    std::optional<paper::PdfDocument> pdf;
    double height = 0;
};

// Ligatures are left out so that the texts read back as they were given
// ("Unmodified", not with an "fi" ligature) from the PDF.
bool lay_out_division(ui::HWND owner, const std::u16string& html, double width, Scratch& file, Strip* strip,
                      std::string* error) {
    // The division is wrapped in a page whose body is exactly width points wide with no margin, so
    // the measured height is what the strip takes up in the content rectangle.
    Scratch page(u".html");
    {
        std::ofstream out(page.path(), std::ios::binary);
        out << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;font-variant-ligatures:none}"
               "body{width:"
            << width << "pt}</style></head><body>" << utf16_to_utf8(html) << "</body></html>";
        // The block ends before the load, so the stream is closed and the file complete when the
        // browser reads it.
        if (!out) return fail(error, "the page of a division could not be written");
    }
    HiddenPage hidden(owner, error);
    if (!hidden.load(utf8_to_utf16(page.path()), error)) return false;
    // The height comes back as text, in CSS pixels.
    auto px = hidden.value(u"String(document.body.getBoundingClientRect().height)", error);
    if (!px) return false;
    std::optional<double> height = number(*px);
    if (!height) return fail(error, "a division's height cannot be read");
    strip->height = *height * 0.75;  // CSS pixels are 3/4 of a point
    // Anything under half a point counts as empty, as when a division measures 0 px; the strip
    // then has no PDF, and print_with_template reserves no room for it.
    if (strip->height < 0.5) {
        strip->height = 0;
        return true;
    }
    // A little room below, so that the engine never moves the last line to a second page.
    PageLayout layout{width, strip->height + 2, 0, 0, 0, 0};
    // Written to the caller's file, which outlives both this call and the hidden page.
    if (!hidden.browser()->print_to_pdf(file.path(), layout, error)) return false;
    strip->pdf = paper::PdfDocument::open(file.path());
    return true;
}

// Draws up to three parts on one baseline: the first starts at left, the second is centred, and
// the third ends at right, each placed by its x_advance. With left 72 and right 540, a part 48 pt
// wide is centred at (72 + 540 - 48) / 2 = 282. Empty parts are skipped.
void show_standard_text(cairo_t* cr, const std::array<std::u16string, 3>& parts, double left, double right,
                        double baseline) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kStandardTextSize);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        if (parts[i].empty()) continue;
        std::string text = utf16_to_utf8(parts[i]);
        cairo_text_extents_t ext{};
        cairo_text_extents(cr, text.c_str(), &ext);
        double x = i == 0 ? left : i == 1 ? (left + right - ext.x_advance) / 2 : right - ext.x_advance;
        cairo_move_to(cr, x, baseline);
        cairo_show_text(cr, text.c_str());
    }
}

// Copies at most MAX_PATH - 1 characters of the suggestion, so the zeroed buffer keeps its
// terminator. Returns an empty path when GetSaveFileNameW returns false, as it does on cancel.
std::u16string ask_output_path(ui::HWND owner, const std::u16string& suggested) {
    // Pairs of display name and pattern, each ended by a null; the array's own terminator ends the
    // list.
    static const char16_t kFilter[] = u"PDF Document (*.pdf)\0*.pdf\0";
    char16_t file[sys::MAX_PATH] = {};
    suggested.copy(file, std::min<std::size_t>(suggested.size(), sys::MAX_PATH - 1));
    ui::OPENFILENAMEW ofn{sizeof(ui::OPENFILENAMEW),
                          owner,
                          kFilter,
                          1,
                          file,
                          sys::MAX_PATH,
                          u".",
                          u"Print",
                          ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY,
                          0,
                          0,
                          u"pdf"};
    return ui::GetSaveFileNameW(&ofn) ? std::u16string(file) : std::u16string();
}

}  // namespace

// Each field comes from a separate script call that calls printTemplate() anew and flattens the
// value: undefined or null become "", arrays are joined with newlines, and anything else goes
// through String(v). The six page measures must parse; pageWidth 8.5 becomes 612 points. The first
// one that fails stops the load, adding the script's reason when there is one. A text field that
// cannot be read keeps its default.
bool load_print_template(ui::HWND owner, const std::u16string& path, PrintTemplate* out, std::string* error) {
    HiddenPage hidden(owner, error);
    if (!hidden.browser() || !hidden.load(path, error)) return false;
    PrintTemplate t;
    std::string why;
    auto field = [&](const char16_t* name) {
        return hidden.value(u"(function(){var t=printTemplate(),v=t." + std::u16string(name) +
                                u";return v===undefined||v===null?'':(Array.isArray(v)?v.join('\\n'):String(v));})()",
                            &why);
    };
    auto inches = [&](const char16_t* name, double* points) {
        auto v = field(name);
        std::optional<double> n = v ? number(*v) : std::nullopt;
        if (n) *points = *n * 72;
        return n.has_value();
    };
    if (!inches(u"pageWidth", &t.layout.width) || !inches(u"pageHeight", &t.layout.height) ||
        !inches(u"marginLeft", &t.layout.left) || !inches(u"marginTop", &t.layout.top) ||
        !inches(u"marginRight", &t.layout.right) || !inches(u"marginBottom", &t.layout.bottom))
        return fail(error, "the print template " + utf16_to_utf8(path) + " gives no usable page" +
                               (why.empty() ? std::string() : ": " + why));
    // The margins must leave some width and height: on an 8.5 in page, margins of 4.25 in each
    // side fail.
    if (t.layout.left + t.layout.right >= t.layout.width || t.layout.top + t.layout.bottom >= t.layout.height)
        return fail(error, "the print template's margins leave no room on the page");
    auto text = [&](const char16_t* name, std::u16string* into) {
        if (auto v = field(name)) *into = *v;
    };
    text(u"title", &t.title);
    text(u"header", &t.header);
    text(u"footer", &t.footer);
    text(u"headerDivision", &t.headerDivision);
    text(u"footerDivision", &t.footerDivision);
    text(u"zoomSelected", &t.zoomSelected);
    std::u16string zoom;
    text(u"zoom", &zoom);
    // zoom arrives as the array joined by newlines, so lines() gives back the separate choices.
    t.zoom = lines(zoom);
    *out = std::move(t);
    return true;
}

// Reads the text once, replacing each '&' and the code after it. &b moves on to the next part, and
// any extra &b stays in the third. An unknown code, and a lone "&" at the end, are kept as
// written. Example: "&w&bPage &p of &P" for page 2 of 5, titled "Log", fills parts "Log" and "Page
// 2 of 5". The swap below then gives {"Log", "", "Page 2 of 5"}.
std::array<std::u16string, 3> header_footer_parts(std::u16string_view text, std::u16string_view title, int page,
                                                  int total) {
    std::array<std::u16string, 3> parts;
    std::size_t part = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c != u'&' || i + 1 == text.size()) {
            parts[part] += c;
            continue;
        }
        char16_t code = text[++i];
        switch (code) {
            case u'w': parts[part] += title; break;
            case u'p': parts[part] += utf8_to_utf16(std::to_string(page)); break;
            case u'P': parts[part] += utf8_to_utf16(std::to_string(total)); break;
            case u'b': part = std::min<std::size_t>(part + 1, 2); break;
            case u'&': parts[part] += u'&'; break;
            default:
                parts[part] += c;
                parts[part] += code;
                break;  // not ours: kept as written
        }
    }
    // One separator: left and right; two: left, centre and right.
    if (part == 1) std::swap(parts[1], parts[2]);
    return parts;
}

// Both divisions are measured before the content is printed, because each strip's height plus the
// 4-point gap is added to the content's top or bottom margin.
bool print_with_template(Browser& content, ui::HWND owner, const PrintTemplate& t, const std::string& pdf, int* pages,
                         std::string* error) {
    try {
        const PageLayout& page = t.layout;
        const double width = page.width - page.left - page.right;
        Scratch headerFile(u".head.pdf"), footerFile(u".foot.pdf"), contentFile(u".pdf");
        if (headerFile.path().empty() || footerFile.path().empty() || contentFile.path().empty())
            return fail(error, "no temporary file could be made for the printout");
        Strip header, footer;
        if (!lay_out_division(owner, t.headerDivision, width, headerFile, &header, error) ||
            !lay_out_division(owner, t.footerDivision, width, footerFile, &footer, error))
            return false;
        PageLayout flow = page;
        if (header.height > 0) flow.top += header.height + kDivisionGap;
        if (footer.height > 0) flow.bottom += footer.height + kDivisionGap;
        // At least 72 points of content height must remain. On a 792-point page with 72-point
        // margins and a 100-point header, 72 + 104 + 72 + 72 = 320 passes.
        if (flow.top + flow.bottom + 72 > page.height)
            return fail(error, "the header and footer leave less than an inch for the audit log");
        if (!content.print_to_pdf(contentFile.path(), flow, error)) return false;
        paper::PdfDocument laid = paper::PdfDocument::open(contentFile.path());
        // The total feeds &P on every page.
        const int total = laid.page_count();
        // &w is the printed page's title, as the control gives it; the template's own without one.
        std::u16string title = t.title, pageTitle;
        std::string ignored;
        // A failed evaluation is ignored, and the template's title stays.
        if (content.evaluate(u"document.title", &pageTitle, &ignored) && !pageTitle.empty()) title = pageTitle;
        // decorate_pdf calls back once for each page n, counted from 0, with its width w and
        // height h. The header strip sits at the top of the content rectangle, and the footer
        // strip ends at the bottom margin. The +2 matches the extra room printed in
        // lay_out_division. Each text baseline is the middle of its margin plus half the text
        // size: a 72-point top margin gives 36 + 4.5 = 40.5.
        paper::decorate_pdf(laid, pdf, [&](cairo_t* cr, int n, double w, double h) {
            if (header.pdf) header.pdf->render_page(0, cr, page.left, page.top, width, header.height + 2);
            if (footer.pdf)
                footer.pdf->render_page(0, cr, page.left, h - page.bottom - footer.height, width, footer.height + 2);
            show_standard_text(cr, header_footer_parts(t.header, title, n + 1, total), page.left, w - page.right,
                               page.top / 2 + kStandardTextSize / 2);
            show_standard_text(cr, header_footer_parts(t.footer, title, n + 1, total), page.left, w - page.right,
                               h - page.bottom / 2 + kStandardTextSize / 2);
        });
        if (pages) *pages = total;
        return true;
    } catch (const std::exception& e) {
        return fail(error, e.what());
    }
}

// A template that fails to load skips both branches, but teardown still runs. When the save dialog
// is canceled, done stays true and nothing is written. In preview, the pages go to a scratch file
// that is removed after show_preview returns. The Print button asks for a path each time, and a
// canceled dialog counts as success.
bool exec_print(Browser& content, ui::HWND owner, const std::u16string& templatePath, bool preview,
                const std::u16string& suggestedPath, const std::function<void()>& teardown, std::string* error) {
    PrintTemplate t;
    bool done = load_print_template(owner, templatePath, &t, error);
    if (done && !preview) {
        // The print dialog asks for a printer; printing here asks for the file.
        std::u16string path = ask_output_path(owner, suggestedPath);
        if (!path.empty()) done = print_with_template(content, owner, t, utf16_to_utf8(path), nullptr, error);
    } else if (done) {
        Scratch pages(u".pdf");
        int total = 0;
        done = !pages.path().empty() && print_with_template(content, owner, t, pages.path(), &total, error);
        if (done) {
            done = show_preview(
                owner, t, pages.path(),
                [&](std::string* why) {
                    std::u16string path = ask_output_path(owner, suggestedPath);
                    if (path.empty()) return true;
                    return print_with_template(content, owner, t, utf16_to_utf8(path), nullptr, why);
                },
                error);
        }
    }
    if (teardown) teardown();
    return done;
}

}  // namespace web
