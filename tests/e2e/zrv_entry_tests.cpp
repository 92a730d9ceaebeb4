// The ZRV client loaded into the real host: the version gate, the audit-log
// check, the registered class objects, the configuration report and the
// sequenced-save question.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/e2e/harness.h"

using e2e::Plotara;

namespace {

const char kVersionText[] =
    "ZRV Client cannot be loaded because Plotara requires version %s or newer.";
const char kAuditLogText[] = "ZRV requires the Audit Log to be installed,\n  it is part of a normal ZRV installation.";

// Fills kVersionText with v through snprintf into a 256-byte buffer, so the test can look for the
// whole sentence; a result longer than 255 characters would be cut short, which the short versions
// used here never reach.
std::string version_text(const std::string& v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, kVersionText, v.c_str());
    return buf;
}

// The setup most ZRV tests start from: the host with the ZRV client and the audit-log test double
// loaded. Tests that check what a missing piece does build their own host instead.
Plotara full_setup() {
    Plotara p;
    p.with_extension("libzrv_client.so").with_test_double("libannalix_double.so");
    return p;
}

// The names listed by "classes", in registration order.
std::vector<std::string> class_names(const std::string& out) {
    std::vector<std::string> names;
    // A listing line such as `3. "ZRV" type 0x00420000 kind {...}` yields ZRV. Each line is
    // searched on its own, so `^` anchors at its start, and lines that do not begin with a number,
    // a dot and a quoted name are skipped.
    std::regex line(R"re(^\d+\. "([^"]*)" type 0x[0-9A-F]{8} kind)re");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) names.push_back(m[1]);
    }
    return names;
}

// kHostClasses is what "classes" lists when the client registers nothing: the host's two file
// classes and the audit-log double. kAllClasses adds the client's five, in the order it registers
// them.
const std::vector<std::string> kHostClasses = {"PlotaraDataFile", "PlotaraSettingsFile", "Audit Log (test double)"};
const std::vector<std::string> kAllClasses = {"PlotaraDataFile",  "PlotaraSettingsFile",     "Audit Log (test double)",
                                              "ZRVFooter",        "ZRV",                     "ZRV Document",
                                              "ZRVTarLockBytes",  "ZRVTarLockBytesSettings"};

TEST(ZrvEntry, OtherHostVersionsShowTheVersionMessageAndRegisterNothing) {
    // Each version differs from the 9.0 the configuration report names as required, above and
    // below it, so newer hosts are refused as well as older ones.
    for (std::string v : {"9.1", "10.0", "8.2"}) {
        Plotara p = full_setup();
        // classes, new and status still run after the refused load, and the exit code stays 0: the
        // refusal is a message, not a failed operation.
        auto r = p.with_args({"--host-version", v}).run_script("classes\nnew\nstatus\n");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("ZRV Client"), std::string::npos);
        EXPECT_NE(r.out.find(version_text(v)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("https://www.morvane.com/zrv"), std::string::npos);
        EXPECT_EQ(class_names(r.out), kHostClasses) << r.out;
        // status prints "ZRV Document:" only for a ZRV document, so the document that new made
        // here is a plain host one.
        EXPECT_EQ(r.out.find("ZRV Document:"), std::string::npos) << "no ZRV document part";
    }
}

TEST(ZrvEntry, ModeWordLetsAnyVersionPass) {
    Plotara p = full_setup();
    // With this mode word, host version 8.2, which the gate otherwise refuses, loads the client
    // and every class registers.
    auto r = p.with_args({"--host-version", "8.2", "--mode", "0x80000000"}).run_script("classes\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("cannot be loaded"), std::string::npos) << r.out;
    EXPECT_EQ(class_names(r.out), kAllClasses) << r.out;
}

TEST(ZrvEntry, WithoutTheAuditLogNothingIsRegistered) {
    // No test double here, so the audit log is missing: the client shows kAuditLogText and
    // registers nothing, leaving only the host's own two file classes.
    Plotara p;
    p.with_extension("libzrv_client.so");
    auto r = p.run_script("classes\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(kAuditLogText), std::string::npos) << r.out;
    EXPECT_EQ(class_names(r.out), (std::vector<std::string>{"PlotaraDataFile", "PlotaraSettingsFile"})) << r.out;
}

TEST(ZrvEntry, RegistersFiveClassObjectsInOrderWithTheirAnswers) {
    Plotara p = full_setup();
    auto r = p.run_script("classes\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(class_names(r.out), kAllClasses) << r.out;
    // Each class object has a type of its own: a host number shifted by 16.
    std::regex typeLine(R"re("(ZRV[^"]*)" type 0x([0-9A-F]{4})0000 kind (\{[0-9A-F-]+\}))re");
    std::set<std::string> types;
    std::map<std::string, std::string> kinds;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), typeLine), end; it != end; ++it) {
        types.insert((*it)[2]);
        kinds[(*it)[1]] = (*it)[3];
    }
    // A set of the upper halves: five distinct values for the five ZRV classes means no two share
    // a type.
    EXPECT_EQ(types.size(), 5u) << r.out;
    EXPECT_EQ(kinds["ZRVTarLockBytes"], kinds["ZRVTarLockBytesSettings"]) << "the file classes share their class id";
    EXPECT_NE(kinds["ZRVTarLockBytes"], kinds["ZRV Document"]);
    // Each answer is a run of output a file class gives, including the newline and indent between
    // its flags line and its extension line, so both lines must appear together and in this order.
    for (const char* answer : {
             "flags 0x20000000\n   extension \"sigcht\" description \"Signed Plotara Data File\" codes 3 8 document type",
             "flags 0x00000000\n   extension \"sigset\" description \"Signed Plotara Settings File\" codes 3 12 document type",
             "filter \"*.sigcht\" code 11", "filter \"*.sigset\" code 11"})
        EXPECT_NE(r.out.find(answer), std::string::npos) << answer << "\n" << r.out;
    // The settings file type is two above the data file type.
    std::smatch m1, m2;
    // In std::regex's default grammar `.` does not cross a newline, so the extension and its
    // document type must sit on one line, as in the answers above.
    ASSERT_TRUE(std::regex_search(r.out, m1, std::regex(R"("sigcht".*document type 0x([0-9A-F]{8}))")));
    ASSERT_TRUE(std::regex_search(r.out, m2, std::regex(R"("sigset".*document type 0x([0-9A-F]{8}))")));
    // Compared as numbers read in base 16, e.g. a data file type of 0x00010008 requires a settings
    // file type of 0x0001000A.
    EXPECT_EQ(std::stoul(m2[1], nullptr, 16), std::stoul(m1[1], nullptr, 16) + 2);
}

std::string report(const Plotara& p, bool present, const char* force, const char* zrv, const char* sig,
                   const char* seq) {
    std::string r = "ZRV Client version: 9.0\nPlotara version required: 9.0\n\n";
    r += present ? "Configuration, controlled via ZRV.ini:\n" : "Configuration file not present, defaults will be used:\n";
    r += std::string(" ForceSignBeforeSample \t") + force + "\n";
    r += std::string(" SequencedZRVSaves \t") + zrv + "\n";
    r += std::string(" SequencedSigSaves \t") + sig + "\n";
    r += std::string(" SequencedSaves \t") + seq + "\n\n";
    r += present ? "ZRV.ini configuration file path: " : "Expected ZRV.ini configuration file path: ";
    r += (p.app_dir() / "ZRV.ini").string() + "\n";
    return "<event name=\"ZRV Client\">" + r + "</event>";
}

TEST(ZrvEntry, ConfigurationReportIsTheFirstEventOfEveryDocument) {
    // Each case holds ZRV.ini's text, or null for no file, and the four values as the report must
    // show them. A key given in the file replaces its default and loses the "(default)" mark
    // (ForceSignBeforeSample=2 shows "true"); every key not given keeps its default.
    struct Case {
        const char* ini;  // null: no file
        const char *force, *zrv, *sig, *seq;
    } cases[] = {
        {nullptr, "false (default)", "true (default)", "true (default)", "false (default)"},
        {"[SigningOptions]\nForceSignBeforeSample=2\n", "true", "true (default)", "true (default)", "false (default)"},
        {"[SavingOptions]\nSequencedSaves=0\nSequencedZRVSaves=0\n", "false (default)", "false", "true (default)",
         "false (default)"},
    };
    for (const Case& c : cases) {
        Plotara p = full_setup();
        // Only a non-null ini writes ZRV.ini; without it the report must say defaults are used and
        // give the expected path.
        if (c.ini) p.with_app_file("ZRV.ini", c.ini);
        auto r = p.run_script("new\nstatus\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto events = e2e::events_of(r);
        ASSERT_FALSE(events.empty()) << r.out;
        // events[0]: the report must be the very first event of the new document, before anything
        // the script does.
        EXPECT_EQ(events[0], report(p, c.ini != nullptr, c.force, c.zrv, c.sig, c.seq));
        EXPECT_NE(r.out.find("ZRV Document: ZRV Document"), std::string::npos) << r.out;
    }
}

TEST(ZrvEntry, SequencedSavesFollowTheConfiguration) {
    // Each case holds ZRV.ini's text, the extension asked about, and whether saving as it must be
    // sequenced. An empty file gives the defaults: zemcht not sequenced, sigcht sequenced. In the
    // cases the zem extensions follow SequencedSaves, while a sig extension stays sequenced when
    // SequencedZRVSaves or SequencedSigSaves is 1 and stops only when both are 0.
    struct Case {
        const char* ini;
        const char* extension;
        bool sequenced;
    } cases[] = {
        {"", "zemcht", false},
        {"", "sigcht", true},
        {"[SavingOptions]\nSequencedSaves=0\nSequencedZRVSaves=1\nSequencedSigSaves=1\n", "zemcht", false},
        {"[SavingOptions]\nSequencedSaves=1\n", "zemset", true},
        {"[SavingOptions]\nSequencedZRVSaves=0\nSequencedSigSaves=0\n", "sigset", false},
        {"[SavingOptions]\nSequencedZRVSaves=1\nSequencedSigSaves=0\n", "sigset", true},
    };
    for (const Case& c : cases) {
        Plotara p = full_setup();
        // ZRV.ini is written in every case, so the empty cases are a file that exists but sets no
        // key.
        p.with_app_file("ZRV.ini", c.ini);
        auto r = p.run_script(std::string("new\nsequenced ") + c.extension + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The expected sentence names the extension, so an answer given for another extension does
        // not match.
        std::string expect = std::string("Saving as ") + c.extension + (c.sequenced ? " is sequenced." : " is not sequenced.");
        EXPECT_NE(r.out.find(expect), std::string::npos) << c.ini << "\n" << r.out;
    }
}

TEST(Plotara, BadScriptsAndOptionsAreReportedClearly) {
    Plotara p = full_setup();
    // The unknown second line fails the script with exit 1 and stops it, so status never prints a
    // document.
    auto r = p.run_script("new\nfrobnicate\nstatus\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 2: unknown command \"frobnicate\""), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Document:"), std::string::npos) << "stops at the bad line";

    // The same host is reused with an argument added. A version value that is not a version is a
    // command-line error, exit 2, unlike the failed script line above.
    auto r2 = p.with_args({"--host-version", "nine"}).run_script("new\n");
    EXPECT_EQ(r2.exitCode, 2);
    EXPECT_NE(r2.err.find("--host-version needs a version"), std::string::npos) << r2.err;
}

// 0 when every operation was done, 1 when one failed or was refused, 2 for a
// command line plotara does not take. A script stops at its first failed line
// unless --keep-going; a refused operation and a line that is not a command
// fail alike there.
// The extensions' trace goes to a file of the per-user folder, so standard
// error holds plotara's own messages; "--boot-log -" keeps it there.
TEST(Plotara, TheBootLogGoesToItsFileUnlessKeptOnStandardError) {
    // The real audit log library this time, not the test double, loaded ahead of the client.
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    // A container the ZRV client's reader refuses: its exception's trace line.
    const std::string missing = (p.root() / "junk.sigcht").string();
    std::ofstream(missing) << std::string(2000, 'x');
    // file is where the trace goes by default, in the per-user folder; chosen is the path given to
    // --boot-log in the second case.
    const std::filesystem::path file = p.home() / "plotara-boot.log", chosen = p.root() / "logs" / "boot.txt";
    const std::string line = "ZEMBOOTLOG: XZEM: Not a valid ZRV file";
    // Each case holds the options put before the open and where the trace must land; an empty path
    // means standard error.
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path logFile;  // where the trace lands ("": standard error)
    } cases[] = {{{}, file}, {{"--boot-log", chosen.string()}, chosen}, {{"--boot-log", "-"}, {}}};
    for (const Case& c : cases) {
        // Both log files are removed before each case, so a trace left by an earlier case cannot
        // make a later one pass.
        std::filesystem::remove(file);
        std::filesystem::remove(chosen);
        std::vector<std::string> command = c.args;
        command.insert(command.end(), {"open", missing});
        auto r = p.run_command(command);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("plotara: the file was not opened\n"), std::string::npos) << r.err;
        // The trace line is on standard error exactly when the case expects it there, and nowhere
        // on it otherwise.
        EXPECT_EQ(r.err.find(line) != std::string::npos, c.logFile.empty()) << r.err;
        // For the standard-error case the default file is read instead and must lack the trace; a
        // file that was never made reads as empty.
        std::ifstream in(c.logFile.empty() ? file : c.logFile);
        std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(logged.find(line) != std::string::npos, !c.logFile.empty()) << c.logFile << ":\n" << logged;
    }
    // A boot log that cannot be written is said, and nothing runs.
    std::ofstream(p.root() / "a-file") << "not a folder\n";
    // A boot-log path inside a regular file cannot be created; that is a command-line error, exit
    // 2, and new is never run.
    auto r = p.run_command({"--boot-log", (p.root() / "a-file" / "boot.log").string(), "new"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("plotara: cannot write the boot log "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("New document created."), std::string::npos) << r.out;
}

TEST(Plotara, ExitStatusTellsWhetherEveryOperationWasDone) {
    // The second line is refused; the third renames channel 1 and runs only with --keep-going.
    const std::string kRefused = "new\ndelete-data\nrename 1 Flow\nstatus\n";  // a ZRV document keeps its raw data
    struct Case {
        std::vector<std::string> args;  // options, then a command (empty: run the script)
        std::string script;
        int exitCode;
        std::string err;      // what standard error says ("": nothing)
        bool ranToTheEnd;     // the script's last line (status) ran
    } cases[] = {
        {{"classes"}, "", 0, "", false},
        {{"new", "recovered"}, "", 0, "", false},
        {{"open", "missing.zemcht"}, "", 1, "plotara: the file was not opened\n", false},
        {{"close"}, "", 1, "plotara: there is no document to close\n", false},
        {{"undo"}, "", 1, "plotara: there is no document\n", false},
        {{"frobnicate"}, "", 2, "plotara: unknown command \"frobnicate\"", false},
        {{"sample", "many"}, "", 2, "plotara: sample takes a block count and samples per block\nTry", false},
        {{"close", "now"}, "", 2, "plotara: close takes no arguments\n", false},
        {{"--frobnicate", "classes"}, "", 2, "plotara: unknown option --frobnicate\n", false},
        {{"--machine-dir"}, "", 2, "plotara: --machine-dir needs a folder\n", false},
        {{}, "new\nrename 1 Flow\nstatus\n", 0, "", true},
        {{}, kRefused, 1, ", line 2: delete-data was refused\n", false},
        {{"--keep-going"}, kRefused, 1, ", line 2: delete-data was refused\n", true},
        {{"--keep-going"}, "new\nfrobnicate\nsample x\nstatus\n", 1, ", line 2: unknown command \"frobnicate\"", true},
        {{"--keep-going"}, "new\nstatus\n", 0, "", true},
    };
    // A case without a script passes its args straight to run_command; a script case passes them
    // as options to run_script. shown collects both for the failure messages.
    for (const Case& c : cases) {
        Plotara p = full_setup();
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        e2e::Result r;
        if (c.script.empty()) {
            r = p.run_command(c.args);
        } else {
            r = p.with_args(c.args).run_script(c.script);
            shown += "run: " + c.script;
        }
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.err;
        // Every message of the host starts with "plotara: ", so a case that expects silence fails
        // on any of them.
        std::size_t said = r.err.find("plotara: ");
        if (c.err.empty())
            EXPECT_EQ(said, std::string::npos) << shown << "\n" << r.err;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
        // Only script cases end with status, whose "Document: Untitled" line shows that the last
        // line ran.
        if (!c.script.empty()) {
            EXPECT_EQ(r.out.find("Document: Untitled") != std::string::npos, c.ranToTheEnd) << shown << "\n" << r.out;
        }
    }
    // Every failed line is named, and the line after a refused one runs.
    Plotara p = full_setup();
    // With --keep-going each bad line is reported, the third as well as the second.
    auto r = p.with_args({"--keep-going"}).run_script("new\nfrobnicate\nsample x\nstatus\n");
    EXPECT_NE(r.err.find(", line 3: sample takes a block count"), std::string::npos) << r.err;
    r = p.with_args({"--keep-going"}).run_script(kRefused);
    // The rename after the refused delete-data runs, and its event is recorded.
    EXPECT_NE(r.events.find("channel 1 title changed"), std::string::npos) << r.events;
}

}  // namespace

namespace {

// The host's add-ons: two that cannot be used with compliance mode (one
// active, one not) and one that can.
const char kAddOns[] =
    "Video Capture|{F53E92C6-369B-421B-886D-D1CBCCA1697F}|{4A9A57D9-2D05-4D47-8C61-2EE7E47FB260}|8\n"
    "Spectrum View|{0B1D2E3F-4A5B-4C6D-8E7F-901234567890}|{1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D}|8\n"
    "Old Importer|{1CB06A37-EE37-48D8-8973-584A5473207B}|{23FEE4C5-5EB6-494B-8D4F-98C5BC229F3E}|4\n";

// The opening lines of the dialog the client shows; the list of add-ons, the checkbox and the
// buttons follow it.
const char kWarning[] =
    "[dialog] ZRV Client\n"
    "  The following Plotara addon is not compatible with the use of ZRV Client and will be disabled:\n";

// Looks only at the first output line that holds the name in quotes and tells whether it is marked
// "(disabled)". A name listed nowhere is recorded as a test failure and counted as not disabled.
bool disabled(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.find("\"" + name + "\"") != std::string::npos) return l.find("(disabled)") != std::string::npos;
    ADD_FAILURE() << name << " is not listed:\n" << out;
    return false;
}

// The warning names the active incompatible add-on; OK disables both
// incompatible classes; "Don't show this message again" makes later starts
// disable them without asking.
TEST(ZrvEntry, IncompatibleAddOnsAreDisabledAfterTheWarning) {
    Plotara p = full_setup();
    // AddOns.txt in the app folder gives the host its add-on list.
    p.with_app_file("AddOns.txt", kAddOns);
    auto first = p.run_script("classes\n");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // at is where the warning starts; the searches below begin there, so they cover the dialog and
    // what follows it.
    auto at = first.out.find(kWarning);
    ASSERT_NE(at, std::string::npos) << first.out;
    // The list names only the active incompatible add-on, followed by the unticked checkbox and
    // the Help and OK buttons.
    EXPECT_NE(first.out.find("  \xE2\x80\xA2 Video Capture\n\n  [ ] &Don't show this message again\n  buttons: Help, OK\n", at),
              std::string::npos)
        << first.out;
    // The inactive incompatible add-on is not named in the dialog, yet it is disabled all the
    // same.
    EXPECT_EQ(first.out.find("Old Importer\n", at), std::string::npos) << "an inactive add-on is not named";
    EXPECT_TRUE(disabled(first.out, "Video Capture"));
    EXPECT_TRUE(disabled(first.out, "Old Importer"));
    EXPECT_FALSE(disabled(first.out, "Spectrum View"));

    // The same host again, so the tick made here must carry over to later runs. The check line
    // ticks the box by its label before the dialog shows.
    auto ticked = p.run_script("check Don't show this message again\nclasses\n");
    ASSERT_EQ(ticked.exitCode, 0) << ticked.err;
    EXPECT_NE(ticked.out.find("[x] &Don't show this message again"), std::string::npos) << ticked.out;
    EXPECT_TRUE(disabled(ticked.out, "Video Capture"));

    // Third run: no dialog at all, and both incompatible add-ons disabled anyway.
    auto silent = p.run_script("classes\n");
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_EQ(silent.out.find("[dialog]"), std::string::npos) << silent.out;
    EXPECT_TRUE(disabled(silent.out, "Video Capture"));
    EXPECT_TRUE(disabled(silent.out, "Old Importer"));
}

TEST(ZrvEntry, AddOnsStayWithoutAnActiveIncompatibleOneAndGoSilentlyInAnotherMode) {
    // Each case holds an add-on list, the options and whether Old Importer must end disabled. No
    // case may show the dialog: a list with only an inactive incompatible add-on leaves it
    // enabled, while the mode word disables it without asking.
    struct Case {
        std::string addOns;
        std::vector<std::string> args;
        bool disabledAfter;
    } cases[] = {
        {"Old Importer|{1CB06A37-EE37-48D8-8973-584A5473207B}|{23FEE4C5-5EB6-494B-8D4F-98C5BC229F3E}|4\n", {}, false},
        {kAddOns, {"--mode", "0x80000000"}, true},
    };
    for (const Case& c : cases) {
        Plotara p = full_setup();
        p.with_app_file("AddOns.txt", c.addOns).with_args(c.args);
        auto r = p.run_script("classes\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.find("[dialog]"), std::string::npos) << r.out;
        EXPECT_EQ(disabled(r.out, "Old Importer"), c.disabledAfter) << r.out;
    }
}

}  // namespace
