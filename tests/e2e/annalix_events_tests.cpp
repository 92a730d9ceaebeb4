// What the real audit log records of the real host's happenings, with and
// without the real ZRV client: read back through plotara's "log" verb.
#include <gtest/gtest.h>

#include <regex>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {

// session is the index of the last session tag seen before the event, -1 before any; body is the
// raw inner XML with entities left as printed.
struct Event {
    int session = -1;
    std::string name, time, guid, body;
};

// Replaces each entity everywhere, one kind at a time; "&amp;" comes last so that "&amp;lt;" ends
// as the text "&lt;" rather than "<".
std::string unescape(std::string s) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : kEntities)
        for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::string(from).size(), to);
    return s;
}

std::string attribute(const std::string& tag, const std::string& name) {
    // The leading space stops a longer attribute name that ends in name from matching; for "time"
    // the searched text, space to opening quote, is seven characters.
    std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    // Skips the space, the equals sign and the opening quote after the name. An absent attribute
    // gives an empty string, which the tests read as no GUID.
    at += name.size() + 3;
    return unescape(tag.substr(at, tag.find('"', at) - at));
}

// The events of one printed log (the XML "log" prints), in order.
std::vector<Event> events_in(const std::string& xml, std::vector<std::string>* sessions = nullptr) {
    std::vector<Event> r;
    int session = -1;
    // Visits every '<' in turn; session and event tags are told apart by their opening characters
    // and anything else is passed over.
    for (std::size_t at = 0; (at = xml.find('<', at)) != std::string::npos; ++at) {
        if (xml.compare(at, 9, "<session ") == 0) {
            // Counting sessions from 0 lets names() select one session's events by index.
            ++session;
            if (sessions) sessions->push_back(attribute(xml.substr(at, xml.find('>', at) - at), "name"));
        } else if (xml.compare(at, 7, "<event ") == 0) {
            std::size_t close = xml.find('>', at);
            std::string tag = xml.substr(at, close - at);
            Event e{session, attribute(tag, "name"), attribute(tag, "time"), attribute(tag, "guid"), {}};
            // The tag text stops before '>', so a self-closing event ends with '/' and keeps an
            // empty body.
            if (tag.back() != '/') {
                std::size_t end = xml.find("</event>", close);
                // The body runs to the first "</event>" after the opening tag.
                e.body = xml.substr(close + 1, end - close - 1);
            }
            r.push_back(e);
        }
    }
    return r;
}

// The output of one "log" verb: from "<audit-log" to its end.
std::string log_text(const std::string& out, int which = 0) {
    // which counts from 0: after "log" then "log settings", 1 picks the settings log. Returns
    // empty if the output holds fewer logs.
    std::size_t at = 0;
    for (int i = 0; i <= which; ++i) {
        // Later searches start one past the previous match so the same log is not found again.
        at = out.find("<audit-log", i ? at + 1 : 0);
        if (at == std::string::npos) return {};
    }
    // 12 is the length of "</audit-log>", so the closing tag is included.
    return out.substr(at, out.find("</audit-log>", at) + 12 - at);
}

// A negative session keeps the events of all sessions.
std::vector<std::string> names(const std::vector<Event>& events, int session = -1) {
    std::vector<std::string> r;
    for (const Event& e : events)
        if (session < 0 || e.session == session) r.push_back(e.name);
    return r;
}

// Returns the first event of that name, or null.
const Event* find(const std::vector<Event>& events, const std::string& name) {
    for (const Event& e : events)
        if (e.name == name) return &e;
    return nullptr;
}

// md5sum prints the 32 hex digits first, then the file name.
std::string md5_of(const fs::path& p) { return e2e::output_of("md5sum " + e2e::quote(p.string())).substr(0, 32); }

// Sender GUID expected on events that also reach the settings log, such as the macro and open-file
// events below.
const char kSettingsSender[] = "{B55A73FC-C3CC-419D-B580-93AB55EABD15}";
// GUID recorded for events sent under the "Annalix Document" class, as the last test checks.
const char kOwnSender[] = "{A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D32}";

TEST(AuditLogEvents, ANewZrvDocumentStartsWithTheSessionThenTheClientsEarlyEvents) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    // Creates a document, applies one Scale action and prints the data log.
    auto r = p.run_script("new\ndo Scale | by 2\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> sessions;
    auto events = events_in(log_text(r.out), &sessions);
    ASSERT_EQ(sessions.size(), 1u) << r.out;
    EXPECT_EQ(sessions[0].rfind("New File Session (", 0), 0u);
    EXPECT_EQ(names(events), (std::vector<std::string>{"Configuration Information", "User Information",
                                                       "Environment Information", "ZRV Client", "New ZRV Document",
                                                       "Scale", "First Modification"}));
    // The client's events were sent before the session began, and keep their own times.
    for (int i = 3; i < 5; ++i) EXPECT_LE(events[i].time, events[0].time);
    // The client's details arrive as it wrote them.
    EXPECT_EQ(events[6].body, "<event-detail name=\"Summary\">Action: Scale</event-detail><event-detail name=\"Details\">"
                              "<![CDATA[Action details: \n\nby 2]]></event-detail>");
    // The client's event has no guid attribute.
    EXPECT_EQ(events[6].guid, "");
    // The session's first event names the host software among its details.
    EXPECT_NE(events[0].body.find("<event-detail name=\"Software\"><![CDATA[Plotara 9.0]]></event-detail>"),
              std::string::npos)
        << events[0].body;
}

TEST(AuditLogEvents, HostHappeningsBecomeTheirEvents) {
    Plotara p;
    p.with_extension("libannalix.so");
    // Some commands leave no event of their own: neither the rename nor the action of type 13
    // appears in the list below.
    auto r = p.run_script(
        "new\nrename 2 Pressure\ndo Scale | factor <2>\nundo\nredo\ndo type=13 Internal | not recorded\n"
        "fail Filter | out of memory\nmacro A&B\nmacro Run 1\nmacro\nenable 3 0\nsample 1 1\nsample 1 2\nmonitor 1 5\n"
        "device-message {00000001-0002-0003-0405-060708090A0B} 7 0aff Overload | Input 2 over range\n"
        "device-message 0 3 - Note | plain\nhardware Pod 9: ECG\nlock\nunlock\nlog\nlog settings\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first printed log is the data log, the second the settings log.
    auto data = events_in(log_text(r.out, 0)), settings = events_in(log_text(r.out, 1));
    // The indices used below follow this list: 3 to 5 the action with its undo and redo, 12 to 23
    // three sampling runs of four events each, 24 and 25 the device messages, 26 and 27 the
    // hardware change and its new configuration, 28 and 29 lock and unlock.
    std::vector<std::string> expected = {
        "Configuration Information", "User Information", "Environment Information", "Scale", "Undo Scale",
        "Redo Scale", "Filter Failed", "Invalid Event", "Invalid Event", "Play macro 'Run 1'", "Play macro 'Run 1'",
        "Macro Ended", "Start Sampling", "Begin Recording Data", "End Recording Data", "Stop Sampling",
        "Start Sampling", "Begin Recording Data", "End Recording Data", "Stop Sampling", "Start Sampling",
        "Begin Monitoring", "End Monitoring", "Stop Sampling", "Overload", "Note", "Input Hardware Changed",
        "Configuration Information", "Lock Computer", "Unlock Computer"};
    ASSERT_EQ(names(data), expected) << log_text(r.out);
    // Detail checks keyed by index into the data log; undo keeps the action's body, and an empty
    // guid means none was recorded.
    struct Case {
        std::size_t index;
        std::string guid, body;
    } cases[] = {
        {3, "", "<![CDATA[factor <2>]]>"},
        {4, "", "<![CDATA[factor <2>]]>"},
        {6, "", "out of memory"},
        {9, kSettingsSender, "Play macro 'Run 1'."},
        {11, kSettingsSender, "Macro Ended"},
        {13, "", "Block 1\n"},
        {14, "", "Block 1\nChannel 1: 1 sample\nChannel 2: 1 sample\nChannel 3: 0 samples\nChannel 4: 1 sample\n"},
        {18, "", "Block 2\nChannel 1: 2 samples\nChannel 2: 2 samples\nChannel 3: 0 samples\nChannel 4: 2 samples\n"},
        {21, "", ""},
        {22, "", "Channel 1: 5 samples\nChannel 2: 5 samples\nChannel 3: 0 samples\nChannel 4: 5 samples\n"},
        {24, kOwnSender,
         "Input 2 over range\n\n--\n\nDevice: {00000001-0002-0003-0405-060708090A0B}\nMessage: 7\n"
         "Private data size: 2 bytes\nPrivate data: aff\n"},
        {25, kOwnSender, "plain\n\n--\n\nDevice: unspecified\n"},
        {27, "", "<event-detail name=\"Pods\"><![CDATA[Pod 9: ECG]]></event-detail>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data[c.index].guid, c.guid) << c.index;
        EXPECT_EQ(data[c.index].body, c.body) << c.index;
    }
    // Agrees with the block counts above: three channels take samples while channel 3 stays at
    // zero.
    EXPECT_EQ(data[12].body, "Sampling at 1000 samples per second on 3 of 4 channels.");
    // Only the settings-log sender's events (the invalid macro's too), and the hardware's new pods,
    // reach the settings log.
    EXPECT_EQ(names(settings), (std::vector<std::string>{"Configuration Information", "User Information",
                                                         "Environment Information", "Invalid Event", "Invalid Event",
                                                         "Play macro 'Run 1'",
                                                         "Play macro 'Run 1'", "Macro Ended",
                                                         "Configuration Information"}));
    // The settings log's last event is the same hardware configuration as data[27], with the same
    // details and time.
    EXPECT_EQ(settings.back().body, data[27].body);
    EXPECT_EQ(settings.back().time, data[27].time);
}

TEST(AuditLogEvents, SavesRecordTheirResultsAndContinueTheSession) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    // The third path's directory does not exist, so that save fails.
    fs::path file = p.root() / "run.zemcht", settingsFile = p.root() / "run.zemset",
             nowhere = p.root() / "missing" / "x.zemcht";
    // --keep-going lets the script reach "log" after the failed save; the run still ends with exit
    // code 1.
    auto r = p.with_args({"--keep-going"})
                 .run_script("new\nanswer yes\nsave " + file.string() + "\nsave " + settingsFile.string() + "\nsave " +
                             nowhere.string() + "\nlog\n");
    ASSERT_EQ(r.exitCode, 1) << "the third save fails\n" << r.err;
    std::vector<std::string> sessions;
    auto events = events_in(log_text(r.out), &sessions);
    ASSERT_EQ(sessions.size(), 2u) << r.out;
    // The first save opens a second session named after the file.
    EXPECT_EQ(sessions[1].rfind("Continued Session (run.zemcht) (", 0), 0u);
    const Event* saving = find(events, "Saving File");
    const Event* saved = find(events, "Save Succeeded");
    ASSERT_TRUE(saving && saved) << log_text(r.out);
    EXPECT_EQ(saving->body, "<![CDATA[File path: " + file.string() + "]]>");
    EXPECT_EQ(saved->guid, kOwnSender);
    EXPECT_EQ(saved->body, "<![CDATA[File path: " + file.string() + "\n\nSaved " + file.string() + ".]]>");
    // The client's event during the save waited for the save's result, and came after the new session's start.
    auto order = names(events);
    // Position of an event by name; a missing name gives the list's length.
    auto at = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    EXPECT_LT(at("Save Succeeded"), at("Dropping ZRV Status"));
    // names() keeps the order of events, so the same position indexes events.
    EXPECT_EQ(events[at("Dropping ZRV Status")].session, 1);
    // A settings file is an export; a failed save says why.
    EXPECT_NE(find(events, "Exporting File"), nullptr);
    EXPECT_NE(find(events, "Export Succeeded"), nullptr);
    const Event* failed = find(events, "Save Failed");
    ASSERT_NE(failed, nullptr);
    // Only the start of the reason after the path is checked.
    EXPECT_NE(failed->body.find("File path: " + nowhere.string() + "\n\nThe "), std::string::npos) << failed->body;
}

TEST(AuditLogEvents, ASaveStoppedBeforeItsFileIsWrittenCarriesNoEarlierSavesMessage) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    fs::path first = p.root() / "doc.zemset", second = p.root() / "doc.sigcht";
    // No signature is prepared here, so the signed save stops in the ZRV client's before-save.
    auto r = p.with_args({"--keep-going"})
                 .run_script("new\nsave " + first.string() + "\nsave " + second.string() + "\nlog\n");
    ASSERT_EQ(r.exitCode, 1) << r.err;
    auto events = events_in(log_text(r.out));
    const Event* stopped = find(events, "Save Canceled by User");
    ASSERT_NE(stopped, nullptr) << log_text(r.out);
    // The details end after the path and the blank line: no text from the earlier save is carried
    // into the stopped one.
    EXPECT_EQ(stopped->body, "<![CDATA[File path: " + second.string() + "\n\n]]>");
}

TEST(AuditLogEvents, ASaveWhileSamplingNamesWhatTheFileHoldsAndLeavesTheRestModified) {
    Plotara p;
    p.with_extension("libannalix.so");
    fs::path file = p.root() / "whilst.zemcht";
    // The block recorded while the file is written is not in it.
    struct Case {
        std::string before, body;
    } cases[] = {
        {"sample 1 10\n", "Save data from: block 1, offset = 0\nSave data to: block 1, offset = 9\n"},
        {"",
         "Save data from: block 2147483648, offset = 2147483647\nSave data to: block 2147483648, offset = 2147483647\n"},
    };
    // Each case runs its own script: the first records ten samples in block 1 before starting, so
    // the file holds offsets 0 to 9; the second records nothing beforehand.
    for (const Case& c : cases) {
        auto r = p.run_script("new\n" + c.before + "start\nsave " + file.string() + "\nstatus\nlog\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto events = events_in(log_text(r.out));
        const Event* whilst = find(events, "Save Whilst Sampling");
        ASSERT_NE(whilst, nullptr) << log_text(r.out);
        EXPECT_EQ(whilst->body, c.body) << c.before;
        // The status after the save must still say modified, since the data recorded during the
        // write is not in the file.
        EXPECT_NE(r.out.find("Document modified."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Document not modified."), std::string::npos) << r.out;
    }
}

TEST(AuditLogEvents, OpenedFilesGetTheirSessionAndFileEventWithTheFilesChecksum) {
    Plotara p;
    p.with_extension("libannalix.so");
    fs::path file = p.root() / "doc.zemcht";
    // A first run saves the file the cases then open; its checksum is taken once for all cases.
    ASSERT_EQ(p.run_script("new\nsave " + file.string() + "\n").exitCode, 0);
    std::string md5 = md5_of(file);
    ASSERT_EQ(md5.size(), 32u);
    struct Case {
        std::string how, session, fileEvent;
    } cases[] = {
        {"", "Open File Session (doc.zemcht) (", "Open File Succeeded"},
        {" imported", "Open File Session (doc.zemcht) (", "Import File Succeeded"},
        {" recovered", "Restored File Session (", ""},
        {" settings", "New File Session (", "Open Settings File Succeeded"},
    };
    for (const Case& c : cases) {
        auto r = p.run_script("open " + file.string() + c.how + "\nlog\nlog settings\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Each way of opening is checked in both the data log (0) and the settings log (1).
        for (int which : {0, 1}) {
            std::vector<std::string> sessions;
            auto events = events_in(log_text(r.out, which), &sessions);
            ASSERT_FALSE(sessions.empty()) << c.how;
            EXPECT_EQ(sessions.back().rfind(c.session, 0), 0u) << c.how << ": " << sessions.back();
            // Events of the last session only.
            auto last = names(events, static_cast<int>(sessions.size()) - 1);
            ASSERT_GE(last.size(), 3u);
            // A recovered file gets only the three session-start events and no file event.
            if (c.fileEvent.empty()) {
                EXPECT_EQ(last.size(), 3u) << c.how;
                continue;
            }
            ASSERT_EQ(last.size(), 4u) << c.how;
            // The file event is the fourth and last event of the last session, hence the log's
            // last event.
            const Event& e = events.back();
            EXPECT_EQ(e.name, c.fileEvent);
            // In both logs the file event carries the settings-log sender.
            EXPECT_EQ(e.guid, kSettingsSender);
            // A settings file names itself, though the document it makes is untitled. Line ends
            // come back as the parser normalises them.
            EXPECT_EQ(e.body, "<![CDATA[File path: " + file.string() + "\n\nMD5: " + md5 + "]]>") << c.how;
        }
    }
}

TEST(AuditLogEvents, EnvironmentListsTheHostsFilesWithTheirChecksumsOncePerProcess) {
    Plotara p;
    p.with_extension("libannalix.so");
    // Of the three files placed under Essential Files, the expected text lists a.zem1res and
    // b.zempod in name order and leaves out c.txt.
    fs::create_directories(p.app_dir() / "Essential Files");
    p.with_app_file("ZRV.ini", "[SigningOptions]\n").with_app_file("Essential Files/b.zempod", "pod");
    p.with_app_file("Essential Files/a.zem1res", "res").with_app_file("Essential Files/c.txt", "not listed");
    fs::path file = p.root() / "e.zemcht";
    // The save starts a second session, so Environment Information appears twice, with identical
    // details.
    auto r = p.run_script("new\nsave " + file.string() + "\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Event> environment;
    for (const Event& e : events_in(log_text(r.out)))
        if (e.name == "Environment Information") environment.push_back(e);
    ASSERT_EQ(environment.size(), 2u);
    EXPECT_EQ(environment[0].body, environment[1].body);
    std::string app = p.app_dir().string();
    // Built from md5sum's own results; the host's directory follows Essential Files and lists
    // ZRV.ini.
    std::string expected = "MD5 checksums\n\nPlotara:\n\n" + app + "/Essential Files\n" +
                           md5_of(p.app_dir() / "Essential Files/a.zem1res") + "\ta.zem1res\n" +
                           md5_of(p.app_dir() / "Essential Files/b.zempod") + "\tb.zempod\n\n" + app + "\n" +
                           md5_of(p.app_dir() / "ZRV.ini") + "\tZRV.ini\n\n\n";
    EXPECT_EQ(environment[0].body.rfind(expected, 0), 0u) << environment[0].body;
    // Loaded extensions and system modules follow; only their presence is checked.
    EXPECT_NE(environment[0].body.find("\tlibannalix.so\n"), std::string::npos);
    EXPECT_NE(environment[0].body.find("System modules:\n\n/usr/lib/"), std::string::npos);
}

TEST(AuditLogEvents, AConfigurationThatCannotBeReadIsKeptAsInvalidEvent) {
    Plotara p;
    p.with_extension("libannalix.so");
    // A configuration the log cannot read: its place holds an "Invalid Event" carrying the text.
    auto r = p.run_script("new\nhardware broken ]]> pods\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto events = events_in(log_text(r.out));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "Invalid Event");
    // The invalid event takes the place that "Configuration Information" holds after a hardware
    // change in the test above.
    EXPECT_EQ(events[events.size() - 2].name, "Input Hardware Changed");
}

}  // namespace

namespace {

TEST(AuditLogEvents, EventsSentWithTheOwnSenderAreIgnored) {
    Plotara p;
    p.with_extension("libzrv_client.so").with_extension("libannalix.so");
    // A separate run that only lists the host's classes.
    auto classes = p.run_script("classes\n");
    std::smatch m;
    // The class's type is read as eight hex digits from the listing.
    ASSERT_TRUE(std::regex_search(classes.out, m, std::regex(R"("Annalix Document" type 0x([0-9A-F]{8}))")))
        << classes.out;
    unsigned long own = std::stoul(m[1], nullptr, 16);
    // Two events: one sent with the class's exact type, one with the next type.
    auto r = p.run_script("new\naudit-event " + std::to_string(own) + " <event name=\"Ignored\">x</event>\n" +
                          "audit-event " + std::to_string(own + 1) + " <event name=\"Kept\">y</event>\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto events = events_in(log_text(r.out));
    // The event sent with the exact type never reaches the log.
    EXPECT_EQ(find(events, "Ignored"), nullptr);
    const Event* kept = find(events, "Kept");
    ASSERT_NE(kept, nullptr) << r.out;
    EXPECT_EQ(kept->guid, kOwnSender) << "another sub-code of the same class is recorded, with the class's GUID";
}

}  // namespace
