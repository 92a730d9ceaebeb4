// Opening signed containers for real: the signature-status dialog with the
// signature extension's checks (cryptography, the copy kept in the document,
// and the server's record of the grant) against a real zrv-authd.
#include <functional>

#include "tests/e2e/real_signing.h"

namespace {

using namespace real_signing;
using e2e::quote;

class RealCheck : public RealSigning {
protected:
    // A document with two channels of data, signed once.
    std::string signed_file(const std::string& name = "signed.sigcht") {
        const std::string file = (p_.root() / name).string();
        const e2e::Result r = p_.run_script("new\nsample 2 50\n" + sign_as_ann() + "save " + file + "\n");
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return file;
    }

    // The rows of the last "Signature Status" dialog written out.
    static std::string last_check(const std::string& out) {
        const std::size_t at = out.rfind("[dialog] Signature Status");
        if (at == std::string::npos) return "(no signature check)";
        const std::size_t end = out.find("  buttons:", at);
        return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    static int rows_with(const std::string& check, const std::string& text) {
        int n = 0;
        for (std::size_t at = check.find(text); at != std::string::npos; at = check.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(RealCheck, ASignedDocumentOpensWithEveryCheckPassedAndShowsItsSigner) {
    const std::string file = signed_file();
    const e2e::Result r = p_.run_script("answer continue\nopen " + file + "\nstatus\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string check = last_check(r.out);
    EXPECT_NE(check.find("All signature checks are okay."), std::string::npos) << check;
    for (const char* row : {"CONSISTENCY | Ann Example", "SIGNING KEY | Ann Example", "SIGNATURE | Ann Example"})
        EXPECT_NE(check.find(row), std::string::npos) << row << "\n" << check;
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
    e2e::Result r = p_.run_script("answer continue\nopen " + first + "\nrename 1 Flow\n" + sign_as_ann() + "save " +
                                  second + "\n" + sign_as_ann() + "save " + settings + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = p_.run_script("answer continue\nopen " + second + "\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string check = last_check(r.out);
    EXPECT_NE(check.find("HISTORICAL 1 | Ann Example"), std::string::npos) << check;
    EXPECT_EQ(rows_with(check, "| OK "), 4) << check;
    EXPECT_NE(r.out.find("Historical Signatures: OK (1)"), std::string::npos) << r.out;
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
    authd_test::AuthdProcess stranger;  // knows Ann and her certificate, but granted nothing
    stranger.must({"add-user", account(), "Ann Example"});
    stranger.must({"register-cert", account(), (p_.root() / "ann.pem").string()});
    const std::string sha1 = e2e::output_of("openssl x509 -noout -fingerprint -sha1 -in " +
                                            quote((p_.root() / "ann.pem").string()));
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
             server_.must({"revoke-cert", sha1.substr(sha1.find('=') + 1, 59)});
         },
         "SIGNING KEY | Ann Example"},
        {"the server unreachable", [&] { server_.stop(); }, "Fail (network error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const e2e::Result r = p_.run_script("answer continue\nopen " + file + "\n");
        EXPECT_EQ(r.exitCode, 1) << r.out;
        const std::string check = last_check(r.out);
        EXPECT_NE(check.find(c.shown), std::string::npos) << check;
        EXPECT_NE(check.find("| Fail ("), std::string::npos) << check;
        EXPECT_NE(check.find("SIGNATURE | Ann Example | Ann Example | Approval"), std::string::npos) << check;
        EXPECT_NE(r.out.find("  -> (continue stayed disabled)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  -> Abort"), std::string::npos) << r.out;
    }
}

}  // namespace
