// The zrv-authd program itself, run through the test helper: the
// administration commands (register from a certificate made here with
// OpenSSL), a sign granted over TCP for the registered certificate, and
// SIGTERM sending "2" to the connected clients.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <regex>

#include "authserver/tests/authd_process.h"

namespace {

using authd_test::AuthdClient;
using authd_test::AuthdProcess;

struct Made {
    std::string fingerprint;  // as the clients send it
    std::string sha1Colons;   // as `openssl x509 -fingerprint` prints it
};

std::string hex(const unsigned char* p, unsigned n, bool colons) {
    std::string s;
    char buf[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, colons ? "%02X" : "%02x", p[i]);
        if (colons && i) s += ':';
        s += buf;
    }
    return s;
}

// A self-signed certificate with a `bits` RSA key, written as PEM or DER.
Made make_certificate(const std::string& path, unsigned bits, bool pem, const char* cn) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!key || !x) throw std::runtime_error("OpenSSL cannot make a key");
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key.get());
    if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("OpenSSL cannot sign");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    int ok = pem ? PEM_write_X509(f, x.get()) : i2d_X509_fp(f, x.get());
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + path);
    unsigned char md5[EVP_MAX_MD_SIZE], sha1[EVP_MAX_MD_SIZE];
    unsigned n5 = 0, n1 = 0;
    X509_digest(x.get(), EVP_md5(), md5, &n5);
    X509_digest(x.get(), EVP_sha1(), sha1, &n1);
    return {hex(md5, n5, false) + " " + hex(sha1, n1, false), hex(sha1, n1, true)};
}

std::string sign_line(const std::string& fp, unsigned bits, const std::string& login) {
    return "[111] request [sign] on [a.zrv] with hash [NOHASH] signed with [" + std::to_string(bits) +
           "] bit key that has fingerprint [" + fp + "], by [" + login +
           "], fullname [Ann Example] at client time [2024-03-04 05:06:07.0+01:00]";
}

TEST(ZrvAuthd, AdministrationCommandsAndASignForARegisteredCertificate) {
    AuthdProcess server;
    Made pem = make_certificate(server.folder() + "/ann.pem", 1024, true, "Ann Example");
    Made der = make_certificate(server.folder() + "/ann2.der", 2048, false, "Ann Two");

    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::string outOrErr;  // a part of standard output (exit 0) or standard error
    };
    const Step steps[] = {
        {{"add-user", "DOM\\ann", "--name", "Ann Example"}, 0, "added user DOM\\ann"},
        {{"add-user", "dom\\ANN"}, 1, "exists already"},
        {{"add-user"}, 2, "expected LOGIN"},
        {{"add-user", "a[b]"}, 2, "no brackets"},
        {{"register", "DOM\\ann", server.folder() + "/ann.pem"}, 0, "registered " + pem.fingerprint + " (1024 bit key"},
        {{"register", "DOM\\ann", server.folder() + "/ann2.der"}, 0, "(2048 bit key, CN=Ann Two)"},
        {{"register", "DOM\\ann", server.folder() + "/ann.pem"}, 1, "registered to DOM\\ann already"},
        {{"register", "DOM\\zed", server.folder() + "/ann.pem"}, 1, "no user DOM\\zed"},
        {{"register", "DOM\\ann", server.database()}, 1, "holds no X.509 certificate"},
        {{"register", "DOM\\ann", server.folder() + "/missing.pem"}, 1, "cannot read"},
        {{"users"}, 0, "DOM\\ann\tAnn Example\tenabled\t2 certificate(s)"},
        {{"revoke", "DOM\\ann", "12:34"}, 2, "40 hexadecimal digits"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"users", "--bogus", "1"}, 2, "unknown option --bogus"},
    };
    for (const Step& s : steps) {
        auto r = server.admin(s.args);
        EXPECT_EQ(r.exitCode, s.exitCode) << s.args[0] << ": " << r.out << r.err;
        const std::string& text = s.exitCode == 0 ? r.out : r.err;
        EXPECT_NE(text.find(s.outOrErr), std::string::npos) << s.args[0] << " said: " << text;
    }

    AuthdClient c(server.port());
    std::string granted = c.ask(sign_line(pem.fingerprint, 1024, "DOM\\ann"));
    ASSERT_TRUE(std::regex_match(granted, std::regex(R"(211 \[[0-9a-f]{32}\] \{.*\})"))) << granted;
    EXPECT_EQ(c.ask(sign_line(pem.fingerprint, 2048, "DOM\\ann")).substr(0, 4), "511 ");

    auto list = server.admin({"authorizations", "--login", "dom\\ann"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out.find(granted.substr(5, 32) + "\t"), 0u) << list.out;
    EXPECT_EQ(server.admin({"authorizations", "--login", "nobody"}).out, "");

    server.must({"revoke", "DOM\\ann", pem.sha1Colons});
    EXPECT_EQ(c.ask(sign_line(pem.fingerprint, 1024, "DOM\\ann")), "512 {certificate revoked}");
    EXPECT_EQ(c.ask(sign_line(der.fingerprint, 2048, "DOM\\ann")).substr(0, 4), "211 ");
    server.must({"disable", "DOM\\ann"});
    EXPECT_EQ(c.ask(sign_line(der.fingerprint, 2048, "DOM\\ann")), "502 {user DOM\\ann is disabled}");
    EXPECT_EQ(c.ask("[108] [checkuser] [DOM\\ann]"), "508 {user disabled}");
}

TEST(ZrvAuthd, SigtermSends2ToEveryConnectedClientAndExitsCleanly) {
    AuthdProcess server;
    std::vector<std::unique_ptr<AuthdClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<AuthdClient>(server.port()));
        ASSERT_EQ(clients.back()->ask("[114] [status]"), "214 zrv-authd running: 0 users, 0 registered certificates");
    }
    EXPECT_EQ(server.stop(), 0);
    for (auto& c : clients) {
        EXPECT_EQ(c->read_line(), "2");
        EXPECT_EQ(c->read_line(), std::nullopt);
    }
}

TEST(ZrvAuthd, HelpAndStartUpFailuresAreReported) {
    const std::string program = AuthdProcess::default_program();
    auto help = authd_test::run_program({program, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("register LOGIN CERT"), std::string::npos);
    EXPECT_EQ(authd_test::run_program({program}).exitCode, 2);

    AuthdProcess first;
    auto taken = authd_test::run_program(
        {program, "serve", "--db", first.folder() + "/b.db", "--port", std::to_string(first.port())});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos)
        << taken.err;
    auto badDb = authd_test::run_program({program, "users", "--db", first.folder() + "/no/such/folder/a.db"});
    EXPECT_EQ(badDb.exitCode, 1);
    EXPECT_NE(badDb.err.find("cannot open the database"), std::string::npos) << badDb.err;
}

}  // namespace
