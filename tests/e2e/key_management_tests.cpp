// Key management for real: plotara's Edit|Preferences|Key Management command
// with the ZRV client, the audit log and the signature extension and a real
// zrv-authd on loopback. A PFX made by the openssl program is imported in the
// dialog (its password, then the key's protection), is listed with the
// server's verdict, is made the default, and the next signed save's
// sign-document dialog comes up with it selected and signs with it.
#include "tests/e2e/real_signing.h"

namespace {

using namespace real_signing;
using e2e::quote;

TEST_F(RealSigning, ImportedInKeyManagementItBecomesTheDefaultThatSigns) {
    const std::string q = quote(p_.root().string());
    // A second certificate of Ann's from the same root, as a PFX, known to the server.
    ASSERT_TRUE(shell("cd " + q +
                      " && openssl req -newkey rsa:2048 -nodes -keyout second.key "
                      "-subj '/CN=Ann Second/emailAddress=ann2@example.org' -out second.csr"
                      " && openssl x509 -req -in second.csr -CA root.pem -CAkey root.key -CAcreateserial -days 20 "
                      "-out second.pem"
                      " && openssl pkcs12 -export -inkey second.key -in second.pem -passout pass:second-pfx "
                      "-out second.p12 || echo SHELL-FAILED"));
    server_.must({"register-cert", account(), (p_.root() / "second.pem").string()});

    // The import: the file, the PFX's password, then the key's own password twice at High.
    const e2e::Result imported = p_.run_script(
        "answer import\nfill 1 " + (p_.root() / "second.p12").string() +
        "\nanswer open\npassword second-pfx\nanswer ok\npassword second pass\npassword second pass\nanswer ok\n"
        "answer ok\nmenu Key Management\n");
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    EXPECT_NE(imported.out.find("[dialog] Certificate Management"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("[dialog] Select Certificate for Import"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("[dialog] Enter Private Key Password"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("[dialog] Private Key Protection"), std::string::npos) << imported.out;
    EXPECT_EQ(imported.out.find("[message box]"), std::string::npos) << "no failure: " << imported.out;
    EXPECT_EQ(imported.out.find("second pass"), std::string::npos) << "a password never appears in the transcript";

    // Listed with the server's verdict, looked at in the certificate manager,
    // made the default and kept with OK.
    const e2e::Result chosen = p_.run_script(
        "row Ann Second\nanswer os cert mgr\nanswer close\nanswer set default\nanswer ok\nmenu Key Management\n");
    ASSERT_EQ(chosen.exitCode, 0) << chosen.out << chosen.err;
    // Rows come in the store's order (by SHA-1), so the row's number is not known here.
    const std::size_t selected = chosen.out.find("-> select ");
    ASSERT_NE(selected, std::string::npos) << chosen.out;
    EXPECT_NE(chosen.out.substr(selected, chosen.out.find('\n', selected) - selected)
                  .find(" | Ann Second | ann2@example.org | OK"),
              std::string::npos)
        << chosen.out;
    EXPECT_NE(chosen.out.find("[dialog] Certificates"), std::string::npos) << chosen.out;
    EXPECT_NE(chosen.out.find("-> Set Default"), std::string::npos) << chosen.out;
    EXPECT_EQ(chosen.out.find("[message box]"), std::string::npos) << chosen.out;

    // The next signed save: no row chosen by the script, the default is selected and signs.
    const std::string file = (p_.root() / "signed.sigcht").string();
    const e2e::Result r = p_.run_script(
        "new\nsample 2 100\nfill 1 Ann Example\nfill 2 Approval\n"
        "password second pass\nsave " +
        file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(e2e::status_line(r.out).find("Signature: OK"), std::string::npos) << r.out;
    const std::string checked = e2e::output_of(
        "/usr/bin/python3 " + quote(std::string(ZRV_TOOLS_DIR) + "/check_signed_container.py") + " " + quote(file) +
        " " + quote((p_.root() / "second.pem").string()) + " 2>&1");
    EXPECT_NE(checked.find("Signature 0 - X509-MSC - 0.1: OK"), std::string::npos) << checked;
}

// A key imported in Key Management is not left unlocked for the rest of the
// run: signing with it right after the import asks for its new password, as
// a new run would.
TEST_F(RealSigning, SigningRightAfterAnImportAsksForTheKeysPassword) {
    const std::string file = (p_.root() / "after-import.sigcht").string();
    const e2e::Result r = p_.run_script("answer import\nfill 1 " + (p_.root() / "ann.p12").string() +
                                        "\nanswer open\npassword pfx\nanswer ok\npassword new key pass\n"
                                        "password new key pass\nanswer ok\nanswer ok\nmenu Key Management\n"
                                        "new\nsample 2 100\n" +
                                        sign_as_ann("new key pass") + "save " + file + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[dialog] Morvane ZRV - Signing With Private Certificate"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("insufficient security"), std::string::npos) << r.out;
    EXPECT_NE(e2e::status_line(r.out).find("Signature: OK"), std::string::npos) << r.out;
}

// The per-user folder given with --home, as plotara takes it: zrv-keys
// manages the stores there and zrv-verify checks chains against them; a
// folder that cannot hold the stores is named with the system's reason, and
// a --trust file that is not there is said to be missing.
TEST_F(RealSigning, HomeOptionChoosesTheStoresOfZrvKeysAndZrvVerify) {
    const std::string file = (p_.root() / "home.sigcht").string();
    ASSERT_EQ(p_.run_script("new\nsample 2 100\n" + sign_as_ann() + "save " + file + "\n").exitCode, 0);
    fs::create_directories(p_.root() / "empty-home");
    std::ofstream(p_.root() / "plain-file") << "not a folder";
    const std::string bin = std::string(ZRV_BIN_DIR) + "/";
    const std::string home = quote(p_.home().string()), blocked = (p_.root() / "plain-file" / "home").string();
    const struct {
        std::string command;  // run without ZRV_HOME
        int exitCode;
        std::string said;
    } cases[] = {
        {"zrv-keys --home " + home + " list", 0, "\tAnn Example\tkey: high"},
        {"zrv-keys list --home " + quote(blocked), 1,
         "zrv-keys: cannot open the My store (" + blocked + "/certificates/My): Not a directory"},
        {"zrv-verify --home " + home + " " + quote(file), 0, "ok      chain"},
        {"zrv-verify --home " + quote((p_.root() / "empty-home").string()) + " " + quote(file), 1,
         "FAILED chain check"},
        {"zrv-verify --trust " + quote((p_.root() / "missing.pem").string()) + " " + quote(file), 2,
         "zrv-verify: --trust " + (p_.root() / "missing.pem").string() + ": cannot be read: No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string out = e2e::output_of("env -u ZRV_HOME " + quote(bin) + c.command +
                                               " 2>&1; echo \"[exit $?]\"");
        EXPECT_NE(out.find("[exit " + std::to_string(c.exitCode) + "]"), std::string::npos) << c.command << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.command << "\n" << out;
        EXPECT_EQ(out.find("The system cannot"), std::string::npos) << c.command << "\n" << out;
    }
}

}  // namespace
