// Signing for real: plotara with the ZRV client, the audit log and the
// signature extension, a certificate made by the openssl program and
// imported with zrv-keys, and a real zrv-authd on loopback. The script picks
// the certificate row, types the full name and purpose and the key's
// password; the save makes a signed container and the server keeps the grant.
#include "tests/e2e/real_signing.h"

namespace {

using namespace real_signing;
namespace fs = std::filesystem;
using e2e::quote;

TEST_F(RealSigning, ASignedSaveAsksWhoAndWhyGetsTheServersConsentAndSigns) {
    const std::string file = (p_.root() / "signed.sigcht").string();
    const e2e::Result r = p_.run_script("new\nsample 2 100\n" + sign_as_ann() + "save " + file + "\nstatus\nlog\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[dialog] Sign Document - X509 MSC"), std::string::npos) << r.out;
    // The prompt as the signing dialog relabels it, the password hidden.
    EXPECT_NE(r.out.find("[dialog] Morvane ZRV - Signing With Private Certificate"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("key pass"), std::string::npos) << "a password never appears in the transcript";
    EXPECT_NE(r.out.find("| Signed by Ann Example ("), std::string::npos) << r.out;
    EXPECT_NE(e2e::status_line(r.out).find("Signature: OK"), std::string::npos) << r.out;
    // The audit log has the intended signature with both fragments.
    EXPECT_NE(r.out.find("Intended Signature"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("X509-MSC Signature Request"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Servers authorization cookie: "), std::string::npos) << r.out;

    EXPECT_NE(e2e::output_of("tar tvf " + quote(file)).find("Signature 0 - X509-MSC - 0.1"), std::string::npos);
    const std::string checked = independent_check(file);
    EXPECT_NE(checked.find("Signature 0 - X509-MSC - 0.1: OK"), std::string::npos) << checked;
    // The server granted exactly this one signature.
    authd_test::CommandResult grants = server_.admin({"grants"});
    ASSERT_EQ(grants.exitCode, 0) << grants.err;
    EXPECT_NE(grants.out.find("Ann Example"), std::string::npos) << grants.out;
}

TEST_F(RealSigning, SignedAgainKeepsTheHistoryAndSettingsFilesSignToo) {
    ASSERT_NO_FATAL_FAILURE(install_key_cache_policy());  // two signatures in one session below
    const std::string first = (p_.root() / "first.sigcht").string(), second = (p_.root() / "second.sigcht").string(),
                      settings = (p_.root() / "settings.sigset").string();
    const e2e::Result made = p_.run_script("new\nsample 2 50\n" + sign_as_ann() + "save " + first + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    // Opened again, edited and signed again: the file keeps the first signature in its history.
    const e2e::Result r = p_.run_script("open " + first + "\nrename 1 Flow (l/min)\n" + sign_as_ann() + "save " +
                                        second + "\n" + sign_as_ann() + "save " + settings + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(e2e::inspect_container(second).find("history 102 [1, 1]"), std::string::npos)
        << e2e::inspect_container(second);
    for (const std::string& f : {first, second, settings}) {
        const std::string checked = independent_check(f);
        EXPECT_NE(checked.find(": OK"), std::string::npos) << f << "\n" << checked;
    }
}

// Each failure says why, and the file that was there stays as it was.
struct Failure {
    const char* what;
    std::string prepare;  // an admin command, "down", "low" or ""
    std::string password;
    std::string shown;
    std::string name = "Ann Example";  // the full name typed
};

class RealSigningFailures : public RealSigning, public ::testing::WithParamInterface<Failure> {};

TEST_P(RealSigningFailures, SaysWhyAndLeavesTheOldFile) {
    const Failure& c = GetParam();
    const std::string file = (p_.root() / "kept.sigcht").string();
    std::ofstream(file) << "the old file";
    if (c.prepare == "down") {
        server_.stop();
    } else if (c.prepare == "low") {
        const std::string q = quote(p_.root().string());
        ASSERT_TRUE(shell("ZRV_HOME=" + quote(p_.home().string()) + " ZRV_MACHINE_DIR=" + quote(machine_) + " " +
                          quote(std::string(ZRV_BIN_DIR) + "/zrv-keys") + " import " + q +
                          "/ann.p12 --protection low --password-file " + q + "/pfx-password || echo SHELL-FAILED"));
    } else if (c.prepare == "expired") {
        // Only an expired certificate of Ann's is left in "My", registered with the server.
        const std::string q = quote(p_.root().string());
        const std::string keys = "ZRV_HOME=" + quote(p_.home().string()) + " ZRV_MACHINE_DIR=" + quote(machine_) + " " +
                                 quote(std::string(ZRV_BIN_DIR) + "/zrv-keys");
        const std::string sha1 = e2e::output_of("openssl x509 -noout -fingerprint -sha1 -in " + q + "/ann.pem");
        std::string hex;
        for (char ch : sha1.substr(sha1.find('=') + 1))
            if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
        ASSERT_TRUE(shell(
            "cd " + q +
            " && openssl req -newkey rsa:2048 -nodes -keyout old.key -subj '/CN=Ann Example/emailAddress=ann@example.org'"
            " -out old.csr && touch index.txt && echo 01 > serial"
            " && printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\npolicy=p\\n"
            "default_md=sha256\\n[p]\\ncommonName=supplied\\nemailAddress=optional\\n' > ca.cnf"
            " && openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in old.csr -out old.pem"
            " -startdate 20200101000000Z -enddate 20200201000000Z"
            " && openssl pkcs12 -export -inkey old.key -in old.pem -passout pass:pfx -out old.p12"
            " && " +
            keys + " remove " + hex + " && " + keys +
            " import old.p12 --protection high --password-file"
            " pfx-password --key-password-file key-password || echo SHELL-FAILED"));
        server_.must({"register-cert", account(), (p_.root() / "old.pem").string()});
    } else if (c.prepare == "disable") {
        server_.must({"disable-user", account()});
    } else if (c.prepare == "revoke") {
        const std::string sha1 = e2e::output_of("openssl x509 -noout -fingerprint -sha1 -in " +
                                                quote((p_.root() / "ann.pem").string()));
        server_.must({"revoke-cert", sha1.substr(sha1.find('=') + 1, 59)});
    }
    std::string signing = sign_as_ann(c.password);
    signing.replace(signing.find("fill 1 Ann Example"), 18, "fill 1 " + c.name);
    const e2e::Result r = p_.run_script("new\nsample 1 10\n" + signing + "save " + file + "\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    std::ifstream in(file);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "the old file");
}

const std::string kNotSigned = "The document was not signed.";
INSTANTIATE_TEST_SUITE_P(
    Cases, RealSigningFailures,
    ::testing::Values(
        Failure{"server_down", "down", "key pass", "Invalid (network error: server 127.0.0.1 port "},
        // OK stayed disabled: the refusal says why.
                      Failure{"user_disabled", "disable", "key pass",
                              "User cancelled the MSC-X509 sign document dialog. OK was not available: the chosen "
                              "certificate is Invalid (user "},
        Failure{"certificate_revoked", "revoke", "key pass", "Invalid ("},
        Failure{"wrong_password", "", "not it", kNotSigned},
        Failure{"key_without_password", "low", "key pass", "installed with insufficient security"},
        Failure{"certificate_expired", "expired", "key pass", "Invalid (Certificate has expired.)"},
        // The printed name must be the registered one: the server says what to type.
        Failure{"name_not_registered", "", "key pass",
                "Invalid (the full name must be the one registered for " + account() + ": type \"Ann Example\")",
                "Dr. Quality Manager"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.what); });

// Without the machine's key-cache policy a second signature in one session
// finds the key still unlocked: no password prompt shows and the signing
// dialog refuses the key as unprotected. With the policy that an installer
// registers, every signature asks for the password.
TEST_F(RealSigning, TheMachinesKeyCachePolicyDecidesWhetherAKeyIsAskedForAgain) {
    const std::string prompt = "[dialog] Morvane ZRV - Signing With Private Certificate";
    for (bool policy : {false, true}) {
        SCOPED_TRACE(policy ? "with the policy" : "without it");
        if (policy) {
            ASSERT_NO_FATAL_FAILURE(install_key_cache_policy());
        }
        const std::string a = (p_.root() / "a.sigcht").string(), b = (p_.root() / "b.sigcht").string();
        fs::remove(b);
        const e2e::Result r = p_.run_script("new\nsample 1 10\n" + sign_as_ann() + "save " + a + "\nrename 1 Again\n" +
                                            sign_as_ann() + "save " + b + "\n");
        EXPECT_EQ(r.exitCode, policy ? 0 : 1) << r.out << r.err;
        int prompts = 0;
        for (std::size_t at = r.out.find(prompt); at != std::string::npos; at = r.out.find(prompt, at + 1)) ++prompts;
        EXPECT_EQ(prompts, policy ? 2 : 1) << r.out;
        EXPECT_EQ(fs::exists(b), policy);
        if (!policy) {
            EXPECT_NE(r.out.find("the selected certificate is installed with insufficient security"), std::string::npos)
                << r.out;
        }
    }
}

TEST_F(RealSigning, CancellingTheSignDocumentDialogAbortsTheSave) {
    const std::string file = (p_.root() / "never.sigcht").string();
    const e2e::Result r = p_.run_script("new\nsample 2 10\nanswer cancel\nsave " + file + "\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("User cancelled the MSC-X509 sign document dialog."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(file));
}

// A file name cannot speak for another user: a path that spells another
// user's key and login is sent with its brackets as parentheses, so the
// server asks about the person who signs, and a person who may not sign is
// refused whatever the path says.
TEST_F(RealSigning, APathThatSpellsAnotherUsersRequestSignsOnlyAsTheSigner) {
    const std::string pem = (p_.root() / "ann.pem").string();
    auto fingerprint = [&](const char* digest) {
        const std::string out = e2e::output_of("openssl x509 -noout -fingerprint -" + std::string(digest) + " -in " +
                                               quote(pem));
        std::string hex;
        for (char ch : out.substr(out.find('=') + 1))
            if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
        return hex;
    };
    server_.must({"add-user", "DOM\\user", "Victor Victim"});
    server_.must({"register-cert", "DOM\\user", pem});
    server_.must({"disable-user", account()});
    const std::string injected = "x] with hash [h] signed with [2048] bit key that has fingerprint [" +
                                 fingerprint("md5") + " " + fingerprint("sha1") +
                                 "], by [DOM\\user], fullname [y.sigcht";
    const std::string file = (p_.root() / injected).string();
    e2e::Result r = p_.run_script("new\nsample 1 10\n" + sign_as_ann() + "save " + file + "\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("is disabled"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(file));
    authd_test::CommandResult grants = server_.admin({"grants"});
    EXPECT_EQ(grants.out, "") << "nothing granted";

    // Allowed to sign, the same path signs as the signer, with the path recorded as sent.
    server_.must({"enable-user", account()});
    r = p_.run_script("new\nsample 1 10\n" + sign_as_ann() + "save " + file + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    grants = server_.admin({"grants"});
    EXPECT_EQ(grants.out.find("\tDOM\\user\t"), std::string::npos) << grants.out;
    EXPECT_NE(grants.out.find("\t" + account() + "\tAnn Example\t"), std::string::npos) << grants.out;
    EXPECT_NE(grants.out.find("x) with hash (h) signed with (2048)"), std::string::npos) << grants.out;
}

}  // namespace
