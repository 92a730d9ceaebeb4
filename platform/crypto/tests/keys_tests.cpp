// Private keys at rest, PFX import and zrv-keys, end to end: the PFX is made
// by the openssl program from a key and certificates made here with
// OpenSSL's API, imported by running the built zrv-keys, and the key files it
// leaves are checked with the openssl program. Every test has its own
// ZRV_HOME, so the real user's stores are never touched.
#include "platform/crypto/tests/keys_fixture.h"

using namespace wincrypt;
using namespace keytest;
namespace fs = std::filesystem;

namespace {

// Masking st_mode with 0777 drops the file-type bits so only permissions compare: a regular file
// with mode 0100600 masks to 0600. The key file and the user's key-secret must be owner read/write
// only, and the My folder owner-only.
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

    // Each list row is tab-separated: store, SHA-1, subject CN and, for My, the key's protection.
    // The CA row exists because SetUp built the PFX with -certfile ca.pem, so the import also
    // placed the root in CA.
    const Ran listed = keys("list");
    ASSERT_EQ(listed.code, 0) << listed.out;
    EXPECT_NE(listed.out.find("My\t" + leaf_sha1_ + "\tTest Signer\tkey: medium"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("CA\t" + ca_sha1_ + "\tTest Root"), std::string::npos) << listed.out;

    // The 2048 bits come from EVP_RSA_gen(2048) in SetUp; show looks the certificate up by the
    // 40-digit SHA-1 that sha1_of produces.
    const Ran shown = keys("show " + leaf_sha1_);
    ASSERT_EQ(shown.code, 0) << shown.out;
    EXPECT_NE(shown.out.find("CN=Test Signer"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Private key: medium"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("2048 bits"), std::string::npos) << shown.out;

    // After an import only the leaf lands in My, so the first certificate leaf_in_my enumerates is
    // the leaf.
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    // Medium asks for consent only; a cancelled prompt gives no key.
    int asked = 0;
    // Returning false cancels the prompt. A Medium key must never ask for a password, so
    // password_needed is expected false.
    set_password_prompt([&](const PasswordRequest& request, std::u16string&) {
        ++asked;
        EXPECT_FALSE(request.password_needed);
        return false;
    });
    EXPECT_FALSE(sign_with(cert));
    EXPECT_EQ(sys::GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(asked, 1);
    // Puts the accepting prompt back; with the cancelling one still set, expect_signs would fail
    // at its first signature.
    consent_to_prompts();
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
    // The protection level recorded at import is read back from the certificate, not from the key
    // file.
    KeyProtection protection{};
    ASSERT_TRUE(get_key_protection(cert, &protection));
    EXPECT_EQ(protection, KeyProtection::High);

    HCRYPTPROV prov = 0;
    // A High key can only be unlocked through the prompt, so a silent acquire fails with
    // NTE_SILENT_CONTEXT before any prompt is shown.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_SILENT_CONTEXT));

    // Each prompt records whether it was flagged as a retry and always answers a wrong password.
    // The expected {false, true, true} means three prompts in all (the first plus two retries)
    // before signing gives up with ERROR_INVALID_PASSWORD.
    std::vector<bool> retries;
    set_password_prompt([&](const PasswordRequest& request, std::u16string& password) {
        EXPECT_TRUE(request.password_needed);
        retries.push_back(request.wrong_password);
        password = u"guess";
        return true;
    });
    // The key is acquired without a prompt; the prompt comes when it signs.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr));
    CryptReleaseContext(prov, 0);
    EXPECT_TRUE(retries.empty());
    EXPECT_FALSE(sign_with(cert));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PASSWORD);
    EXPECT_EQ(retries, (std::vector<bool>{false, true, true}));

    // The first answer is wrong and the second right, so calls ends at 2: one retry, then the key
    // unlocks.
    int calls = 0;
    set_password_prompt([&](const PasswordRequest&, std::u16string& password) {
        password = ++calls == 1 ? u"typo" : u"key pass";
        return true;
    });
    // The failed attempts above left no unlocked key behind, so a silent acquire still fails.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_SILENT_CONTEXT));
    expect_signs(cert);
    EXPECT_EQ(calls, 2);
    CertFreeCertificateContext(cert);
}

// The key an import decrypted serves the import's own store only: once that
// store is closed, signing with the installed certificate asks for the key's
// password, in the same process as in a new one.
TEST_F(KeysTest, KeyDecryptedForAnImportGoesWithTheImport) {
    // This imports through the PFX API in this process instead of running zrv-keys, so the
    // decrypted key can be tied to the import's own store.
    std::ifstream in(dir_ / "signer.p12", std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    const HCERTSTORE imported = PFXImportCertStore(&blob, u"pfx pass", CRYPT_USER_PROTECTED | CRYPT_USER_KEYSET);
    ASSERT_NE(imported, 0u);
    ASSERT_TRUE(install_pfx_store(imported, KeyProtection::High, u"key pass", nullptr));
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(imported, nullptr);
    ASSERT_NE(first, nullptr);
    RsaKey kept;
    // Only the context from the import's store carries the kept key. The copy installed in My must
    // not carry it, or a later signature would skip the password.
    EXPECT_TRUE(get_kept_private_key(first, &kept)) << "the import's own store holds the key";
    PCCERT_CONTEXT in_my = leaf_in_my();
    ASSERT_NE(in_my, nullptr);
    EXPECT_FALSE(get_kept_private_key(in_my, &kept)) << "not the installed certificate";
    CertFreeCertificateContext(first);
    // Closing the import's store must drop the kept key; the single prompt counted below proves
    // the installed certificate unlocks from its file.
    CertCloseStore(imported, 0);

    int prompts = 0;
    set_password_prompt([&](PasswordRequest& request, std::u16string& password) {
        ++prompts;
        EXPECT_TRUE(request.password_needed);
        password = u"key pass";
        return true;
    });
    expect_signs(in_my);
    EXPECT_EQ(prompts, 1);
    CertFreeCertificateContext(in_my);
}

// Older systems export PFX files with RC2 and 3DES, which OpenSSL keeps apart.
TEST_F(KeysTest, LegacyPfxImportsAndSigns) {
    // This overwrites the fixture's signer.p12 with a -legacy export. There is no -certfile here,
    // so this PFX holds only the leaf and its key.
    const Ran made = run("openssl pkcs12 -export -legacy -inkey " + shell(dir_ / "leaf.key") + " -in " +
                         shell(dir_ / "leaf.pem") + " -passout " + shell("pass:" + std::string(kPfxPassword)) +
                         " -out " + shell(dir_ / "signer.p12"));
    ASSERT_EQ(made.code, 0) << made.out;
    const Ran imported = import("medium");
    ASSERT_EQ(imported.code, 0) << imported.out;
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    expect_signs(cert);
    CertFreeCertificateContext(cert);
}

// wrong-password holds "not it", so the import must fail, leave list empty and leave My absent or
// empty.
TEST_F(KeysTest, WrongPfxPasswordIsRefusedAndNothingImported) {
    const Ran imported = import("medium", "wrong-password");
    EXPECT_NE(imported.code, 0);
    EXPECT_NE(imported.out.find("wrong password"), std::string::npos) << imported.out;
    const Ran listed = keys("list");
    ASSERT_EQ(listed.code, 0) << listed.out;
    EXPECT_EQ(listed.out, "");
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(my(), ec) || fs::is_empty(my(), ec));

    // The same file through the API: a password one character short is refused with
    // ERROR_INVALID_PASSWORD, and so is an import with an empty password.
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
    // Bytes that do not parse as a PFX fail with CRYPT_E_BAD_ENCODE. A zero-filled blob one byte
    // over kMaxPfxSize fails with CRYPT_E_ASN1_LARGE instead, so the size limit is what rejects
    // it.
    std::vector<BYTE> junk(100, 0x30);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(junk.size()), junk.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&blob));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_BAD_ENCODE));
    std::vector<BYTE> huge(kMaxPfxSize + 1, 0);
    blob = CRYPT_DATA_BLOB{static_cast<DWORD>(huge.size()), huge.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&blob));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_ASN1_LARGE));
    // zrv-keys rejects a text file with exit code 1 and says so, even with no --protection given.
    write_text(dir_ / "junk.p12", "not a pfx");
    const Ran imported = keys("import " + shell(dir_ / "junk.p12") + " --password-file " +
                              shell(dir_ / "pfx-password"));
    EXPECT_EQ(imported.code, 1);
    EXPECT_NE(imported.out.find("is not a PFX"), std::string::npos) << imported.out;
}

// Mode 0644 makes the key file readable by group and others. Acquiring then fails with
// NTE_BAD_KEYSET, and the reason, naming the mode, goes to stderr, which is captured to check it.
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

// trust accepts only a self-signed certificate into Root, so the leaf exits 1. add-ca puts the
// same root into CA, so one SHA-1 is listed in both stores.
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

    // Removing the leaf deletes both its .key and .protection files. show then exits 1 because no
    // certificate has that SHA-1.
    const Ran removed = keys("remove " + leaf_sha1_);
    ASSERT_EQ(removed.code, 0) << removed.out;
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_FALSE(fs::exists(my() / (leaf_sha1_ + ".protection")));
    const Ran gone = keys("show " + leaf_sha1_);
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.out.find("no certificate with SHA-1"), std::string::npos) << gone.out;

    // One remove takes the root out of both CA and Root, leaving list empty. A second remove exits
    // 1 because nothing matches.
    ASSERT_EQ(keys("remove " + ca_sha1_).code, 0);  // from CA and Root both
    listed = keys("list");
    EXPECT_EQ(listed.out, "") << listed.out;
    EXPECT_EQ(keys("remove " + ca_sha1_).code, 1);
}

// The rule counts characters, not UTF-16 units. Seven faces are 14 units but 7 characters, so they
// are too short; eight faces pass, as does the 8-character "key pass", while "seven77" has 7 and
// fails.
TEST(KeyPasswordRule, RefusesEmptyAndShortPasswordsCountingCharacters) {
    const std::u16string face = u"\U0001F600";  // one character, two UTF-16 units
    std::u16string sevenFaces, eightFaces;
    for (int i = 0; i < 7; ++i) sevenFaces += face;
    eightFaces = sevenFaces + face;
    const struct {
        std::u16string password;
        const char16_t* refusal;
    } cases[] = {
        {u"", kNoKeyPasswordText},           {u"x", kShortKeyPasswordText}, {u"seven77", kShortKeyPasswordText},
        {sevenFaces, kShortKeyPasswordText}, {u"key pass", nullptr},        {eightFaces, nullptr},
    };
    // nullptr becomes "(accepted)" so EXPECT_EQ compares texts rather than pointers and a failure
    // prints readable strings.
    auto text = [](const char16_t* t) { return std::u16string(t ? t : u"(accepted)"); };
    for (const auto& c : cases) EXPECT_EQ(text(key_password_refusal(c.password)), text(c.refusal)) << c.password.size();
}

// A one-character key password makes the whole import fail with exit code 1 before anything is
// stored, so list stays empty.
TEST_F(KeysTest, ShortKeyPasswordIsRefusedAndNothingImported) {
    write_text(dir_ / "short-password", "x\n");
    const Ran imported = keys("import " + shell(dir_ / "signer.p12") + " --protection high --password-file " +
                              shell(dir_ / "pfx-password") + " --key-password-file " + shell(dir_ / "short-password"));
    EXPECT_EQ(imported.code, 1) << imported.out;
    EXPECT_NE(imported.out.find("A key's password must have at least 8 characters. Nothing was imported."),
              std::string::npos)
        << imported.out;
    EXPECT_EQ(keys("list").out, "");
}

// Help exits 0 and usage errors exit 2. show 1234 gets 2, unlike the 1 that show gives for a full
// 40-digit SHA-1 with no certificate, and --protection none is also refused with 2.
TEST_F(KeysTest, UsageAndHelp) {
    const Ran help = keys("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("import FILE.p12"), std::string::npos);
    const Ran unknown = keys("frobnicate");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.out.find("unknown command"), std::string::npos) << unknown.out;
    EXPECT_EQ(keys("show 1234").code, 2);
    EXPECT_EQ(keys("import x.p12 --protection none").code, 2);
}

}  // namespace
