// The document compliance state through the real host and the real ZRV
// client: construction, modifications, the message filter, host events and
// the status record, as the audit log receives them.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/harness.h"

using e2e::Plotara;

namespace {

// Pairs the real ZRV client with the audit log's test double. The tests read the client's
// decisions from the run's events capture.
Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so").with_test_double("libannalix_double.so");
    return p;
}

// Builds an event exactly as events_of returns a one-line event. The details go in unescaped, so
// callers pass CDATA or event-detail markup already formed, and "" gives an event with no body.
std::string event(const std::string& name, const std::string& details) {
    return "<event name=\"" + name + "\">" + details + "</event>";
}

// The events after the configuration report, which every document sends first.
// The client's decisions; the open check's own events are left to its tests.
std::vector<std::string> decisions(const e2e::Result& r) {
    // rfind at position 0 is a prefix test, and a prefix must match in full. "Signature Check
    // Failed" therefore does not start with "Signature Check: " and stays among the decisions, as
    // DropEverythingEventsEndTheZrvStatusOnce expects.
    std::vector<std::string> all = e2e::events_of(r), out;
    for (const auto& e : all)
        if (e.rfind("<event name=\"ZRV Client\">", 0) != 0 && e.rfind("<event name=\"Signature Check: ", 0) != 0 &&
            e.rfind("<event name=\"Signature Check Skipped\">", 0) != 0)
            out.push_back(e);
    return out;
}

using e2e::status_line;

// The creation event of every new document, which is the first decision after the client's report.
const std::string kNew = event("New ZRV Document", "New ZRV document created.");
const std::string kAddingData = event("First Modification", "Adding data to the document");

TEST(Compliance, NewDocumentRecordsTheClientThenItsCreation) {
    Plotara p = setup();
    auto r = p.run_script("new\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto all = e2e::events_of(r);
    ASSERT_EQ(all.size(), 2u) << r.events;
    EXPECT_EQ(all[0].rfind("<event name=\"ZRV Client\">ZRV Client version: 9.0", 0), 0u) << all[0];
    EXPECT_EQ(all[1], kNew);
    EXPECT_EQ(status_line(r.out), "ZRV Document, Never Saved, Unsigned");
}

TEST(Compliance, ChannelRenameCountsOnlyOnceTheDocumentIsReady) {
    Plotara p = setup();
    // "new hold" keeps the document from being ready, so the rename before "ready" records
    // nothing. The first rename after it records the title inside CDATA with its angle brackets
    // unescaped, and the third rename adds nothing.
    auto r = p.run_script("new hold\nrename 1 Early\nready\nrename 2 Pressure <mmHg>\nrename 3 Again\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decisions(r),
              (std::vector<std::string>{
                  kNew, event("First Modification",
                              "<![CDATA[Dropping unmodified because channel 2 title changed to \"Pressure <mmHg>\"]]>")}));
}

TEST(Compliance, EachChangeOfAFreshDocumentNamesItself) {
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"enable 2 0", event("First Modification", "<![CDATA[Channel \"2\" enabled was set to \"0\".]]>")},
        {"speed 2500.5", event("First Modification", "<![CDATA[Sampling speed changed \"2500.5\"]]>")},
        {"display 3", event("First Modification", "<![CDATA[Changed the display info for channel \"3\"]]>")},
        {"display-settings",
         event("First Presentation Modification", "<![CDATA[Display info settings changed]]>")},
        {"sample 2 100", kAddingData},
        {"edit", event("First Modification", "")},
        {"do Scale | factor 2\\nthen offset",
         event("First Modification",
               "<event-detail name=\"Summary\">Action: Scale</event-detail><event-detail name=\"Details\">"
               "<![CDATA[Action details: \n\nfactor 2\nthen offset]]></event-detail>")},
        // Internal host actions are not named; the host's modified event tells of them.
        {"do type=13 Internal", event("First Modification", "Document modifed.")},
    };
    for (const Case& c : cases) {
        Plotara p = setup();
        // Each line runs twice on a fresh host, and one event is expected after kNew, so the
        // repeat must record nothing more.
        auto r = p.run_script("new\n" + c.line + "\n" + c.line + "\n");
        ASSERT_EQ(r.exitCode, 0) << c.line << "\n" << r.err;
        std::vector<std::string> expected = {kNew};
        if (!c.expected.empty()) expected.push_back(c.expected);
        EXPECT_EQ(decisions(r), expected) << c.line;
    }
}

// Action names and details come from outside: escaped, and "]]>" split.
TEST(Compliance, ActionTextsWithMarkupAreRecordedAsTheyAre) {
    // The real audit log extension replaces the double here, so the log command prints what that
    // extension recorded.
    Plotara p;
    p.with_extension("libzrv_client.so").with_extension("libannalix.so");
    auto r = p.run_script("new\ndo Scale <x> & y | a ]]> b\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("Invalid Event"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<event name=\"First Modification\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Action: Scale &lt;x&gt; &amp; y"), std::string::npos) << r.out;
    // Only "a ]]" is searched for, because splitting "]]>" puts other text between "]]" and ">".
    EXPECT_NE(r.out.find("a ]]"), std::string::npos) << r.out;
}

TEST(Compliance, UndoAndRedoNameTheAction) {
    Plotara p = setup();
    // "do Scale" runs while the document is held, so it records nothing. The undo after "ready" is
    // the first modification and names the undone action; the redo adds no third decision.
    auto r = p.run_script("new hold\ndo Scale\nready\nundo\nredo\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto d = decisions(r);
    ASSERT_EQ(d.size(), 2u) << r.events;
    EXPECT_NE(d[1].find("Action: Undoing Scale.</event-detail>"), std::string::npos) << d[1];
}

TEST(Compliance, ModificationDuringASaveIsRecordedAndLeavesTheDocumentModified) {
    Plotara p = setup();
    std::string file = (p.root() / "run.zemcht").string();
    // Sampling goes on while the file is written: a block arrives mid-save.
    auto r = p.run_script("new\nrename 1 Flow\nstart\nanswer yes\nsave " + file + "\nstop\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto d = decisions(r);
    // The four decisions, in order, are kNew, the rename's modification, the drop caused by
    // converting on save, and the block that arrived during the save.
    ASSERT_EQ(d.size(), 4u) << r.events;
    EXPECT_EQ(d[2], event("Dropping ZRV Status", "Saving as non-ZRV document."));
    EXPECT_EQ(d[3], kAddingData);
    // The block arrived mid-save, so the document ends modified even though it was just saved.
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Modified, Unsigned");

    // Without the modification the save leaves it unmodified.
    auto quiet = p.run_script("new\nrename 1 Flow\nanswer yes\nsave " + file + "\nstatus\n");
    EXPECT_EQ(status_line(quiet.out), "Non-ZRV Document, Unmodified, Unsigned");
}

TEST(Compliance, PlainSaveOfAZrvDocumentAnsweredNoKeepsItsStatus) {
    Plotara p = setup();
    std::string file = (p.root() / "kept.zemcht").string();
    // --keep-going lets the script continue past the aborted save, so status still prints, and
    // exit code 1 records the failed step. Answering no writes no file and records only the
    // creation.
    auto r = p.with_args({"--keep-going"}).run_script("new\nanswer no\nsave " + file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 1) << "the save was given up\n" << r.err;
    EXPECT_NE(r.out.find("will be converted to a standard Plotara document"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The save was aborted, at the user's request,\n  to preserve the ZRV status"), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(status_line(r.out), "ZRV Document, Never Saved, Unsigned");
    EXPECT_EQ(decisions(r), std::vector<std::string>{kNew});
}

TEST(Compliance, MessageFilterBlocksRawDataOperationsOfZrvDocumentsOnly) {
    // "new recovered" makes a non-ZRV document, as the construction test shows. runs says whether
    // the host carried the operation out.
    struct Case {
        std::string line;
        bool zrv;
        std::string shown;  // message box text, empty when none
        bool runs;
    } cases[] = {
        {"delete-data", true, "This operation is blocked in ZRV documents to protect raw data.", false},
        {"delete-data", false, "", true},
        {"message 0x800C0099", true, "", true},
        {"message 0x80110000", true, "ZRV detected an unknown event (id = 0x80110000).  ", false},
        {"message 0x80110000", false, "", true},
        {"message 0x80010007 0x40 settings", true, "This operation is blocked", false},
        {"message 0x80010007 0x40 layout", true, "This operation is blocked", false},
        {"message 0x80010007 0x00 settings", true, "", true},
        {"message 0x80010007 0x40 data", true, "", true},
        {"message 0x7FFFFFFF", true, "", true},
    };
    // In the 0x80010007 cases the second argument and the target decide: 0x40 with settings or
    // layout is blocked, while 0x00 with settings or 0x40 with data runs.
    for (const Case& c : cases) {
        Plotara p = setup();
        auto r = p.run_script(std::string(c.zrv ? "new" : "new recovered") + "\n" + c.line + "\n");
        // A refused operation fails its script line, so exit code 1 and a "was refused" line
        // appear exactly when runs is false.
        ASSERT_EQ(r.exitCode, c.runs ? 0 : 1) << c.line << "\n" << r.err;
        if (c.shown.empty())
            EXPECT_EQ(r.out.find("[message box]"), std::string::npos) << c.line << "\n" << r.out;
        else
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.line << "\n" << r.out;
        EXPECT_EQ(r.out.find("was refused") == std::string::npos, c.runs) << c.line << "\n" << r.out;
    }
}

TEST(Compliance, UndoOfACutIsBlockedAndOfAnEditIsNot) {
    Plotara p = setup();
    auto r = p.run_script("new\ndo type=1 Edit\nundo\ndo type=8 Cut\nundo\n");
    // The exit code 1 comes from the fifth line, the undo of the cut.
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("line 5: nothing was undone"), std::string::npos) << r.err;
    std::size_t first = r.out.find("[message box]");
    EXPECT_NE(first, std::string::npos) << r.out;
    // Searching again from just past the first box proves there is only one box, so the undo of
    // the edit was let through.
    EXPECT_EQ(r.out.find("[message box]", first + 1), std::string::npos) << "only the undo of the cut is stopped";
    EXPECT_NE(r.out.find("The operation 0x800C001E was refused."), std::string::npos) << r.out;
}

TEST(Compliance, DropEverythingEventsEndTheZrvStatusOnce) {
    Plotara p = setup();
    auto r = p.run_script("new\nevent A 14\nevent A 22\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first modification also ends the unmodified presentation, so no
    // presentation event follows it.
    EXPECT_EQ(decisions(r), (std::vector<std::string>{kNew, event("First Modification", ""),
                                                      event("Signature Check Failed", ""),
                                                      event("Dropping ZRV Status", "")}));
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Never Saved, Unsigned");
}

TEST(Compliance, QueryEventAsksItsArgumentOnlyForZrvDocuments) {
    Plotara p = setup();
    auto r = p.run_script("new\nevent A 42\nnew recovered\nevent A 42\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both documents are in one script, so one transcript holds both reports. The ZRV document
    // asked once and got 1; the recovered one was never asked and got 0.
    EXPECT_NE(r.out.find("Query answered 0x00000000, result 0x00000001, asked 1 time."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Query answered 0x00000000, result 0x00000000, asked 0 times."), std::string::npos) << r.out;
}

TEST(Compliance, TestCommandDemotesTheDocumentAndIsThenDisabled) {
    Plotara p = setup();
    auto listing = p.run_script("classes\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listing.out, m, std::regex(R"("ZRV Document" type 0x([0-9A-F]{8}))"))) << listing.out;
    char command[16];
    // The command number is the class type plus 105, printed as eight upper-case hex digits; a
    // type of 0x00001000 gives 0x00001069.
    std::snprintf(command, sizeof command, "0x%08lX", std::stoul(m[1], nullptr, 16) + 105);
    auto r = p.with_args({"--keep-going"})
                 .run_script(std::string("new\ncommand ") + command + "\ncommand " + command + "\nstatus\n");
    // With --keep-going the second command still runs and is reported as disabled, so exit code 1
    // shows that step failed while the first demotion stands.
    ASSERT_EQ(r.exitCode, 1) << "the second command is disabled\n" << r.err;
    EXPECT_EQ(decisions(r),
              (std::vector<std::string>{kNew, event("*** INVALID ZRV DROP ***",
                                                    "A special test/debug version of ZRV demoted a document to "
                                                    "non-ZRV status, it is invalid")}));
    EXPECT_NE(r.out.find(std::string("Command ") + command + " is disabled."), std::string::npos) << r.out;
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Never Saved, Unsigned");
}

// How a document comes about decides its status and its first event.
TEST(Compliance, ConstructionFollowsHowTheDocumentWasMade) {
    Plotara p = setup();
    std::string plain = (p.root() / "plain.zemcht").string();
    // One non-ZRV plain file is made from a recovered document and shared by every case.
    auto made = p.run_script("new recovered\nsave " + plain + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct Case {
        std::string script, expected, status;
    } cases[] = {
        {"new recovered",
         event("Crash Recovery File",
               "The file is being restored from a disk recovery buffer after a crash. Integrity cannot be assured "
               "after such a failure.  This is not a ZRV document."),
         "Non-ZRV Document, Never Saved, Unsigned"},
        {"open " + plain, event("Loaded a Standard File", "Loaded a standard (unsigned) file, not a ZRV document."),
         "Non-ZRV Document, Unmodified, Unsigned"},
        {"open " + plain + " imported",
         event("Imported From a File", "Imported documents are of unknown origin, and do not have ZRV status."),
         "Non-ZRV Document, Unmodified, Unsigned"},
        {"open " + plain + " recovered",
         event("Crash Recovery File",
               "The file is being restored from a saved file and a recovery buffer. Integrity cannot be assured "
               "after such a failure.  This is not a ZRV document."),
         "Non-ZRV Document, Unmodified, Unsigned"},
        {"answer yes\nopen " + plain + " settings",
         event("Loading Settings File", "Loading an unsigned settings file, document may be used for ZRV purposes"),
         "ZRV Document, Never Saved, Unsigned"},
        {"answer no\nopen " + plain + " settings",
         event("Loading Settings File", "Loading an unsigned settings file, user opted to open it as a non-ZRV file."),
         "Non-ZRV Document, Never Saved, Unsigned"},
    };
    for (const Case& c : cases) {
        auto r = p.run_script(c.script + "\nstatus\n");
        ASSERT_EQ(r.exitCode, 0) << c.script << "\n" << r.err;
        // Each case's decisions hold exactly its one construction event. For the settings file,
        // the answer line replies to the prompt: yes keeps ZRV status and no drops it.
        EXPECT_EQ(decisions(r), std::vector<std::string>{c.expected}) << c.script;
        EXPECT_EQ(status_line(r.out), c.status) << c.script;
    }
}

// Signed containers: the ZRV marker and the status record decide, before the
// signature check (here without a verification provider, so the person opens
// the file as a non-ZRV document).
TEST(Compliance, OpenedContainerTrustsTheStatusRecordOnlyWithTheMarker) {
    Plotara p = setup();
    std::string plain = (p.root() / "doc.zemcht").string();
    // A ZRV document saved as a plain file still carries the marker.
    ASSERT_EQ(p.run_script("new\nanswer yes\nsave " + plain + "\n").exitCode, 0);
    // By these cases, a status of 102 or 101 with 1 loads as a ZRV document, while 102 with 0 or
    // 100 with 1 loads as non-ZRV. Without the marker the record is not used.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> expected;
    } cases[] = {
        {{"--status", "102", "1"}, {event("Loading a ZRV Document", "Loading a ZRV document.")}},
        {{"--status", "101", "1"}, {event("Loading a ZRV Document", "Loading a ZRV document.")}},
        {{"--status", "102", "0"}, {event("Loading a Non-ZRV Document", "Loading a non-ZRV document.")}},
        {{"--status", "100", "1"}, {event("Loading a Non-ZRV Document", "Loading a non-ZRV document.")}},
        // The record is written without the stream header, but read with it too.
        {{"--status", "102", "1", "--status-header"}, {event("Loading a ZRV Document", "Loading a ZRV document.")}},
        // A damaged history costs the status, not the document.
        {{"--status", "102", "1", "--history", "66000000789c0bff"},
         {event("Loading a ZRV Document", "Loading a ZRV document."),
          event("Dropping ZRV Status", "The signature history could not be read.")}},
        {{"--status", "102", "1", "--no-marker"},
         {event("File Handled By Non-ZRV System",
                "The document was handled by a non-ZRV system, and cannot become a ZRV document.")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string container = (p.root() / ("c" + std::to_string(n++) + ".sigcht")).string();
        std::vector<std::string> args = {plain, container};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(e2e::run_tool("make_container", args), 0);
        auto r = p.run_script("answer non-zrv\nopen " + container + "\nstatus\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(decisions(r), c.expected) << c.options.back();
        EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Unmodified, Signature Check Skipped") << c.options.back();
        // The damaged-history case records its drop among the events, yet in no case may a "could
        // not be" message reach the transcript.
        EXPECT_EQ(r.out.find("could not be"), std::string::npos) << r.out;
    }
}

// An action the client does not name itself still modifies the document: the
// host's modified event reaches the client.
TEST(Compliance, TheHostsModifiedEventIsTheFirstModificationOfAnOpenedDocument) {
    Plotara p = setup();
    std::string plain = (p.root() / "m.zemcht").string(), container = (p.root() / "m.sigcht").string();
    ASSERT_EQ(p.run_script("new\nanswer yes\nsave " + plain + "\n").exitCode, 0);
    // The container is built from a ZRV document saved as plain, with status 102 and 1, which the
    // previous test loads as a ZRV document.
    ASSERT_EQ(e2e::run_tool("make_container", {plain, container, "--status", "102", "1"}), 0);
    // The type=13 action is not named by the client, so the first modification can only come from
    // the host's modified event. status runs before and after it, and the second message is
    // searched for after the first.
    auto r = p.run_script("answer non-zrv\nopen " + container + "\nstatus\ndo type=13 Internal step\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decisions(r), (std::vector<std::string>{event("Loading a ZRV Document", "Loading a ZRV document."),
                                                      event("First Modification", "Document modifed.")}));
    auto first = r.out.find("Document not modified.");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Document modified.", first), std::string::npos) << r.out;
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Modified, Signature Check Skipped");
}

TEST(Compliance, ContainerOpenedAsSettingsFileIsASignedSettingsFile) {
    Plotara p = setup();
    std::string plain = (p.root() / "set.zemcht").string(), container = (p.root() / "set.sigset").string();
    ASSERT_EQ(p.run_script("new\nanswer yes\nsave " + plain + "\n").exitCode, 0);
    // The container is made without status options. Opened as a settings file, it is recorded as a
    // signed settings file, and the document it yields was never saved.
    ASSERT_EQ(e2e::run_tool("make_container", {plain, container}), 0);
    auto r = p.run_script("answer non-zrv\nopen " + container + " settings\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decisions(r), std::vector<std::string>{event("Loading Settings File", "Loading a signed settings file.")});
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Never Saved, Signature Check Skipped");
}

}  // namespace
