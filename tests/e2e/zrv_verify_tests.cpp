// zrv-verify on containers the real host signed: a signed file passes (text,
// JSON that validates against docs/zrv-verify.schema.json, --trust), copies
// with a meaningful byte flipped fail with the check that caught them, files
// that are no container cannot be read, the server's confirmation, and
// --extract.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tests/e2e/real_signing.h"

namespace {

using namespace real_signing;
using e2e::quote;

// The whole file as raw bytes; a file that cannot be opened reads as empty.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell command that runs a script from ZRV_TOOLS_DIR under python3, with its path quoted.
std::string tools(const std::string& script) {
    return "/usr/bin/python3 " + quote(std::string(ZRV_TOOLS_DIR) + "/" + script);
}

// Builds on RealSigning, whose host p_, signing server server_ and verify runner the tests use.
class ZrvVerify : public RealSigning {
protected:
    // A new document of 2 blocks of 50 samples, signed by the fixture's signer and saved as
    // signed.sigcht. Every call writes the same path, so a later call replaces the earlier file.
    std::string signed_file() {
        const std::string file = (p_.root() / "signed.sigcht").string();
        const e2e::Result r = p_.run_script("new\nsample 2 50\n" + sign_as_ann() + "save " + file + "\n");
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return file;
    }

    // "valid ..." when every line of the file is an object the schema accepts.
    static std::string validate(const std::string& jsonLines) {
        // The script loads the schema and every non-blank line. With the jsonschema module it
        // validates each line in full; without it, it only checks that the schema's required keys
        // are there. Any failure raises or exits with a message, so the output then does not start
        // with "valid".
        const std::string script =
            "import json, sys\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "lines = [l for l in open(sys.argv[2]) if l.strip()]\n"
            "try:\n"
            "    import jsonschema\n"
            "except ImportError:\n"
            "    jsonschema = None\n"
            "for l in lines:\n"
            "    o = json.loads(l)\n"
            "    if jsonschema:\n"
            "        jsonschema.validate(o, schema)\n"
            "    elif [k for k in schema[\"required\"] if k not in o]:\n"
            "        sys.exit(\"missing keys\")\n"
            "print(\"valid %d\" % len(lines))\n";
        // The script is written next to the JSON file, and stderr is merged, so a validation error
        // takes the place of the "valid" line.
        std::ofstream(jsonLines + ".py") << script;
        return e2e::output_of("/usr/bin/python3 " + quote(jsonLines + ".py") + " " + quote(ZRV_VERIFY_SCHEMA) + " " +
                              quote(jsonLines) + " 2>&1");
    }
};

TEST_F(ZrvVerify, ASignedFilePassesInTextAndInJsonThatTheSchemaAccepts) {
    const std::string file = signed_file();
    const std::string before = read_all(file);
    VerifyRun r = verify(quote(file));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The spacing after "ok" is part of each row and must match.
    for (const char* shown :
         {"container layout: OK", "signer: Ann Example (login ", "purpose: Approval", "certificate: ", "CN=Ann Example",
          "issuer: CN=E2E Root", "SHA-1: ", "MD5: ", "signed bytes: 0-", "ok      cryptographic", "ok      consistency",
          "ok      chain", "ok      audit log: the Intended Signature event", "skipped server: no --server given",
          "result: PASSED"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;

    // JSON: one object per file, an unreadable file's too; the schema accepts both.
    const std::string plain = (p_.root() / "plain.sigcht").string();
    std::ofstream(plain) << "not a container\n";
    // One readable file and one unreadable: the run exits 2 even though the first file passes.
    r = verify("--json " + quote(file) + " " + quote(plain));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    const std::string jsonFile = (p_.root() / "report.json").string();
    // Only what comes before the first "zrv-verify: " diagnostic is kept as JSON; when there is
    // none, substr keeps the whole output.
    std::ofstream(jsonFile) << r.out.substr(0, r.out.find("zrv-verify: "));  // the diagnostic is on stderr
    EXPECT_EQ(validate(jsonFile), "valid 2\n");
    EXPECT_NE(r.out.find("\"passed\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"readable\":false"), std::string::npos) << r.out;
    // A schema that would take anything proves nothing: a report without its signatures is refused.
    std::ofstream(jsonFile) << "{\"file\":\"x\"}\n";
    // rfind with position 0 tells whether the output starts with "valid"; for this object it must
    // not.
    EXPECT_NE(validate(jsonFile).rfind("valid", 0), 0u);

    // --trust: the fixture's root passes; a root that did not issue Ann's certificate fails the chain.
    const std::string q = quote(p_.root().string());
    // A self-signed root made with openssl in the test folder, unrelated to the signer's chain;
    // the echo marks a failed openssl in the output.
    ASSERT_TRUE(shell("cd " + q +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -subj "
                      "'/CN=Other Root' -days 30 -out other.pem 2>/dev/null || echo SHELL-FAILED"));
    // root.pem is the fixture's own root, which issued the signer's certificate.
    r = verify("--trust " + quote((p_.root() / "root.pem").string()) + " " + quote(file));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("ok      chain: 2 certificate(s), ending at CN=E2E Root"), std::string::npos) << r.out;
    r = verify("--trust " + quote((p_.root() / "other.pem").string()) + " " + quote(file));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("FAILED chain check of signature 0"), std::string::npos) << r.out;
    // With the other root the chain ends at the signer's own certificate, one certificate long.
    EXPECT_NE(r.out.find("Certificate chain is incomplete, and therefore untrusted.: 1 certificate(s), ending at "
                         "CN=Ann Example"),
              std::string::npos)
        << r.out;

    // The check compares the file with the bytes read before the first verify run.
    EXPECT_TRUE(read_all(file) == before) << "zrv-verify changed the file it checked";
}

// The header's checksum made anew, so that a flipped header field reaches the
// layout rules behind it (the tamper matrix does the same).
void sum_again(std::string& file, std::size_t header) {
    // The ustar header checksum: the eight bytes at offset 148 become spaces, all 512 header bytes
    // are summed unsigned, and the sum is written as seven octal digits followed by the NUL
    // snprintf ends them with. A sum of 4660 becomes "0011064" and a NUL. The largest sum, 512 ×
    // 255 = 130560, needs six octal digits, so seven always fit.
    std::fill_n(file.begin() + header + 148, 8, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(file[header + i]);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07o", sum);
    std::copy_n(digits, 8, file.begin() + header + 148);
}

TEST_F(ZrvVerify, AFlippedByteThatCarriesMeaningFailsWithTheCheckThatFoundIt) {
    const std::string file = signed_file();
    const std::string bytes = read_all(file);
    // Region (as container_regions.py names it) -> the line that must say what failed.
    struct Case {
        const char* region;
        const char* failure;
    } cases[] = {
        {"signature text: Name",
         "FAILED cryptographic check of signature 0 (Signature 0 - X509-MSC - 0.1): "
         "the signature does not verify"},
        {"signature text: Name", "FAILED consistency check of signature 0"},
        {"signature text: TimeStamp", "FAILED audit log check of signature 0"},
        {"signature text: KeyID",
         "FAILED cryptographic check of signature 0 (Signature 0 - X509-MSC - 0.1): "
         "Type C tamper detected."},
        {"signature text: signature hex", "FAILED cryptographic check of signature 0"},
        {"data.zemcht: stream ZRVStatus", "FAILED cryptographic check of signature 0"},
        {"data.zemcht: stream ZRVSignatures", "FAILED cryptographic check of signature 0"},
        {"Signature 0 - X509-MSC - 0.1 header: name",
         "container layout: FAILED: Not a valid ZRV file: signature entry 0"},
        // A compound file fills whole blocks: one byte more moves every later header out of place,
        // and what follows the last entry read is no longer the archive's end.
        {"data.zemcht header: size",
         "container layout: FAILED: Not a valid ZRV file: something other than the archive's end follows"},
    };
    // The script lists one region per line: its offset, the offset of the tar header it lies in or
    // "-", and its name, tab separated.
    std::istringstream lines(e2e::output_of(tools("container_regions.py") + " list " + quote(file) + " 2>&1"));
    std::vector<std::tuple<std::uint64_t, std::string, std::string>> regions;  // offset, header, name
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        regions.emplace_back(std::stoull(line.substr(0, tab)), line.substr(tab + 1, tab2 - tab - 1),
                             line.substr(tab2 + 1));
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        // rfind with position 0 is a prefix test: the first region whose name starts with the
        // case's text is used.
        auto g = std::find_if(regions.begin(), regions.end(),
                              [&](const auto& r) { return std::get<2>(r).rfind(c.region, 0) == 0; });
        ASSERT_NE(g, regions.end());
        std::string flipped = bytes;
        // Only the lowest bit of one byte changes.
        flipped[std::get<0>(*g)] ^= 0x01;
        // A region inside a tar header gets its checksum redone, so the reader passes the checksum
        // and reaches the rule the case names; "-" regions are left as they are.
        if (std::get<1>(*g) != "-") sum_again(flipped, std::stoull(std::get<1>(*g)));
        // n gives each flipped copy a file of its own.
        const std::string copy = (p_.root() / ("flipped-" + std::to_string(n++) + ".sigcht")).string();
        std::ofstream(copy, std::ios::binary) << flipped;
        const VerifyRun r = verify(quote(copy));
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(c.failure), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("result: FAILED"), std::string::npos) << r.out;
    }
}

TEST_F(ZrvVerify, AFileThatIsNoSignedContainerCannotBeRead) {
    const std::string plainDocument = (p_.root() / "plain.zemcht").string();
    // A document saved as .zemcht without signing, for the third case.
    const e2e::Result saved = p_.run_script("new\nsample 1 10\nsave " + plainDocument + "\n");
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"a text", (p_.root() / "text.sigcht").string()},
        {"an empty file", (p_.root() / "empty.sigcht").string()},
        {"a document saved without signing", plainDocument},
        {"no file at all", (p_.root() / "missing.sigcht").string()},
        {"a folder", p_.root().string()},
    };
    // The first two cases' files are made here; the missing file and the folder need nothing.
    std::ofstream(cases[0].file) << std::string(2000, 'x');
    std::ofstream(cases[1].file) << "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VerifyRun r = verify(quote(c.file));
        EXPECT_EQ(r.exitCode, 2) << r.out;
        // Every case gives both the report line and a diagnostic that names the path.
        EXPECT_NE(r.out.find("UNREADABLE: cannot be read"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("zrv-verify: " + c.file + ": cannot be read"), std::string::npos) << r.out;
        // The diagnostic carries no platform-specific wording.
        EXPECT_EQ(r.out.find("The system cannot"), std::string::npos) << r.out;
    }
    // For a path that does not exist, the diagnostic ends with the system's error text.
    EXPECT_NE(verify(quote(cases[3].file)).out.find("cannot be read: No such file or directory"), std::string::npos);
    // No file at all and an unknown option are both usage errors, exit 2; --help exits 0.
    EXPECT_EQ(verify("").exitCode, 2);
    EXPECT_EQ(verify("--bogus x").exitCode, 2);
    const VerifyRun help = verify("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: zrv-verify"), std::string::npos) << help.out;
}

TEST_F(ZrvVerify, TheServerConfirmsTheSignatureAndAStoppedServerFailsItWithANetworkError) {
    const std::string file = signed_file();
    // The --server option pointing at the fixture's server, with a trailing space before the file.
    const std::string where = "--server 127.0.0.1:" + std::to_string(server_.port()) + " ";
    VerifyRun r = verify(where + quote(file));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("ok      server: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ZRV Server is host '127.0.0.1', at port '" + std::to_string(server_.port())),
              std::string::npos)
        << r.out;
    // After the server stops, the same command fails the server check with a network error, and
    // the exit becomes 1.
    server_.stop();
    r = verify(where + quote(file));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("FAILED server check of signature 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("network error"), std::string::npos) << r.out;
}

TEST_F(ZrvVerify, AnEarlierSignatureTheDocumentKeepsIsListedAndConfirmedByTheServer) {
    // The key cache policy goes in first; ASSERT_NO_FATAL_FAILURE ends the test if installing it
    // failed.
    ASSERT_NO_FATAL_FAILURE(install_key_cache_policy());
    const std::string first = signed_file(), second = (p_.root() / "again.sigcht").string();
    // "answer continue" answers in advance the question the signed file raises when opened; the
    // rename changes the document so that it is signed again and saved as a second file.
    const e2e::Result r = p_.run_script("answer continue\nopen " + first + "\nrename 1 Flow\n" + sign_as_ann() +
                                        "save " + second + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const VerifyRun v = verify("--server 127.0.0.1:" + std::to_string(server_.port()) + " " + quote(second));
    EXPECT_EQ(v.exitCode, 0) << v.out;
    for (const char* shown : {"signature record of 1 signature(s) and 1 earlier one(s)",
                              "earlier signature 1: Ann Example (login ", " 2 Intended Signature, "})
        EXPECT_NE(v.out.find(shown), std::string::npos) << shown << "\n" << v.out;
    // The open's check is in the log (the data log and the settings log may each time it on its own).
    EXPECT_EQ(v.out.find(" 0 Signature Check"), std::string::npos) << v.out;
    // The earlier signature's own rows: the server's confirmation and the log's mention.
    const std::string earlier = v.out.substr(v.out.find("earlier signature 1:"));
    EXPECT_NE(earlier.find("ok      server: "), std::string::npos) << earlier;
    EXPECT_NE(earlier.find("ok      audit log: "), std::string::npos) << earlier;
}

TEST_F(ZrvVerify, ExtractWritesTheDocumentAndEachSignatureText) {
    const std::string file = signed_file();
    const std::string dir = (p_.root() / "out").string();
    const VerifyRun r = verify("--extract " + quote(dir) + " " + quote(file));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // --extract writes a folder named after the container, holding each member; the signature
    // member gets ".txt" added.
    const std::string data = dir + "/signed.sigcht/data.zemcht";
    const std::string signature = dir + "/signed.sigcht/Signature 0 - X509-MSC - 0.1.txt";
    EXPECT_NE(r.out.find("extracted: " + data), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("extracted: " + signature), std::string::npos) << r.out;
    // Python's tarfile reads the same bytes out of the container.
    EXPECT_EQ(e2e::output_of("/usr/bin/python3 -c 'import sys, tarfile\n"
                             "d = tarfile.open(sys.argv[1]).extractfile(\"data.zemcht\").read()\n"
                             "s = tarfile.open(sys.argv[1]).extractfile(\"Signature 0 - X509-MSC - 0.1\").read()\n"
                             "print(d == open(sys.argv[2], \"rb\").read(), s == open(sys.argv[3], \"rb\").read())' " +
                             quote(file) + " " + quote(data) + " " + quote(signature)),
              "True True\n");
}

// Two grants around one signature: --server names each signature's own
// grant, by the cookie the signature carries, not the newest one that fits.
TEST_F(ZrvVerify, TheServerCheckNamesEachSignaturesOwnGrant) {
    ASSERT_NO_FATAL_FAILURE(install_key_cache_policy());
    const std::string a = (p_.root() / "a.sigcht").string(), b = (p_.root() / "b.sigcht").string();
    // One session signs and saves a.sigcht, renames a channel, then signs and saves b.sigcht
    // again, so the server is expected to hold one grant per saved file.
    const e2e::Result r = p_.run_script("new\nsample 1 10\n" + sign_as_ann() + "save " + a + "\nrename 1 Later\n" +
                                        sign_as_ann() + "save " + b + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The grants, oldest first: time, cookie, login, ..., file, hash (one tab apart).
    const authd_test::CommandResult grants = server_.admin({"grants"});
    std::istringstream lines(grants.out);
    std::map<std::string, std::string> cookieOf;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        // Each grant line must have ten tab-separated fields: field 1 is its cookie and field 8
        // its file, so cookieOf maps each file to its cookie, and two entries mean two distinct
        // files.
        ASSERT_EQ(fields.size(), 10u) << line;
        cookieOf[fields[8]] = fields[1];
    }
    ASSERT_EQ(cookieOf.size(), 2u) << grants.out;
    // Each file's server check must name its own cookie, not the other file's.
    for (const std::string& f : {a, b}) {
        SCOPED_TRACE(f);
        const VerifyRun v = verify("--server 127.0.0.1:" + std::to_string(server_.port()) + " " + quote(f));
        EXPECT_EQ(v.exitCode, 0) << v.out;
        EXPECT_NE(v.out.find("ok      server: signature authorized by grant " + cookieOf[f] + " of "),
                  std::string::npos)
            << v.out;
    }
}

}  // namespace
