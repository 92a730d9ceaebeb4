/*
 * Tests the serializer's chunked output buffer and tree walk through the Collector helper, the
 * zone-free time display text, the exact XML export layout of an EventLog, and how export handles
 * cancellation and write failures through a scripted UI driver. The final test covers the progress
 * dialog's disabling of its owner window. Tests built on the Serializers fixture share a
 * per-process temporary directory, which SetUp creates and TearDown removes. TearDown also clears
 * any UI driver a test installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "annalix/errors.h"
#include "annalix/eventlog.h"
#include "annalix/progress_dialog.h"
#include "annalix/tests/helpers.h"
#include "framework/datetime.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/message.h"
#include "platform/ui/progress.h"

namespace fs = std::filesystem;
using namespace Annalix;
using namespace annalix_test;

namespace {

// Timestamp of every session and event in these tests. Its +10:00 offset lets the display test
// show that the zone is dropped. Expected times are always built with time_display_text from it,
// never written out literally.
const ZEM::String kTime(u"2024-01-31 12:30:45.0+10:00");

// Reads in binary mode so CRLF pairs and UTF-8 bytes reach the comparison unchanged. A file that
// cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Serializers : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent test processes from sharing or deleting each
        // other's files.
        dir_ = fs::temp_directory_path() / ("annalix-ser-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Clearing the driver stops a scripted driver left by one test from answering the UI of
        // the next. It is done before the directory is removed.
        ui::set_driver(nullptr);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

// Collector(capacity) hands on chunks of at most capacity-1 units, and every chunk but the last is
// full. For example, capacity 8 with 3+5+15 = 23 units gives chunks of 7, 7, 7 and 2. The second
// case fills a chunk exactly, so the "8" must start a new one. Capacity 2 yields one unit per
// chunk. With capacity 128, 1000 units give seven chunks of 127 and one of 111.
TEST(Serializer, WriteHandsOnChunksOfAtMostCapacityLessOne) {
    struct Case {
        std::uint32_t capacity;
        std::vector<std::u16string> writes;
    } cases[] = {
        {8, {u"abc", u"defgh", u"ijklmnopqrstuvw"}},
        {8, {u"1234567", u"8"}},  // exactly full, then one more
        {2, {u"xyz"}},
        {128, {std::u16string(1000, u'q')}},
    };
    for (const Case& c : cases) {
        Collector out(c.capacity);
        std::u16string all;
        for (const auto& w : c.writes) {
            out.Write(w);
            all += w;
        }
        // Without the flush, the unfinished tail stays buffered and never reaches text or chunks.
        out.FlushBuffer();
        EXPECT_EQ(out.text, all);
        for (std::size_t i = 0; i < out.chunks.size(); ++i) {
            EXPECT_LE(out.chunks[i].size(), c.capacity - 1);
            if (i + 1 < out.chunks.size()) {
                EXPECT_EQ(out.chunks[i].size(), c.capacity - 1);
            }
        }
    }
}

TEST(Serializer, WalkWritesTagsAttributesTextAndCdataAndSkipsBlankText) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S"), kTime);
    log.AddEvent(ZEM::String(u"<event name=\"E\">  <event-detail name=\"D\"><![CDATA[c]]></event-detail>t</event>"),
                 kTime, 0);
    // The guid is set after parsing, so the test can check that the attribute filter drops it
    // while keeping name and time.
    auto* event = elements(log.current_session(), u"event")[0];
    event->setAttribute(u"guid", u"{G}");
    // Attributes go out in the order the DOM lists them; the filter keeps name and time.
    auto start = [&](bool all) {
        std::u16string t = u"<event";
        const xercesc::DOMNamedNodeMap* attrs = event->getAttributes();
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
            std::u16string name = attrs->item(i)->getNodeName();
            if (all || name != u"guid") t += u" " + name + u"=\"" + std::u16string(attrs->item(i)->getNodeValue()) + u"\"";
        }
        return t;
    };
    // The Collector's second argument selects all attributes (true) or the filtered set (false),
    // which leaves out the guid.
    for (bool all : {true, false}) {
        Collector out(64, all);
        out.Walk(event);
        out.FlushBuffer();
        // The blank "  " text between the start tag and the detail is absent from the expected
        // output, but the "t" text is kept. Whitespace-only text nodes are skipped.
        EXPECT_EQ(out.text, start(all) + u"><event-detail name=\"D\"><![CDATA[c]]></event-detail>t</event>");
        EXPECT_EQ(out.text.find(u"guid=\"{G}\"") != std::u16string::npos, all);
        EXPECT_NE(out.text.find(u"time=\"" + std::u16string(kTime.view()) + u"\""), std::u16string::npos);
    }
    Collector stopped(64, true);
    // The event's first child is the blank text node, so its next sibling is the detail element.
    stopped.set_stop_node(event->getFirstChild()->getNextSibling());  // the detail
    stopped.Walk(event);
    stopped.FlushBuffer();
    EXPECT_TRUE(stopped.stop_reached());
    // Reaching the stop node sets stop_reached and ends the walk. The event is still closed, but
    // neither the detail nor the "t" after it is written.
    EXPECT_EQ(stopped.text, start(true) + u"></event>");
}

// The zone offset is ignored: +10:00 and -03:30 with the same clock fields display identically.
// Any text that does not parse as a full date and time, including an empty string, is returned
// unchanged.
TEST(Serializer, TimeDisplayTextIsTheLocaleDateAndTimeWithoutZone) {
    std::string display = ZEM::DateTime::from_text("2024-01-31 12:30:45.0+10:00").display_text();
    EXPECT_EQ(time_display_text(u"2024-01-31 12:30:45.0+10:00"), sys::utf8_to_utf16(display));
    EXPECT_EQ(time_display_text(u"2024-01-31 12:30:45.0-03:30"), sys::utf8_to_utf16(display));
    for (const char16_t* odd : {u"", u"yesterday", u"2024-13-01 00:00:00.0+00:00", u"2024-01-31 12:30"})
        EXPECT_EQ(time_display_text(odd), odd);
}

// Checks the exported layout byte for byte. Each line ends in CRLF and is indented with one tab
// per depth. The name and time attributes become child elements. Text becomes a description whose
// lines are indented and re-escaped. CDATA is set on its own lines. The guid attribute is never
// exported.
TEST_F(Serializers, XmlExportLayout) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S & co"), kTime);
    log.AddEvent(ZEM::String(u"<event name=\"A\">line1\nline2 &amp; &lt;x&gt;<event-detail name=\"D\">d</event-detail></event>"),
                 kTime, 0);
    log.AddEvent(ZEM::String(u"<event name=\"B\"><![CDATA[a]]></event>"), kTime, 0);
    elements(log.current_session(), u"event")[0]->setAttribute(u"guid", u"{not exported}");
    fs::path file = dir_ / "log.xml";
    // As the cancel test shows, third argument 0 is the export purpose and 1 is printing.
    ASSERT_EQ(log.Export(ZEM::String(file.u16string()), 0, 0), EventLog::ExportResult::Written);

    // The expected times come from the same conversion, so the test does not depend on the locale.
    std::u16string t = time_display_text(kTime.view());
    std::u16string session = escape_xml(attr(log.current_session(), u"name"));
    std::u16string want =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        u"<!DOCTYPE audit-log [ \r\n   <!ELEMENT audit-log (session+)> \r\n   <!ELEMENT session (name, time, event+)> \r\n"
        u"   <!ELEMENT event (name, time, (description | event-detail)?)> \r\n"
        u"   <!ELEMENT event-detail (name, description)> \r\n   <!ELEMENT name (#PCDATA)> \r\n"
        u"   <!ELEMENT time (#PCDATA)> \r\n   <!ELEMENT description (#PCDATA)> \r\n   ]>\r\n"
        u"<audit-log>\r\n"
        u"\t<session>\r\n\t\t<name>" + session + u"</name>\r\n\t\t<time>" + t + u"</time>\r\n"
        u"\t\t<event>\r\n\t\t\t<name>A</name>\r\n\t\t\t<time>" + t + u"</time>\r\n"
        u"\t\t\t<description>\r\n\t\t\tline1\r\n\t\t\tline2 &amp; &lt;x&gt;\r\n\t\t\t</description>\r\n"
        u"\t\t\t<event-detail>\r\n\t\t\t\t<name>D</name>\r\n"
        u"\t\t\t\t<description>\r\n\t\t\t\td\r\n\t\t\t\t</description>\r\n\t\t\t</event-detail>\r\n"
        u"\t\t</event>\r\n"
        u"\t\t<event>\r\n\t\t\t<name>B</name>\r\n\t\t\t<time>" + t + u"</time>\r\n"
        u"\t\t\t<description>\r\n\t\t\t<![CDATA[\r\n\t\t\ta\t\t\t]]>\r\n\t\t\t</description>\r\n"
        u"\t\t</event>\r\n"
        u"\t</session>\r\n"
        u"</audit-log>\r\n";
    EXPECT_EQ(sys::utf8_to_utf16(slurp(file)), want);
    // Confirms the "&" in the session name really was escaped, not merely treated the same on both
    // sides.
    EXPECT_NE(session.find(u"S &amp; co"), std::u16string::npos);
}

// The text holds 301 faces, each a surrogate pair (602 UTF-16 units). A pair split across a chunk
// end would produce invalid UTF-8 or decode to U+FFFD.
TEST_F(Serializers, SurrogatePairsAcrossChunksStayWhole) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S"), kTime);
    std::u16string faces;
    for (int i = 0; i < 301; ++i) faces += u"\U0001F600";
    // Text and CDATA start at different offsets, so pairs fall on chunk ends both ways.
    log.AddEvent(ZEM::String(u"<event name=\"E\">" + faces + u"<event-detail name=\"x\"><![CDATA[" + faces +
                             u"]]></event-detail></event>"),
                 kTime, 0);
    fs::path file = dir_ / "faces.xml";
    ASSERT_EQ(log.Export(ZEM::String(file.u16string()), 0, 0), EventLog::ExportResult::Written);
    std::string bytes = slurp(file);
    EXPECT_TRUE(sys::is_valid_utf8(bytes));
    std::u16string back = sys::utf8_to_utf16(bytes);
    EXPECT_EQ(back.find(u'\uFFFD'), std::u16string::npos);
    std::size_t found = 0;
    // Steps by 2 because each face takes two UTF-16 units. Text and CDATA together must yield 602
    // faces.
    for (std::size_t at = 0; (at = back.find(u"\U0001F600", at)) != back.npos; at += 2) ++found;
    EXPECT_EQ(found, 2u * 301);
}

// The scripted driver waits for the export progress window and clicks control 2, its cancel
// button. Export purpose 0 reports Canceled, while printing (purpose 1) throws "Printing
// canceled". Either way, no file remains and no message box appears.
TEST_F(Serializers, CancelledExportLeavesNoFileAndCancelledPrintingSaysSo) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S"), kTime);
    for (int i = 0; i < 20; ++i) log.AddEvent(ZEM::String(u"<event name=\"E\">some text</event>"), kTime, 0);
    for (int purpose : {0, 1}) {
        // A fresh driver each round, so pending_steps and message_boxes count only this round's
        // activity.
        auto person = std::make_shared<ui::ScriptedDriver>();
        person->add(ui::script::window_shown(u"Exporting XML File..."), ui::script::click(2));
        ui::set_driver(person);
        fs::path file = dir_ / ("cancel" + std::to_string(purpose) + ".xml");
        if (purpose == 0) {
            EXPECT_EQ(log.Export(ZEM::String(file.u16string()), 0, purpose), EventLog::ExportResult::Canceled);
        } else {
            try {
                log.Export(ZEM::String(file.u16string()), 0, purpose);
                ADD_FAILURE() << "no exception";
            } catch (const FileSerializerException& e) {
                EXPECT_EQ(e.description(), u"Printing canceled");
            }
        }
        EXPECT_EQ(person->pending_steps(), 0u);
        EXPECT_TRUE(person->failures().empty());
        EXPECT_TRUE(person->message_boxes().empty());
        EXPECT_FALSE(fs::exists(file));
    }
}

// A missing directory yields NotOpened, and /dev/full, where writes fail for lack of space, yields
// WriteFailed. Each failure shows exactly one "Audit Log" box that names the file.
TEST_F(Serializers, OutputThatCannotBeWrittenIsReported) {
    EventLog log(nullptr);
    log.BeginSession(ZEM::String(u"S"), kTime);
    log.AddEvent(ZEM::String(u"<event name=\"E\">" + std::u16string(5000, u'x') + u"</event>"), kTime, 0);
    struct Case {
        fs::path file;
        EventLog::ExportResult result;
    } cases[] = {
        {dir_ / "missing" / "log.xml", EventLog::ExportResult::NotOpened},
        {"/dev/full", EventLog::ExportResult::WriteFailed},
    };
    for (const Case& c : cases) {
        auto person = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person);
        EXPECT_EQ(log.Export(ZEM::String(c.file.u16string()), 0, 0), c.result);
        auto boxes = person->message_boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.file;
        EXPECT_EQ(boxes[0].caption, u"Audit Log");
        EXPECT_NE(boxes[0].text.find(c.file.u16string()), std::u16string::npos);
    }
    // A failed open must not create the missing directory.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// While the dialog lives, its owner is disabled and the dialog stays enabled. Control 2, the
// cancel button, is shown only when cancel is allowed. A window that was already disabled stays
// disabled after the dialog goes.
TEST(ProgressDialogTest, OtherWindowsAreDisabledWhileItShows) {
    ui::HWND main = ui::CreateWindowExW(0, u"Frame", u"Main", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, nullptr);
    ui::HWND off = ui::CreateWindowExW(0, u"Frame", u"Off", ui::WS_OVERLAPPEDWINDOW | ui::WS_DISABLED, nullptr);
    for (bool cancelAllowed : {true, false}) {
        {
            ProgressDialog d(main, cancelAllowed);
            ASSERT_NE(d.window(), nullptr);
            EXPECT_FALSE(ui::IsWindowEnabled(main));
            EXPECT_TRUE(ui::IsWindowEnabled(d.window()));
            ui::HWND cancel = ui::GetDlgItem(d.window(), 2);
            EXPECT_EQ(ui::IsWindowVisible(cancel) != 0, cancelAllowed);
            // Progress bar 1004 receives the truncated position: 42.9 gives 42.
            EXPECT_TRUE(d.SetProgress(42.9));
            EXPECT_EQ(ui::SendMessageW(ui::GetDlgItem(d.window(), 1004), ui::PBM_GETPOS, 0, 0), 42);
            // The click is posted rather than sent, so only a later call that pumps messages can
            // see it. SetProgress(50) then returns false exactly when cancel was allowed, and by
            // then the owner has already been re-enabled.
            ui::PostMessageW(d.window(), ui::WM_COMMAND, ui::MAKEWPARAM(2, ui::BN_CLICKED), 0);
            EXPECT_EQ(d.SetProgress(50), !cancelAllowed);
            EXPECT_EQ(ui::IsWindowEnabled(main) != 0, cancelAllowed);
        }
        EXPECT_TRUE(ui::IsWindowEnabled(main));
        EXPECT_FALSE(ui::IsWindowEnabled(off));
    }
    ui::DestroyWindow(off);
    ui::DestroyWindow(main);
}

}  // namespace
