// Saving ZRV documents: signed saves through the signature providers, plain
// saves that cost the status, and the signature history kept in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {

Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so")
        .with_test_double("libannalix_double.so")
        .with_test_double("libsigner_double.so");
    return p;
}

std::string status_line(const std::string& out) {
    std::regex line(R"(  ZRV Document: ([^\n]*))");
    std::string last;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        last = (*it)[1];
    return last;
}

// Python reads the embedded compound file of a container and prints, for
// each of the ZRV client's streams, its size and, for the history, the two
// counts of its compressed records.
std::string inspect(const std::string& container) {
    const char* script = R"PY(
import io, struct, sys, tarfile, zlib, olefile
t = tarfile.open(sys.argv[1])
print("entries", [m.name for m in t.getmembers()])
ole = olefile.OleFileIO(io.BytesIO(t.extractfile("data.zemcht").read()))
status = ole.openstream("ZRVStatus").read()
print("status", struct.unpack("<II", status))
hist = ole.openstream("ZRVSignatures").read()
if not hist:
    print("history empty")
else:
    version = struct.unpack("<I", hist[:4])[0]
    data = zlib.decompressobj().decompress(hist[4:])
    def value(off):
        tag, size, v = struct.unpack("<III", data[off:off + 12])
        assert tag == 0x00010001 and size == 4
        return v, off + 12
    def blob(off):
        assert struct.unpack("<I", data[off:off + 4])[0] == 0x00010004
        n, off = value(off + 4)
        assert struct.unpack("<I", data[off:off + 4])[0] == n
        return data[off + 4:off + 4 + n], off + 4 + n
    off = 0
    counts = []
    for _ in range(2):
        c, off = value(off)
        for _ in range(c):
            b, off = blob(off)
        counts.append(c)
    print("history", version, counts)
)PY";
    return e2e::output_of("/usr/bin/python3 -c " + e2e::quote(script) + " " + e2e::quote(container) + " 2>&1");
}

TEST(Signing, SignedSaveSignsRecordsAndShowsTheSigner) {
    Plotara p = setup();
    std::string file = (p.root() / "signed.sigcht").string();
    auto r = p.run_script("new\nsample 1 10\nsave " + file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("[message box]"), std::string::npos) << r.out;
    EXPECT_EQ(status_line(r.out), "ZRV Document, Unmodified, Signature: OK");
    // The intended signature goes to the settings log too (a sender of its own).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.events, m,
                                  std::regex("<event name=\"Intended Signature\"><event-detail name=\"Signer\">Test "
                                             "Signer</event-detail></event>\n-- sender ([0-9]+)")))
        << r.events;
    EXPECT_GT(std::stoul(m[1]), 0xFFFFu);
    std::string seen = inspect(file);
    EXPECT_NE(seen.find("entries ['version.txt', 'data.zemcht', 'Signature 0 - X509-MSC - 0.1']"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("status (102, 1)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("history 102 [0, 1]"), std::string::npos) << seen;
}

TEST(Signing, HistoryGathersTheSignaturesOfEarlierSaves) {
    Plotara p = setup();
    std::string first = (p.root() / "first.sigcht").string(), second = (p.root() / "second.sigcht").string();
    ASSERT_EQ(p.run_script("new\nsave " + first + "\n").exitCode, 0);
    auto r = p.run_script("open " + first + "\nsave " + second + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string seen = inspect(second);
    EXPECT_NE(seen.find("history 102 [1, 1]"), std::string::npos) << seen;
}

TEST(Signing, RefusedSignaturesAbortTheSaveWithTheirText) {
    struct Case {
        std::string mode, shown;
    } cases[] = {
        {"cancel", "The signing was canceled."},
        {"fail", "The server refused."},
        {"unprepared", "Serious ZRV error, unable to sign the document because no signature has been prepared."},
    };
    for (const Case& c : cases) {
        Plotara p = setup();
        p.with_env("ZRV_TEST_SIGNER", c.mode);
        std::string file = (p.root() / "x.sigcht").string();
        auto r = p.run_script("new\nsave " + file + "\nstatus\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.mode << "\n" << r.out;
        EXPECT_FALSE(fs::exists(file)) << c.mode;
        EXPECT_EQ(status_line(r.out), "ZRV Document, Never Saved, Unsigned") << c.mode;
    }
}

TEST(Signing, PlainSaveAnsweredYesDropsTheStatusEvenWhenTheSaveFails) {
    Plotara p = setup();
    // A folder where the file should go: the file is written, then cannot take its place.
    fs::path blocked = p.root() / "blocked.zemcht";
    fs::create_directories(blocked / "inside");
    auto r = p.run_script("new\nsave " + (p.root() / "a.sigcht").string() + "\nanswer yes\nsave " + blocked.string() +
                          "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("could not be replaced"), std::string::npos) << r.out;
    EXPECT_NE(r.events.find("<event name=\"Dropping ZRV Status\">Saving as non-ZRV document.</event>"),
              std::string::npos);
    // The failed save changes neither the modification status nor the signature shown before.
    EXPECT_EQ(status_line(r.out), "Non-ZRV Document, Unmodified, Unsigned");
}

TEST(Signing, SignedSettingsSaveKeepsEveryStatus) {
    Plotara p = setup();
    std::string file = (p.root() / "s.sigset").string();
    auto r = p.run_script("new\nsave " + file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(status_line(r.out), "ZRV Document, Never Saved, Unsigned");
    std::string seen = inspect(file);
    EXPECT_NE(seen.find("status (102, 1)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("history empty"), std::string::npos) << seen;
}

}  // namespace
