// The browser control on the real engine, under a display (Xvfb in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/page.h"
#include "platform/web/browser.h"

namespace {

namespace fs = std::filesystem;
using sys::utf16_to_utf8;

// Each test gets a directory named for the process id and a hidden host window. SetUp stops the
// test, giving the reason, when the engine is not available.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(web::available(&why)) << why;
        dir_ = fs::temp_directory_path() / ("browser_tests_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        host_ = ui::CreateWindowExW(0, u"AtlAxWin140", u"Shell.Explorer.2", ui::WS_POPUP, nullptr);
        ASSERT_NE(host_, nullptr);
    }
    // The browser is released before its host window is destroyed; errors while removing the
    // directory are ignored.
    void TearDown() override {
        browser_.reset();
        ui::DestroyWindow(host_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path page(const std::string& name, const std::string& html) {
        fs::path p = dir_ / name;
        std::ofstream(p) << html;
        return p;
    }

    // The browser records every URL offered to before_navigate and counts finished documents. open
    // fails the test unless the page reports loaded within run_until's limit.
    void open(const fs::path& p) {
        std::string error;
        web::Browser::Events events;
        events.before_navigate = [this](const std::u16string& url) {
            urls_.push_back(utf16_to_utf8(url));
            return url.find(u'?') != std::u16string::npos;  // a submitted form goes nowhere
        };
        events.document_complete = [this] { ++completed_; };
        browser_ = web::Browser::create(host_, events, &error);
        ASSERT_NE(browser_, nullptr) << error;
        ASSERT_TRUE(browser_->navigate(sys::utf8_to_utf16(p.string())));
        ASSERT_TRUE(run_until([&] { return browser_->loaded(); })) << "the page did not load";
    }

    // Runs the window model's loop (which turns the engine) until `done`.
    template <class Done>
    bool run_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        // The 20 ms timer keeps messages arriving, so GetMessageW never blocks for long and done
        // is checked again. The loop also stops at the time limit or when GetMessageW returns zero
        // or less. done() is asked once more, so a completion on the last turn still counts.
        ui::SetTimer(host_, 1, 20);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            ui::MSG m;
            if (ui::GetMessageW(&m) <= 0) break;
            ui::DispatchMessageW(&m);
        }
        ui::KillTimer(host_, 1);
        return done();
    }

    fs::path dir_;
    ui::HWND host_ = nullptr;
    std::unique_ptr<web::Browser> browser_;
    std::vector<std::string> urls_;
    int completed_ = 0;
};

constexpr const char* kForm = R"(<html><head><title>Form</title></head><body>
<form action="done.html" method="get"><input name="a" value="x"/><input name="b"/>
<input type="checkbox" name="c"/><input type="submit" name="go" value="Send"/></form>
<a id="plain" href="other.html">other</a></body></html>)";

// Loading one page gives exactly one completed document, and its file URL is the first one
// offered. find_page on the host window finds the browser itself as a ui::Page.
TEST_F(BrowserTest, LoadsAPageAndTellsOfIt) {
    fs::path p = page("form.html", kForm);
    open(p);
    EXPECT_EQ(completed_, 1);
    ASSERT_FALSE(urls_.empty());
    EXPECT_EQ(urls_.front(), "file://" + p.string());
    EXPECT_EQ(utf16_to_utf8(browser_->url()), "file://" + p.string());
    EXPECT_EQ(ui::find_page(host_), dynamic_cast<ui::Page*>(browser_.get()));
}

TEST_F(BrowserTest, AFormIsFilledAndSubmittedAndItsQueryIsSeenUndecoded) {
    open(page("form.html", kForm));
    ui::Page* form = ui::find_page(host_);
    ASSERT_NE(form, nullptr);
    // The four inputs come in document order: a, b, the checkbox c and the submit button go. An
    // unknown field name, or a submit button value that is not on the page, returns false.
    std::vector<ui::PageField> fields = form->fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(utf16_to_utf8(fields[0].name), "a");
    EXPECT_EQ(utf16_to_utf8(fields[0].value), "x");
    EXPECT_EQ(utf16_to_utf8(fields[2].type), "checkbox");
    EXPECT_EQ(utf16_to_utf8(fields[3].value), "Send");
    EXPECT_TRUE(form->set_field(u"a", u"1+%41 & b"));
    EXPECT_TRUE(form->set_field(u"c", u"1"));
    EXPECT_FALSE(form->set_field(u"nope", u"1"));
    EXPECT_FALSE(form->submit(u"Nothing"));
    ASSERT_TRUE(form->submit(u"Send"));
    // The second URL offered is the form's submission, which the handler refuses because it
    // carries a '?'.
    ASSERT_TRUE(run_until([&] { return urls_.size() >= 2; }));
    // The engine encodes what was typed; the query arrives as it went out.
    EXPECT_EQ(urls_.back(), "file://" + (dir_ / "done.html").string() + "?a=1%2B%2541+%26+b&b=&c=on&go=Send");
}

// Two windows are asked for, one by window.open as the page loads and one by the target=_blank
// link; both must be refused.
TEST_F(BrowserTest, APageCannotOpenANewWindow) {
    open(page("popup.html", "<html><body><script>window.open('other.html');</script>"
                            "<a href='x.html' target='_blank' id='l'>x</a></body></html>"));
    std::u16string r;
    std::string error;
    ASSERT_TRUE(browser_->evaluate(u"document.getElementById('l').click(); 'clicked'", &r, &error)) << error;
    EXPECT_TRUE(run_until([&] { return browser_->refused_windows() >= 2; })) << browser_->refused_windows();
}

// A page named .html is HTML even when it starts as XHTML does (the audit
// log's export): its style sheet inside "<!--" and "-->" holds.
TEST_F(BrowserTest, AnHtmlFileIsParsedAsHtmlWhateverItsFirstLine) {
    open(page("log.html",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
              "<head><style type=\"text/css\">\r\n<!--\r\nh1\r\n{\r\n   font-size:14px;\r\n}\r\n-->\r\n</style></head>"
              "<body><h1 id=\"h\">Session</h1></body></html>"));
    std::u16string r;
    std::string error;
    ASSERT_TRUE(browser_->evaluate(u"getComputedStyle(document.getElementById('h')).fontSize", &r, &error)) << error;
    EXPECT_EQ(utf16_to_utf8(r), "14px");
}

// Plain values come back as their text and objects as JSON. A script that does not parse returns
// false and fills in error.
TEST_F(BrowserTest, ScriptsAnswerAsTextAndTheirErrorsAreSaid) {
    open(page("s.html", "<html><body><p id='p'>hi</p></body></html>"));
    std::u16string r;
    std::string error;
    ASSERT_TRUE(browser_->evaluate(u"document.getElementById('p').textContent", &r, &error)) << error;
    EXPECT_EQ(utf16_to_utf8(r), "hi");
    ASSERT_TRUE(browser_->evaluate(u"({n: 2, s: 'x'})", &r, &error)) << error;
    // The members in the order the engine hands them over (a page given as
    // bytes comes back with them reversed).
    const std::string json = utf16_to_utf8(r);
    EXPECT_TRUE(json == "{\"n\":2,\"s\":\"x\"}" || json == "{\"s\":\"x\",\"n\":2}") << json;
    EXPECT_FALSE(browser_->evaluate(u"this is not a script", &r, &error));
    EXPECT_FALSE(error.empty());
}

// A default PageLayout must give a 612 x 792 point page, as read back by pdfinfo through popen.
// 120 paragraphs must run onto more than one page. A path inside a directory that does not exist
// must fail.
TEST_F(BrowserTest, ThePageIsPrintedToAPdfOfTheGivenPaper) {
    std::string body;
    for (int i = 0; i < 120; ++i) body += "<p>Line " + std::to_string(i) + "</p>";
    open(page("long.html", "<html><body>" + body + "</body></html>"));
    fs::path pdf = dir_ / "out.pdf";
    std::string error;
    ASSERT_TRUE(browser_->print_to_pdf(pdf.string(), web::PageLayout{}, &error)) << error;
    std::string cmd = "pdfinfo " + pdf.string();
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    std::string info;
    char buf[256];
    while (fgets(buf, sizeof buf, p.get())) info += buf;
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << "120 lines fit on one page?\n" << info;
    EXPECT_FALSE(browser_->print_to_pdf((dir_ / "no" / "such" / "dir.pdf").string(), {}, &error));
}

}  // namespace
