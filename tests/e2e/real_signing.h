// The suite signing for real, shared by the signing and the signature-check
// tests: plotara with the ZRV client, the audit log and the signature
// extension, a root and a signer made by the openssl program and imported
// with zrv-keys, and a real zrv-authd on loopback that knows the signer.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.h"
#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "authserver/tests/authd_process.h"

namespace real_signing {

namespace fs = std::filesystem;
using e2e::quote;

inline std::string account() {
    char16_t name[513] = {};
    ULONG size = 513;
    EXPECT_TRUE(sys::GetUserNameExW(sys::NameSamCompatible, name, &size));
    return sys::utf16_to_utf8(name);
}

// Runs a shell command quietly; its output comes back when it fails.
inline ::testing::AssertionResult shell(const std::string& command) {
    const std::string out = e2e::output_of("( " + command + " ) 2>&1");
    if (out.find("SHELL-FAILED") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << "\n" << out;
}

class RealSigning : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path d = p_.root();
        machine_ = (d / "machine").string();
        p_.with_extension("libzrv_client.so").with_extension("libannalix.so").with_extension("libsigilant.so");
        p_.with_env("ZRV_MACHINE_DIR", machine_);
        // A root and a signer with the openssl program, the signer as a PFX.
        const std::string q = quote(d.string());
        ASSERT_TRUE(shell("cd " + q +
                        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj '/CN=E2E Root' -days 30 "
                        "-out root.pem -addext basicConstraints=critical,CA:TRUE"
                        " && openssl req -newkey rsa:2048 -nodes -keyout ann.key "
                        "-subj '/CN=Ann Example/emailAddress=ann@example.org' -out ann.csr"
                        " && openssl x509 -req -in ann.csr -CA root.pem -CAkey root.key -CAcreateserial -days 20 "
                        "-out ann.pem"
                        " && openssl pkcs12 -export -inkey ann.key -in ann.pem -passout pass:pfx -out ann.p12"
                        " && echo pfx > pfx-password && echo 'key pass' > key-password || echo SHELL-FAILED"));
        const std::string env = "ZRV_HOME=" + quote(p_.home().string()) + " ZRV_MACHINE_DIR=" + quote(machine_) + " ";
        const std::string keys = quote(std::string(ZRV_BIN_DIR) + "/zrv-keys");
        ASSERT_TRUE(shell(env + keys + " trust " + q + "/root.pem || echo SHELL-FAILED"));
        ASSERT_TRUE(shell(env + keys + " import " + q + "/ann.p12 --protection high --password-file " + q +
                          "/pfx-password --key-password-file " + q + "/key-password || echo SHELL-FAILED"));
        server_.must({"add-user", account(), "Ann Example"});
        server_.must({"register-cert", account(), (d / "ann.pem").string()});
        p_.with_app_file("ZRVServer.ini", "[AuthServer]\nHost=127.0.0.1\nPort=" + std::to_string(server_.port()) + "\n");
        p_.with_app_file("SigPurposes.ini", "Authorship\nApproval\n");
    }

    // The machine's key-cache policy as an installer registers it: no
    // unlocked key is kept, so every signature asks for the key's password
    // (without it a second signature in one session finds the key unlocked,
    // no prompt shows, and the signing dialog refuses the key).
    void install_key_cache_policy() {
        const std::string registered = e2e::output_of(
            "ZRV_MACHINE_DIR=" + quote(machine_) + " " + quote(std::string(ZRV_BIN_DIR) + "/zrv-regsvr") + " " +
            quote(std::string(ZRV_BIN_DIR) + "/libenrolla.so") + " 2>&1");
        ASSERT_NE(registered.find("succeeded."), std::string::npos) << registered;
    }

    // zrv-verify with the test's per-user folder (its Root store trusts the fixture's root).
    struct VerifyRun {
        int exitCode = -1;
        std::string out;  // standard output and error together
    };
    VerifyRun verify(const std::string& args) {
        const std::string out = e2e::output_of("ZRV_HOME=" + quote(p_.home().string()) + " " +
                                               quote(std::string(ZRV_BIN_DIR) + "/zrv-verify") + " " + args +
                                               " 2>&1; echo \"[exit $?]\"");
        VerifyRun r;
        const std::size_t at = out.rfind("[exit ");
        if (at == std::string::npos) return r;
        r.exitCode = std::stoi(out.substr(at + 6));
        r.out = out.substr(0, at);
        return r;
    }

    // The lines that answer the signing dialogs of one signed save.
    static std::string sign_as_ann(const std::string& password = "key pass") {
        return "row Ann Example\nfill 1 Ann Example\nfill 2 Approval\npassword " + password + "\n";
    }
    // The container checked with tools nobody here wrote: tarfile, olefile and openssl.
    std::string independent_check(const std::string& container) {
        return e2e::output_of("/usr/bin/python3 " + quote(std::string(ZRV_TOOLS_DIR) + "/check_signed_container.py") +
                              " " + quote(container) + " " + quote((p_.root() / "ann.pem").string()) + " 2>&1");
    }

    e2e::Plotara p_;
    std::string machine_;
    authd_test::AuthdProcess server_;
};

}  // namespace real_signing
