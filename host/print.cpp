// Map: the decorators; the layout; drawing a page (decorations, heading,
// traces); the print itself; the verbs.
#include "host/print.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "host/document.h"
#include "host/host.h"
#include "host/printout.h"
#include "host/session.h"
#include "platform/sys/codepage.h"
#include "platform/web/cairo_dc.h"
#include "platform/web/pdf.h"

namespace plotara {

using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

// ---- Decorators ------------------------------------------------------------------

std::vector<PrintoutDecorator> printout_decorators(Host& host) {
    // Asks the class object manager for every member of the print-out decorator category; no
    // manager, or a failed count, gives an empty list. An item that yields no decorator or no
    // placement is skipped, and one without a name keeps an empty name.
    std::vector<PrintoutDecorator> found;
    IHXFClassObjectManager* manager = host.class_objects();
    DWORD count = 0;
    if (!manager || FAILED(manager->GetCategoryCount(&guids::CATID_PrintoutDecorator, &count))) return found;
    for (DWORD i = 0; i < count; ++i) {
        PrintoutDecorator d{{}, 0, {}};
        if (FAILED(manager->GetCategoryItem(&guids::CATID_PrintoutDecorator, i, IHXFPrintoutDecorator::iid,
                                            d.decorator.put_void())) ||
            !d.decorator || FAILED(d.decorator->GetPlacement(&d.placement)))
            continue;
        com::Bstr name;
        if (SUCCEEDED(d.decorator->GetName(name.put()))) d.name = name.view();
        found.push_back(std::move(d));
    }
    // Sorted by placement, ascending. The sort is stable, so decorators with equal placement keep
    // the manager's order. print_document lets them draw in this order.
    std::stable_sort(found.begin(), found.end(),
                     [](const PrintoutDecorator& a, const PrintoutDecorator& b) { return a.placement < b.placement; });
    return found;
}

// ---- Layout ----------------------------------------------------------------------

namespace {

// The samples a channel recorded, over all blocks.
std::uint64_t channel_samples(const DocumentData& data, std::size_t channel) {
    // Each block holds one count per channel, and a block too short to reach the channel adds
    // nothing. Blocks {3, 5} and {4} give channel 1 five samples and channel 0 seven.
    std::uint64_t n = 0;
    for (const auto& block : data.blocks)
        if (channel < block.size()) n += block[channel];
    return n;
}

// The host's sampling stands in for a device and records how many samples
// came, not their values. Its device is a signal generator, so a channel's
// n-th sample is known without being stored: a sine at the channel's own
// frequency with a small ripple, within -1 and 1.
double generated_sample(std::size_t channel, std::uint64_t n) {
    // Channel c's sine repeats every 250 / (c + 1) samples (250 for channel 0, 125 for channel 1),
    // and the ripple repeats every 37; the two amplitudes add up to at most 0.95.
    constexpr double kTwoPi = 6.283185307179586;
    double t = static_cast<double>(n);
    return 0.8 * std::sin(kTwoPi * t * static_cast<double>(channel + 1) / 250.0) + 0.15 * std::sin(kTwoPi * t / 37.0);
}

}  // namespace

// Only enabled channels are laid out, and the sample count is the largest any of them recorded. A
// page holds at least kSamplesPerPage samples, and more when needed to keep the spans at most
// kMaxSpans. Spans and groups are each at least 1, so an empty document still gets one page that
// says so.
PrintLayout PrintLayout::of(const DocumentData& data) {
    PrintLayout layout;
    for (std::size_t c = 0; c < data.channels.size(); ++c) {
        if (!data.channels[c].enabled) continue;
        layout.channels.push_back(c);
        layout.samples = std::max(layout.samples, channel_samples(data, c));
    }
    // Ceiling division: when there are more samples than kSamplesPerPage times kMaxSpans, each
    // page takes samples / kMaxSpans, rounded up.
    layout.samplesPerPage = std::max(kSamplesPerPage, (layout.samples + kMaxSpans - 1) / kMaxSpans);
    layout.spans = static_cast<DWORD>(
        std::max<std::uint64_t>(1, (layout.samples + layout.samplesPerPage - 1) / layout.samplesPerPage));
    // At most 256 channels: the group count is small.
    layout.groups = static_cast<DWORD>(
        std::max<std::size_t>(1, (layout.channels.size() + kChannelsPerPage - 1) / kChannelsPerPage));
    return layout;
}

// ---- A page ----------------------------------------------------------------------

namespace {

constexpr double kPt = 1;  // device units are points

// Fonts of the page's own texts, made once per printout.
class PageFonts {
public:
    // A negative height asks for that character height in device units, which are points here: a
    // 14-point bold title and 9-point text.
    PageFonts()
        : title_(ui::CreateFontW(-14, 0, 0, 0, ui::FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial")),
          text_(ui::CreateFontW(-9, 0, 0, 0, ui::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial")) {}
    ~PageFonts() {
        ui::DeleteObject(title_);
        ui::DeleteObject(text_);
    }
    // Not copyable, so each font is deleted once, by its one owner.
    PageFonts(const PageFonts&) = delete;
    PageFonts& operator=(const PageFonts&) = delete;
    ui::HFONT title() const { return title_; }
    ui::HFONT text() const { return text_; }

private:
    ui::HFONT title_, text_;
};

// Draws one line of text at the top of `area` and takes its height off it.
void text_line(ui::HDC dc, ui::HFONT font, ui::RECT& area, const std::u16string& text, ui::UINT align = ui::DT_LEFT) {
    // Leaves `font` selected in the DC. The line is the font's full height, and text too long for
    // it is cut with an ellipsis. area.top moves down by that height even when the text is empty.
    ui::SelectObject(dc, font);
    ui::TEXTMETRICW tm{};
    ui::GetTextMetricsW(dc, &tm);
    ui::RECT line{area.left, area.top, area.right, area.top + tm.tmHeight};
    ui::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line,
                  align | ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS);
    area.top = line.bottom;
}

std::u16string number(std::uint64_t n) { return utf8_to_utf16(std::to_string(n)); }

// The trace of a channel's samples [first, first + perPage) in `box`. With
// more samples than the box has columns, each column shows the range its
// samples cover, so that no peak is lost to thinning.
void trace(cairo_t* cr, const DocumentData& data, std::size_t channel, std::uint64_t first, std::uint64_t perPage,
           const ui::RECT& box) {
    // Draws a grey frame and a dashed centre line at zero, then clips to the box so the trace
    // cannot stray outside it.
    double left = box.left, top = box.top, width = box.right - box.left, height = box.bottom - box.top;
    cairo_save(cr);
    cairo_set_line_width(cr, 0.5 * kPt);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_rectangle(cr, left, top, width, height);
    cairo_stroke(cr);
    cairo_move_to(cr, left, top + height / 2);
    cairo_line_to(cr, left + width, top + height / 2);
    const std::array<double, 2> dash{2, 2};
    cairo_set_dash(cr, dash.data(), 2, 0);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);

    // On the last span fewer samples remain, so the trace stops short while x keeps the scale of a
    // full page.
    std::uint64_t last = std::min(channel_samples(data, channel), first + perPage);
    cairo_rectangle(cr, left, top, width, height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.0, 0.25, 0.7);
    cairo_set_line_width(cr, 0.7 * kPt);
    // Maps -1..1 into the box with 2 points to spare at each edge: 1 goes to top + 2, 0 to the
    // middle and -1 to bottom - 2.
    auto y_of = [&](double v) { return top + height / 2 - v * (height / 2 - 2); };
    const auto columns = static_cast<std::uint64_t>(std::max(1.0, width));  // one per point
    // When a column gets at most two samples, they are drawn as one connected line. In a box 500
    // points wide, 800 samples per page take this branch and 3000 take the other.
    if (perPage <= 2 * columns) {
        for (std::uint64_t n = first; n < last; ++n) {
            double x = left + width * static_cast<double>(n - first) / static_cast<double>(perPage);
            if (n == first)
                cairo_move_to(cr, x, y_of(generated_sample(channel, n)));
            else
                cairo_line_to(cr, x, y_of(generated_sample(channel, n)));
        }
    } else {
        for (std::uint64_t col = 0; col < columns; ++col) {
            // Column col covers samples [a, b) by integer division. With 3000 per page and 500
            // columns, column 0 takes first to first + 6 and column 1 takes first + 6 to first +
            // 12.
            std::uint64_t a = first + col * perPage / columns, b = first + (col + 1) * perPage / columns;
            if (a >= last) break;
            // From the column before's last sample on, so that columns join.
            double lo = 1, hi = -1;
            for (std::uint64_t n = a > first ? a - 1 : a; n < std::min(b, last); ++n) {
                double v = generated_sample(channel, n);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            double x = left + width * static_cast<double>(col) / static_cast<double>(columns);
            cairo_move_to(cr, x, y_of(lo));
            // The 0.1 lift gives a visible stroke to a column whose samples are all equal.
            cairo_line_to(cr, x, y_of(hi) - 0.1);
        }
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Holds references only; it lives inside print_document alongside the data, layout, title and
// fonts it points to.
struct PageJob {
    const DocumentData& data;
    const PrintLayout& layout;
    const std::u16string& title;
    const PageFonts& fonts;
};

// The page's own content in `area`, the part the decorators left free.
void draw_content(cairo_t* cr, ui::HDC dc, const PageJob& job, DWORD page, ui::RECT area) {
    const PrintLayout& layout = job.layout;
    // Pages go through every channel group of one span before the next span begins. With 2 groups,
    // page 1 is span 0 group 0, page 2 is span 0 group 1 and page 3 is span 1 group 0. Page
    // numbers start at 1.
    DWORD span = (page - 1) / layout.groups, group = (page - 1) % layout.groups;
    ui::SetTextColor(dc, ui::RGB(0, 0, 0));
    ui::SetBkMode(dc, ui::TRANSPARENT);

    ui::RECT heading = area;
    // The page number is right-aligned on the first line, the title goes on the line below it, and
    // the content starts 4 points under the title.
    text_line(dc, job.fonts.text(), heading, u"Page " + number(page) + u" of " + number(layout.pages()), ui::DT_RIGHT);
    ui::RECT titleArea{area.left, heading.top, area.right, area.bottom};
    text_line(dc, job.fonts.title(), titleArea, job.title);
    area.top = titleArea.top + 4;

    std::uint64_t first = std::uint64_t{span} * layout.samplesPerPage;
    std::size_t from = std::size_t{group} * PrintLayout::kChannelsPerPage;
    std::size_t to = std::min(layout.channels.size(), from + PrintLayout::kChannelsPerPage);
    // With no enabled channel, layout.samples is also 0, so both cases land here; which notice
    // appears depends only on whether any channel is enabled.
    if (layout.samples == 0 || from >= to) {
        text_line(dc, job.fonts.text(), area,
                  layout.channels.empty() ? u"No channel is enabled." : u"No data recorded.");
        return;
    }
    char speed[64];
    std::snprintf(speed, sizeof speed, "%g", job.data.speed);
    // The range is shown 1-based: span 1 with 1000 samples per page and 1500 samples reads
    // "Samples 1001 to 1500 of 1500".
    text_line(dc, job.fonts.text(), area,
              u"Samples " + number(first + 1) + u" to " +
                  number(std::min(layout.samples, first + layout.samplesPerPage)) + u" of " + number(layout.samples) +
                  u" at " + utf8_to_utf16(speed) + u" samples per second");
    area.top += 6;

    // Every page's strips are as high as a full page's, so pages compare.
    ui::LONG strip = (area.bottom - area.top) / static_cast<ui::LONG>(PrintLayout::kChannelsPerPage);
    for (std::size_t i = from; i < to; ++i) {
        std::size_t channel = layout.channels[i];
        // 6 points stay free under each strip. The channel's title takes the top, then 2 points,
        // and the trace gets what is left, if anything.
        ui::RECT box{area.left, area.top, area.right, area.top + strip - 6};
        text_line(dc, job.fonts.text(), box, job.data.channels[channel].title);
        box.top += 2;
        if (box.bottom > box.top) trace(cr, job.data, channel, first, layout.samplesPerPage, box);
        area.top += strip;
    }
}

}  // namespace

// ---- The print ---------------------------------------------------------------------

namespace {
// Set by print_document and read by release_print_resources, so the font caches are released only
// when a print used them.
bool fontsUsed = false;  // whether cairo's font caches were filled
}

// Builds the layout and the printout object, then gives the document title to each decorator that
// offers the setup interface. On each page the decorators draw in placement order, and the content
// is drawn in the room they leave. Returns false with `error` set when a decorator fails, when
// that room is under 120 points either way, or when the PDF writer throws.
bool print_document(Host& host, Document& doc, const std::string& path, std::string& error) {
    const DocumentData& data = doc.data();
    PrintLayout layout = PrintLayout::of(data);
    com::Ptr<HostPrintout> printout = make_document_printout(doc.interface(), layout.pages(), utf8_to_utf16(path));
    com::Bstr titleText;
    printout->GetTitle(titleText.put());
    std::u16string title(titleText.view());

    std::vector<PrintoutDecorator> decorators = printout_decorators(host);
    for (const PrintoutDecorator& d : decorators) {
        com::Ptr<IHXFPrintoutDecoratorSetup> setup;
        if (SUCCEEDED(d.decorator->QueryInterface(IHXFPrintoutDecoratorSetup::iid, setup.put_void())) && setup)
            setup->SetDocumentText(title.c_str());
    }

    // Set before any font is made, so the release also happens after a print that fails.
    fontsUsed = true;
    PageFonts fonts;
    PageJob job{data, layout, title, fonts};
    try {
        paper::PdfWriter writer(path, HostPrintout::kPageWidth, HostPrintout::kPageHeight);
        for (DWORD page = 1; page <= layout.pages(); ++page) {
            cairo_t* cr = writer.begin_page();
            paper::CairoSurface surface(cr);
            ui::HDC dc = ui::create_dc(&surface, static_cast<int>(HostPrintout::kDotsPerInch));
            printout->set_current_page(page);
            const auto margin = static_cast<ui::LONG>(HostPrintout::kMargin);
            // The page less its margins. Each decorator gets this same rectangle by pointer, and
            // the content is drawn in whatever it holds after all of them.
            ui::RECT free{margin, margin, static_cast<ui::LONG>(HostPrintout::kPageWidth) - margin,
                          static_cast<ui::LONG>(HostPrintout::kPageHeight) - margin};
            for (const PrintoutDecorator& d : decorators) {
                HRESULT hr = d.decorator->Draw(printout.get(), page, &free, dc, dc, 0);
                if (FAILED(hr)) {
                    ui::DeleteDC(dc);
                    char code[16];
                    // Formats the HRESULT as eight upper-case hex digits after a 0x prefix.
                    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
                    error = "the print-out decorator \"" + utf16_to_utf8(d.name) + "\" could not draw on page " +
                            std::to_string(page) + " (" + code + ")";
                    return false;
                }
            }
            // A page needs room for its heading and at least a thin strip per channel.
            if (free.bottom - free.top < 120 || free.right - free.left < 120) {
                ui::DeleteDC(dc);
                error = "the print-out decorators leave no room for the page's content";
                return false;
            }
            draw_content(cr, dc, job, page, free);
            ui::DeleteDC(dc);
            writer.end_page();
        }
        writer.finish();
    } catch (const paper::PdfError& e) {
        error = e.what();
        return false;
    }
    return true;
}

// ---- Verbs -------------------------------------------------------------------------

Outcome print_verb(Host& host, const std::string& path, std::ostream& out, std::string& error) {
    // Prints to the PDF at `path`, through the active view when there is one and by print_document
    // otherwise. An empty path is a usage error, and a missing document is a failure.
    if (path.empty()) {
        error = "print needs a file name (a PDF to write)";
        return Outcome::BadUsage;
    }
    Document* doc = host.active_document();
    if (!doc) {
        error = "there is no document to print";
        return Outcome::Failed;
    }
    if (host.active_view()) {
        // An extension's view prints what it shows, itself.
        host.settings().set(host_ids::kPrintPathSetting, utf8_to_utf16(path));
        // The view answers for having taken the request; whether a file came
        // of it (the person may cancel its print dialog) the file tells.
        std::error_code ec;
        // A missing file sets ec, so existed is false. Afterwards the file must exist and, if it
        // existed before, have a new write time; otherwise the view printed nothing.
        const auto before = std::filesystem::last_write_time(path, ec);
        const bool existed = !ec;
        if (!host.message_to_active_view(host_ids::kMessagePrint)) {
            error = "the active view does not print";
            return Outcome::Failed;
        }
        const auto after = std::filesystem::last_write_time(path, ec);
        if (ec || (existed && after == before)) {
            out << "The active view printed nothing to " << path << ".\n" << std::flush;
            error = "the active view printed nothing (its print was canceled or failed)";
            return Outcome::Failed;
        }
        out << "The active view printed to " << path << ".\n" << std::flush;
        return Outcome::Done;
    }
    if (!print_document(host, *doc, path, error)) return Outcome::Failed;
    // The layout is computed again from the same data only to report the page count, which matches
    // what print_document wrote.
    DWORD pages = PrintLayout::of(doc->data()).pages();
    out << "Printed " << pages << (pages == 1 ? " page" : " pages") << " to " << path << ".\n" << std::flush;
    return Outcome::Done;
}

// Renders one page of a PDF as a PNG. The words are the PDF, a 1-based page number, the PNG name
// and, optionally, dots per inch (100 by default).
Outcome page_image_verb(const std::vector<std::string>& words, std::ostream& out, std::string& error) {
    if (words.size() < 3 || words.size() > 4) {
        error = "page-image needs a PDF, a page number and a PNG file name (and may take dots per inch)";
        return Outcome::BadUsage;
    }
    auto whole = [](const std::string& s, unsigned long max, unsigned long& value) {
        // Only digits, and at most nine of them, so stoul cannot overflow; the value must be from
        // 1 to max.
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        value = std::stoul(s);
        return value >= 1 && value <= max;
    };
    unsigned long page = 0, dpi = 100;
    if (!whole(words[1], 1000000, page)) {
        error = "the page number must be a whole number from 1";
        return Outcome::BadUsage;
    }
    if (words.size() == 4 && !whole(words[3], 2400, dpi)) {
        error = "the dots per inch must be a whole number from 1 to 2400";
        return Outcome::BadUsage;
    }
    try {
        paper::PdfDocument pdf = paper::PdfDocument::open(words[0]);
        // Page numbers are 1-based on the command line and 0-based for write_png; a PdfError from
        // opening or writing becomes the failure text.
        pdf.write_png(static_cast<int>(page) - 1, words[2], static_cast<double>(dpi));
    } catch (const paper::PdfError& e) {
        error = e.what();
        return Outcome::Failed;
    }
    out << "Wrote page " << page << " of " << words[0] << " to " << words[2] << ".\n" << std::flush;
    return Outcome::Done;
}

// Releases the font caches only if a print used them, and clears the flag so a second call does
// nothing.
void release_print_resources() {
    // Only after printing: other users of the font library (the browser
    // engine) may still hold its objects otherwise.
    if (fontsUsed) paper::release_font_caches();
    fontsUsed = false;
}

}  // namespace plotara
