// A small PDF toolkit on cairo and poppler-glib: read a PDF (bounded in
// size), tell its pages' count and sizes, render a page into a cairo context
// or to a PNG file, and write PDFs: from scratch, page by page, or as a copy
// of another PDF with something drawn over every page.
//
// Sizes are in points (1/72 inch), pages count from 0. Every operation
// throws paper::PdfError with the reason (naming the file) on failure; a
// file is written to a temporary name beside it and renamed into place, so a
// failed write leaves no half file behind. No display is needed. Objects are
// not thread-safe; use one per thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace paper {

// The largest PDF read: a PDF from outside is parsed whole, so its size
// bounds the time and memory that costs. The README lists this number.
constexpr std::uint64_t kMaxPdfBytes = 64u << 20;
// The largest PNG side written, in pixels (an A0 page at 300 dots per inch
// is about 14,000), so that a large scale cannot ask for gigabytes.
constexpr int kMaxImageSide = 16384;

constexpr double kLetterWidth = 612, kLetterHeight = 792;  // US letter

class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PageSize {
    double width;
    double height;
};

// A PDF read into memory.
class PdfDocument {
public:
    // Refuses a missing or unreadable file, one larger than kMaxPdfBytes and
    // one that is not a PDF poppler can read.
    static PdfDocument open(const std::string& path);
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    int page_count() const;
    PageSize page_size(int page) const;
    // Draws a page scaled into the rectangle (x, y, width, height) of `cr`'s
    // user space, keeping its proportions and centring it. For printing, the
    // page's text stays text in a PDF being written.
    void render_page(int page, cairo_t* cr, double x, double y, double width, double height) const;
    // Writes a page as a PNG with white paper at `dotsPerInch`.
    void write_png(int page, const std::string& path, double dotsPerInch) const;

private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Writes a new PDF page by page: each page is drawn on the context that
// begin_page returns (user space in points, origin top left), until
// end_page; finish writes the file. Destroying an unfinished writer
// abandons the file.
class PdfWriter {
public:
    PdfWriter(std::string path, double width, double height);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    cairo_t* begin_page();
    void end_page();
    void finish();

private:
    std::string path_, partPath_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    bool inPage_ = false;
};

// Draws over a page being written: the context, the page (from 0), and the
// page's width and height in points.
using PageDrawer = std::function<void(cairo_t* cr, int page, double width, double height)>;

// Writes `path` as a copy of `source`, page for page at each page's size,
// with `draw` called on each page after the source page is drawn. An
// exception from `draw` abandons the file.
void decorate_pdf(const PdfDocument& source, const std::string& path, const PageDrawer& draw);

// Frees the font caches that cairo and fontconfig keep for the whole
// process, so that a leak check at exit sees only real leaks. Call it only
// when nothing draws text any more (at a program's end); drawing after it
// loads the caches again. Once keep_font_caches was called it does nothing.
void release_font_caches();
// Another user of these libraries (the browser engine) has started and
// keeps its objects of them to the end, so the caches must stay.
void keep_font_caches();

}  // namespace paper
