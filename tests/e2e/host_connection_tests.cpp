// The host's connections and print-out decorators with the real extensions:
// the host documents a document class sees, each event reaching each
// extension document once, a command of a disabled class kept from running,
// and the footer the ZRV client gives each printout.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "tests/e2e/harness.h"

using e2e::Plotara;

namespace {

Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so").with_extension("libannalix.so").with_test_double("libsigner_double.so");
    return p;
}

// The lines of a run's transcript that start with `prefix`.
std::vector<std::string> lines_of(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) lines.push_back(l);
    return lines;
}

TEST(HostConnections, EachDocumentClassSeesTheOpenHostDocuments) {
    Plotara p = setup();
    auto r = p.run_script("connections\nnew\nnew\nconnections\nclose\nconnections\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected;
    for (const char* count : {"0 host documents.", "2 host documents.", "1 host document."})
        for (const char* cls : {"Annalix Document", "ZRV Document"})
            expected.push_back(std::string("Class \"") + cls + "\": " + count);
    EXPECT_EQ(lines_of(r.out, "Class "), expected) << r.out;
}

// Both extensions' documents observe the host document through their
// connections and subscribe to the events they handle as well: each event
// arrives once, and the connection sees it.
TEST(HostConnections, EachEventReachesEachExtensionDocumentOnce) {
    Plotara p = setup();
    auto r = p.run_script("new\nrename 1 Flow\nrename 2 Pressure\nconnections\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto events = lines_of(r.out, "Events of ");
    ASSERT_EQ(events.size(), 2u) << r.out;
    // Ready once, a channel title (document event 5) for each rename, the
    // document modified once.
    const std::regex once(
        R"(Events of "(Annalix|ZRV) Document": 0x[0-9A-F]{4}0005 x2, 0x80000000 x1, 0x80050009 x1\.)");
    for (const std::string& line : events) EXPECT_TRUE(std::regex_match(line, once)) << line;
}

// The ZRV client disables the class of an active incompatible add-on; a
// command of that class is then swallowed by the document's connection
// instead of reaching the extensions, while a command of a class still
// enabled goes on to them (which have no such command).
TEST(HostConnections, ACommandOfADisabledClassIsSwallowed) {
    Plotara p = setup();
    p.with_app_file("AddOns.txt",
                    "Video Capture|{F53E92C6-369B-421B-886D-D1CBCCA1697F}|{4A9A57D9-2D05-4D47-8C61-2EE7E47FB260}|8\n"
                    "Spectrum View|{0B1D2E3F-4A5B-4C6D-8E7F-901234567890}|{1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D}|8\n");
    auto listing = p.run_script("classes\n");
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    auto command_of = [&](const std::string& name) {
        std::smatch m;
        std::regex line("\"" + name + "\" type 0x([0-9A-F]{8}).*");
        EXPECT_TRUE(std::regex_search(listing.out, m, line)) << listing.out;
        char id[16];
        std::snprintf(id, sizeof id, "0x%08lX", m.empty() ? 0ul : std::stoul(m[1], nullptr, 16) + 1);
        return std::string(id);
    };
    EXPECT_NE(listing.out.find("\"Video Capture\" type"), std::string::npos);
    std::string disabled = command_of("Video Capture"), enabled = command_of("Spectrum View");
    auto r = p.with_args({"--keep-going"}).run_script("new\ncommand " + disabled + "\ncommand " + enabled + "\n");
    EXPECT_EQ(r.exitCode, 1) << "the enabled class's command is not handled\n" << r.err;
    EXPECT_NE(r.out.find("Command " + disabled + " belongs to a disabled class; the host did not run it.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Command " + disabled + " was not handled."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Command " + enabled + " was not handled."), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(", line 2:"), std::string::npos) << r.err;
}

// The signature line's time is the signed time in local time.
const std::string kTime = "[^<\\n]+";
const std::string kSpan = "<span style='font-size:8.0pt'>";
std::string html(const std::string& a, const std::string& b, const std::string& c) {
    return "\\[ZRVFooter\\] <table border=0 cellpadding=0 width=100%><tr><td align=left width=45%>" + kSpan + a +
           "</span></td><td align=center width=10%>" + kSpan + b + "</span></td><td align=right width=45%>" + kSpan +
           c + "</span></td></tr></table>\\n";
}

TEST(HostConnections, TheFooterOfEachPrintoutShowsTheComplianceState) {
    const std::string signer = "Dr. Maximiliana Featherstone";  // long enough for the line to wrap
    struct Case {
        std::string script;
        std::string footer;  // a pattern of what "footer" printed last
    } cases[] = {
        {"new\nfooter\n", "\\[ZRVFooter\\] ZRV Document    Never Saved    Unsigned\\n"},
        {"new recovered\nfooter\n", "\\[ZRVFooter\\] Non-ZRV Document    Never Saved    Unsigned\\n"},
        {"new\nfooter wrap\n", "\\[ZRVFooter\\] ZRV Document    Never Saved    Unsigned\\n"},
        {"new\nfooter html\n", html("ZRV Document", "Never Saved", "Unsigned")},
        {"new\nsave SIGNED\nfooter html\n",
         html("ZRV Document", "Unmodified", "Signed by " + signer + ", Approval, on " + kTime)},
        {"new\nsave SIGNED\nrename 1 Flow\nfooter html\n",
         html("ZRV Document", "Modified", "Previously signed by " + signer + ", Approval, on " + kTime)},
        // The signature line has 51 characters or more: a line of its own.
        {"new\nsave SIGNED\nfooter wrap\n",
         "\\[ZRVFooter\\] ZRV Document    Unmodified\\nSigned by " + signer + ", Approval, on " + kTime + "\\n"},
        {"new\nsave SIGNED\nfooter\n",
         "\\[ZRVFooter\\] ZRV Document    Unmodified    Signed by " + signer + ", Approval, on " + kTime + "\\n"},
    };
    for (Case c : cases) {
        Plotara p = setup();
        p.with_env("ZRV_TEST_SIGNER_NAME", signer);
        std::size_t at = c.script.find("SIGNED");
        if (at != std::string::npos) c.script.replace(at, 6, (p.root() / "signed.sigcht").string());
        auto r = p.run_script(c.script);
        ASSERT_EQ(r.exitCode, 0) << c.script << "\n" << r.err;
        std::size_t last = r.out.rfind("[ZRVFooter] ");
        ASSERT_NE(last, std::string::npos) << c.script << "\n" << r.out;
        std::string printed = r.out.substr(last);
        EXPECT_TRUE(std::regex_search(printed, std::regex(c.footer), std::regex_constants::match_continuous))
            << c.script << "\n"
            << printed;
    }
}

TEST(HostConnections, TheFooterNeedsADocument) {
    Plotara p = setup();
    auto r = p.run_command({"footer"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "plotara: there is no document\n");
    r = p.run_script("new\nfooter sideways\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("footer takes nothing, \"wrap\" or \"html\""), std::string::npos) << r.err;
}

}  // namespace
