// A real zrv-authd for the signature extension's tests: the user folders of
// UserStores with the test hierarchy installed, the valid and the untrusted
// leaf in "My", and a server on a free loopback port that knows this account
// with both leaves registered.
#pragma once

#include <openssl/pem.h>

#include <memory>
#include <string>

#include "framework/network.h"
#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
#include "sigilant/tests/pki_fixture.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "authserver/tests/authd_process.h"

namespace Sigilant::fixtures {

inline std::string account() {
    char16_t name[513] = {};
    ULONG size = 513;
    EXPECT_TRUE(sys::GetUserNameExW(sys::NameSamCompatible, name, &size));
    return sys::utf16_to_utf8(name);
}

class RealServer : public UserStores {
protected:
    void SetUp() override {
        UserStores::SetUp();
        install_hierarchy();
        install(u"My", {pki().valid, pki().untrusted});
        server_ = std::make_unique<authd_test::AuthdProcess>();
        server_->must({"add-user", account(), "Ann Example"});
        register_cert(pki().valid, "valid.pem");
        register_cert(pki().untrusted, "untrusted.pem");
    }
    void register_cert(const Bytes& der, const char* file) {
        const std::string pem = (root_ / file).string();
        X509* x = parse(der);
        FILE* f = std::fopen(pem.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        X509_free(x);
        server_->must({"register-cert", account(), pem});
    }
    void TearDown() override {
        server_.reset();
        UserStores::TearDown();
    }
    Network::ServerLocation where() const { return {"127.0.0.1", std::to_string(server_->port())}; }

    std::unique_ptr<authd_test::AuthdProcess> server_;
};

}  // namespace Sigilant::fixtures
