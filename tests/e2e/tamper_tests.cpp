// The tamper matrix: one document signed once, then one byte flipped in a
// copy for every region of the container (each TAR header field, the version
// text, the compound file's header, directory and streams, each value of the
// signature text, the padding and the end blocks), each copy opened for real;
// then copies with something after the end. A byte that carries meaning must
// make the open fail; only bytes nobody reads may let it pass, and then the
// document must be the signed one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/real_signing.h"

namespace {

using namespace real_signing;
using e2e::quote;

enum class Outcome { Refused, FailedRows, Passed, Unexpected };

const char* name_of(Outcome o) {
    switch (o) {
        case Outcome::Refused: return "refused";
        case Outcome::FailedRows: return "failed rows";
        case Outcome::Passed: return "passed";
        case Outcome::Unexpected: break;
    }
    return "UNEXPECTED";
}

struct Region {
    std::uint64_t offset = 0;
    std::int64_t header = -1;  // the TAR header whose checksum is made anew, or -1
    std::string name;
    // Nothing reads padding; every other byte, the end blocks' included, is read by someone.
    bool may_pass() const { return name.find(": padding") != std::string::npos; }
};

struct Seen {
    Outcome outcome = Outcome::Unexpected;
    std::string detail;  // the first failing row, the message, or what was seen instead
};

std::string regions_tool() { return "/usr/bin/python3 " + quote(std::string(ZRV_TOOLS_DIR) + "/container_regions.py"); }

std::vector<Region> regions_of(const std::string& container) {
    std::vector<Region> out;
    std::istringstream lines(e2e::output_of(regions_tool() + " list " + quote(container) + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        if (tab2 == std::string::npos) {
            ADD_FAILURE() << "container_regions.py: " << line;
            continue;
        }
        const std::string header = line.substr(tab + 1, tab2 - tab - 1);
        out.push_back(
            {std::stoull(line.substr(0, tab)), header == "-" ? -1 : std::stoll(header), line.substr(tab2 + 1)});
    }
    return out;
}

// The header's checksum as the writer puts it: seven octal digits and a NUL,
// summed with the checksum field taken as spaces. The field's place is written
// here again rather than taken from the writer, which this test checks.
void sum_again(std::string& file, std::size_t header) {
    constexpr std::size_t kChecksum = 148, kChecksumLength = 8;
    std::fill_n(file.begin() + header + kChecksum, kChecksumLength, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(file[header + i]);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07o", sum);
    std::copy_n(digits, kChecksumLength, file.begin() + header + kChecksum);
}

std::string byte_text(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    char b[16];
    std::snprintf(b, sizeof b, u > 32 && u < 127 ? "'%c'" : "0x%02x", u);
    return b;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string line_with(const std::string& text, std::size_t at) {
    const std::size_t start = text.rfind('\n', at) + 1, end = text.find('\n', at);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What one open of a copy came to, from its transcript.
Seen classify(const e2e::Result& r) {
    const std::size_t dialog = r.out.rfind("[dialog] Signature Status");
    if (dialog == std::string::npos) {
        // Not opened: by the container reader, or by an extension that could not
        // read its part; the message box says why.
        const bool refused = r.out.find("could not be opened") != std::string::npos ||
                             r.out.find("was not opened") != std::string::npos;
        const std::size_t box = r.out.find("[message box]");
        if (r.exitCode == 1 && refused && box != std::string::npos) {
            std::string detail = line_with(r.out, box);
            for (std::size_t at = r.out.find('\n', box);
                 at != std::string::npos && r.out.compare(at + 1, 5, "  -> ") != 0; at = r.out.find('\n', at + 1))
                detail += " /" + line_with(r.out, at + 1);
            return {Outcome::Refused, detail};
        }
        return {r.exitCode == 0 ? Outcome::Passed : Outcome::Unexpected,
                "opened with no signature check (exit " + std::to_string(r.exitCode) + ")"};
    }
    const std::string check = r.out.substr(dialog);
    std::size_t failing = std::string::npos;
    for (const char* mark : {"| Fail", "| Invalid"}) failing = std::min(failing, check.find(mark));
    if (r.exitCode == 1 && failing != std::string::npos &&
        check.find("  -> (continue stayed disabled)") != std::string::npos &&
        check.find("  -> Abort") != std::string::npos)
        return {Outcome::FailedRows, line_with(check, failing)};
    if (r.exitCode == 0 && failing == std::string::npos &&
        check.find("All signature checks are okay.") != std::string::npos &&
        check.find("  -> Continue") != std::string::npos)
        return {Outcome::Passed, "all signature checks okay"};
    return {Outcome::Unexpected, "exit " + std::to_string(r.exitCode) + ", a dialog neither passed nor failed"};
}

class Tamper : public RealSigning {};

TEST_F(Tamper, EveryByteThatCarriesMeaningIsRefusedOrFailsTheSignatureCheck) {
    const std::string original = (p_.root() / "signed.sigcht").string();
    e2e::Result r = p_.run_script("new\nsample 2 50\n" + sign_as_ann() + "save " + original + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto open = [&](const std::string& file) { return p_.run_script("answer continue\nopen " + file + "\n"); };
    // The untouched file passes, so a failure below is the flipped byte's doing.
    r = open(original);
    ASSERT_EQ(classify(r).outcome, Outcome::Passed) << r.out << r.err;

    const std::vector<Region> regions = regions_of(original);
    ASSERT_FALSE(regions.empty());
    // Every part the matrix means to cover is listed.
    for (const char* part : {"version.txt header: name",
                             "data.zemcht header: size",
                             "Signature 0 - X509-MSC - 0.1 header: checksum",
                             "version.txt: data",
                             "data.zemcht: compound file header",
                             "data.zemcht: directory",
                             "data.zemcht: stream ZRVStatus",
                             "data.zemcht: stream ZRVSignatures",
                             "signature text: Name",
                             "signature text: Login",
                             "signature text: Purpose",
                             "signature text: TimeStamp",
                             "signature text: KeyID",
                             "signature text: Certificate",
                             "signature text: CertificateEncodedX509",
                             "signature text: CertificateStore",
                             "signature text: File",
                             "signature text: AuthCookie",
                             "signature text: Type",
                             "signature text: ZRVServer",
                             "signature text: signature hex",
                             "end block 1"}) {
        bool listed = false;
        for (const Region& g : regions) listed = listed || g.name.rfind(part, 0) == 0;
        EXPECT_TRUE(listed) << part;
    }

    // Each copy is opened by the host and checked by zrv-verify: a copy that
    // passes must have been allowed to and must hold the signed document.
    auto judge = [&](const std::string& copy, const std::string& what, bool mayPass) -> Outcome {
        const e2e::Result opened = open(copy);
        const Seen seen = classify(opened);
        std::cout << what << " | " << name_of(seen.outcome) << " | " << seen.detail << std::endl;
        EXPECT_NE(seen.outcome, Outcome::Unexpected) << opened.out << opened.err;
        // zrv-verify, without the host, comes to the same verdict and names the check that failed.
        const VerifyRun v = verify(quote(copy));
        const std::size_t failedAt = v.out.find("FAILED");
        std::cout << "    zrv-verify: exit " << v.exitCode << " | "
                  << (failedAt == std::string::npos ? std::string("passed")
                                                    : v.out.substr(failedAt, v.out.find('\n', failedAt) - failedAt))
                  << std::endl;
        if (seen.outcome != Outcome::Passed) {
            EXPECT_NE(v.exitCode, 0) << v.out;
            if (v.exitCode == 1) {
                EXPECT_NE(failedAt, std::string::npos) << v.out;
            }
            return seen.outcome;
        }
        EXPECT_EQ(v.exitCode, 0) << v.out;
        EXPECT_TRUE(mayPass) << "passed although the change carries meaning\n" << opened.out;
        const std::string same = e2e::output_of(regions_tool() + " same-data " + quote(original) + " " + quote(copy));
        EXPECT_EQ(same, "same\n") << "the document of a copy that passed differs from the signed one";
        return seen.outcome;
    };

    const std::string bytes = read_all(original);
    std::cout << "region | offset | outcome | first failing row or message\n";
    int n = 0;
    for (const Region& g : regions) {
        SCOPED_TRACE(g.name);
        ASSERT_LT(g.offset, bytes.size());
        std::string flipped = bytes;
        flipped[g.offset] = static_cast<char>(flipped[g.offset] ^ 0x01);
        // So that the flipped field gets past the header's checksum to the checks behind it.
        if (g.header >= 0) sum_again(flipped, static_cast<std::size_t>(g.header));
        const std::string copy = (p_.root() / ("tampered-" + std::to_string(n++) + ".sigcht")).string();
        std::ofstream(copy, std::ios::binary) << flipped;
        judge(copy,
              g.name + " | " + std::to_string(g.offset) + " " + byte_text(bytes[g.offset]) + "->" +
                  byte_text(flipped[g.offset]),
              g.may_pass());
    }

    // After the end blocks: another archiver's entry holding another document
    // (which GNU tar extracts in place of the signed one), text, or zeros as
    // an archiver pads its last record. Only the zeros may pass.
    const std::string other = (p_.root() / "other.zemcht").string();
    r = p_.run_script("new\nsample 1 20\nsave " + other + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const struct {
        const char* how;
        bool mayPass;
    } tails[] = {{"posix-entry", false}, {"text", false}, {"zeros", true}};
    for (const auto& t : tails) {
        SCOPED_TRACE(t.how);
        const std::string copy = (p_.root() / ("extended-" + std::string(t.how) + ".sigcht")).string();
        const std::string made = e2e::output_of(regions_tool() + " extend " + quote(original) + " " + quote(copy) +
                                                " " + t.how + " " + quote(other) + " 2>&1");
        ASSERT_EQ(made, "");
        if (std::string(t.how) == "posix-entry") {
            const std::string dir = (p_.root() / "gnu-tar").string();
            EXPECT_EQ(e2e::output_of("( mkdir -p " + quote(dir) + " && tar xf " + quote(copy) + " -C " + quote(dir) +
                                     " && cmp " + quote(dir + "/data.zemcht") + " " + quote(other) +
                                     " && echo extracted-the-other ) 2>&1"),
                      "extracted-the-other\n");
        }
        const Outcome outcome = judge(copy, std::string("after the end: ") + t.how, t.mayPass);
        if (!t.mayPass) {
            EXPECT_EQ(outcome, Outcome::Refused);
            const VerifyRun v = verify(quote(copy));
            EXPECT_NE(v.out.find("container layout: FAILED: Not a valid ZRV file: something other than the "
                                 "archive's end follows its last entry."),
                      std::string::npos)
                << v.out;
        }
    }
}

}  // namespace
