/*
 * Reads a PDF into memory through poppler and keeps one page object per page, which page_size,
 * render_page and write_png look up by index. New PDFs are written through a cairo PDF surface
 * aimed at a ".part" file, which is renamed over the target only after the surface has finished
 * cleanly. decorate_pdf joins the two: it opens a writer at the first page's size, then for each
 * source page it sets the size, draws the source page and then the caller's drawing, and closes
 * the page. Failures from cairo, poppler and the file system all become PdfError. A process-wide
 * flag decides whether release_font_caches may free the cairo and fontconfig caches.
 */
#include "platform/web/pdf.h"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <poppler.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace paper {
namespace fs = std::filesystem;

namespace {

// Deleter that lets unique_ptr drop a GObject reference; the null check makes resetting an empty
// pointer harmless.
template <class T>
struct GUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Takes ownership of the GError, frees it, and returns its text so the caller can throw
// afterwards; with no error it returns "unknown error".
std::string take_message(GError* error) {
    std::string m = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return m;
}

// Cairo reports failures as a status on its objects.
void check(cairo_status_t status, const std::string& what) {
    if (status != CAIRO_STATUS_SUCCESS) throw PdfError(what + ": " + cairo_status_to_string(status));
}

// Moves the finished temporary file over the target; if that fails, the temporary is deleted as
// well before throwing, so no ".part" is left behind.
void rename_into_place(const std::string& part, const std::string& path) {
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        throw PdfError("cannot write " + path + ": " + ec.message());
    }
}

}  // namespace

// ---- Reading ---------------------------------------------------------------

struct PdfDocument::Impl {
    std::string path;
    GPtr<PopplerDocument> doc;
    // All pages are fetched in open, so a page poppler cannot read fails there and not in the
    // middle of a render.
    std::vector<GPtr<PopplerPage>> pages;

    // Bounds check on a 0-based index, with the message counting from 1: index 3 of a 3-page file
    // reads "has no page 4 (it has 3)".
    PopplerPage* page(int index) const {
        if (index < 0 || index >= static_cast<int>(pages.size()))
            throw PdfError(path + " has no page " + std::to_string(index + 1) + " (it has " +
                           std::to_string(pages.size()) + ")");
        return pages[static_cast<std::size_t>(index)].get();
    }
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

// The size is checked before anything is read; a file of exactly kMaxPdfBytes is still accepted.
PdfDocument PdfDocument::open(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) throw PdfError("cannot read " + path + ": " + ec.message());
    if (size > kMaxPdfBytes)
        throw PdfError(path + " is larger than the " + std::to_string(kMaxPdfBytes) + " bytes a PDF may have");
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw PdfError("cannot read " + path);
    // Poppler keeps the bytes for the document's life; GBytes owns a copy.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    PopplerDocument* doc = poppler_document_new_from_bytes(data, nullptr, &error);
    // Only this function's reference goes here; the document holds the bytes for as long as it
    // lives.
    g_bytes_unref(data);
    if (!doc) throw PdfError(path + " is not a readable PDF: " + take_message(error));
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // Ownership moves into impl before the page loop, so a throw in the loop releases the document
    // and every page already taken.
    impl->doc.reset(doc);
    int n = poppler_document_get_n_pages(doc);
    for (int i = 0; i < n; ++i) {
        PopplerPage* page = poppler_document_get_page(doc, i);
        if (!page) throw PdfError(path + ": page " + std::to_string(i + 1) + " cannot be read");
        impl->pages.emplace_back(page);
    }
    return PdfDocument(std::move(impl));
}

int PdfDocument::page_count() const { return static_cast<int>(impl_->pages.size()); }

PageSize PdfDocument::page_size(int page) const {
    PageSize s{};
    poppler_page_get_size(impl_->page(page), &s.width, &s.height);
    return s;
}

void PdfDocument::render_page(int page, cairo_t* cr, double x, double y, double width, double height) const {
    PopplerPage* p = impl_->page(page);
    PageSize s = page_size(page);
    // A zero-sized page or target draws nothing, instead of dividing by zero or scaling to
    // nothing.
    if (!(s.width > 0 && s.height > 0) || !(width > 0 && height > 0)) return;
    // The smaller ratio makes both sides fit. For example, a 612×792 page in a 306×500 rectangle
    // gets min(0.5, 0.631) = 0.5, which gives 306×396 with (500−396)/2 = 52 points above and
    // below.
    double scale = std::min(width / s.width, height / s.height);
    cairo_save(cr);
    cairo_translate(cr, x + (width - s.width * scale) / 2, y + (height - s.height * scale) / 2);
    cairo_scale(cr, scale, scale);
    // The clip keeps anything drawn outside the page's box out of the rest of the rectangle.
    cairo_rectangle(cr, 0, 0, s.width, s.height);
    cairo_clip(cr);
    poppler_page_render_for_printing(p, cr);
    cairo_restore(cr);
    // Cairo errors stick to the context, so a failure during rendering still shows after the
    // restore.
    check(cairo_status(cr), "cannot draw page " + std::to_string(page + 1) + " of " + impl_->path);
}

void PdfDocument::write_png(int page, const std::string& path, double dotsPerInch) const {
    PopplerPage* p = impl_->page(page);
    // Written as a positive range test so that NaN is refused as well.
    if (!(dotsPerInch >= 1 && dotsPerInch <= 2400)) throw PdfError("a page image takes 1 to 2400 dots per inch");
    PageSize s = page_size(page);
    // At 150 dots per inch the scale is 150/72, so a 612×792 page becomes 1275×1650 pixels.
    double scale = dotsPerInch / 72.0;
    double w = std::ceil(s.width * scale), h = std::ceil(s.height * scale);
    // Checked before the surface is made, so an oversized request never allocates memory.
    if (!(w >= 1 && h >= 1) || w > kMaxImageSide || h > kMaxImageSide)
        throw PdfError("an image of page " + std::to_string(page + 1) + " at " + std::to_string(dotsPerInch) +
                       " dots per inch would exceed " + std::to_string(kMaxImageSide) + " pixels a side");
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
    cairo_t* cr = cairo_create(image);
    // RGB24 has no alpha; painting white first gives paper wherever the page draws nothing.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(p, cr);
    // The status is captured before the context is destroyed. If drawing failed, the PNG is never
    // written and that status is reported instead.
    cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    std::string part = path + ".part";
    cairo_status_t written = drawn == CAIRO_STATUS_SUCCESS ? cairo_surface_write_to_png(image, part.c_str()) : drawn;
    cairo_surface_destroy(image);
    if (written != CAIRO_STATUS_SUCCESS) {
        std::error_code ec;
        fs::remove(part, ec);
        check(written, "cannot write " + path);
    }
    rename_into_place(part, path);
}

// ---- Writing ---------------------------------------------------------------

PdfWriter::PdfWriter(std::string path, double width, double height)
    : path_(std::move(path)), partPath_(path_ + ".part") {
    // Checked before cairo is called, so a bad size never creates a file.
    if (!(width > 0 && height > 0)) throw PdfError("a page needs a positive size");
    surface_ = cairo_pdf_surface_create(partPath_.c_str(), width, height);
    cairo_status_t status = cairo_surface_status(surface_);
    // A throwing constructor runs no destructor, so the failed surface and any ".part" file are
    // cleaned up here.
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        std::error_code ec;
        fs::remove(partPath_, ec);
        check(status, "cannot write " + path_);
    }
}

// Only a writer that still holds its surface was never finished: the surface is finished so cairo
// closes the file, then the ".part" file is deleted.
PdfWriter::~PdfWriter() {
    if (!surface_) return;
    if (cr_) cairo_destroy(cr_);
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
    std::error_code ec;
    fs::remove(partPath_, ec);
}

// Each page gets a fresh context on the same surface; a null surface means finish has already run.
cairo_t* PdfWriter::begin_page() {
    if (!surface_) throw PdfError(path_ + " is already written");
    if (inPage_) throw PdfError("a page of " + path_ + " is still open");
    cr_ = cairo_create(surface_);
    inPage_ = true;
    return cr_;
}

// The context is released even when the page failed, so the writer stays consistent for its
// destructor; the failure is thrown after that.
void PdfWriter::end_page() {
    if (!inPage_) throw PdfError("no page of " + path_ + " is open");
    cairo_show_page(cr_);
    cairo_status_t status = cairo_status(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    inPage_ = false;
    check(status, "cannot write " + path_);
}

// An open page is closed first. surface_ is cleared before the status is checked, so a failed
// finish leaves the destructor nothing to do, and a second finish throws.
void PdfWriter::finish() {
    if (inPage_) end_page();
    if (!surface_) throw PdfError(path_ + " is already written");
    cairo_surface_finish(surface_);
    cairo_status_t status = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) {
        std::error_code ec;
        fs::remove(partPath_, ec);
        check(status, "cannot write " + path_);
    }
    rename_into_place(partPath_, path_);
}

// The writer needs a size when it is made, which comes from page 0. Each page then sets its own
// size before anything is drawn on it, so mixed page sizes are copied as they are. If draw throws,
// the writer's destructor discards the ".part" file.
void decorate_pdf(const PdfDocument& source, const std::string& path, const PageDrawer& draw) {
    if (source.page_count() == 0) throw PdfError("a PDF without pages cannot be copied");
    PageSize first = source.page_size(0);
    PdfWriter writer(path, first.width, first.height);
    for (int i = 0; i < source.page_count(); ++i) {
        PageSize s = source.page_size(i);
        cairo_t* cr = writer.begin_page();
        cairo_pdf_surface_set_size(cairo_get_target(cr), s.width, s.height);
        source.render_page(i, cr, 0, 0, s.width, s.height);
        if (draw) {
            // Whatever the drawer changes in the context's state is undone before the page is
            // closed.
            cairo_save(cr);
            draw(cr, i, s.width, s.height);
            cairo_restore(cr);
        }
        writer.end_page();
    }
    writer.finish();
}

namespace {
// Set by keep_font_caches and never cleared.
std::atomic<bool> cachesShared{false};
}

void keep_font_caches() { cachesShared = true; }

void release_font_caches() {
    if (cachesShared) return;
    // Frees the process-wide state of cairo and fontconfig; this is skipped once another user has
    // claimed it.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace paper
