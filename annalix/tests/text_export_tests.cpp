// The XHTML and text writers: layout, escaping, and well-formedness as a
// reader nobody here wrote (xmllint) sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "annalix/eventlog.h"
#include "annalix/html.h"
#include "annalix/tests/helpers.h"
#include "annalix/text.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"

namespace fs = std::filesystem;
using namespace Annalix;
using namespace annalix_test;

namespace {

// A fixed stored time shared by every session and event, so expected lines can be built with
// time_display_text from the same value.
const ZEM::String kTime(u"2024-01-31 12:30:45.0+10:00");

// Reads the whole file as bytes and converts it from UTF-8, so comparisons are made on UTF-16
// strings like those the serializers return.
std::u16string read_utf16(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return sys::utf8_to_utf16(s.str());
}

// Runs xmllint on the file and counts a zero exit status as well-formed; --nonet keeps it from
// fetching the DTD named in a doctype, and its messages are discarded.
bool well_formed(const fs::path& file) {
    std::string command = "xmllint --noout --nonet '" + file.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Each test gets its own directory under the temp directory and a log with session "S" already
// begun; TearDown removes the directory with everything exported into it.
class TextExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time from sharing a directory.
        dir_ = fs::temp_directory_path() / ("annalix-text-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        log_.BeginSession(ZEM::String(u"S"), kTime);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void add(const std::u16string& eventText) { log_.AddEvent(ZEM::String(eventText), kTime, 0); }
    // Exports to dir_/name and expects Written (formats as in EveryFormatIsWrittenByExport: 0 XML,
    // 1 XHTML, 2 text); the path is returned even when the export fails, so a later read sees a
    // missing or partial file.
    fs::path exported(int format, const char* name) {
        fs::path file = dir_ / name;
        EXPECT_EQ(log_.Export(ZEM::String(file.u16string()), format, 0), EventLog::ExportResult::Written);
        return file;
    }
    // Read back from the session element rather than taken from the "S" passed to BeginSession.
    std::u16string session_name() const { return attr(log_.current_session(), u"name"); }
    fs::path dir_;
    EventLog log_{nullptr};
};

// Depth counts from the session: the session line at the margin, an event one tab in, a detail
// two, and each text one tab deeper than its element's line.
TEST_F(TextExport, NameLinesAndTextBlocksAreIndentedByDepth) {
    add(u"<event name=\"E\">one\ntwo<event-detail name=\"D\">d1\nd2</event-detail></event>");
    std::u16string t = time_display_text(kTime.view());
    std::u16string want = session_name() + u" [" + t + u"]\r\n" +  // a session at the margin, with its time
                          u"\tE [" + t + u"]\r\n" +                 // an event one tab in
                          u"\t\tone\r\n\t\ttwo\r\n" +                // its text two tabs in
                          u"\t\tD\r\n" +                            // a detail two tabs in, without time
                          u"\t\t\td1\r\n\t\t\td2\r\n" +              // its text three tabs in
                          u"\r\n";                                  // the trailer
    // The file export and the clipboard text must both equal the same string.
    EXPECT_EQ(read_utf16(exported(2, "log.txt")), want);
    EXPECT_EQ(log_as_text(log_.root(), log_.size_count()), want);
}

// With 4000 events the first and the last must both appear, the text must end with CR LF, and the
// file must hold exactly the in-memory text.
TEST_F(TextExport, CopyOfThousandsOfEventsIsWholeAndEndsWithCrLf) {
    for (int i = 0; i < 4000; ++i) add(u"<event name=\"Event " + sys::utf8_to_utf16(std::to_string(i)) + u"\">text</event>");
    std::u16string text = log_as_text(log_.root(), log_.size_count());
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
    EXPECT_NE(text.find(u"\tEvent 0 ["), std::u16string::npos);
    EXPECT_NE(text.find(u"\tEvent 3999 ["), std::u16string::npos);
    EXPECT_EQ(text, read_utf16(exported(2, "big.txt")));
}

// Checks kAuditLogStyle's exact length and opening, each selector in the listed order with its
// declarations in order inside its own block, and its closing.
TEST_F(TextExport, StyleElementHoldsEveryRuleInOrder) {
    std::u16string style = kAuditLogStyle;
    EXPECT_EQ(style.size(), 1239u);
    EXPECT_EQ(style.rfind(u"<style type=\"text/css\">\r\n<!--\r\n", 0), 0u);
    const std::vector<std::pair<std::u16string, std::vector<std::u16string>>> rules = {
        {u"body", {u"font-family:Verdana, Arial, sans-serif, serif"}},
        {u"h1", {u"margin-top:30px", u"margin-bottom:10px", u"margin-left:10px", u"border-top:1px solid #ccc",
                 u"border-bottom:1px solid #ccc", u"background-color:#fff", u"font-size:14px", u"font-weight:bold",
                 u"color:#4169e1"}},
        {u"h2", {u"margin-top:10px", u"margin-bottom:10px", u"margin-left:30px", u"border-top:1px solid #ccc",
                 u"border-bottom:1px solid #ccc", u"background-color:#fff", u"font-size:12px", u"font-weight:bold",
                 u"color:#6495ed"}},
        {u"h3", {u"margin-top:10px", u"margin-left:60px", u"margin-bottom:2pt", u"border-bottom:1px solid #ccc",
                 u"background-color:#eee", u"font-size:10px", u"font-weight:bold", u"color:#808080"}},
        {u"span.time", {u"border-bottom:1px solid #ccc", u"margin-top:10px", u"margin-bottom:10px",
                        u"margin-left:10px", u"font-size:10px", u"background-color:#fff", u"color:#A9A9A9"}},
        {u"pre.event", {u"display:block", u"margin-left:60px", u"margin-top:5px", u"font-size:10px",
                        u"background-color:#eee"}},
        {u"pre.event-detail", {u"display:block", u"margin-left:60px", u"margin-top:2px", u"font-size:10px",
                               u"background-color:#eee"}},
    };
    std::size_t at = 0;
    for (const auto& [selector, declarations] : rules) {
        // Searching from the previous rule's end makes the selectors' order part of the check.
        at = style.find(u"\r\n" + selector + u"\r\n{\r\n", at);
        ASSERT_NE(at, std::u16string::npos) << sys::utf16_to_utf8(selector);
        std::size_t end = style.find(u"}\r\n", at);
        std::size_t inner = at;
        for (const auto& d : declarations) {
            // Declarations under body are indented four spaces, those of every other rule three.
            std::u16string indent(selector == u"body" ? 4 : 3, u' ');
            // Searching from the last match checks the declarations' order; npos is larger than
            // end, so a missing declaration fails EXPECT_LT as well as one in a later block.
            inner = style.find(u"\r\n" + indent + d + u";\r\n", inner);
            EXPECT_LT(inner, end) << sys::utf16_to_utf8(d);
        }
        at = end;
    }
    // 13 is the length of "-->\r\n</style>".
    EXPECT_EQ(style.substr(style.size() - 13), u"-->\r\n</style>");
}

// As the expected strings show, a text's trailing line breaks are dropped, each line starts with a
// space, the block ends with a tab before </pre>, and a CDATA's CR LF stays CR LF.
TEST_F(TextExport, HtmlPreBlocksShowTabsAndEndWithoutEmptyLines) {
    add(u"<event name=\"E\">a\tb\n\n\n</event>");
    add(u"<event name=\"F\"><event-detail name=\"D\"><![CDATA[x\r\ny\n]]></event-detail></event>");
    std::u16string page = read_utf16(exported(1, "log.html"));
    EXPECT_NE(page.find(u"\t<pre class=\"event\"> a\t b\t</pre>\r\n"), std::u16string::npos);
    EXPECT_NE(page.find(u"\t<pre class=\"event-detail\"> x\r\n y\t</pre>\r\n"), std::u16string::npos);
    std::u16string t = time_display_text(kTime.view());
    EXPECT_NE(page.find(u"<h1>" + escape_xml(session_name()) + u"<span class=\"time\">" + t + u"</span></h1>\r\n"),
              std::u16string::npos);
    EXPECT_NE(page.find(u"<h2>E<span class=\"time\">" + t + u"</span></h2>\r\n"), std::u16string::npos);
    EXPECT_NE(page.find(u"<h3>D</h3>\r\n"), std::u16string::npos);
    // 18 is the length of "</body>\r\n</html>\r\n".
    EXPECT_EQ(page.substr(page.size() - 18), u"</body>\r\n</html>\r\n");
    EXPECT_TRUE(well_formed(dir_ / "log.html"));
}

// Each case gives the event as sent, with entities or CDATA, and how its name and text must appear
// in the page: escaped again, with single quotes as &apos;.
TEST_F(TextExport, MarkupInNamesAndTextsIsShownAsWritten) {
    struct Case {
        std::u16string eventText;
        std::u16string shownName, shownText;  // as they must appear in the page
    } cases[] = {
        {u"<event name=\"&lt;script&gt;alert(1)&lt;/script&gt;\">x</event>", u"&lt;script&gt;alert(1)&lt;/script&gt;",
         u" x"},
        {u"<event name=\"a &amp; b &quot;q&quot; 'p'\">&lt;b&gt; &amp; &quot;</event>",
         u"a &amp; b &quot;q&quot; &apos;p&apos;", u" &lt;b&gt; &amp; &quot;"},
        {u"<event name=\"c\"><![CDATA[<script>x()</script> & ]]]></event>", u"c",
         u" &lt;script&gt;x()&lt;/script&gt; &amp; ]"},
    };
    for (const Case& c : cases) add(c.eventText);
    // A session name with markup as well.
    log_.BeginSession(ZEM::String(u"<b>&</b>"), kTime);
    add(u"<event name=\"n\"><event-detail name=\"&lt;i&gt;\">&amp;</event-detail></event>");
    fs::path file = exported(1, "markup.html");
    std::u16string page = read_utf16(file);
    for (const Case& c : cases) {
        EXPECT_NE(page.find(u"<h2>" + c.shownName + u"<span"), std::u16string::npos) << sys::utf16_to_utf8(c.shownName);
        EXPECT_NE(page.find(u"\">" + c.shownText + u"\t</pre>"), std::u16string::npos) << sys::utf16_to_utf8(c.shownText);
    }
    EXPECT_NE(page.find(u"<h1>&lt;b&gt;&amp;&lt;/b&gt;"), std::u16string::npos);
    EXPECT_NE(page.find(u"<h3>&lt;i&gt;</h3>"), std::u16string::npos);
    // No raw "<script" may appear anywhere in the page.
    EXPECT_EQ(page.find(u"<script"), std::u16string::npos);
    EXPECT_TRUE(well_formed(file));
    // The check can fail: the same page with one name unescaped is rejected.
    std::u16string broken = page;
    // 14 is the length of "&lt;b&gt;&amp;"; putting the raw "<b>&" in its place shows that
    // well_formed can return false.
    broken.replace(broken.find(u"&lt;b&gt;&amp;"), 14, u"<b>&");
    std::ofstream(dir_ / "broken.html", std::ios::binary) << sys::utf16_to_utf8(broken);
    EXPECT_FALSE(well_formed(dir_ / "broken.html"));
}

// Formats 0 to 2 each give a file with the expected start, and XML and XHTML must also be
// well-formed; format 3 is refused with NotOffered and leaves no file.
TEST_F(TextExport, EveryFormatIsWrittenByExport) {
    add(u"<event name=\"E\">t</event>");
    struct Case {
        int format;
        const char* file;
        std::u16string starts;
    } cases[] = {
        {0, "a.xml", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE audit-log"},
        {1, "a.html", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE html PUBLIC "
                      u"\"-//W3C//DTD XHTML 1.0 Strict//EN\"    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
                      u"\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"},
        {2, "a.txt", session_name() + u" ["},
    };
    for (const Case& c : cases) {
        fs::path file = exported(c.format, c.file);
        // rfind with position 0 returning 0 is a starts-with test.
        EXPECT_EQ(read_utf16(file).rfind(c.starts, 0), 0u) << c.file;
        if (c.format != 2) {
            EXPECT_TRUE(well_formed(file)) << c.file;
        }
    }
    EXPECT_EQ(log_.Export(ZEM::String((dir_ / "x").u16string()), 3, 0), EventLog::ExportResult::NotOffered);
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
