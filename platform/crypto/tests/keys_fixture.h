// The key tests' fixture: a temporary user (ZRV_HOME) and machine folder
// (ZRV_MACHINE_DIR), a root and a signer certificate made with OpenSSL's API,
// the signer's PFX made by the openssl program, and zrv-keys run as a person
// would. Shared by the test files of private keys.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/tests/test_certs.h"
#include "platform/crypto/keystore.h"
#include "platform/crypto/pfx.h"
#include "platform/crypto/store.h"
#include "platform/sys/errors.h"

namespace keytest {

using namespace wincrypt;
namespace fs = std::filesystem;

constexpr const char* kPfxPassword = "pfx pass";
constexpr const char* kKeyPassword = "key pass";

inline DWORD error_of(HRESULT hr) { return static_cast<DWORD>(hr); }

struct Ran {
    int code;
    std::string out;  // standard output and error together
};

inline Ran run(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string shell(const fs::path& path) { return "'" + path.string() + "'"; }

inline Ran keys(const std::string& args) { return run(std::string("'") + ZRV_KEYS_PROGRAM + "' " + args); }

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline void write_pem(const fs::path& path, X509* cert) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

inline X509* make_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer, long serial) {
    return testcerts::make_x509({{"CN", cn}}, -3600, testcerts::kYear, issuer, key, signer, serial);
}

inline std::string sha1_of(X509* cert) {
    unsigned char md[20];
    unsigned int n = 0;
    X509_digest(cert, EVP_sha1(), md, &n);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        out += two;
    }
    return out;
}

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zrv-keys-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        home_ = dir_ / "home";
        ::setenv("ZRV_HOME", home_.c_str(), 1);
        // The machine's registry too, so no key cache policy of this
        // machine changes what the tests see.
        ::setenv("ZRV_MACHINE_DIR", (dir_ / "machine").c_str(), 1);
        consent_to_prompts();

        ca_key_ = EVP_RSA_gen(2048);
        leaf_key_ = EVP_RSA_gen(2048);
        ca_ = make_cert("Test Root", ca_key_, nullptr, ca_key_, 1);
        leaf_ = make_cert("Test Signer", leaf_key_, ca_, ca_key_, 2);
        write_pem(dir_ / "ca.pem", ca_);
        write_pem(dir_ / "leaf.pem", leaf_);
        std::FILE* f = std::fopen((dir_ / "leaf.key").c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_PrivateKey(f, leaf_key_, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        write_text(dir_ / "pfx-password", std::string(kPfxPassword) + "\n");
        write_text(dir_ / "wrong-password", "not it\n");
        write_text(dir_ / "key-password", std::string(kKeyPassword) + "\n");
        const Ran made = run("openssl pkcs12 -export -inkey " + shell(dir_ / "leaf.key") + " -in " +
                             shell(dir_ / "leaf.pem") + " -certfile " + shell(dir_ / "ca.pem") + " -passout " +
                             shell("pass:" + std::string(kPfxPassword)) + " -out " + shell(dir_ / "signer.p12"));
        ASSERT_EQ(made.code, 0) << made.out;
        leaf_sha1_ = sha1_of(leaf_);
        ca_sha1_ = sha1_of(ca_);
    }
    void TearDown() override {
        set_password_prompt({});
        X509_free(leaf_);
        X509_free(ca_);
        EVP_PKEY_free(leaf_key_);
        EVP_PKEY_free(ca_key_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A person who accepts every prompt without typing anything: enough for a
    // key that asks consent only, never for one with a password. Tests of the
    // prompt's window bring the window back with set_password_prompt({}).
    static void consent_to_prompts() {
        set_password_prompt([](PasswordRequest&, std::u16string&) { return true; });
    }

    Ran import(const std::string& protection, const char* password_file = "pfx-password") {
        std::string args = "import " + shell(dir_ / "signer.p12") + " --protection " + protection +
                           " --password-file " + shell(dir_ / password_file);
        if (protection == "high") args += " --key-password-file " + shell(dir_ / "key-password");
        return keys(args);
    }

    fs::path my() const { return home_ / "certificates" / "My"; }
    fs::path key_file() const { return my() / (leaf_sha1_ + ".key"); }

    // The leaf's context in "My", the caller's to free.
    PCCERT_CONTEXT leaf_in_my() {
        const HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
        EXPECT_NE(store, 0u);
        PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
        CertCloseStore(store, 0);
        return cert;
    }

    // Acquires the certificate's key and signs with it, as the signing flow
    // does: the prompt comes at the signing. FALSE with the reason of the
    // first failing call in the last error.
    static BOOL sign_with(PCCERT_CONTEXT cert) {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr)) return 0;
        std::array<BYTE, 36> value{};
        HCRYPTHASH hash = 0;
        BYTE signature[1024];
        DWORD length = sizeof signature;
        BOOL ok = CryptCreateHash(prov, CALG_SSL3_SHAMD5, 0, 0, &hash) &&
                  CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0) &&
                  CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, signature, &length);
        const DWORD error = sys::GetLastError();
        CryptDestroyHash(hash);
        CryptReleaseContext(prov, 0);
        sys::SetLastError(error);
        return ok;
    }

    // Signs a 36-byte value as the signing flow does, with the certificate's
    // stored key; checks the signature with OpenSSL and the leaf's public key.
    void expect_signs(PCCERT_CONTEXT cert) {
        HCRYPTPROV prov = 0;
        DWORD spec = 0;
        BOOL free_it = 0;
        ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &free_it))
            << std::hex << sys::GetLastError();
        EXPECT_EQ(spec, AT_KEYEXCHANGE);
        EXPECT_TRUE(free_it);
        std::array<BYTE, 36> value;
        for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<BYTE>(i * 7 + 1);
        HCRYPTHASH hash = 0;
        ASSERT_TRUE(CryptCreateHash(prov, CALG_SSL3_SHAMD5, 0, 0, &hash));
        ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0));
        DWORD length = 0;
        ASSERT_TRUE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, nullptr, &length));
        std::vector<BYTE> signature(length);
        ASSERT_TRUE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, signature.data(), &length));
        CryptDestroyHash(hash);
        CryptReleaseContext(prov, 0);
        std::vector<BYTE> big_endian(signature.rbegin(), signature.rend());  // CryptoAPI's order is reversed
        EVP_PKEY* pub = X509_get_pubkey(leaf_);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
        EXPECT_EQ(EVP_PKEY_verify(ctx, big_endian.data(), big_endian.size(), value.data(), value.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pub);
    }

    fs::path dir_, home_;
    EVP_PKEY *ca_key_ = nullptr, *leaf_key_ = nullptr;
    X509 *ca_ = nullptr, *leaf_ = nullptr;
    std::string leaf_sha1_, ca_sha1_;
};

}  // namespace keytest
