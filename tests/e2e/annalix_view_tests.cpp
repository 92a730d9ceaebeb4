// The audit-log view in the real host: opened from the menu, its tree and
// detail text, the Verify Signature button, entries added through its
// dialog, exports through the file dialog and copies to the clipboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {

Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so").with_extension("libannalix.so");
    return p;
}

// The last rendering of the view in a transcript.
std::string last_view(const std::string& out) {
    std::size_t at = out.rfind("[view] ");
    if (at == std::string::npos) return {};
    std::size_t end = out.find("\n  buttons: ", at);
    end = out.find('\n', end == std::string::npos ? at : end + 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(AuditLogView, ShowsTheLogAndTheSelectedEventsDetails) {
    Plotara p = setup();
    auto r = p.run_script(
        "new\naudit-event 0 <event name=\"Sign\">Signed by Test</event>\nmenu Audit Log View\nview\n"
        "click Expand All\nselect Sign\nview\nselect New ZRV\nview\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Collapsed at first: only the session.
    std::size_t first = r.out.find("[view] Audit Log\n  Events:\n  Event Details:\n    + New File Session");
    EXPECT_NE(first, std::string::npos) << r.out;
    // A "Sign" event shows its text and the Verify Signature button.
    std::size_t sign = r.out.find(">     Sign\n", first);
    ASSERT_NE(sign, std::string::npos) << r.out;
    std::size_t signButtons = r.out.find("  buttons: ", sign);
    EXPECT_NE(r.out.find("  | Signed by Test\n", sign), std::string::npos);
    EXPECT_NE(r.out.substr(signButtons, r.out.find('\n', signButtons) - signButtons).find("Verify Signature"),
              std::string::npos);
    // Any other event hides it again.
    std::string other = last_view(r.out);
    EXPECT_NE(other.find(">     New ZRV Document\n"), std::string::npos) << other;
    EXPECT_NE(other.find("  | New ZRV document created."), std::string::npos) << other;
    EXPECT_EQ(other.find("Verify Signature"), std::string::npos) << other;
}

TEST(AuditLogView, EntriesAddedThroughTheDialogGrowTheOpenView) {
    Plotara p = setup();
    auto r = p.run_script("new\nmenu Audit Log View\nclick Expand All\nfill 1 Calibration\n"
                          "fill 2 Checked against the reference\\nAll channels within 0.1 %\nmenu Add Log Item\nview\n"
                          "log\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[dialog] Add Audit Log Entry\n"), std::string::npos) << r.out;
    EXPECT_NE(last_view(r.out).find("User Entry: Calibration"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Checked against the reference\nAll channels within 0.1 %"), std::string::npos) << r.out;
}

TEST(AuditLogView, ExportsThroughTheFileDialogAndCopiesAsText) {
    Plotara p = setup();
    std::string page = (p.root() / "log.html").string();
    auto r = p.run_script("new\nsample 20 5\nmenu Audit Log View\nfill 1 " + page + "\nclick Export...\ncopy\nclipboard\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[dialog] Export Audit Log"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(page)) << r.out;
    EXPECT_EQ(e2e::output_of("xmllint --noout " + e2e::quote(page) + " 2>&1 && echo well-formed"), "well-formed\n");
    // The copy holds every block of the log as text.
    std::size_t clip = r.out.find("[clipboard] ");
    ASSERT_NE(clip, std::string::npos) << r.out;
    std::string copied = r.out.substr(clip);
    EXPECT_NE(copied.find("New File Session"), std::string::npos);
    EXPECT_NE(copied.find("Block 20\r\n"), std::string::npos);
}

TEST(AuditLogView, ADialogThatStaysOpenIsCancelledNotPressedForEver) {
    Plotara p = setup();
    // Without a file name the export dialog stays open after Save.
    auto r = p.run_script("new\nmenu Audit Log View\nclick Export...\nview\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  -> Save\n  -> Cancel\n[view] Audit Log"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Every command the audit log registers runs by the host's one command route
// (the document's table), those in the menus with their texts; the help and
// the idle command have no menu entry but are dispatched too.
TEST(AuditLogCommands, EveryCommandRunsThroughTheDocumentsTableWithItsText) {
    Plotara p = setup();
    auto listed = p.run_script("new\nmenu\n");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listed.out, m, std::regex("WINDOW\\|&Audit Log View\\^VIEWS  0x([0-9A-F]{4})0004  \"Audit Log\"\n")))
        << listed.out;
    std::string base = m[1];
    EXPECT_NE(listed.out.find("Commands|&Add Log Item  0x" + base + "0005  \"Add Audit Log Entry...\"  flags 10 icon 118 "
                              "group COMMANDS\n"),
              std::string::npos)
        << listed.out;
    struct Case {
        std::string number, before, after, shows;
    } cases[] = {
        {"3", "", "", "[help]  topic Annalix.chm::assets\\html\\english\\pc\\AnnalixIntro1.htm"},
        {"4", "", "view\n", "[view] Audit Log"},
        {"5", "answer cancel\n", "", "[dialog] Add Audit Log Entry"},
        {"7", "", "", ""},
    };
    for (const Case& c : cases) {
        auto r = p.run_script("new\n" + c.before + "command 0x" + base + "000" + c.number + "\n" + c.after);
        EXPECT_EQ(r.exitCode, 0) << c.number << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("was not handled"), std::string::npos) << c.number << "\n" << r.out;
        if (!c.shows.empty()) {
            EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.number << "\n" << r.out;
        }
    }
}

}  // namespace
