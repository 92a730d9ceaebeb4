// The browser's print and preview with a print template, on the real
// engine under a display: the template read, the page laid out with its
// divisions and standard texts on every page (checked with pdftotext and
// pdfinfo), the print's file dialog, and the preview's pages and images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/message.h"
#include "platform/web/pdf.h"
#include "platform/web/preview.h"
#include "platform/web/print_template.h"

namespace {

namespace fs = std::filesystem;
using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

// header_footer_parts splits the text at each "&b" into left, centre and right parts. It expands
// &w to the given title, &p to the page number and &P to the page count. Anything past the third
// part joins the third, so "L&bC&bR&bX" gives "RX". "&&" becomes one ampersand, while an unknown
// code such as "&x" or a lone "&" at the end stays as written. The empty text gives three empty
// parts.
TEST(HeaderFooterParts, ExpandTheCodesPerPage) {
    struct Case {
        std::u16string_view text;
        std::array<std::u16string, 3> parts;
    };
    const Case cases[] = {
        {u"", {}},
        {u"&w", {u"Run1: Audit Log", u"", u""}},
        {u"&w&bPage &p of &P", {u"Run1: Audit Log", u"", u"Page 3 of 7"}},
        {u"L&bC&bR&bX", {u"L", u"C", u"RX"}},
        {u"a && b &x &", {u"a & b &x &", u"", u""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::header_footer_parts(c.text, u"Run1: Audit Log", 3, 7), c.parts) << utf16_to_utf8(c.text);
}

// A percentage gives that share of 96 dpi: 75% gives 72 and 500% gives 480. "Page Width" and "Two
// Pages" give 96, and "Whole Page" gives 72. A bare percent sign, a percent sign after text that
// is not a number, 0% and unknown names all give 0.
TEST(Zoom, ChoicesHaveTheirResolutions) {
    const std::pair<std::u16string_view, double> cases[] = {
        {u"100%", 96},       {u"75%", 72}, {u"500%", 480}, {u"Page Width", 96}, {u"Two Pages", 96},
        {u"Whole Page", 72}, {u"%", 0},    {u"abc%", 0},   {u"0%", 0},          {u"Other", 0},
    };
    for (auto [choice, dpi] : cases) EXPECT_DOUBLE_EQ(web::zoom_dots_per_inch(choice), dpi) << utf16_to_utf8(choice);
}

// Runs a shell command and collects its standard output; the result is empty when popen fails, and
// the exit status is not examined.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Fixture in which each test gets a browser in a hidden host window that has loaded a
// 150-paragraph page, plus a template file beside that page.
class PrintTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // When the engine cannot run (for example, with no display), the test stops and reports
        // the reason web::available gave.
        ASSERT_TRUE(web::available(&why)) << why;
        // The folder is named by process id, so every test in one process uses the same folder;
        // TearDown empties it after each test.
        dir_ = fs::temp_directory_path() / ("print_web_tests_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        host_ = ui::CreateWindowExW(0, u"AtlAxWin140", u"Shell.Explorer.2", ui::WS_POPUP, nullptr);
        std::string content = "<html><head><meta charset=\"utf-8\"><title>Log</title></head><body>";
        // 150 paragraphs fill several letter pages; the tests below need at least 2 pages, and the
        // preview test needs at least 3.
        for (int i = 1; i <= 150; ++i) content += "<p>Event line " + std::to_string(i) + "</p>";
        content += "</body></html>";
        write(dir_ / "content.html", content);
        // printTemplate() gives the page size and margins in inches: 8.5 x 11 becomes 612 x 792
        // points and a 1-inch margin becomes 72 points, as the load test checks. The header uses
        // the codes that header_footer_parts expands.
        write(dir_ / "template.html", R"(<html><head><title>Test Preview</title><script>
function printTemplate() { return { title: document.title, pageWidth: 8.5, pageHeight: 11,
  marginLeft: 1, marginTop: 1, marginRight: 1, marginBottom: 1,
  header: "&w&bPage &p of &P", footer: "Standard \u00e9 footer",
  headerDivision: "<div style=\"font-size:10pt\">Header division</div>",
  footerDivision: "<div style=\"font-size:8pt\">ZRV Document<br>Signed by Dana Demo</div>",
  zoom: ["200%", "100%", "75%", "Whole Page", "Two Pages"], zoomSelected: "75%" }; }
</script></head><body></body></html>)");
        web::Browser::Events events;
        events.before_navigate = [](const std::u16string&) { return false; };
        events.document_complete = [] {};
        browser_ = web::Browser::create(host_, events, &why);
        ASSERT_NE(browser_, nullptr) << why;
        ASSERT_TRUE(browser_->navigate(utf8_to_utf16((dir_ / "content.html").string())));
        // Pumps messages until the page has loaded, for at most 20 seconds. The 20 ms timer keeps
        // GetMessageW returning, so the deadline is checked even when no other message arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ui::SetTimer(host_, 1, 20);
        while (!browser_->loaded() && std::chrono::steady_clock::now() < end) {
            ui::MSG m;
            // A result of zero or less (quit or error) ends the wait; the assertion after the loop
            // then reports a page that never loaded.
            if (ui::GetMessageW(&m) <= 0) break;
            ui::DispatchMessageW(&m);
        }
        ui::KillTimer(host_, 1);
        ASSERT_TRUE(browser_->loaded());
    }
    void TearDown() override {
        // The scripted driver and the preview's image prefix are reset first, so the next test
        // starts without them. The browser is destroyed before the window that hosts it.
        ui::set_driver(nullptr);
        web::set_preview_page_prefix({});
        browser_.reset();
        ui::DestroyWindow(host_);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    std::u16string template_path() const { return utf8_to_utf16((dir_ / "template.html").string()); }

    // Every page's text holds every one of `texts`; the page count.
    int check_pages(const fs::path& pdf, const std::vector<std::string>& texts) {
        std::string info = run("pdfinfo '" + pdf.string() + "'");
        // pdfinfo reports only the first page's size.
        EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
        std::string all = run("pdftotext -layout '" + pdf.string() + "' -");
        int pages = 0;
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t end = all.find('\f', at);
            std::string page = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? all.size() : end + 1;
            if (page.find_first_not_of(" \n") == std::string::npos) continue;
            ++pages;
            for (const std::string& t : texts) EXPECT_NE(page.find(t), std::string::npos) << t << " on page " << pages;
            EXPECT_NE(page.find("Page " + std::to_string(pages) + " of"), std::string::npos) << page;
        }
        return pages;
    }

    fs::path dir_;
    ui::HWND host_ = nullptr;
    std::unique_ptr<web::Browser> browser_;
};

TEST_F(PrintTemplateTest, ATemplateIsReadAndLaysOutEveryPage) {
    web::PrintTemplate t;
    std::string why;
    ASSERT_TRUE(web::load_print_template(host_, template_path(), &t, &why)) << why;
    EXPECT_EQ(t.title, u"Test Preview");
    EXPECT_DOUBLE_EQ(t.layout.width, 612);
    EXPECT_DOUBLE_EQ(t.layout.height, 792);
    EXPECT_DOUBLE_EQ(t.layout.left, 72);
    EXPECT_EQ(t.header, u"&w&bPage &p of &P");
    // The template's list holds five zoom choices.
    EXPECT_EQ(t.zoom.size(), 5u);
    EXPECT_EQ(t.zoomSelected, u"75%");
    fs::path out = dir_ / "out.pdf";
    int pages = 0;
    // The number of printed pages comes back through `pages`.
    ASSERT_TRUE(web::print_with_template(*browser_, host_, t, out.string(), &pages, &why)) << why;
    EXPECT_GE(pages, 2);
    // &w: the printed page's title ("Log"), not the template's.
    EXPECT_EQ(check_pages(out, {"Log", "Header division", "ZRV Document", "Signed by Dana Demo",
                                "Standard \xC3\xA9 footer", "Event line"}),
              pages);
    // The last of the 150 paragraphs must appear in the printed text, so nothing is lost at the
    // end.
    std::string all = run("pdftotext '" + out.string() + "' -");
    EXPECT_NE(all.find("Event line 150"), std::string::npos);
}

TEST_F(PrintTemplateTest, ATemplateThatIsNoneIsRefused) {
    // This page defines no printTemplate function, so loading it as a template is refused.
    write(dir_ / "plain.html", "<html><body>no script</body></html>");
    web::PrintTemplate t;
    std::string why;
    EXPECT_FALSE(web::load_print_template(host_, utf8_to_utf16((dir_ / "plain.html").string()), &t, &why));
    EXPECT_NE(why.find("no usable page"), std::string::npos) << why;
}

TEST_F(PrintTemplateTest, PrintAsksForTheFileAndTearsTheTemplateDown) {
    const fs::path typed = dir_ / "typed.pdf", suggested = dir_ / "suggested.pdf";
    struct Case {
        const char* what;
        std::u16string suggestion, typing;
        int button;
        fs::path written;
    };
    // Clicking button 2 cancels and writes nothing. Button 1 accepts either a typed name or, with
    // nothing typed, the suggested one. In every case exec_print returns true and the teardown
    // callback runs exactly once.
    const Case cases[] = {
        {"canceled", utf8_to_utf16(suggested.string()), u"", 2, {}},
        {"typed", u"", utf8_to_utf16(typed.string()), 1, typed},
        {"suggested", utf8_to_utf16(suggested.string()), u"", 1, suggested},
    };
    for (const Case& c : cases) {
        // The scripted driver acts as the person at the screen: each step pairs a condition (a
        // window shown, a control's text) with an action. pending_steps of 0 below means every
        // step was used.
        auto person = std::make_shared<ui::ScriptedDriver>();
        if (!c.typing.empty())
            person->add(ui::script::window_shown(u"Print"), ui::script::set_text(ui::kFileNameEdit, c.typing));
        person->add(ui::script::window_shown(u"Print"), ui::script::click(c.button));
        ui::set_driver(person);
        int teardowns = 0;
        std::string why;
        // false asks for a print without a preview; the preview test passes true.
        EXPECT_TRUE(web::exec_print(
            *browser_, host_, template_path(), false, c.suggestion, [&] { ++teardowns; }, &why))
            << c.what << ": " << why;
        EXPECT_EQ(teardowns, 1) << c.what;
        EXPECT_EQ(person->pending_steps(), 0u) << c.what;
        EXPECT_TRUE(person->failures().empty()) << c.what;
        if (!c.written.empty()) {
            EXPECT_GE(check_pages(c.written, {"ZRV Document", "Signed by Dana Demo"}), 2) << c.what;
        }
    }
    // typed.pdf must remain after the loop; only the "typed" case writes it.
    EXPECT_TRUE(fs::exists(typed));
}

TEST_F(PrintTemplateTest, PreviewShowsThePagesAndWritesThemForScripts) {
    // The page count the preview is to show.
    web::PrintTemplate t;
    std::string why;
    int total = 0;
    ASSERT_TRUE(web::load_print_template(host_, template_path(), &t, &why)) << why;
    // One direct print gives the page count the preview should show. It must be at least 3 so that
    // Next, Last and Previous each change the page number.
    ASSERT_TRUE(web::print_with_template(*browser_, host_, t, (dir_ / "count.pdf").string(), &total, &why)) << why;
    ASSERT_GE(total, 3);
    const std::u16string last = utf8_to_utf16(std::to_string(total)), before = utf8_to_utf16(std::to_string(total - 1));
    const fs::path printed = dir_ / "from-preview.pdf";

    // With a prefix set, the preview writes each page as PREFIX-N.png with N counted from 1; the
    // loop at the end counts these files.
    web::set_preview_page_prefix((dir_ / "page").string());
    auto person = std::make_shared<ui::ScriptedDriver>();
    using namespace web::preview_ids;
    using namespace ui::script;
    // Zoom In and Zoom Out step through the percentages of the zoom list.
    person->add(control_text(u"Test Preview", kZoom, u"75%"), click(kZoomIn));
    person->add(control_text(u"Test Preview", kZoom, u"100%"), click(kZoomOut));
    person->add(control_text(u"Test Preview", kZoom, u"75%"), click(kNext));
    person->add(control_text(u"Test Preview", kPageNumber, u"2"), click(kLast));
    person->add(control_text(u"Test Preview", kPageNumber, last), click(kPrevious));
    // Print from the preview opens the same Print file dialog; afterwards the preview still shows
    // the page before the last one, as the next step expects.
    person->add(control_text(u"Test Preview", kPageNumber, before), click(kPrint));
    person->add(window_shown(u"Print"), set_text(ui::kFileNameEdit, utf8_to_utf16(printed.string())));
    person->add(window_shown(u"Print"), click(1));
    // Close ends the preview, after which exec_print returns.
    person->add(control_text(u"Test Preview", kPageNumber, before), click(kClose));
    ui::set_driver(person);
    int teardowns = 0;
    EXPECT_TRUE(web::exec_print(
        *browser_, host_, template_path(), true, {}, [&] { ++teardowns; }, &why))
        << why;
    EXPECT_EQ(teardowns, 1);
    EXPECT_EQ(person->pending_steps(), 0u);
    EXPECT_TRUE(person->failures().empty());
    // The print made from the preview must have the same page count as the direct print.
    EXPECT_EQ(check_pages(printed, {"ZRV Document"}), total);
    int pngs = 0;
    // Counts page-N.png files from 1 upward and stops at the first number with no file.
    for (int n = 1; fs::exists(dir_ / ("page-" + std::to_string(n) + ".png")); ++n) {
        std::ifstream in(dir_ / ("page-" + std::to_string(n) + ".png"), std::ios::binary);
        char sig[8] = {};
        in.read(sig, 8);
        // Bytes 1 to 3 of a PNG signature spell "PNG".
        EXPECT_EQ(std::string(sig + 1, 3), "PNG");
        ++pngs;
    }
    EXPECT_EQ(pngs, total);
}

}  // namespace
