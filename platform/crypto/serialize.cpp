/*
 * Turns certificates into bytes and back. CertSaveStore puts every certificate of a store into an
 * OpenSSL PKCS #7 SignedData and hands the DER out through give, and certificates_of_bundle does
 * the reverse for the PKCS #7 store provider by re-encoding each certificate it finds.
 * CertSerializeCertificateStoreElement writes SHA-1, MD5 and certificate entries.
 * CertAddSerializedElementToStore walks such entries, checks the hash entries against the parsed
 * certificate and adds it through CertAddEncodedCertificateToStore. CryptImportPublicKeyInfo
 * decodes a SubjectPublicKeyInfo and passes the key to import_public_key.
 */
#include "platform/crypto/serialize.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "platform/crypto/cert_internal.h"
#include "platform/crypto/failure.h"

namespace wincrypt {
namespace {

using detail::fail;
using detail::fail_openssl;

// Each entry header is three 32-bit fields: id, encoding and length. Their value follows the
// header.
constexpr DWORD kEntryHeader = 12;
// The only encoding field written, and the only one the reader accepts; any other value ends
// parsing as damage.
constexpr DWORD kEntryEncoding = 1;
// Bounds the reader's loop, so an element of many small skipped entries cannot run on without
// limit.
constexpr int kMaxEntries = 64;

// Little-endian, low byte first; 0x20 is written as 20 00 00 00.
void put32(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// The inverse of put32; the caller must have checked that four bytes are there.
DWORD get32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// A 20-byte SHA-1 value gives a 32-byte entry: id, 1, then 14 00 00 00 and the 20 bytes.
void put_entry(std::vector<BYTE>& out, DWORD id, const BYTE* data, DWORD length) {
    put32(out, id);
    put32(out, kEntryEncoding);
    put32(out, length);
    out.insert(out.end(), data, data + length);
}

// The size protocol of the calls that fill a caller's buffer.
BOOL give(const std::vector<BYTE>& bytes, BYTE* out, DWORD* length) {
    // When out is non-null, *length is read as the buffer's capacity, so length must never be
    // null. On every path it ends holding the full size.
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (out == nullptr) {
        *length = size;
        return 1;
    }
    // With a 900-byte result and a capacity of 512, nothing is copied, *length becomes 900 and the
    // call fails with ERROR_MORE_DATA.
    if (*length < size) {
        *length = size;
        return fail(sys::ERROR_MORE_DATA);
    }
    std::memcpy(out, bytes.data(), size);
    *length = size;
    return 1;
}

// A deleter, so every early return frees the PKCS7.
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};

}  // namespace

namespace detail {

// The output is cleared first, so it never keeps certificates from an earlier call.
BOOL certificates_of_bundle(const BYTE* data, DWORD length, std::vector<std::vector<BYTE>>& certificates) {
    certificates.clear();
    if (data == nullptr && length != 0) return fail(ERROR_INVALID_PARAMETER);
    // The size is bounded before the cast to long that d2i_PKCS7 needs.
    if (length > kMaxBundleSize) return fail(CRYPT_E_ASN1_LARGE);
    const unsigned char* p = data;
    std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    // The decoder must use up exactly length bytes, so trailing data after the bundle counts as
    // damage.
    if (!p7 || p != data + length || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr)
        return fail_openssl(ERROR_INVALID_DATA);
    STACK_OF(X509)* certs = p7->d.sign->cert;
    const int count = certs == nullptr ? 0 : sk_X509_num(certs);
    if (count > static_cast<int>(kMaxBundleCertificates)) return fail(ERROR_INVALID_DATA);
    for (int i = 0; i < count; ++i) {
        unsigned char* der = nullptr;
        // With der null, i2d_X509 allocates the buffer; it is copied and then freed with
        // OPENSSL_free.
        const int size = i2d_X509(sk_X509_value(certs, i), &der);
        if (size <= 0) return fail_openssl(ERROR_INVALID_DATA);
        certificates.emplace_back(der, der + size);
        OPENSSL_free(der);
    }
    return 1;
}

}  // namespace detail

// encodingType is ignored; only the PKCS #7-to-memory pair passes the check.
BOOL CertSaveStore(HCERTSTORE handle, DWORD encodingType, DWORD saveAs, DWORD saveTo, void* saveToPara, DWORD flags) {
    (void)encodingType;
    if (saveToPara == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return fail(E_INVALIDARG);
    if (saveAs != CERT_STORE_SAVE_AS_PKCS7 || saveTo != CERT_STORE_SAVE_TO_MEMORY) return fail(ERROR_NOT_SUPPORTED);
    std::shared_ptr<detail::Store> store = detail::store_of(handle);
    if (!store) return fail(ERROR_INVALID_HANDLE);
    std::unique_ptr<PKCS7, Pkcs7Free> p7(PKCS7_new());
    // A signed type with empty data content and no signers: a bag of certificates.
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
        return fail_openssl(NTE_FAIL);
    // certs_of gives a copy, so the store's mutex is not held while OpenSSL works.
    for (const auto& [key, cert] : detail::certs_of(*store))
        if (PKCS7_add_certificate(p7.get(), cert->x509) != 1) return fail_openssl(NTE_FAIL);
    unsigned char* der = nullptr;
    const int size = i2d_PKCS7(p7.get(), &der);
    if (size <= 0) return fail_openssl(NTE_FAIL);
    std::vector<BYTE> bytes(der, der + size);
    OPENSSL_free(der);
    auto* blob = static_cast<CRYPT_DATA_BLOB*>(saveToPara);
    // A blob with null pbData gets only the length in cbData, as give's protocol sets.
    return give(bytes, blob->pbData, &blob->cbData);
}

BOOL CertSerializeCertificateStoreElement(PCCERT_CONTEXT context, DWORD flags, BYTE* element, DWORD* length) {
    if (context == nullptr || length == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return fail(E_INVALIDARG);
    // SHA-1 and MD5 come from the parsed certificate, so written hashes always agree with its
    // bytes.
    const detail::Cert& cert = *detail::context_of(context)->cert;
    std::vector<BYTE> bytes;
    put_entry(bytes, CERT_SHA1_HASH_PROP_ID, cert.sha1.data(), static_cast<DWORD>(cert.sha1.size()));
    put_entry(bytes, CERT_MD5_HASH_PROP_ID, cert.md5.data(), static_cast<DWORD>(cert.md5.size()));
    // The certificate goes last because the reader needs it to close the element. For a 1000-byte
    // certificate the element is 36 header bytes + 20 + 16 + 1000 = 1072 bytes.
    put_entry(bytes, CERT_CERT_PROP_ID, cert.der.data(), static_cast<DWORD>(cert.der.size()));
    return give(bytes, element, length);
}

BOOL CertAddSerializedElementToStore(HCERTSTORE store, const BYTE* element, DWORD length, DWORD disposition,
                                     DWORD flags, DWORD contextTypeFlags, DWORD* contextType, const void** context) {
    // *context is cleared first, so it is null on every failure.
    if (context != nullptr) *context = nullptr;
    if (element == nullptr && length != 0) return fail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return fail(E_INVALIDARG);
    // A caller that allows only other context types gets ERROR_INVALID_DATA without any parsing.
    if ((contextTypeFlags & CERT_STORE_CERTIFICATE_CONTEXT_FLAG) == 0) return fail(ERROR_INVALID_DATA);
    const BYTE* sha1 = nullptr;
    const BYTE* md5 = nullptr;
    DWORD at = 0;
    for (int entries = 0; entries < kMaxEntries; ++entries) {
        // at never passes length, so this unsigned difference cannot wrap; fewer than 12 bytes
        // left ends the walk.
        if (length - at < kEntryHeader) break;
        const DWORD id = get32(element + at), encoding = get32(element + at + 4), size = get32(element + at + 8);
        at += kEntryHeader;
        // size is compared with the bytes left, not with at + size, so a huge size cannot overflow
        // past the check.
        if (encoding != kEntryEncoding || size > length - at) break;
        const BYTE* value = element + at;
        at += size;
        if (id == CERT_SHA1_HASH_PROP_ID || id == CERT_MD5_HASH_PROP_ID) {
            // A hash of the wrong length is damage; a repeated hash entry replaces the earlier
            // one.
            if (size != (id == CERT_SHA1_HASH_PROP_ID ? 20u : 16u)) break;
            (id == CERT_SHA1_HASH_PROP_ID ? sha1 : md5) = value;
            continue;
        }
        if (id != CERT_CERT_PROP_ID) continue;  // a property this store does not keep
        // The certificate closes the element; nothing may follow it.
        if (at != length) break;
        std::shared_ptr<const detail::Cert> cert = detail::parse_cert(value, size);
        // parse_cert has already set the error.
        if (!cert) return 0;
        // A hash entry that is absent is not required; one that is present must match the bytes.
        if ((sha1 != nullptr && std::memcmp(sha1, cert->sha1.data(), 20) != 0) ||
            (md5 != nullptr && std::memcmp(md5, cert->md5.data(), 16) != 0))
            return fail(ERROR_INVALID_DATA);
        PCCERT_CONTEXT added = nullptr;
        // The store context is asked for only when the caller wants one.
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, value, size, disposition,
                                              context != nullptr ? &added : nullptr))
            return 0;
        if (contextType != nullptr) *contextType = CERT_STORE_CERTIFICATE_CONTEXT;
        if (context != nullptr) *context = added;
        return 1;
    }
    // Reached when the entries run out or a bound is hit before a certificate entry, and after 64
    // entries without one. An empty element ends here too.
    return fail(ERROR_INVALID_DATA);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD encodingType, const CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key) {
    (void)encodingType;
    if (info == nullptr || key == nullptr || (info->pbData == nullptr && info->cbData != 0))
        return fail(ERROR_INVALID_PARAMETER);
    // The encoded key is bounded before the cast to long.
    if (info->cbData > kMaxCertificateSize) return fail(NTE_BAD_KEY);
    const unsigned char* p = info->pbData;
    RsaKey rsa = RsaKey::adopt(d2i_PUBKEY(nullptr, &p, static_cast<long>(info->cbData)));
    // A decode failure, or an RsaKey that tests false, gives NTE_BAD_KEY.
    if (!rsa) return fail_openssl(NTE_BAD_KEY);
    return import_public_key(prov, rsa, key);
}

}  // namespace wincrypt
