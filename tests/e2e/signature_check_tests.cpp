// Opening signed containers for real: the signature-status dialog with the
// signature extension's checks (cryptography, the copy kept in the document,
// and the server's record of the grant) against a real zrv-authd.
#include <cctype>
#include <filesystem>
#include <functional>

#include "tests/e2e/real_signing.h"

namespace {

using namespace real_signing;
using e2e::quote;
namespace fs = std::filesystem;

// Adds helpers on top of the signing fixture: one makes a signed file through the host, and two
// read the "Signature Status" dialog back out of a script's transcript.
class RealCheck : public RealSigning {
protected:
    // A document with two channels of data, signed once.
    std::string signed_file(const std::string& name = "signed.sigcht") {
        const std::string file = (p_.root() / name).string();
        const e2e::Result r = p_.run_script("new\nsample 2 50\n" + sign_as_ann() + "save " + file + "\n");
        // EXPECT rather than ASSERT, so the path still comes back after a failed save and the
        // caller's own checks report what is missing.
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return file;
    }

    // The rows of the last "Signature Status" dialog written out.
    static std::string last_check(const std::string& out) {
        // rfind picks the last dialog, so a transcript that opened several files is judged by its
        // final check. The placeholder text keeps later finds failing with a readable message.
        const std::size_t at = out.rfind("[dialog] Signature Status");
        if (at == std::string::npos) return "(no signature check)";
        // The dialog's rows run up to its "  buttons:" line. Without that line, everything to the
        // end of the transcript is kept.
        const std::size_t end = out.find("  buttons:", at);
        return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    static int rows_with(const std::string& check, const std::string& text) {
        int n = 0;
        // Each search restarts one character past the last hit, so every occurrence is counted.
        // For example, three rows that contain "| OK " give 3.
        for (std::size_t at = check.find(text); at != std::string::npos; at = check.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(RealCheck, ASignedDocumentOpensWithEveryCheckPassedAndShowsItsSigner) {
    const std::string file = signed_file();
    // The answer is queued before the open, so the status dialog that the open shows gets Continue
    // pressed.
    const e2e::Result r = p_.run_script("answer continue\nopen " + file + "\nstatus\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string check = last_check(r.out);
    EXPECT_NE(check.find("All signature checks are okay."), std::string::npos) << check;
    for (const char* row : {"CONSISTENCY | Ann Example", "SIGNING KEY | Ann Example", "SIGNATURE | Ann Example"})
        EXPECT_NE(check.find(row), std::string::npos) << row << "\n" << check;
    // One signature gives exactly three rows, consistency, signing key and signature, and every
    // one must pass. There are no HISTORICAL rows.
    EXPECT_EQ(rows_with(check, "| OK "), 3) << check;
    EXPECT_EQ(check.find("HISTORICAL"), std::string::npos) << check;
    EXPECT_NE(r.out.find("  -> Continue"), std::string::npos) << r.out;
    EXPECT_EQ(e2e::status_line(r.out), "ZRV Document, Unmodified, Signature: OK") << r.out;
    EXPECT_NE(r.out.find("| Signed by Ann Example ("), std::string::npos) << r.out;
    // The audit log has the check, its accepted signature, and the open.
    for (const char* logged : {"Signature Check: OK", "Last signer: Ann Example (", "Purpose: Approval",
                               "Historical Signatures: OK (none)", "Opened Signed ZRV Document"})
        EXPECT_NE(r.out.find(logged), std::string::npos) << logged << "\n" << r.out;
}

TEST_F(RealCheck, ADocumentSignedTwiceChecksItsHistoryAndASettingsFileHasNoConsistencyRow) {
    ASSERT_NO_FATAL_FAILURE(install_key_cache_policy());  // two signatures in one session below
    const std::string first = signed_file(), second = (p_.root() / "again.sigcht").string(),
                      settings = (p_.root() / "settings.sigset").string();
    // Two saves after the reopen: the first signs the edited data file on top of its earlier
    // signature, and the second signs a settings file.
    e2e::Result r = p_.run_script("answer continue\nopen " + first + "\nrename 1 Flow\n" + sign_as_ann() + "save " +
                                  second + "\n" + sign_as_ann() + "save " + settings + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = p_.run_script("answer continue\nopen " + second + "\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string check = last_check(r.out);
    EXPECT_NE(check.find("HISTORICAL 1 | Ann Example"), std::string::npos) << check;
    // The three rows of the new signature plus the HISTORICAL row of the earlier one.
    EXPECT_EQ(rows_with(check, "| OK "), 4) << check;
    EXPECT_NE(r.out.find("Historical Signatures: OK (1)"), std::string::npos) << r.out;
    // Opened as settings, the check has no consistency row, yet the summary must still pass.
    r = p_.run_script("answer continue\nopen " + settings + " settings\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    check = last_check(r.out);
    EXPECT_EQ(check.find("CONSISTENCY"), std::string::npos) << check;
    EXPECT_NE(check.find("All signature checks are okay."), std::string::npos) << check;
}

// The server's word counts: each failure fails its rows with the server's or
// the network's text, Continue stays disabled, and the open ends.
TEST_F(RealCheck, WhatTheServerDoesNotConfirmFailsItsRow) {
    const std::string file = signed_file();
    // A second server with the same user and certificate but no grant record. Pointing the host at
    // it makes only the grant lookup fail.
    authd_test::AuthdProcess stranger;  // knows Ann and her certificate, but granted nothing
    stranger.must({"add-user", account(), "Ann Example"});
    stranger.must({"register-cert", account(), (p_.root() / "ann.pem").string()});
    const std::string sha1 = e2e::output_of("openssl x509 -noout -fingerprint -sha1 -in " +
                                            quote((p_.root() / "ann.pem").string()));
    // The cases share state and must run in this order. The second case points the configuration
    // back at server_ before revoking there. The third stops server_ for good, so it comes last.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* shown;
    } cases[] = {
        {"a grant the server does not have",
         [&] {
             p_.with_app_file("ZRVServer.ini",
                              "[AuthServer]\nHost=127.0.0.1\nPort=" + std::to_string(stranger.port()) + "\n");
         },
         "SIGNING KEY | Ann Example"},
        {"a revoked certificate",
         [&] {
             p_.with_app_file("ZRVServer.ini",
                              "[AuthServer]\nHost=127.0.0.1\nPort=" + std::to_string(server_.port()) + "\n");
             // openssl prints a SHA-1 fingerprint as 20 colon-separated hex pairs after "=": 40
             // hex digits plus 19 colons give the 59 characters kept, which leaves out the
             // trailing newline.
             server_.must({"revoke-cert", sha1.substr(sha1.find('=') + 1, 59)});
         },
         "SIGNING KEY | Ann Example"},
        {"the server unreachable", [&] { server_.stop(); }, "Fail (network error: server 127.0.0.1 port "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const e2e::Result r = p_.run_script("answer continue\nopen " + file + "\n");
        EXPECT_EQ(r.exitCode, 1) << r.out;
        const std::string check = last_check(r.out);
        EXPECT_NE(check.find(c.shown), std::string::npos) << check;
        // Whatever the cause, at least one row shows a failure. The SIGNATURE row with name, full
        // name and purpose is still listed.
        EXPECT_NE(check.find("| Fail ("), std::string::npos) << check;
        EXPECT_NE(check.find("SIGNATURE | Ann Example | Ann Example | Approval"), std::string::npos) << check;
        EXPECT_NE(r.out.find("  -> (continue stayed disabled)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  -> Abort"), std::string::npos) << r.out;
    }
}

// The host's open check and zrv-verify give one verdict on the same file:
// they pair the same checks, run the same signature and chain checks and
// accept by the same rule.
TEST_F(RealCheck, TheHostAndZrvVerifyGiveOneVerdict) {
    // signed_file and the two saves below make three signatures.
    ASSERT_NO_FATAL_FAILURE(install_key_cache_policy());  // three signatures in one session below
    const fs::path d = p_.root();
    const std::string first = signed_file(), again = (d / "again.sigcht").string(),
                      settings = (d / "settings.sigset").string();
    const e2e::Result made = p_.run_script("answer continue\nopen " + first + "\nrename 1 Flow\n" + sign_as_ann() +
                                           "save " + again + "\n" + sign_as_ann() + "save " + settings + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    auto copy = [&](const std::string& from, const std::string& name) {
        // Overwriting lets a name be reused when the fixture's folder already holds it.
        fs::copy_file(from, d / name, fs::copy_options::overwrite_existing);
        return (d / name).string();
    };
    // Python's tarfile cuts a container after data.zemcht, ending it as the writer does.
    auto cut = [&](const std::string& from, const std::string& name) {
        // The source must have exactly three members, printed as "3". The bytes before the third
        // member's header are kept, so two members remain. The 10240 zero bytes that follow are
        // read as the end of the archive.
        const std::string to = copy(from, name);
        EXPECT_EQ(e2e::output_of("/usr/bin/python3 -c 'import sys, tarfile\n"
                                 "m = tarfile.open(sys.argv[1]).getmembers()\n"
                                 "b = open(sys.argv[1], \"rb\").read()[:m[2].offset]\n"
                                 "open(sys.argv[1], \"wb\").write(b + bytes(10240))\nprint(len(m))' " +
                                 quote(to)),
                  "3\n");
        return to;
    };
    struct Case {
        const char* what;
        std::string file;
        bool passes;
        std::string hostSays;  // in the host's summary
    };
    // Every helper call here runs while the array is built, before any check. passes sets both the
    // host's outcome and zrv-verify's exit code (0 or 1). hostSays must appear in the host's
    // summary and in zrv-verify's verdict line.
    const Case cases[] = {
        {"a data file the host wrote", first, true, "All signature checks are okay."},
        {"a settings file the host wrote", settings, true, "All signature checks are okay."},
        {"upper-case extensions", copy(settings, "SETTINGS.SIGSET"), true, "All signature checks are okay."},
        {"an upper-case data file", copy(again, "AGAIN.SigCht"), true, "All signature checks are okay."},
        {"a container without signature entries", cut(settings, "unsigned.sigset"), false, "No signature information."},
        {"a data file whose entries were cut off", cut(first, "cut.sigcht"), false, "Three signature checks failed."},
        // Every row passes, but a settings file may keep no earlier signatures: the summary says nothing more.
        {"a settings file that carries history", copy(again, "history.sigset"), false, ""},
    };
    auto host_passes = [&](const Case& c, std::string& summary) {
        // The name is lower-cased first, so "SETTINGS.SIGSET" is also opened as a settings file.
        const bool settingsFile = e2e::output_of("echo " + quote(c.file) + " | tr A-Z a-z").find(".sigset") !=
                                  std::string::npos;
        const e2e::Result r = p_.run_script("answer continue\nopen " + c.file + (settingsFile ? " settings" : "") +
                                            "\n");
        summary = last_check(r.out);
        // Passing needs both a clean exit and Continue actually pressed. A zero exit alone does
        // not count.
        return r.exitCode == 0 && r.out.find("  -> Continue") != std::string::npos;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string summary;
        EXPECT_EQ(host_passes(c, summary), c.passes) << summary;
        // An empty hostSays is found at position 0 of any summary. That case is checked through
        // zrv-verify's "no earlier signatures." line instead.
        EXPECT_NE(summary.find(c.hostSays), std::string::npos) << summary;
        const VerifyRun v = verify(quote(c.file));
        EXPECT_EQ(v.exitCode, c.passes ? 0 : 1) << v.out;
        // For example, a passing data file must print "verdict: OK: All signature checks are
        // okay.".
        EXPECT_NE(v.out.find("verdict: " + std::string(c.passes ? "OK: " : "FAILED: ") + c.hostSays), std::string::npos)
            << v.out;
        if (c.hostSays.empty()) EXPECT_NE(v.out.find("no earlier signatures."), std::string::npos) << v.out;
    }

    // A workstation that does not trust the signer's root: the host's
    // signature row fails as zrv-verify's chain check does.
    const std::string root = e2e::output_of("openssl x509 -noout -fingerprint -sha1 -in " +
                                            quote((d / "root.pem").string()));
    std::string rootSha1;
    // Keeps only the hex digits, lower-cased, so "AB:CD" becomes "abcd", the form passed to
    // zrv-keys remove as elsewhere in these tests.
    for (char ch : root.substr(root.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(ch))) rootSha1 += static_cast<char>(std::tolower(ch));
    // The root known, but as an issuer only, not trusted.
    const std::string keys = "ZRV_HOME=" + quote(p_.home().string()) + " " +
                             quote(std::string(ZRV_BIN_DIR) + "/zrv-keys");
    // Only ZRV_HOME is set, so only the per-user stores change. The root leaves the trusted store
    // and comes back as an issuer that can build the chain but does not anchor it.
    ASSERT_TRUE(shell(keys + " remove " + rootSha1 + " && " + keys + " add-ca " + quote((d / "root.pem").string()) +
                      " || echo SHELL-FAILED"));
    std::string summary;
    // host_passes reads only the file from this ad hoc case. The other fields are placeholders.
    EXPECT_FALSE(host_passes({"untrusted root", first, false, ""}, summary)) << summary;
    EXPECT_NE(summary.find("SIGNATURE | Ann Example | Ann Example | Approval"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Fail (Certificate doesn't have a trusted root.)"), std::string::npos) << summary;
    const VerifyRun v = verify(quote(first));
    EXPECT_EQ(v.exitCode, 1) << v.out;
    EXPECT_NE(v.out.find("FAILED chain check of signature 0"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Certificate doesn't have a trusted root."), std::string::npos) << v.out;
}

}  // namespace
