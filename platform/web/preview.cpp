/*
 * Shows a PDF in a modal preview dialog, page by page, as PNG images rendered on demand into a
 * temporary folder. show_preview makes that folder, which is removed on every return. It opens the
 * PDF, may write every page at screen resolution under a prefix, and runs PreviewWindow, which
 * then owns the document. The window's command handler turns buttons, the zoom list and the typed
 * page number into calls to go. go goes through show, which renders or reuses the needed images,
 * sets the picture controls and the page box, and enables the navigation buttons. Print calls the
 * caller's function and reports its reason when it fails.
 */
#include "platform/web/preview.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/sys/codepage.h"
#include "platform/sys/temp_files.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "platform/web/pdf.h"

namespace web {
namespace {

using namespace preview_ids;
using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

// At 100% zoom, a page is shown at this many dots per inch.
constexpr double kScreenDpi = 96;
// A function-local static, so the prefix exists before any caller sets it, whatever the order of
// static initialisation.
std::string& prefix() {
    static std::string p;
    return p;
}

// Holds a reference to the template, so the template must outlive run.
class PreviewWindow {
public:
    PreviewWindow(const PrintTemplate& t, paper::PdfDocument pdf, std::filesystem::path images,
                  const std::function<bool(std::string*)>& print)
        : t_(t), pdf_(std::move(pdf)), images_(std::move(images)), print_(print) {}

    // Returns -1 with a reason when the dialog cannot be made or page 0 cannot be rendered;
    // otherwise it returns the result the dialog ends with.
    int run(ui::HWND owner, std::string* error) {
        const ui::DialogTemplate dialog{0,
                                        t_.title.empty() ? u"Print Preview" : t_.title.c_str(),
                                        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME,
                                        {{u"Button", u"Print", kPrint, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Button", u"First page", kFirst, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Button", u"Previous page", kPrevious, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Static", u"of", kOf, ui::WS_VISIBLE},
                                         {u"Static", u"", kTotal, ui::WS_VISIBLE},
                                         {u"Button", u"Next page", kNext, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Button", u"Last page", kLast, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Button", u"Zoom Out", kZoomOut, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Button", u"Zoom In", kZoomIn, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Button", u"Close", kClose, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                         {u"Static", u"", kPicture, ui::WS_VISIBLE},
                                         {u"Static", u"", kSecondPicture, 0}}};
        // The procedure captures this; ModalDialog blocks in run, which keeps the window object
        // alive while messages arrive.
        hwnd_ = ui::CreateDialogIndirectParamW(dialog, owner,
                                               [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) {
                                                   return procedure(h, m, w, l);
                                               });
        if (!hwnd_) {
            if (error) *error = "the preview window could not be made";
            return -1;
        }
        ui::CreateWindowExW(0, ui::WC_EDITW, u"1", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP, hwnd_, kPageNumber,
                            ui::edit_procedure());
        ui::HWND zoom = ui::CreateWindowExW(0, ui::WC_COMBOBOXW, u"",
                                            ui::WS_CHILD | ui::WS_VISIBLE | ui::CBS_DROPDOWNLIST, hwnd_, kZoom,
                                            ui::combo_box_procedure());
        for (const std::u16string& z : t_.zoom)
            ui::SendMessageW(zoom, ui::CB_ADDSTRING, 0, reinterpret_cast<ui::LPARAM>(z.c_str()));
        // If the selected zoom is not in the list, the first entry is used.
        auto chosen = std::find(t_.zoom.begin(), t_.zoom.end(), t_.zoomSelected);
        zoom_ = chosen == t_.zoom.end() ? 0 : static_cast<int>(chosen - t_.zoom.begin());
        ui::SendMessageW(zoom, ui::CB_SETCURSEL, static_cast<ui::WPARAM>(zoom_), 0);
        // Frames are never printed apart: the list stays hidden, as for any page without frames.
        ui::CreateWindowExW(0, ui::WC_COMBOBOXW, u"", ui::WS_CHILD | ui::CBS_DROPDOWNLIST, hwnd_, kFrames,
                            ui::combo_box_procedure());
        ui::SetWindowTextW(ui::GetDlgItem(hwnd_, kTotal), utf8_to_utf16(std::to_string(pdf_.page_count())).c_str());
        ui::MoveWindow(hwnd_, 0, 0, 800, 600, ui::TRUE);
        // Page 0 is rendered before the modal loop, so a PDF that cannot be drawn fails run
        // instead of opening an empty dialog.
        if (!show(0, error)) {
            ui::DestroyWindow(hwnd_);
            return -1;
        }
        return static_cast<int>(ui::ModalDialog(hwnd_));
    }

private:
    // Choices that are unknown or not valid, and an empty list, fall back to 72 dpi (96 × 0.75),
    // the same as "Whole Page".
    double dpi() const {
        double d = zoom_ >= 0 && zoom_ < static_cast<int>(t_.zoom.size()) ? zoom_dots_per_inch(t_.zoom[zoom_]) : 0;
        return d > 0 ? d : kScreenDpi * 0.75;
    }
    // The bound check guards against an empty zoom list.
    bool two_pages() const { return zoom_ < static_cast<int>(t_.zoom.size()) && t_.zoom[zoom_] == u"Two Pages"; }

    // The name carries the page and the dpi: index 2 at 150% is "page-3-144.png". Each page is
    // therefore rendered once per zoom and reused when shown again. Returns empty, with the
    // reason, on failure.
    std::string image(int page, std::string* error) {
        std::string path = (images_ / ("page-" + std::to_string(page + 1) + "-" +
                                       std::to_string(static_cast<int>(dpi())) + ".png"))
                               .string();
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return path;
        try {
            pdf_.write_png(page, path, dpi());
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            return {};
        }
        return path;
    }

    bool show(int page, std::string* error) {
        // Out-of-range requests land on the first or last page: a typed 0 becomes index −1 and is
        // clamped to 0. For a PDF with no pages the result is 0, and rendering that page fails.
        page = std::clamp(page, 0, std::max(0, pdf_.page_count() - 1));
        std::string first = image(page, error);
        if (first.empty()) return false;
        // page_ changes only once the first image exists, so a failure leaves the previous page
        // current.
        page_ = page;
        ui::SetWindowTextW(ui::GetDlgItem(hwnd_, kPicture), utf8_to_utf16(first).c_str());
        ui::HWND second = ui::GetDlgItem(hwnd_, kSecondPicture);
        // The second picture is used only under "Two Pages" when a following page exists. If its
        // image fails it is hidden, but show still succeeds.
        bool both = two_pages() && page + 1 < pdf_.page_count();
        std::string next = both ? image(page + 1, error) : std::string();
        ui::SetWindowTextW(second, utf8_to_utf16(next).c_str());
        ui::ShowWindow(second, both && !next.empty() ? ui::SW_SHOW : ui::SW_HIDE);
        // showing_ brackets the text change so that the EN_CHANGE it causes is not taken for
        // typing, which would call go again.
        showing_ = true;
        ui::SetWindowTextW(ui::GetDlgItem(hwnd_, kPageNumber), utf8_to_utf16(std::to_string(page + 1)).c_str());
        showing_ = false;
        const bool atStart = page == 0, atEnd = page + 1 >= pdf_.page_count();
        ui::EnableWindow(ui::GetDlgItem(hwnd_, kFirst), !atStart);
        ui::EnableWindow(ui::GetDlgItem(hwnd_, kPrevious), !atStart);
        ui::EnableWindow(ui::GetDlgItem(hwnd_, kNext), !atEnd);
        ui::EnableWindow(ui::GetDlgItem(hwnd_, kLast), !atEnd);
        return true;
    }

    void complain(const std::string& why) {
        ui::MessageBoxW(hwnd_, utf8_to_utf16("The preview could not do that: " + why).c_str(), t_.title.c_str(),
                        ui::MB_ICONEXCLAMATION);
    }

    void go(int page) {
        std::string why;
        if (!show(page, &why)) complain(why);
    }

    // Zoom In moves towards the top of the list (larger), Zoom Out towards its
    // end, over the percentages only.
    void zoom_step(int direction) {
        // Entries that do not end in '%' (such as "Page Width") are skipped. Reaching either end
        // of the list without a match leaves the zoom as it is.
        for (int i = zoom_ + direction; i >= 0 && i < static_cast<int>(t_.zoom.size()); i += direction) {
            if (t_.zoom[i].empty() || t_.zoom[i].back() != u'%') continue;
            set_zoom(i);
            return;
        }
    }
    // Re-renders the current page at the new zoom, through go, so a failure is reported in a
    // message box.
    void set_zoom(int index) {
        zoom_ = index;
        ui::SendMessageW(ui::GetDlgItem(hwnd_, kZoom), ui::CB_SETCURSEL, static_cast<ui::WPARAM>(index), 0);
        go(page_);
    }

    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
        // Closing the window ends the dialog the same way as the Close button.
        if (msg == ui::WM_CLOSE) {
            ui::EndDialog(h, ui::IDCANCEL);
            return 0;
        }
        // Commands are ignored until hwnd_ is set, that is, while the dialog is still being
        // created.
        if (msg != ui::WM_COMMAND || !hwnd_) return ui::DefWindowProcW(h, msg, w, l);
        const int id = ui::LOWORD(w), code = ui::HIWORD(w);
        switch (id) {
            case kClose: ui::EndDialog(h, ui::IDCANCEL); return 0;
            case kPrint: {
                std::string why;
                // Without a print function, Print does nothing.
                if (print_ && !print_(&why)) complain(why);
                return 0;
            }
            case kFirst: go(0); return 0;
            case kPrevious: go(page_ - 1); return 0;
            case kNext: go(page_ + 1); return 0;
            case kLast: go(pdf_.page_count() - 1); return 0;
            case kZoomIn: zoom_step(-1); return 0;
            case kZoomOut: zoom_step(1); return 0;
            case kZoom:
                // Only a change of selection matters; other notifications from the list are
                // ignored.
                if (code == ui::CBN_SELCHANGE) {
                    auto sel = ui::SendMessageW(ui::GetDlgItem(h, kZoom), ui::CB_GETCURSEL, 0, 0);
                    if (sel >= 0 && sel < static_cast<ui::LRESULT>(t_.zoom.size())) set_zoom(static_cast<int>(sel));
                }
                return 0;
            case kPageNumber:
                // std::stoi reads a leading number, so "12a" goes to page 12. Empty text, letters
                // or a number too large to fit throw, and the page stays.
                if (code == ui::EN_CHANGE && !showing_) {
                    std::string typed = utf16_to_utf8(ui::window_text(ui::GetDlgItem(h, kPageNumber)));
                    try {
                        go(std::stoi(typed) - 1);
                    } catch (const std::exception&) {
                        // Not a number (yet): the page stays.
                    }
                }
                return 0;
        }
        return ui::DefWindowProcW(h, msg, w, l);
    }

    // A reference; see the class comment.
    const PrintTemplate& t_;
    paper::PdfDocument pdf_;
    std::filesystem::path images_;
    std::function<bool(std::string*)> print_;
    ui::HWND hwnd_ = nullptr;
    // page_ counts from 0; zoom_ indexes t_.zoom.
    int page_ = 0, zoom_ = 0;
    bool showing_ = false;
};

}  // namespace

// A non-empty prefix takes precedence over ZRV_PREVIEW_PAGES in show_preview.
void set_preview_page_prefix(std::string p) { prefix() = std::move(p); }
const std::string& preview_page_prefix() { return prefix(); }

// Returns 0 for anything that is not a zoom. Otherwise a percentage scales 96: "150%" gives 144
// and "75%" gives 72. "%", "12.5%", "0%" and "1001%" all give 0; the two fitted views give 96 and
// "Whole Page" gives 72.
double zoom_dots_per_inch(std::u16string_view choice) {
    if (choice == u"Page Width" || choice == u"Two Pages") return kScreenDpi;
    if (choice == u"Whole Page") return 72;
    if (choice.size() < 2 || choice.back() != u'%') return 0;
    double percent = 0;
    for (char16_t c : choice.substr(0, choice.size() - 1)) {
        if (c < u'0' || c > u'9') return 0;
        percent = percent * 10 + (c - u'0');
    }
    return percent > 0 && percent <= 1000 ? kScreenDpi * percent / 100 : 0;
}

bool show_preview(ui::HWND owner, const PrintTemplate& t, const std::string& pdf,
                  const std::function<bool(std::string*)>& print, std::string* error) {
    std::error_code ec;
    // The temporary file's path, with ".pages" appended, names the folder for the page images.
    sys::TempFile made(u"ZPV");
    std::filesystem::path images;
    if (made.made()) images = utf16_to_utf8(made.path()) + ".pages";
    // create_directory returns false when the folder already exists, and that is refused as well.
    if (images.empty() || !std::filesystem::create_directory(images, ec)) {
        if (error) *error = "no temporary folder could be made for the page images";
        return false;
    }
    // Declared before the try block, so the window and document are destroyed before the folder
    // and its images are removed, on every return or exception.
    struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() {
            std::error_code e;
            std::filesystem::remove_all(p, e);
        }
    } cleanup{images};
    try {
        paper::PdfDocument doc = paper::PdfDocument::open(pdf);
        // Each page is written as "<prefix>-<n>.png", counting from 1 at 96 dpi, before the window
        // opens; a failure here aborts the preview.
        const char* fromEnvironment = std::getenv("ZRV_PREVIEW_PAGES");
        std::string pages = !prefix().empty() ? prefix() : fromEnvironment ? fromEnvironment : "";
        if (!pages.empty())
            for (int i = 0; i < doc.page_count(); ++i)
                doc.write_png(i, pages + "-" + std::to_string(i + 1) + ".png", kScreenDpi);
        PreviewWindow window(t, std::move(doc), images, print);
        // Any result the dialog ends with, Close included, counts as success.
        return window.run(owner, error) >= 0;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace web
