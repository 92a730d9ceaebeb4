// Certificate contexts, stores and chains against certificates made here with
// OpenSSL's own API: a root, an intermediate and leaves of every kind.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/chain.h"
#include "platform/crypto/store.h"
#include "platform/crypto/tests/test_certs.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"

using namespace wincrypt;
namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;
using testcerts::Name;

namespace {

using testcerts::kDay;
using testcerts::kYear;
// Passed wherever an encoding type is taken, so each call sees the same pair.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Turns an HRESULT into the DWORD that sys::GetLastError returns, so the two compare as equal.
DWORD error_of(HRESULT hr) { return static_cast<DWORD>(hr); }

struct CertSpec {
    Name subject;
    long from, to;  // seconds from now
};

// A certificate of `key` for `spec`, issued by `issuer` (self-signed for
// null) and signed with `signer`.
Bytes make_cert(const CertSpec& spec, X509* issuer, EVP_PKEY* key, EVP_PKEY* signer, long serial,
                const char* email_alt_name = nullptr) {
    // Forwards to the shared helper, unpacking the name and the two offsets from the spec.
    return testcerts::make_cert(spec.subject, spec.from, spec.to, issuer, key, signer, serial, email_alt_name);
}

using testcerts::parse;

// The hierarchy every test uses, made once: keys are slow to generate.
struct Pki {
    // The root key is 2048 bits and the others 1024, which is what EncodingKeyLengthAndDuplicates
    // checks; pki() never deletes the object, so the keys last until the process exits.
    EVP_PKEY* root_key = EVP_RSA_gen(2048);
    EVP_PKEY* ca_key = EVP_RSA_gen(1024);
    // Signs other_root, missing_ca (as its key), untrusted, orphan and, as the forger,
    // bad_signature.
    EVP_PKEY* other_key = EVP_RSA_gen(1024);
    EVP_PKEY* leaf_key = EVP_RSA_gen(1024);
    // DER encodings; only the DER is kept, and each test makes its own contexts from it.
    Bytes root, ca, other_root, missing_ca;
    Bytes valid, expired, future, untrusted, orphan, bad_nesting, pipe, bad_signature, org_only;

    // The root is made first because the CA needs its parsed X509 as the issuer; the parsed forms
    // are used only as issuers and are freed at the end.
    Pki() {
        // Valid ten years either side of now, so the CA (five years either side) nests inside it.
        root = make_cert({{{"C", "DE"}, {"O", "Morvane Test"}, {"CN", "ZRV Test Root"}}, -10 * kYear, 10 * kYear},
                         nullptr, root_key, root_key, 1);
        X509* root_x = parse(root);
        ca = make_cert({{{"C", "DE"}, {"O", "Morvane Test"}, {"CN", "ZRV Test CA"}}, -5 * kYear, 5 * kYear}, root_x,
                       ca_key, root_key, 2);
        // Self-signed and never installed into "Root", so any chain ending in it has an untrusted
        // root.
        other_root = make_cert({{{"CN", "Someone Else's Root"}}, -kYear, kYear}, nullptr, other_key, other_key, 3);
        // Issued and signed by the root but carrying other_key; the chain tests never install it
        // into a system store, so certificates under it come out as partial chains unless a store
        // passed to the call supplies it.
        missing_ca = make_cert({{{"CN", "ZRV Missing CA"}}, -kYear, kYear}, root_x, other_key, root_key, 4);
        X509* ca_x = parse(ca);
        X509* other_x = parse(other_root);
        X509* missing_x = parse(missing_ca);
        const Name alice{{"C", "DE"},
                         {"O", "Morvane Test"},
                         {"2.5.4.3", "Alice Example"},
                         {"2.5.4.42", "Alice"},
                         {"1.2.840.113549.1.9.1", "alice@example.org"}};
        // Valid from a day ago to a year ahead; the e-mail alternative name is what
        // CERT_NAME_EMAIL_TYPE returns in NamesByTypeAndAttribute, ahead of the e-mail in the
        // subject.
        valid = make_cert({alice, -kDay, kYear}, ca_x, leaf_key, ca_key, 10, "alice.alt@example.org");
        // Ended a day ago: time check 1, chain CERT_TRUST_IS_NOT_TIME_VALID.
        expired = make_cert({{{"CN", "Expired"}}, -kYear, -kDay}, ca_x, leaf_key, ca_key, 11);
        // Starts in ten days: time check -1.
        future = make_cert({{{"CN", "Future"}}, 10 * kDay, kYear}, ca_x, leaf_key, ca_key, 12);
        // Chains to other_root, which the chain test puts in "CA" only.
        untrusted = make_cert({{{"CN", "Untrusted"}}, -kDay, kYear}, other_x, leaf_key, other_key, 13);
        // Signed with other_key, which is missing_ca's key, so the signature holds once missing_ca
        // is found.
        orphan = make_cert({{{"CN", "Orphan"}}, -kDay, kYear}, missing_x, leaf_key, other_key, 14);
        // Ends six years on, after the CA's five; nesting fails, but the chain test expects no
        // trust error for it.
        bad_nesting = make_cert({{{"CN", "Outlives Its CA"}}, -kDay, 6 * kYear}, ca_x, leaf_key, ca_key, 15);
        // The comma in the organization forces quoting in X.500 text; the pipe does not.
        pipe = make_cert({{{"O", "A, B & Co"}, {"CN", "Pipe | Name"}}, -kDay, kYear}, ca_x, leaf_key, ca_key, 16);
        // Names the CA as issuer but is signed by another key.
        bad_signature = make_cert({{{"CN", "Forged"}}, -kDay, kYear}, ca_x, leaf_key, other_key, 17);
        // Has no common name, so the simple display name falls back to the organization.
        org_only = make_cert({{{"C", "DE"}, {"O", "Only An Org"}}, -kDay, kYear}, ca_x, leaf_key, ca_key, 18);
        for (X509* x : {root_x, ca_x, other_x, missing_x}) X509_free(x);
    }
};

// The hierarchy is built on the first call only; initialisation of a function-local static happens
// once, even with several threads calling.
const Pki& pki() {
    static const Pki* p = new Pki;
    return *p;
}

using testcerts::Ctx;

// The size query counts the terminating zero, e.g. 14 for "Alice Example"; the second call must
// return the same length and end in a zero, which is then removed.
std::u16string name_of(PCCERT_CONTEXT c, DWORD type, DWORD flags = 0, const void* para = nullptr) {
    const DWORD length = CertGetNameStringW(c, type, flags, para, nullptr, 0);
    // Filled with '?' so that any position the call leaves unwritten shows up in a comparison.
    std::u16string text(length, u'?');
    EXPECT_EQ(CertGetNameStringW(c, type, flags, para, text.data(), length), length);
    EXPECT_EQ(text.back(), u'\0');
    text.pop_back();
    return text;
}

// Same two-call protocol as name_of, but the terminator is removed without being checked.
std::u16string x500_of(const CERT_NAME_BLOB& name, DWORD type) {
    const DWORD length = CertNameToStrW(kEncoding, &name, type, nullptr, 0);
    std::u16string text(length, u'?');
    EXPECT_EQ(CertNameToStrW(kEncoding, &name, type, text.data(), length), length);
    text.pop_back();
    return text;
}

// The output is sized from the algorithm (20 bytes for SHA-1, 16 for MD5), so the byte count the
// call reports is not needed.
Bytes digest(const Bytes& data, const EVP_MD* md) {
    Bytes out(EVP_MD_get_size(md));
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    return out;
}

// Two lower-case hex digits per byte, 40 characters in all: the form in which system stores name
// their files.
std::string sha1_hex(const Bytes& der) {
    std::string hex;
    char two[3];
    for (BYTE b : digest(der, EVP_sha1())) {
        // A buffer of 3 holds the two digits and the terminator snprintf writes.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// ---- Contexts ------------------------------------------------------------

TEST(CertContext, NamesByTypeAndAttribute) {
    const Ctx valid(pki().valid), org(pki().org_only), pipe(pki().pipe);
    struct Case {
        PCCERT_CONTEXT cert;
        DWORD type, flags;
        const char* oid;
        std::u16string expected;
    } cases[] = {
        {valid.get(), CERT_NAME_ATTR_TYPE, 0, "2.5.4.42", u"Alice"},
        {valid.get(), CERT_NAME_ATTR_TYPE, 0, "2.5.4.3", u"Alice Example"},
        {valid.get(), CERT_NAME_ATTR_TYPE, 0, "1.2.840.113549.1.9.1", u"alice@example.org"},
        {valid.get(), CERT_NAME_ATTR_TYPE, 0, "2.5.4.4", u""},  // no surname
        {valid.get(), CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, "2.5.4.3", u"ZRV Test CA"},
        {valid.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, u"Alice Example"},
        {valid.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, u"ZRV Test CA"},
        {valid.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, u"Alice Example"},
        {valid.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, u"ZRV Test CA"},
        {valid.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr, u"alice.alt@example.org"},
        {org.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, u"Only An Org"},
        {org.get(), CERT_NAME_ATTR_TYPE, 0, "2.5.4.3", u""},
        {org.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr, u""},
        {pipe.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, u"Pipe | Name"},
        {pipe.get(), CERT_NAME_ATTR_TYPE, 0, "2.5.4.10", u"A, B & Co"},
    };
    // The OID goes in the para argument; it is null for the types that take none.
    for (const Case& c : cases)
        EXPECT_EQ(name_of(c.cert, c.type, c.flags, c.oid), c.expected) << c.type << " " << (c.oid ? c.oid : "");
}

TEST(CertContext, NameSizeProtocol) {
    const Ctx valid(pki().valid);
    const void* cn = "2.5.4.3";
    EXPECT_EQ(CertGetNameStringW(valid.get(), CERT_NAME_ATTR_TYPE, 0, cn, nullptr, 0), 14u);  // "Alice Example" + 0
    char16_t small[6];
    // A buffer of 6 takes the first 5 characters and a zero, and the call returns 6, the count
    // written.
    EXPECT_EQ(CertGetNameStringW(valid.get(), CERT_NAME_ATTR_TYPE, 0, cn, small, 6), 6u);
    EXPECT_EQ(std::u16string(small), u"Alice");
    // Nothing found is the empty text, length 1.
    char16_t one[4] = {u'x', u'x'};
    EXPECT_EQ(CertGetNameStringW(valid.get(), CERT_NAME_ATTR_TYPE, 0, "2.5.4.4", one, 4), 1u);
    EXPECT_EQ(one[0], u'\0');
}

TEST(CertContext, X500NameText) {
    const Ctx valid(pki().valid), pipe(pki().pipe);
    // With the reverse flag the name's last component comes first.
    constexpr DWORD kReversed = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    struct Case {
        const CERT_NAME_BLOB& name;
        DWORD type;
        std::u16string expected;
    } cases[] = {
        {valid->pCertInfo->Subject, kReversed, u"E=alice@example.org, G=Alice, CN=Alice Example, O=Morvane Test, C=DE"},
        {valid->pCertInfo->Subject, CERT_X500_NAME_STR,
         u"C=DE, O=Morvane Test, CN=Alice Example, G=Alice, E=alice@example.org"},
        {valid->pCertInfo->Issuer, kReversed, u"CN=ZRV Test CA, O=Morvane Test, C=DE"},
        {valid->pCertInfo->Issuer, CERT_OID_NAME_STR, u"2.5.4.6=DE, 2.5.4.10=Morvane Test, 2.5.4.3=ZRV Test CA"},
        {valid->pCertInfo->Issuer, CERT_SIMPLE_NAME_STR, u"DE, Morvane Test, ZRV Test CA"},
        // "|" is no separator of X.500 texts; the comma is, so that value is quoted.
        {pipe->pCertInfo->Subject, kReversed, u"CN=Pipe | Name, O=\"A, B & Co\""},
    };
    for (const Case& c : cases) EXPECT_EQ(x500_of(c.name, c.type), c.expected);

    // OpenSSL's RFC 2253 text lists the names in the same (reversed) order.
    X509* x = parse(pki().ca);
    char buffer[256];
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, XN_FLAG_RFC2253);
    // At most 255 bytes are read, leaving room in the buffer; a negative result is treated as
    // empty below.
    const int n = BIO_read(bio, buffer, sizeof buffer - 1);
    BIO_free(bio);
    X509_free(x);
    std::string rfc(buffer, std::max(n, 0));
    std::u16string ours = x500_of(Ctx(pki().ca)->pCertInfo->Subject, kReversed);
    // Spaces are removed on both sides because the two texts separate components differently (", "
    // against ","); narrowing to char is exact for these ASCII names.
    ours.erase(std::remove(ours.begin(), ours.end(), u' '), ours.end());
    std::string theirs = rfc;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), ' '), theirs.end());
    EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs);

    // A truncated name blob gives empty text rather than a failure.
    const CERT_NAME_BLOB damaged{3, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("\x30\x05\x31"))};
    EXPECT_EQ(x500_of(damaged, kReversed), u"");
}

TEST(CertContext, HashPropertiesAndSizeProtocol) {
    const Ctx valid(pki().valid);
    struct Case {
        DWORD prop;
        Bytes expected;
    } cases[] = {
        {CERT_SHA1_HASH_PROP_ID, digest(pki().valid, EVP_sha1())},
        {CERT_MD5_HASH_PROP_ID, digest(pki().valid, EVP_md5())},
    };
    for (const Case& c : cases) {
        DWORD length = 0;
        // With a null buffer the call succeeds and reports the size needed: 20 for SHA-1, 16 for
        // MD5.
        ASSERT_TRUE(CertGetCertificateContextProperty(valid.get(), c.prop, nullptr, &length));
        EXPECT_EQ(length, c.expected.size());
        // One byte short: the call fails with ERROR_MORE_DATA and still reports the full size.
        Bytes value(length - 1);
        length = static_cast<DWORD>(value.size());
        EXPECT_FALSE(CertGetCertificateContextProperty(valid.get(), c.prop, value.data(), &length));
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_MORE_DATA);
        EXPECT_EQ(length, c.expected.size());
        // Four bytes too many: the call succeeds and sets length to the bytes written, so the
        // resize trims the spare bytes.
        value.resize(length + 4);
        length = static_cast<DWORD>(value.size());
        ASSERT_TRUE(CertGetCertificateContextProperty(valid.get(), c.prop, value.data(), &length));
        value.resize(length);
        EXPECT_EQ(value, c.expected);
    }
    DWORD length = 0;
    // A property that is not set on the context gives CRYPT_E_NOT_FOUND, even for a size query.
    EXPECT_FALSE(CertGetCertificateContextProperty(valid.get(), 2, nullptr, &length));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_NOT_FOUND));
}

TEST(CertContext, EncodingKeyLengthAndDuplicates) {
    const Ctx root(pki().root), leaf(pki().valid);
    // The context keeps the exact DER it was made from.
    EXPECT_EQ(Bytes(leaf->pbCertEncoded, leaf->pbCertEncoded + leaf->cbCertEncoded), pki().valid);
    EXPECT_EQ(CertGetPublicKeyLength(kEncoding, &root->pCertInfo->SubjectPublicKeyInfo), 2048u);
    EXPECT_EQ(CertGetPublicKeyLength(kEncoding, &leaf->pCertInfo->SubjectPublicKeyInfo), 1024u);
    // Duplicating gives back the same context pointer, not a new context.
    const Ctx again(CertDuplicateCertificateContext(leaf.get()));
    EXPECT_EQ(again.get(), leaf.get());

    // Not a certificate: refused with CRYPT_E_ASN1_BADTAG.
    const Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(CertCreateCertificateContext(kEncoding, garbage.data(), garbage.size()), nullptr);
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_ASN1_BADTAG));
    // A valid certificate followed by one extra byte is refused as well; the error code is not
    // checked.
    Bytes trailing = pki().valid;
    trailing.push_back(0);
    EXPECT_EQ(CertCreateCertificateContext(kEncoding, trailing.data(), trailing.size()), nullptr);
    // One byte over kMaxCertificateSize gives CRYPT_E_ASN1_LARGE.
    Bytes huge(kMaxCertificateSize + 1, 0x30);
    EXPECT_EQ(CertCreateCertificateContext(kEncoding, huge.data(), huge.size()), nullptr);
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_ASN1_LARGE));
}

// A FILETIME is a 64-bit count of 100-ns ticks split into two halves; they are joined, shifted and
// split again. A negative shift wraps through unsigned arithmetic: adding -1 subtracts one tick.
FILETIME shifted(FILETIME t, std::int64_t ticks) {
    const std::uint64_t v = ((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) + ticks;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

TEST(CertContext, TimeValidity) {
    const Ctx valid(pki().valid), expired(pki().expired), future(pki().future);
    // With a null time the current time is used: 0 within the period, 1 after it, -1 before it.
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, valid->pCertInfo), 0);
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, expired->pCertInfo), 1);
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, future->pCertInfo), -1);
    const CERT_INFO* info = valid->pCertInfo;
    struct Case {
        FILETIME at;
        long expected;
    } cases[] = {
        {info->NotBefore, 0},
        {shifted(info->NotBefore, -1), -1},
        {info->NotAfter, 0},
        {shifted(info->NotAfter, 1), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CertVerifyTimeValidity(&c.at, info), c.expected);
    // One day in ticks: X509_gmtime_adj(-kDay) put NotBefore a day before now.
    const FILETIME before = info->NotBefore, after = info->NotAfter;
    // Ticks from NotBefore to NotAfter: the certificate spans kDay + kYear seconds, at 10,000,000
    // ticks a second.
    const auto span = ((std::uint64_t{after.dwHighDateTime} << 32) | after.dwLowDateTime) -
                      ((std::uint64_t{before.dwHighDateTime} << 32) | before.dwLowDateTime);
    EXPECT_EQ(span, std::uint64_t(kYear + kDay) * 10'000'000);
}

TEST(CertContext, ValidityNesting) {
    const Ctx root(pki().root), ca(pki().ca), leaf(pki().valid), outliving(pki().bad_nesting);
    // True when the subject's period lies within the issuer's, so it holds for leaf in CA and CA
    // in root but not for the reversed pair.
    EXPECT_TRUE(CertVerifyValidityNesting(leaf->pCertInfo, ca->pCertInfo));
    EXPECT_TRUE(CertVerifyValidityNesting(ca->pCertInfo, root->pCertInfo));
    EXPECT_FALSE(CertVerifyValidityNesting(outliving->pCertInfo, ca->pCertInfo));
    EXPECT_FALSE(CertVerifyValidityNesting(root->pCertInfo, leaf->pCertInfo));
}

// ---- Stores --------------------------------------------------------------

// Each test gets its own user folder.
class UserStores : public ::testing::Test {
protected:
    // The stores are expected under root_/user/certificates (see folder), so ZRV_HOME is pointed
    // at root_/user; the user folder itself is not created here.
    void SetUp() override {
        char tmpl[] = "/tmp/cert_tests.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("ZRV_HOME", (root_ / "user").c_str(), 1);
    }
    // The error_code form of remove_all keeps teardown from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("ZRV_HOME");
    }
    fs::path folder(const char* name) const { return root_ / "user" / "certificates" / name; }

    // Opens a system store for the current user, printing the error code when the open fails.
    HCERTSTORE open(const char16_t* name) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
        EXPECT_NE(s, 0u) << sys::GetLastError();
        return s;
    }
    // CERT_STORE_ADD_NEW by default, so adding a certificate that is already there fails the test.
    void add(HCERTSTORE s, const Bytes& der, DWORD disposition = CERT_STORE_ADD_NEW) {
        EXPECT_TRUE(CertAddEncodedCertificateToStore(s, kEncoding, der.data(), der.size(), disposition, nullptr))
            << std::hex << sys::GetLastError();
    }
    // Closing after the adds leaves the certificates on disk for later handles, which read the
    // folder when they are opened.
    void install(const char16_t* name, std::initializer_list<Bytes> certs) {
        HCERTSTORE s = open(name);
        for (const Bytes& der : certs) add(s, der);
        EXPECT_TRUE(CertCloseStore(s, 0));
    }
    // Each call is given the previous context, which the call releases; the loop ends on null, and
    // that end must come with CRYPT_E_NOT_FOUND.
    static std::vector<Bytes> contents(HCERTSTORE s) {
        std::vector<Bytes> out;
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c != nullptr;
             c = CertEnumCertificatesInStore(s, c))
            out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_NOT_FOUND));
        return out;
    }

    fs::path root_;
};

TEST_F(UserStores, PersistInStableOrderOwnerOnly) {
    std::vector<Bytes> certs{pki().valid, pki().expired, pki().future, pki().pipe};
    install(u"My", {certs[0], certs[1], certs[2], certs[3]});
    // A system store enumerates by file name, and files are named by SHA-1 hex, so the expected
    // order is the certificates sorted by sha1_hex.
    std::sort(certs.begin(), certs.end(), [](const Bytes& a, const Bytes& b) { return sha1_hex(a) < sha1_hex(b); });

    HCERTSTORE s = open(u"MY");  // names in any case
    EXPECT_EQ(contents(s), certs);
    EXPECT_TRUE(CertCloseStore(s, 0));

    struct stat st {};
    // "" names the certificates folder itself; it and the store folder must both be owner-only.
    for (const char* dir : {"", "My"}) {
        ASSERT_EQ(::stat(folder(dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    std::size_t files = 0;
    // Each file is owner-only and named by the SHA-1 of its own content.
    for (const auto& entry : fs::directory_iterator(folder("My"))) {
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes der{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(entry.path().filename().string(), sha1_hex(der) + ".cer");
        ++files;
    }
    // One file per certificate and no other file, such as a leftover temporary.
    EXPECT_EQ(files, certs.size());
    // The other stores are kept apart.
    s = open(u"Root");
    EXPECT_TRUE(contents(s).empty());
    EXPECT_TRUE(CertCloseStore(s, 0));
}

TEST_F(UserStores, DamagedFilesAreSkippedAndReported) {
    // Both files are written correctly first; then the leaf's file and three new files are damaged
    // in different ways.
    install(u"CA", {pki().ca, pki().valid});
    const fs::path ca = folder("CA");
    const std::string valid_name = sha1_hex(pki().valid) + ".cer";
    {
        // Overwrites the leaf's file with text under a correct name, giving the "not a DER
        // certificate" case.
        std::ofstream(ca / valid_name, std::ios::binary | std::ios::trunc) << "not a certificate";
        // A name of the right form with content one byte over the limit.
        std::ofstream(ca / (std::string(40, 'a') + ".cer"), std::ios::binary)
            << std::string(kMaxCertificateSize + 1, '0');
        const Bytes& other = pki().other_root;  // content whose SHA-1 is not its name
        std::ofstream(ca / (std::string(40, 'b') + ".cer"), std::ios::binary)
            .write(reinterpret_cast<const char*>(other.data()), other.size());
        // A file not named as a certificate file.
        std::ofstream(ca / "notes.txt") << "x";
    }
    std::u16string diagnostics;
    // Diagnostics are written while the folder is read, at open, so capturing just around the open
    // is enough; the previous capture is restored right after it.
    auto previous = sys::set_stderr_capture([&](std::u16string_view t) { diagnostics += t; });
    HCERTSTORE s = open(u"CA");
    sys::set_stderr_capture(previous);
    // Only the CA's file survives the reading.
    EXPECT_EQ(contents(s), std::vector<Bytes>{pki().ca});
    EXPECT_TRUE(CertCloseStore(s, 0));
    for (const char16_t* reason : {u"not a DER certificate", u"larger than a certificate may be",
                                   u"its name is not its SHA-1", u"not named as a certificate file"})
        EXPECT_NE(diagnostics.find(reason), std::u16string::npos) << std::string(reason, reason + 5);
    EXPECT_TRUE(fs::exists(ca / valid_name));  // left for the user to look at
}

TEST_F(UserStores, AddDispositionsFindAndDelete) {
    // The store is "My", whose folder is the one checked after the deletion below.
    HCERTSTORE s = open(u"My");
    PCCERT_CONTEXT first = nullptr;
    // The context returned for the store belongs to the handle it was added through.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, kEncoding, pki().valid.data(), pki().valid.size(),
                                                 CERT_STORE_ADD_NEW, &first));
    EXPECT_EQ(first->hCertStore, s);
    PCCERT_CONTEXT other = nullptr;
    // Adding again with CERT_STORE_ADD_NEW fails, and the out context stays null.
    EXPECT_FALSE(CertAddCertificateContextToStore(s, first, CERT_STORE_ADD_NEW, &other));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_EXISTS));
    EXPECT_EQ(other, nullptr);
    // The other two dispositions succeed on a duplicate and return a context for the caller to
    // free.
    for (DWORD disposition : {CERT_STORE_ADD_USE_EXISTING, CERT_STORE_ADD_REPLACE_EXISTING}) {
        ASSERT_TRUE(CertAddCertificateContextToStore(s, first, disposition, &other));
        EXPECT_EQ(Bytes(other->pbCertEncoded, other->pbCertEncoded + other->cbCertEncoded), pki().valid);
        CertFreeCertificateContext(other);
    }
    // Disposition 4 is none of the three and is refused with E_INVALIDARG.
    EXPECT_FALSE(CertAddCertificateContextToStore(s, first, 4, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(E_INVALIDARG));
    add(s, pki().expired);
    EXPECT_EQ(contents(s).size(), 2u);

    // The blob points at the SHA-1 bytes themselves, not at their hex.
    const Bytes sha1 = digest(pki().expired, EVP_sha1());
    const CRYPT_HASH_BLOB blob{static_cast<DWORD>(sha1.size()), const_cast<BYTE*>(sha1.data())};
    PCCERT_CONTEXT found = CertFindCertificateInStore(s, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), pki().expired);
    // Searching on after the only match finds nothing.
    EXPECT_EQ(CertFindCertificateInStore(s, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob,
                                         CertDuplicateCertificateContext(found)),
              nullptr);
    // The duplicate passed above was released by the call, and the search ends with
    // CRYPT_E_NOT_FOUND.
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_NOT_FOUND));

    // Deleting releases found and removes the file at once.
    EXPECT_TRUE(CertDeleteCertificateFromStore(found));
    EXPECT_FALSE(fs::exists(folder("My") / (sha1_hex(pki().expired) + ".cer")));
    EXPECT_EQ(CertFindCertificateInStore(s, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr), nullptr);
    EXPECT_EQ(contents(s), std::vector<Bytes>{pki().valid});

    // A context outlives its store's handle, and the check flag says so.
    EXPECT_FALSE(CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_PENDING_CLOSE));
    EXPECT_EQ(name_of(first, CERT_NAME_SIMPLE_DISPLAY_TYPE), u"Alice Example");
    EXPECT_TRUE(CertDeleteCertificateFromStore(first));  // deleting through it still works
    // The handle was already closed by the check-flag call, so closing it again fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CertCloseStore(s, 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);

    // A new handle reads the folder again; both certificates were deleted through the old one, so
    // it is empty.
    s = open(u"My");
    EXPECT_TRUE(contents(s).empty());
    // No contexts from this handle are held, so the check flag succeeds.
    EXPECT_TRUE(CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
}

TEST_F(UserStores, EnumerationGoesOnAfterTheCurrentIsDeleted) {
    // A memory store needs no name and no location.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    ASSERT_NE(s, 0u);
    for (const Bytes* der : {&pki().pipe, &pki().valid, &pki().expired}) add(s, *der);
    EXPECT_EQ(contents(s), (std::vector<Bytes>{pki().pipe, pki().valid, pki().expired}));  // order of addition
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    // Moves to the second certificate (valid); the first context is released by this call.
    c = CertEnumCertificatesInStore(s, c);
    // Deleting through a duplicate leaves c alive, so the enumeration can go on from it.
    ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
    // The next certificate after the deleted one is the third in order of addition.
    c = CertEnumCertificatesInStore(s, c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded), pki().expired);
    CertFreeCertificateContext(c);
    EXPECT_TRUE(CertCloseStore(s, 0));
    EXPECT_FALSE(fs::exists(root_ / "user"));  // memory stores touch no folder
}

TEST_F(UserStores, OpenFailures) {
    struct Case {
        LPCSTR provider;
        DWORD flags;
        const void* para;
        DWORD error;
    } cases[] = {
        {CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u"Trust", ERROR_FILE_NOT_FOUND},
        {CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"My", ERROR_NOT_SUPPORTED},
        {CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"My",
         ERROR_FILE_NOT_FOUND},
        {reinterpret_cast<LPCSTR>(std::uintptr_t{99}), 0, nullptr, error_of(E_INVALIDARG)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CertOpenStore(c.provider, kEncoding, 0, c.flags, c.para), 0u);
        EXPECT_EQ(sys::GetLastError(), c.error);
    }
    // A read-only open of "Root" succeeds even though nothing was ever installed into it.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"Root");
    ASSERT_NE(s, 0u);
    // A change through a read-only handle fails with E_ACCESSDENIED.
    EXPECT_FALSE(CertAddEncodedCertificateToStore(s, kEncoding, pki().root.data(), pki().root.size(),
                                                  CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(E_ACCESSDENIED));
    EXPECT_TRUE(CertCloseStore(s, 0));
    // Once closed, the handle is rejected with ERROR_INVALID_HANDLE.
    EXPECT_EQ(CertEnumCertificatesInStore(s, nullptr), nullptr);
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- Chains --------------------------------------------------------------

TEST_F(UserStores, ChainTrustStatus) {
    // "Root" holds only the root; "CA" holds the CA and other_root; missing_ca is in no store.
    install(u"Root", {pki().root});
    install(u"CA", {pki().ca, pki().other_root});
    struct Case {
        const char* what;
        const Bytes& cert;
        DWORD error;
        std::size_t elements;
    } cases[] = {
        {"valid", pki().valid, CERT_TRUST_NO_ERROR, 3},
        {"root itself", pki().root, CERT_TRUST_NO_ERROR, 1},
        {"expired", pki().expired, CERT_TRUST_IS_NOT_TIME_VALID, 3},
        {"not yet valid", pki().future, CERT_TRUST_IS_NOT_TIME_VALID, 3},
        {"untrusted root", pki().untrusted, CERT_TRUST_IS_UNTRUSTED_ROOT, 2},
        {"self-signed, not in Root", pki().other_root, CERT_TRUST_IS_UNTRUSTED_ROOT, 1},
        {"missing intermediate", pki().orphan, CERT_TRUST_IS_PARTIAL_CHAIN, 1},
        {"bad nesting is no trust error", pki().bad_nesting, CERT_TRUST_NO_ERROR, 3},
        {"forged", pki().bad_signature, CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_PARTIAL_CHAIN, 1},
    };
    // cbSize is set so the call accepts the structure; the other fields stay zero.
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    for (const Case& c : cases) {
        const Ctx cert(c.cert);
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // Default engine, current time, no additional store.
        ASSERT_TRUE(CertGetCertificateChain(0, cert.get(), nullptr, 0, &para, 0, nullptr, &chain)) << c.what;
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.error) << c.what;
        // Every case gives one simple chain, with the same error status as the whole.
        ASSERT_EQ(chain->cChain, 1u);
        const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
        EXPECT_EQ(simple.TrustStatus.dwErrorStatus, c.error) << c.what;
        ASSERT_EQ(simple.cElement, c.elements) << c.what;
        // The first element is the very context that was passed in.
        EXPECT_EQ(simple.rgpElement[0]->pCertContext, cert.get()) << c.what;
        CertFreeCertificateChain(chain);
    }

    // The walk the signing check does: elements, issuers and their stores.
    const Ctx leaf(pki().valid);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(0, leaf.get(), nullptr, 0, &para, 0, nullptr, &chain));
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const char16_t* names[] = {u"Alice Example", u"ZRV Test CA", u"ZRV Test Root"};
    for (DWORD i = 0; i < simple.cElement; ++i)
        EXPECT_EQ(name_of(simple.rgpElement[i]->pCertContext, CERT_NAME_FRIENDLY_DISPLAY_TYPE), names[i]);
    // The top element is the root, marked self-signed in its info status.
    EXPECT_TRUE(simple.rgpElement[2]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
    // The elements are usable after the chain is gone, once duplicated.
    PCCERT_CONTEXT root = CertDuplicateCertificateContext(simple.rgpElement[2]->pCertContext);
    CertFreeCertificateChain(chain);
    EXPECT_EQ(Bytes(root->pbCertEncoded, root->pbCertEncoded + root->cbCertEncoded), pki().root);
    // The root's context belongs to a store that holds only the root, which is what "Root"
    // contains.
    EXPECT_EQ(contents(root->hCertStore), std::vector<Bytes>{pki().root});
    CertFreeCertificateContext(root);
}

TEST_F(UserStores, ChainTakesIssuersFromTheAdditionalStoreAndTime) {
    // No "CA" is installed, so the intermediates can only come from the extra memory store.
    install(u"Root", {pki().root});
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    add(extra, pki().missing_ca);
    add(extra, pki().ca);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    const Ctx orphan(pki().orphan), expired(pki().expired);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Orphan's issuer comes from extra, giving three elements and no error; the middle element's
    // store is extra itself.
    ASSERT_TRUE(CertGetCertificateChain(0, orphan.get(), nullptr, extra, &para, 0, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
    EXPECT_EQ(chain->rgpChain[0]->cElement, 3u);
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[1]->pCertContext->hCertStore, extra);
    CertFreeCertificateChain(chain);

    // At a time within its validity the expired certificate's chain is good.
    const FILETIME then = shifted(expired->pCertInfo->NotBefore, 10'000'000);
    ASSERT_TRUE(CertGetCertificateChain(0, expired.get(), &then, extra, &para, 0, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
    CertFreeCertificateChain(chain);
    // Closing extra makes the handle invalid for the call that follows.
    EXPECT_TRUE(CertCloseStore(extra, 0));

    // A closed additional store fails the call with ERROR_INVALID_HANDLE and leaves the chain
    // null.
    EXPECT_FALSE(CertGetCertificateChain(0, orphan.get(), nullptr, extra, &para, 0, nullptr, &chain));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(chain, nullptr);
}

}  // namespace
