// Saving ZRV documents: signed saves through the signature providers, plain
// saves that cost the status, and the signature history kept in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {

// Every test in this file starts from this host: the ZRV client extension plus the two test
// doubles. The signer double is what lets a save to a .sigcht file succeed; the storage tests load
// no signer double, and there the same save fails.
Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so")
        .with_test_double("libannalix_double.so")
        .with_test_double("libsigner_double.so");
    return p;
}

using e2e::status_line;

using e2e::inspect_container;

// A new document with one sample is saved as .sigcht. The save must raise no message box, the
// status must read Signature: OK, and the container must hold exactly the version text, the data
// stream and one signature entry, in that order.
TEST(Signing, SignedSaveSignsRecordsAndShowsTheSigner) {
    Plotara p = setup();
    std::string file = (p.root() / "signed.sigcht").string();
    auto r = p.run_script("new\nsample 1 10\nsave " + file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("[message box]"), std::string::npos) << r.out;
    EXPECT_EQ(status_line(r.out), "ZRV Document, Unmodified, Signature: OK");
    // The intended signature goes to the settings log too (a sender of its own).
    std::smatch m;
    // The match must have the Test Signer event followed directly by a "-- sender N" line. m[1]
    // captures only the digits of N.
    ASSERT_TRUE(std::regex_search(r.events, m,
                                  std::regex("<event name=\"Intended Signature\"><event-detail name=\"Signer\"><!\\[CDATA\\[Test "
                                             "Signer\\]\\]></event-detail></event>\n-- sender ([0-9]+)")))
        << r.events;
    // m[1] holds digits only, so stoul cannot fail on its format. The sender number must be at
    // least 65536.
    EXPECT_GT(std::stoul(m[1]), 0xFFFFu);
    std::string seen = inspect_container(file);
    EXPECT_NE(seen.find("entries ['version.txt', 'data.zemcht', 'Signature 0 - X509-MSC - 0.1']"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("status (102, 1)"), std::string::npos) << seen;
    // Compare this with "[1, 1]" after a second save of the reopened file in the next test: the
    // first number differs while the second stays 1.
    EXPECT_NE(seen.find("history 102 [0, 1]"), std::string::npos) << seen;
}

TEST(Signing, HistoryGathersTheSignaturesOfEarlierSaves) {
    Plotara p = setup();
    std::string first = (p.root() / "first.sigcht").string(), second = (p.root() / "second.sigcht").string();
    // Two separate scripts run on the same Plotara. The file written by the first is still there
    // for the second to open.
    ASSERT_EQ(p.run_script("new\nsave " + first + "\n").exitCode, 0);
    auto r = p.run_script("open " + first + "\nsave " + second + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string seen = inspect_container(second);
    EXPECT_NE(seen.find("history 102 [1, 1]"), std::string::npos) << seen;
}

// Each mode of ZRV_TEST_SIGNER is paired with the text the person must see. Every mode must end
// the save without a file and leave the document's status untouched.
TEST(Signing, RefusedSignaturesAbortTheSaveWithTheirText) {
    struct Case {
        std::string mode, shown;
    } cases[] = {
        {"cancel", "The signing was canceled."},
        {"fail", "The server refused."},
        {"unprepared", "Serious ZRV error, unable to sign the document because no signature has been prepared."},
        // Whatever an extension lets out of the save, the host goes on.
        {"throw", "The document was not saved: an extension failed (provider exploded)."},
    };
    for (const Case& c : cases) {
        Plotara p = setup();
        // The environment is set on a fresh Plotara for each case, so one case's mode never
        // reaches the next.
        p.with_env("ZRV_TEST_SIGNER", c.mode);
        std::string file = (p.root() / "x.sigcht").string();
        // --keep-going lets the script reach "status" after the save fails. The failure still
        // shows in exit code 1.
        auto r = p.with_args({"--keep-going"}).run_script("new\nsave " + file + "\nstatus\n");
        ASSERT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.mode << "\n" << r.out;
        EXPECT_FALSE(fs::exists(file)) << c.mode;
        // "Never Saved, Unsigned" is the status of a new document. It shows that a refused
        // signature changes nothing.
        EXPECT_EQ(status_line(r.out), "ZRV Document, Never Saved, Unsigned") << c.mode;
    }
}

TEST(Signing, PlainSaveAnsweredYesDropsTheStatusEvenWhenTheSaveFails) {
    Plotara p = setup();
    // A folder where the file should go: the file is written, then cannot take its place.
    fs::path blocked = p.root() / "blocked.zemcht";
    // The child folder makes blocked.zemcht a non-empty directory, which a finished file cannot
    // replace.
    fs::create_directories(blocked / "inside");
    auto r = p.with_args({"--keep-going"})
                 .run_script("new\nsave " + (p.root() / "a.sigcht").string() + "\nanswer yes\nsave " +
                             blocked.string() + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("line 4: the document was not saved"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("could not be replaced"), std::string::npos) << r.out;
    // The status is dropped as soon as the plain save is agreed to. The event is still logged
    // although the write that follows fails.
    EXPECT_NE(r.events.find("<event name=\"Dropping ZRV Status\">Saving as non-ZRV document.</event>"),
              std::string::npos);
    // The failed save changes neither the modification status nor the signature shown before.
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Unmodified, Unsigned");
}

// Saving settings to .sigset leaves the host's status as it was after "new". The container itself
// still carries status (102, 1).
TEST(Signing, SignedSettingsSaveKeepsEveryStatus) {
    Plotara p = setup();
    std::string file = (p.root() / "s.sigset").string();
    auto r = p.run_script("new\nsave " + file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(status_line(r.out), "ZRV Document, Never Saved, Unsigned");
    std::string seen = inspect_container(file);
    EXPECT_NE(seen.find("status (102, 1)"), std::string::npos) << seen;
    // A settings file holds the settings streams only.
    EXPECT_NE(seen.find("history absent"), std::string::npos) << seen;
}

}  // namespace

namespace {

// The band's lines in the order the host reported them.
std::vector<std::string> band_lines(const std::string& out) {
    // The loop keeps only lines starting with "[ZRV Toolbar] ". rfind(prefix, 0) == 0 is a
    // starts-with test, and substr(14) drops exactly that 14-character prefix.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("[ZRV Toolbar] ", 0) == 0) lines.push_back(l.substr(14));
    return lines;
}

// Five band reports are expected, in order: no document, after "new", after the save, after the
// rename, and after the close.
TEST(StatusBand, FollowsTheDocumentFromNoneToSignedToModified) {
    Plotara p = setup();
    std::string file = (p.root() / "b.sigcht").string();
    auto r = p.run_script("new\nsave " + file + "\nrename 1 Flow\nanswer no\nclose\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = band_lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const std::string none = "ZRV Status {grey, image 0} | Modification Status {grey, image 0} | Signature Info. {grey, image 0}";
    EXPECT_EQ(lines[0], none);
    EXPECT_EQ(lines[1], "ZRV Document {image 3} | Never Saved {image 2} | Unsigned {grey, image 0}");
    // Only the start is compared, because the line ends with a signing time that varies between
    // runs.
    EXPECT_EQ(lines[2].rfind("ZRV Document {image 3} | Unmodified {image 3} | Signed by Test Signer, Approval, on ", 0), 0u)
        << lines[2];
    // " {image 3}" is exactly 10 characters, so this checks the line's ending after the varying
    // time.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 10), " {image 3}");
    EXPECT_EQ(lines[3].rfind("ZRV Document {image 3} | Modified {image 2} | Previously signed by Test Signer, Approval, on ", 0),
              0u)
        << lines[3];
    EXPECT_EQ(lines[4], none) << "no document again";
}

// The name is 45 characters long. The band keeps the first 40, drops the last 5 and appends "...".
TEST(StatusBand, LongSignerIsCutToFortyCharacters) {
    Plotara p = setup();
    const std::string signer = "Dr. Maximiliana Constantina Featherstonehaugh";  // 45 characters
    ASSERT_EQ(signer.size(), 45u);
    p.with_env("ZRV_TEST_SIGNER_NAME", signer);
    auto r = p.run_script("new\nsave " + (p.root() / "c.sigcht").string() + "\n");
    EXPECT_NE(r.out.find("Signed by " + signer.substr(0, 40) + "..., Approval, on "), std::string::npos) << r.out;
}

// A recovered document is saved as a plain .zemcht and then wrapped into a .sigcht by
// make_container. This yields a container whose check cannot pass.
TEST(StatusBand, FailedCheckShowsItsWarning) {
    Plotara p = setup();
    std::string plain = (p.root() / "d.zemcht").string(), container = (p.root() / "d.sigcht").string();
    ASSERT_EQ(p.run_script("new recovered\nsave " + plain + "\n").exitCode, 0);
    ASSERT_EQ(e2e::run_tool("make_container", {plain, container}), 0);
    // Without a record of the signature in the document the check fails; the person opens it as non-ZRV.
    auto r = p.run_script("answer non-zrv\nopen " + container + "\n");
    auto lines = band_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    // The last band line is the one reported after the open chose non-ZRV.
    EXPECT_EQ(lines.back(), "Non-ZRV Document {image 2} | Unmodified {image 3} | Signature Check Skipped {grey, image 1}");
}

TEST(SamplingBlock, ZrvDocumentsSampleOnlyOnceSigned) {
    Plotara p = setup();
    p.with_app_file("ZRV.ini", "[SigningOptions]\nForceSignBeforeSample=1\n");
    auto r = p.with_args({"--keep-going"})
                 .run_script("new\nsample\nsave " + (p.root() / "e.sigcht").string() +
                             "\nsample\nnew recovered\nsample\n");
    ASSERT_EQ(r.exitCode, 1) << r.err;
    std::string failed = "plotara: " + (p.root() / "session.txt").string() + ", line 2: sampling was refused\n";
    EXPECT_EQ(r.err.find(failed), 0u) << r.err;
    // The search starts at position 1, past the first message, so any second "plotara: " error
    // fails the test.
    EXPECT_EQ(r.err.find("plotara: ", 1), std::string::npos) << "only the first sample fails\n" << r.err;
    std::size_t dialog = r.out.find("[dialog] ZRV Client\n  Sampling is blocked until the document has been signed.\n"
                                    "  This non-default mode has been set by the administrator.\n  buttons: Help, OK\n  -> OK\n"
                                    "Sampling was refused.");
    EXPECT_NE(dialog, std::string::npos) << r.out;
    // A second dialog after the first would mean a signed or non-ZRV document was also blocked.
    EXPECT_EQ(r.out.find("[dialog]", dialog + 1), std::string::npos) << "only the unsigned ZRV document is blocked";
    std::size_t recorded = r.out.find("Recorded 1 block.");
    ASSERT_NE(recorded, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Recorded 1 block.", recorded + 1), std::string::npos) << r.out;
}

TEST(SamplingBlock, HelpOpensTheBlockTopic) {
    Plotara p = setup();
    p.with_app_file("ZRV.ini", "[SigningOptions]\nForceSignBeforeSample=1\n");
    // Help first (the dialog stays), then OK.
    auto r = p.run_script("new\nanswer help\nsample\n");
    EXPECT_NE(r.out.find("[help] ZRVHelp topic ZRV_ForceSignB4SampDlg"), std::string::npos) << r.out;
    // After Help, the queued OK still refuses the sample.
    EXPECT_NE(r.out.find("Sampling was refused."), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The signature check's three ways out, each with what it records: continue
// once every check passed, abort the open, or open the file as non-ZRV; and
// Refresh, which checks everything again before the person continues.
TEST(SignatureCheck, EachWayOutIsRecordedAndSetsTheDocumentsStatus) {
    // Each case lists its queued answers, its expected exit code and event prefixes in order. An
    // empty status means the case makes no claim about the status line, which the abort case
    // leaves unchecked.
    struct Case {
        const char* what;
        std::string answers;
        int exitCode;
        std::vector<std::string> events;  // in order, each the start of an event
        std::string status;
    } cases[] = {
        {"continue", "answer continue\n", 0,
         {"<event name=\"Signature Check: OK\">", "<event name=\"Opened Signed ZRV Document\">Opened a signed ZRV document, "
                                                  "the signature check was successful."},
         "ZRV Document, Unmodified, Signature: OK"},
        {"refresh, then continue", "answer refresh\nanswer continue\n", 0,
         {"<event name=\"Signature Check: OK\">", "<event name=\"Opened Signed ZRV Document\">"},
         "ZRV Document, Unmodified, Signature: OK"},
        {"abort", "answer abort\n", 1,
         {"<event name=\"Signature Check: canceled\">", "<event name=\"Dropping ZRV Status\">Abort during open"}, ""},
        {"open as non-ZRV", "answer non-zrv\n", 0,
         {"<event name=\"Signature Check: skipped\">",
          "<event name=\"Signature Check Skipped\">User chose to open the file as a non-ZRV document by pressing the "
          "'Open as non-ZRV' button."},
         "Non-ZRV Document, Unmodified, Signature Check Skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plotara p = setup();
        const std::string file = (p.root() / "d.sigcht").string();
        // Each case first writes a signed file in one run. It then opens that file in a second run
        // with the case's answers queued ahead of "open".
        ASSERT_EQ(p.run_script("new\nsample 1 10\nsave " + file + "\n").exitCode, 0);
        auto r = p.run_script(c.answers + "open " + file + "\nstatus\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        std::vector<std::string> events = e2e::events_of(r);
        // at only moves forward, so the wanted events must appear in the listed order. For
        // example, with events [A, X, B] and wants [A, B], A matches at 0 and B is found by
        // scanning on to 2. Once one is missing, at equals events.size() and every later want
        // fails too.
        std::size_t at = 0;
        for (const std::string& want : c.events) {
            while (at < events.size() && events[at].rfind(want, 0) != 0) ++at;
            EXPECT_LT(at, events.size()) << "missing in order: " << want << "\n" << r.events;
        }
        if (!c.status.empty()) {
            EXPECT_EQ(status_line(r.out), c.status) << r.out;
        }
        // Only the refresh case checks this: the "All signature checks are okay." text must come
        // after the Refresh answer in the transcript, not before it.
        if (c.what == std::string("refresh, then continue")) {
            const std::size_t refreshed = r.out.find("  -> Refresh");
            ASSERT_NE(refreshed, std::string::npos) << r.out;
            EXPECT_NE(r.out.find("All signature checks are okay.", refreshed), std::string::npos) << r.out;
        }
    }
}

}  // namespace
