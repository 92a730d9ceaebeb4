// Required-information templates: the query as event text, the page made
// from the template, and the dialog's outcomes, with a browser that
// navigates as the test says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "annalix/rit.h"
#include "annalix/tests/fake_browser.h"
#include "framework/limits.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

namespace {

namespace fs = std::filesystem;
using Annalix::IEWindow;
using Annalix::query_text;

// Each pair split at '&' becomes "name: value" plus CRLF, split at the first '=' ("x=1=2" gives
// "x: 1=2"); a pair without '=' uses itself for both ("flag: flag"), and an empty query or empty
// pair still gives ": ".
TEST(QueryText, IsEachPairOnALineAsSent) {
    struct Case {
        std::u16string query, text;
    } cases[] = {
        {u"Operator=ab&Reason=cd", u"Operator: ab\r\nReason: cd\r\n"},
        {u"a=1&b=", u"a: 1\r\nb: \r\n"},
        {u"", u": \r\n"},
        {u"flag", u"flag: flag\r\n"},
        {u"x=1=2&&y", u"x: 1=2\r\n: \r\ny: y\r\n"},
        {u"v=%41+b", u"v: %41+b\r\n"},  // as the form sent it, not decoded
    };
    for (const Case& c : cases) EXPECT_EQ(query_text(c.query), c.text) << sys::utf16_to_utf8(c.query);
}

using annalix_test::FakeBrowser;

class RunTemplateTest : public ::testing::Test {
protected:
    // TMPDIR points at a tmp subfolder of its own, the scripted driver waits up to five seconds
    // per step, and each browser made reads the page it was given into pageText_ before running
    // act_ with its events.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rit_tests_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "tmp");
        oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        person_ = std::make_shared<ui::ScriptedDriver>();
        person_->set_step_timeout(std::chrono::seconds(5));
        oldDriver_ = ui::set_driver(person_);
        oldFactory_ = IEWindow::set_browser_factory([this](ui::HWND host, web::Browser::Events e, std::string*) {
            return std::make_unique<FakeBrowser>(host, std::move(e), [this](const std::string& page, const auto& ev) {
                pageText_ = slurp(page);
                if (act_) act_(ev);
            });
        });
    }
    // Restores factory, driver and TMPDIR; removal takes an error code so a leftover file cannot
    // make TearDown throw.
    void TearDown() override {
        IEWindow::set_browser_factory(std::move(oldFactory_));
        ui::set_driver(oldDriver_);
        if (oldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The template is written beside, not inside, the tmp folder, so temp_folder_empty sees only
    // files the run made; each call overwrites the same file.
    std::u16string write_template(const std::string& xml) {
        fs::path p = dir_ / "form.create.zemRIT";
        std::ofstream(p, std::ios::binary) << xml;
        return sys::utf8_to_utf16(p.string());
    }

    bool run(const std::u16string& path) { return Annalix::RunTemplate(nullptr, path, name_, text_); }

    bool temp_folder_empty() const { return fs::is_empty(dir_ / "tmp"); }

    fs::path dir_;
    std::string oldTmp_;
    std::shared_ptr<ui::ScriptedDriver> person_;
    std::shared_ptr<ui::Driver> oldDriver_;
    IEWindow::BrowserFactory oldFactory_;
    std::function<void(const web::Browser::Events&)> act_;
    std::string pageText_;
    ZEM::String name_, text_;
};

// Entities in the title, script, attribute and paragraph show how each kind of text is written
// back out.
constexpr const char* kTemplate =
    "<?xml version=\"1.0\"?>\n<html><head><title>Why &amp; who</title><script>if (1 &lt; 2 &amp;&amp; true) {}</script>"
    "</head><body><form action=\"done.html\" method=\"get\"><input name=\"a\" value=\"&quot;q&quot;\"/>"
    "<br/><p>Tom &amp; Jerry &lt;b&gt;</p></form></body></html>";

TEST_F(RunTemplateTest, ASubmittedFormGivesItsQueryAndLeavesNoFiles) {
    // before_navigate returning false lets a plain link proceed; true for the form's target ends
    // the dialog, and its query becomes the text.
    act_ = [](const web::Browser::Events& ev) {
        // A plain link goes on; the form's submission ends the dialog.
        EXPECT_FALSE(ev.before_navigate(u"file:///x/other.html"));
        EXPECT_TRUE(ev.before_navigate(u"file:///x/done.html?a=1&b="));
    };
    ASSERT_TRUE(run(write_template(kTemplate)));
    EXPECT_EQ(text_.view(), u"a: 1\r\nb: \r\n");
    EXPECT_TRUE(name_.empty());
    EXPECT_TRUE(temp_folder_empty());
    // The page the browser was given: the template's elements, the theme meta
    // element last in the head, text escaped for HTML, the script as written.
    EXPECT_EQ(pageText_.rfind("<!DOCTYPE html>", 0), 0u) << pageText_;
    EXPECT_NE(pageText_.find("<meta content=\"yes\" http-equiv=\"MSThemeCompatible\"></head>"), std::string::npos)
        << pageText_;
    EXPECT_NE(pageText_.find("<title>Why &amp; who</title>"), std::string::npos);
    // Script text comes out with its entities resolved, while text in other elements is escaped
    // again; the empty input loses its closing tag and br is written without a slash.
    EXPECT_NE(pageText_.find("<script>if (1 < 2 && true) {}</script>"), std::string::npos) << pageText_;
    EXPECT_NE(pageText_.find("value=\"&quot;q&quot;\">"), std::string::npos) << pageText_;
    EXPECT_NE(pageText_.find("<br><p>Tom &amp; Jerry &lt;b&gt;</p>"), std::string::npos) << pageText_;
    EXPECT_EQ(pageText_.find("</input>"), std::string::npos);
    EXPECT_TRUE(person_->message_boxes().empty());
}

TEST_F(RunTemplateTest, ClosingTheDialogRecordsNothing) {
    act_ = [](const web::Browser::Events&) {};
    // When a window titled "Dialog" appears, the driver ends it with IDCANCEL: run returns false
    // and nothing is recorded.
    person_->add({ui::script::Condition::Kind::WindowShown, u"Dialog", 0, u""}, {ui::script::Action::Kind::EndDialog, 0, u"", ui::IDCANCEL});
    EXPECT_FALSE(run(write_template(kTemplate)));
    EXPECT_TRUE(text_.empty());
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(RunTemplateTest, CancelingWhileThePageIsWrittenEndsTheRunQuietly) {
    act_ = [](const web::Browser::Events&) { ADD_FAILURE() << "no page should be shown"; };
    person_->add(ui::script::window_shown(u"Exporting XML File..."), ui::script::click(2));
    std::string paragraphs;
    // Two thousand paragraphs lengthen the page so the "Exporting XML File..." window is shown and
    // the scripted click ends the run before any page is shown.
    for (int i = 0; i < 2000; ++i) paragraphs += "<p>a line of the form's text</p>";
    std::string long_form = kTemplate;
    long_form.insert(long_form.find("</body>"), paragraphs);
    EXPECT_FALSE(run(write_template(long_form)));
    EXPECT_EQ(person_->pending_steps(), 0u);
    EXPECT_TRUE(person_->message_boxes().empty());
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(RunTemplateTest, APageThatCannotBeMadeIsSaidAndShowsNoDialog) {
    act_ = [](const web::Browser::Events&) { ADD_FAILURE() << "no page should be shown"; };
    // A temporary folder whose names would be longer than a path may be.
    const fs::path deep = dir_ / std::string(250, 'd');
    fs::create_directories(deep);
    ::setenv("TMPDIR", deep.c_str(), 1);
    EXPECT_FALSE(run(write_template(kTemplate)));
    auto boxes = person_->message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The required information form could not be shown: no temporary file can be made in the "
                             u"temporary folder.");
    EXPECT_EQ(boxes[0].caption, u"Audit Log");
    EXPECT_TRUE(text_.empty());
    // The deep folder stays empty: no partial file is left behind.
    EXPECT_TRUE(fs::is_empty(deep));
}

TEST_F(RunTemplateTest, ATemplateThatIsNoPageIsRefusedWithItsMessage) {
    const char* bad[] = {
        "<html><head></head><body><p>unclosed</body></html>",      // not well-formed
        "<html><body><form/></body></html>",                        // no head for the meta element
    };
    // Each bad template gets a fresh driver so its box is counted alone; the missing file and the
    // oversized template then add theirs to the last driver, giving counts 2 and 3.
    for (int i = 0; i < 2; ++i) {
        person_ = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person_);
        EXPECT_FALSE(run(write_template(bad[i]))) << bad[i];
        auto boxes = person_->message_boxes();
        ASSERT_EQ(boxes.size(), 1u) << bad[i];
        EXPECT_EQ(boxes[0].text, u"Invalid required information template file.");
        EXPECT_EQ(boxes[0].caption, u"Audit Log");
        EXPECT_EQ(boxes[0].style, ui::MB_TASKMODAL | ui::MB_ICONEXCLAMATION);
        EXPECT_TRUE(temp_folder_empty());
    }
    EXPECT_FALSE(run(sys::utf8_to_utf16((dir_ / "missing.create.zemRIT").string())));
    EXPECT_EQ(person_->message_boxes().size(), 2u);
    // Larger than any form page: refused before it is read.
    std::string huge = kTemplate;
    // kMaxTemplateBytes spaces on top of the template push it past that limit.
    huge.insert(huge.find("</body>"), std::string(ZEM::limits::kMaxTemplateBytes, ' '));
    EXPECT_FALSE(run(write_template(huge)));
    EXPECT_EQ(person_->message_boxes().size(), 3u);
}

}  // namespace
