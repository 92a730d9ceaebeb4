// Private keys at rest, PFX import and zrv-keys, end to end: the PFX is made
// by the openssl program from a key and certificates made here with
// OpenSSL's API, imported by running the built zrv-keys, and the key files it
// leaves are checked with the openssl program. Every test has its own
// ZRV_HOME, so the real user's stores are never touched.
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

#include "platform/crypto/keystore.h"
#include "platform/crypto/pfx.h"
#include "platform/crypto/store.h"
#include "platform/sys/errors.h"

using namespace wincrypt;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPfxPassword = "pfx pass";
constexpr const char* kKeyPassword = "key pass";

DWORD error_of(HRESULT hr) { return static_cast<DWORD>(hr); }

struct Ran {
    int code;
    std::string out;  // standard output and error together
};

Ran run(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string shell(const fs::path& path) { return "'" + path.string() + "'"; }

Ran keys(const std::string& args) { return run(std::string("'") + ZRV_KEYS_PROGRAM + "' " + args); }

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void write_pem(const fs::path& path, X509* cert) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

X509* make_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_sign(x, signer, EVP_sha256());
    return x;
}

std::string sha1_of(X509* cert) {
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
        set_password_prompt({});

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

TEST_F(KeysTest, MediumImportKeepsAnEncryptedOwnerOnlyKeyThatSigns) {
    const Ran imported = import("medium");
    ASSERT_EQ(imported.code, 0) << imported.out;

    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(my().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((home_ / "key-secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Without the user's secret the file is no private key, neither with an
    // empty password nor with the PFX's.
    EXPECT_NE(run("openssl pkey -noout -in " + shell(key_file()) + " -passin pass:").code, 0);
    EXPECT_NE(run("openssl pkey -noout -in " + shell(key_file()) + " -passin " +
                  shell("pass:" + std::string(kPfxPassword)))
                  .code,
              0);

    const Ran listed = keys("list");
    ASSERT_EQ(listed.code, 0) << listed.out;
    EXPECT_NE(listed.out.find("My\t" + leaf_sha1_ + "\tTest Signer\tkey: medium"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("CA\t" + ca_sha1_ + "\tTest Root"), std::string::npos) << listed.out;

    const Ran shown = keys("show " + leaf_sha1_);
    ASSERT_EQ(shown.code, 0) << shown.out;
    EXPECT_NE(shown.out.find("CN=Test Signer"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Private key: medium"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("2048 bits"), std::string::npos) << shown.out;

    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    // Medium asks for consent only; a cancelled prompt gives no key.
    int asked = 0;
    set_password_prompt([&](const PasswordRequest& request, std::u16string&) {
        ++asked;
        EXPECT_FALSE(request.password_needed);
        return false;
    });
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(asked, 1);
    set_password_prompt({});
    expect_signs(cert);
    CertFreeCertificateContext(cert);
}

TEST_F(KeysTest, HighImportNeedsTheKeyPasswordThroughThePrompt) {
    const Ran imported = import("high");
    ASSERT_EQ(imported.code, 0) << imported.out;
    EXPECT_NE(run("openssl pkey -noout -in " + shell(key_file()) + " -passin pass:").code, 0);
    // Standard encrypted PKCS #8: the openssl program opens it with the password.
    EXPECT_EQ(run("openssl pkey -noout -in " + shell(key_file()) + " -passin " +
                  shell("pass:" + std::string(kKeyPassword)))
                  .code,
              0);

    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    KeyProtection protection{};
    ASSERT_TRUE(get_key_protection(cert, &protection));
    EXPECT_EQ(protection, KeyProtection::High);

    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_SILENT_CONTEXT));

    std::vector<bool> retries;
    set_password_prompt([&](const PasswordRequest& request, std::u16string& password) {
        EXPECT_TRUE(request.password_needed);
        retries.push_back(request.wrong_password);
        password = u"guess";
        return true;
    });
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PASSWORD);
    EXPECT_EQ(retries, (std::vector<bool>{false, true, true}));

    int calls = 0;
    set_password_prompt([&](const PasswordRequest&, std::u16string& password) {
        password = ++calls == 1 ? u"typo" : u"key pass";
        return true;
    });
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_SILENT_CONTEXT));
    expect_signs(cert);
    EXPECT_EQ(calls, 2);
    CertFreeCertificateContext(cert);
}

TEST_F(KeysTest, WrongPfxPasswordIsRefusedAndNothingImported) {
    const Ran imported = import("medium", "wrong-password");
    EXPECT_NE(imported.code, 0);
    EXPECT_NE(imported.out.find("wrong password"), std::string::npos) << imported.out;
    const Ran listed = keys("list");
    ASSERT_EQ(listed.code, 0) << listed.out;
    EXPECT_EQ(listed.out, "");
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(my(), ec) || fs::is_empty(my(), ec));

    std::ifstream in(dir_ / "signer.p12", std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    EXPECT_TRUE(PFXIsPFXBlob(&blob));
    EXPECT_TRUE(PFXVerifyPassword(&blob, u"pfx pass", 0));
    EXPECT_FALSE(PFXVerifyPassword(&blob, u"pfx pas", 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PASSWORD);
    EXPECT_EQ(PFXImportCertStore(&blob, u"", 0), 0u);
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PASSWORD);
}

TEST_F(KeysTest, PfxBytesAreCheckedAndBounded) {
    std::vector<BYTE> junk(100, 0x30);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(junk.size()), junk.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&blob));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_BAD_ENCODE));
    std::vector<BYTE> huge(kMaxPfxSize + 1, 0);
    blob = CRYPT_DATA_BLOB{static_cast<DWORD>(huge.size()), huge.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&blob));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_ASN1_LARGE));
    write_text(dir_ / "junk.p12", "not a pfx");
    const Ran imported = keys("import " + shell(dir_ / "junk.p12") + " --password-file " +
                              shell(dir_ / "pfx-password"));
    EXPECT_EQ(imported.code, 1);
    EXPECT_NE(imported.out.find("is not a PFX"), std::string::npos) << imported.out;
}

TEST_F(KeysTest, KeyFileReadableByOthersIsRefused) {
    ASSERT_EQ(import("medium").code, 0);
    ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    HCRYPTPROV prov = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_KEYSET));
    EXPECT_NE(said.find("may be read by group or others (mode 0644)"), std::string::npos) << said;
    CertFreeCertificateContext(cert);
}

TEST_F(KeysTest, TrustAddCaAndRemove) {
    const Ran trusted = keys("trust " + shell(dir_ / "ca.pem"));
    ASSERT_EQ(trusted.code, 0) << trusted.out;
    const Ran not_root = keys("trust " + shell(dir_ / "leaf.pem"));
    EXPECT_EQ(not_root.code, 1);
    EXPECT_NE(not_root.out.find("not self-signed"), std::string::npos) << not_root.out;
    ASSERT_EQ(keys("add-ca " + shell(dir_ / "ca.pem")).code, 0);
    ASSERT_EQ(import("medium").code, 0);

    Ran listed = keys("list");
    EXPECT_NE(listed.out.find("Root\t" + ca_sha1_), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("CA\t" + ca_sha1_), std::string::npos) << listed.out;

    const Ran removed = keys("remove " + leaf_sha1_);
    ASSERT_EQ(removed.code, 0) << removed.out;
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_FALSE(fs::exists(my() / (leaf_sha1_ + ".protection")));
    const Ran gone = keys("show " + leaf_sha1_);
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.out.find("no certificate with SHA-1"), std::string::npos) << gone.out;

    ASSERT_EQ(keys("remove " + ca_sha1_).code, 0);  // from CA and Root both
    listed = keys("list");
    EXPECT_EQ(listed.out, "") << listed.out;
    EXPECT_EQ(keys("remove " + ca_sha1_).code, 1);
}

TEST_F(KeysTest, UsageAndHelp) {
    const Ran help = keys("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("import FILE.p12"), std::string::npos);
    const Ran unknown = keys("frobnicate");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.out.find("unknown command"), std::string::npos) << unknown.out;
    EXPECT_EQ(keys("show 1234").code, 2);
    EXPECT_EQ(keys("import x.p12 --protection low").code, 2);
}

}  // namespace
