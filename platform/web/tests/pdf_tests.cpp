// The PDF toolkit checked with poppler's own programs (pdftotext, pdfinfo)
// run as processes, and the PNG files it writes read back by their header.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/web/cairo_dc.h"
#include "platform/web/pdf.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns everything it wrote to standard output. If the process cannot
// be started, the result is empty, so a later text check fails instead of the test crashing. The
// exit status that pclose gives is not examined.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// The text of one page (from 1) as pdftotext reads it.
std::string page_text(const fs::path& pdf, int page) {
    // pdftotext takes first and last page numbers counted from 1, and with "-" as its output it
    // writes to standard output; -layout keeps the text in its printed positions.
    return run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf.string() +
               "' -");
}

// Cairo's and fontconfig's caches live until the program ends.
class ReleaseFontCaches : public ::testing::Environment {
public:
    // Registered as a global environment, so this TearDown runs once after the last test, not
    // after each one.
    void TearDown() override { paper::release_font_caches(); }
};
// AddGlobalTestEnvironment takes ownership of the environment; the pointer is stored only so that
// the registration happens during static initialization, before the tests run.
const auto* const kReleaseFontCaches = ::testing::AddGlobalTestEnvironment(new ReleaseFontCaches);

// Fixture that gives each test a fresh temporary folder and removes it again when the test ends.
class PdfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the run's random seed and the test's name, so different tests in
        // one run never share a folder.
        dir_ = fs::temp_directory_path() /
               ("pdf_tests_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left from an earlier run that used the same name, then creates the
        // folder empty.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A PDF of `pages` letter pages, each saying which page it is.
    fs::path make_pdf(int pages) {
        // Every call writes the same file name, so a second call in one test overwrites the first
        // PDF.
        fs::path path = dir_ / "source.pdf";
        // Pages are begun, drawn and ended one at a time, and finish comes last; the
        // unfinished-writer test below shows that a writer dropped without finish leaves no file.
        paper::PdfWriter writer(path.string(), paper::kLetterWidth, paper::kLetterHeight);
        for (int i = 0; i < pages; ++i) {
            cairo_t* cr = writer.begin_page();
            cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 20);
            // Cairo's PDF units are points: the text starts one inch (72 points) from the left
            // edge and 100 points below the top.
            cairo_move_to(cr, 72, 100);
            cairo_show_text(cr, ("Source page " + std::to_string(i + 1)).c_str());
            writer.end_page();
        }
        writer.finish();
        return path;
    }

    fs::path dir_;
};

TEST_F(PdfTest, ADecoratedCopyKeepsEveryPageTextAndAddsItsOwn) {
    fs::path source = make_pdf(3);
    // page_size counts pages from 0, so page_size(2) is the third page; letter is 8.5 x 11 inches,
    // which at 72 points per inch is 612 x 792.
    paper::PdfDocument doc = paper::PdfDocument::open(source.string());
    ASSERT_EQ(doc.page_count(), 3);
    EXPECT_EQ(doc.page_size(2).width, 612);
    EXPECT_EQ(doc.page_size(2).height, 792);

    // The decoration is drawn through a device context, as decorators draw.
    fs::path out = dir_ / "decorated.pdf";
    // The callback gets the page index counted from 0 and the page's size in points; the copy's
    // page must carry both the source text and what the callback draws.
    paper::decorate_pdf(doc, out.string(), [](cairo_t* cr, int page, double width, double height) {
        paper::CairoSurface surface(cr);
        // At 72 dots per inch one device unit is one point, so the RECT below is given in page
        // points.
        ui::HDC dc = ui::create_dc(&surface, 72);
        // The negative height asks for a character height of 8 units, as in GDI; at 72 dpi that is
        // 8 points.
        ui::HFONT font = ui::CreateFontW(-8, 0, 0, 0, ui::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
        ui::SelectObject(dc, font);
        // The rectangle is inset one inch from each side and spans from 72 to 60 points above the
        // bottom; on letter that is top 720, bottom 732, 12 points tall.
        ui::RECT r{72, static_cast<ui::LONG>(height) - 72, static_cast<ui::LONG>(width) - 72,
                   static_cast<ui::LONG>(height) - 60};
        // u'1' + page turns the index counted from 0 into one digit counted from 1; this only
        // works for indices 0 to 8.
        std::u16string text = u"Footer of page " + std::u16string(1, u'1' + page);
        // A length of -1 means the text runs to its terminating null.
        ui::DrawTextW(dc, text.c_str(), -1, &r, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS);
        ui::DeleteDC(dc);
        ui::DeleteObject(font);
    });
    // decorate_pdf must leave only the finished file; a ".part" file left beside it fails this
    // check.
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
    for (int page = 1; page <= 3; ++page) {
        std::string text = page_text(out, page);
        EXPECT_NE(text.find("Source page " + std::to_string(page)), std::string::npos) << text;
        EXPECT_NE(text.find("Footer of page " + std::to_string(page)), std::string::npos) << text;
    }
    std::string info = run("pdfinfo '" + out.string() + "'");
    // The regex accepts however many blanks pdfinfo puts after "Pages:" to align its columns.
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
    // pdfinfo reports the size of the first page, so only that page's size is checked here.
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;

    // A page of one PDF drawn into a rectangle of another's.
    fs::path composed = dir_ / "composed.pdf";
    paper::PdfWriter writer(composed.string(), 612, 792);
    cairo_t* cr = writer.begin_page();
    // Index 1 is the second source page, so the composed page must carry "Source page 2"; the four
    // numbers place the target rectangle in the new page's points.
    doc.render_page(1, cr, 0, 396, 612, 396);
    // finish is called with the page still open, so the page's text showing up proves that finish
    // ends the open page itself.
    writer.finish();
    EXPECT_NE(page_text(composed, 1).find("Source page 2"), std::string::npos);
}

// The width and height a PNG file's header gives.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& png) {
    // Only the first 24 bytes are read; a missing or short file leaves the rest zero, so the IHDR
    // check fails and the size reads as 0 x 0.
    std::ifstream in(png, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // PNG stores its integers big-endian: the byte at `at` is the most significant.
    auto be = [&](int at) {
        return std::uint32_t(h[at]) << 24 | std::uint32_t(h[at + 1]) << 16 | std::uint32_t(h[at + 2]) << 8 | h[at + 3];
    };
    // Signature (8 bytes), IHDR length (4) and type (4), then width and height.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 12, 4), "IHDR");
    // The width is in bytes 16 to 19 and the height in bytes 20 to 23.
    return {be(16), be(20)};
}

// Pixel size is inches times dpi on an 8.5 x 11 inch page: 72 dpi gives 612 x 792, 36 gives 306 x
// 396, and 100 gives 850 x 1100.
TEST_F(PdfTest, PagesBecomePngsAtTheirResolution) {
    paper::PdfDocument doc = paper::PdfDocument::open(make_pdf(2).string());
    struct Case {
        double dpi;
        std::uint32_t width, height;
    };
    for (Case c : {Case{72, 612, 792}, Case{36, 306, 396}, Case{100, 850, 1100}}) {
        // Each case overwrites the same file, so only the header just written is checked.
        fs::path png = dir_ / "page.png";
        doc.write_png(1, png.string(), c.dpi);
        EXPECT_EQ(png_size(png), std::make_pair(c.width, c.height)) << c.dpi;
    }
    // In a two-page document, index 2 and index -1 are out of range, and a resolution of 0 is
    // refused. At 2400 dpi the page would be 20400 x 26400 pixels.
    EXPECT_THROW(doc.write_png(2, (dir_ / "x.png").string(), 72), paper::PdfError);
    EXPECT_THROW(doc.write_png(-1, (dir_ / "x.png").string(), 72), paper::PdfError);
    EXPECT_THROW(doc.write_png(0, (dir_ / "x.png").string(), 0), paper::PdfError);
    EXPECT_THROW(doc.write_png(0, (dir_ / "x.png").string(), 2400), paper::PdfError) << "too many pixels";
    EXPECT_THROW(doc.write_png(0, (dir_ / "no-folder" / "x.png").string(), 72), paper::PdfError);
    // None of the refused calls may leave x.png behind, not even in part.
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST_F(PdfTest, WhatIsNotAReadablePdfIsRefusedWithItsReason) {
    fs::path notPdf = dir_ / "text.pdf";
    // A file with a .pdf name that holds plain text.
    std::ofstream(notPdf) << "just text";
    fs::path huge = dir_ / "huge.pdf";
    std::ofstream(huge).close();
    // One byte past kMaxPdfBytes is enough for the size alone to refuse the file.
    fs::resize_file(huge, paper::kMaxPdfBytes + 1);  // sparse: costs no disk
    fs::path truncated = dir_ / "truncated.pdf";
    {
        fs::path good = make_pdf(1);
        // A third of a good PDF keeps its header but loses the end of the file, where the
        // cross-reference table lies.
        std::string bytes(fs::file_size(good) / 3, '\0');
        std::ifstream(good, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(truncated, std::ios::binary) << bytes;
    }
    struct Case {
        fs::path path;
        const char* reason;
    };
    // Each case's reason must appear in the message together with the path, so the reader knows
    // which file failed and why.
    for (const Case& c : {Case{dir_ / "missing.pdf", "cannot read"}, Case{notPdf, "is not a readable PDF"},
                          Case{huge, "is larger than the"}, Case{truncated, "is not a readable PDF"}}) {
        try {
            paper::PdfDocument::open(c.path.string());
            // Reached only when open returns instead of throwing.
            ADD_FAILURE() << c.path << " was opened";
        } catch (const paper::PdfError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
        }
    }
}

TEST_F(PdfTest, AnUnfinishedWriterLeavesNoFile) {
    fs::path path = dir_ / "abandoned.pdf";
    {
        paper::PdfWriter writer(path.string(), 612, 792);
        writer.begin_page();
        // A second begin_page while a page is still open is refused.
        EXPECT_THROW(writer.begin_page(), paper::PdfError);
    }
    // The writer went out of scope without finish, so neither the final file nor its ".part"
    // working copy may remain.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
    // A path inside a folder that does not exist is refused when the writer is built, and so is a
    // page width of 0.
    EXPECT_THROW(paper::PdfWriter((dir_ / "no-folder" / "x.pdf").string(), 612, 792), paper::PdfError);
    EXPECT_THROW(paper::PdfWriter(path.string(), 0, 792), paper::PdfError);
}

}  // namespace
