// The real audit log in the real host: logs saved with the document and
// read back, the XML export, and damaged stored logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {

// Runs a shell command and returns its standard output, read in 4096-byte chunks until end of
// file; callers add "2>&1" to catch error output too. Empty if the process cannot be started.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Binary mode keeps CR LF pairs as written, which the export test checks.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single quotes make a path one shell word, spaces and markup characters included.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads both stored logs of a document with olefile and zlib, checking the
// settings stream's header and every record, and prints the session names.
const char kDumpLogs[] = R"py(import olefile, re, struct, sys, zlib
ole = olefile.OleFileIO(sys.argv[1])
def text(raw):
    b = zlib.decompressobj().decompress(raw)
    parts, i = [], 0
    while i < len(b):
        rid, tid, size, n, nbytes = struct.unpack_from('<5I', b, i)
        assert (rid, tid, size, nbytes) == (0x10003, 0x10001, 4, 2 * n) and n <= 1023
        parts.append(b[i + 20:i + 20 + 2 * n].decode('utf-16-le'))
        i += 20 + 2 * n
    return ''.join(parts)
s = ole.openstream('AuditLogSettings').read()
assert struct.unpack_from('<2I', s) == (0x5515AAAA, 103)
for name, raw in (('settings', s[8:]), ('data', ole.openstream('AuditLogData').read())):
    print(name + ': ' + ' | '.join(re.findall(r'<session name="([^"]*)"', text(raw))))
)py";

TEST(AuditLog, SavedDocumentsKeepTheirSessionsInBothLogsAndExportAsXml) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    fs::path a = p.root() / "a.zemcht", b = p.root() / "b.zemcht", xml = p.root() / "log.xml";
    // Starts from a recovered document, renames 1 to text with markup and a four-byte UTF-8
    // character, then saves, reopens, saves under a second name and reopens that before exporting.
    auto r = p.run_script("new recovered\nrename 1 x<y & \"z\" \xF0\x9F\x98\x80\nsave " + a.string() + "\nclose\nopen " +
                          a.string() + "\nsave " + b.string() + "\nclose\nopen " + b.string() + "\nexport-log " +
                          xml.string() + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Audit log exported to " + xml.string() + "."), std::string::npos) << r.out;
    // The dump script is written into the test root and run on the second file.
    std::ofstream(p.root() / "dump.py") << kDumpLogs;
    std::string dump = run("/usr/bin/python3 " + quoted(p.root() / "dump.py") + " " + quoted(b) + " 2>&1");
    // Returns the text after "settings: " or "data: " up to the line end, or empty when the dump
    // printed no such line, as after a failed assertion.
    auto line = [&](const std::string& which) {
        auto at = dump.find(which + ": ");
        return at == std::string::npos ? std::string() : dump.substr(at + which.size() + 2, dump.find('\n', at) - at - which.size() - 2);
    };
    std::string settings = line("settings"), data = line("data");
    // Both stored logs must list the same sessions.
    EXPECT_EQ(settings, data) << dump;
    EXPECT_EQ(settings.find("Restored File Session ("), 0u) << dump;
    EXPECT_NE(settings.find(" | Open File Session (a.zemcht) ("), std::string::npos) << dump;

    // The export: well formed to a tool nobody here wrote, valid UTF-8, every line ending in CR LF.
    EXPECT_EQ(run("xmllint --noout " + quoted(xml) + " 2>&1"), "");
    EXPECT_EQ(run("/usr/bin/python3 -c \"import sys; open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')\" " +
                  quoted(xml) + " 2>&1"),
              "");
    std::string x = slurp(xml);
    EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE audit-log [ \r\n", 0), 0u);
    // Every line feed must follow a carriage return; the first assert keeps the index before it
    // valid, and a failure shows up to 60 characters before the line feed.
    for (std::size_t at = x.find('\n'); at != std::string::npos; at = x.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        ASSERT_EQ(x[at - 1], '\r') << x.substr(at > 60 ? at - 60 : 0, 60);
    }
    EXPECT_NE(x.find("\t\t<name>Open File Session (b.zemcht) ("), std::string::npos);
    // The ZRV client's event (a CDATA section) with "<", "&" and a character beyond the basic plane,
    // kept through two saves.
    EXPECT_NE(x.find("changed to \"x<y & \"z\" \xF0\x9F\x98\x80\"\t\t\t]]>\r\n"), std::string::npos) << x;
    // Times are shown without their zone.
    EXPECT_EQ(x.find("+00:00"), std::string::npos);
}

TEST(AuditLog, MarkupInAFileNameSurvivesInTheSessionName) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    // A file name holding a double quote, angle brackets and an ampersand.
    fs::path odd = p.root() / "say\"<hi>\"&go.zemcht", again = p.root() / "again.zemcht", xml = p.root() / "o.xml";
    auto r = p.run_script("new recovered\nsave " + odd.string() + "\nclose\nopen " + odd.string() + "\nsave " +
                          again.string() + "\nclose\nopen " + again.string() + "\nexport-log " + xml.string() + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No message box appears at any point of the run.
    EXPECT_EQ(r.out.find("[message box]"), std::string::npos) << r.out;
    EXPECT_EQ(run("xmllint --noout " + quoted(xml) + " 2>&1"), "");
    // In the export the name's markup is escaped as entities.
    EXPECT_NE(slurp(xml).find("<name>Open File Session (say&quot;&lt;hi&gt;&quot;&amp;go.zemcht) ("),
              std::string::npos)
        << slurp(xml);
}

TEST(AuditLog, DamagedStoredLogIsRefusedOnceAndTheDocumentStaysClosed) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    fs::path file = p.root() / "d.zemcht";
    // A plain save; the damage is done next by a separate Python run.
    auto r = p.run_script("new recovered\nsave " + file.string() + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Same length, other bytes: the compressed data no longer inflates to a log.
    std::string damage = run("/usr/bin/python3 -c \"import olefile, sys\n"
                             "ole = olefile.OleFileIO(sys.argv[1], write_mode=True)\n"
                             "raw = bytearray(ole.openstream('AuditLogData').read())\n"
                             "for i in range(2, len(raw), 3): raw[i] ^= 0xA5\n"
                             "ole.write_stream('AuditLogData', bytes(raw))\n"
                             "ole.close()\" " + quoted(file) + " 2>&1");
    // The Python run prints nothing when it works.
    ASSERT_EQ(damage, "");
    // --keep-going lets "status" and "export-log" run after the failed open.
    r = p.with_args({"--keep-going"}).run_script("open " + file.string() + "\nstatus\nexport-log " +
                                                 (p.root() / "no.xml").string() + "\n");
    EXPECT_EQ(r.exitCode, 1);
    // The open fails, and there is nothing to export from.
    EXPECT_NE(r.err.find("line 1: the file was not opened"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 3: there is no document"), std::string::npos) << r.err;
    std::string box = "[message box] Audit Log\n  Invalid Audit Log.\n";
    // The message box must appear exactly once.
    auto first = r.out.find(box);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(box, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("was not opened"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No document."), std::string::npos) << r.out;
    // The failed export leaves no file behind.
    EXPECT_FALSE(fs::exists(p.root() / "no.xml"));
}

TEST(AuditLog, ExportThatCannotBeWrittenIsReported) {
    Plotara p;
    p.with_extension("libannalix.so").with_extension("libzrv_client.so");
    // The parent directory does not exist, so the export cannot be written.
    fs::path target = p.root() / "missing" / "log.xml";
    auto r = p.run_script("new recovered\nexport-log " + target.string() + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 2: the audit log was not exported"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("[message box] Audit Log\n  The audit log could not be exported to \"" + target.string()),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
