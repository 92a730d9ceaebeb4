// Map: parsing and contexts; properties; names and their texts; key length
// and validity times.
#include "platform/crypto/cert.h"
#include "platform/crypto/failure.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/crypto/cert_internal.h"
#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"

namespace wincrypt {
namespace detail {

// Each Cert owns its parsed X509 and frees it when its last shared holder lets go.
Cert::~Cert() { X509_free(x509); }

// Writes two lower-case hex digits per byte, high nibble first, so bytes 0x0A 0xFF become "0aff".
// A zero length gives an empty string.
std::string hex_of(const BYTE* data, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

namespace {

// 100-nanosecond intervals since 1601 of an ASN.1 time; times before 1601
// (which FILETIME cannot hold) become 0.
FILETIME filetime_of(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return FILETIME{0, 0};
    // timegm reads the broken-down time as UTC and yields Unix seconds.
    const std::int64_t seconds = timegm(&tm);
    // This bound is the FILETIME epoch in Unix seconds. Anything earlier would need negative
    // ticks.
    if (seconds < -11644473600LL) return FILETIME{0, 0};
    return sys::filetime_from_unix(seconds, 0);
}

// Follows OpenSSL's two-pass i2d convention: a call with a null output returns the size, and a
// second call writes into the sized buffer and must return the same length.
template <class T, int (*Encode)(const T*, unsigned char**)>
bool encode(const T* object, std::vector<BYTE>& out) {
    const int length = Encode(object, nullptr);
    if (length <= 0) return false;
    out.resize(static_cast<std::size_t>(length));
    unsigned char* at = out.data();
    return Encode(object, &at) == length;
}

// The blob points into the vector's storage, so that vector must not be resized while the blob is
// in use.
CRYPT_DATA_BLOB blob_of(std::vector<BYTE>& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

}  // namespace

std::shared_ptr<const Cert> parse_cert(const BYTE* der, std::size_t length) {
    // Oversized input is refused before anything is copied or parsed.
    if (length > kMaxCertificateSize) {
        sys::SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_LARGE));
        return nullptr;
    }
    auto cert = std::make_shared<Cert>();
    // Parsing runs over the Cert's own copy, so every pointer kept in info refers to storage the
    // Cert owns.
    cert->der.assign(der, der + length);
    const unsigned char* at = cert->der.data();
    cert->x509 = d2i_X509(nullptr, &at, static_cast<long>(length));
    // Trailing bytes would make two different encodings one certificate.
    if (cert->x509 == nullptr || at != cert->der.data() + length) {
        ERR_clear_error();
        sys::SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    unsigned int n = 0;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert->x509);
    // Fingerprints are taken over the exact DER bytes. The issuer, subject and public-key info are
    // re-encoded into the Cert's vectors, and any failure rejects the whole certificate.
    if (EVP_Digest(cert->der.data(), length, cert->sha1.data(), &n, EVP_sha1(), nullptr) != 1 ||
        EVP_Digest(cert->der.data(), length, cert->md5.data(), &n, EVP_md5(), nullptr) != 1 ||
        !encode<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(cert->x509), cert->issuer) ||
        !encode<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert->x509), cert->subject) ||
        !encode<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(cert->x509), cert->spki)) {
        ERR_clear_error();
        sys::SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    // The serial keeps the content octets as OpenSSL stores them, without the DER tag and length.
    cert->serial.assign(ASN1_STRING_get0_data(serial), ASN1_STRING_get0_data(serial) + ASN1_STRING_length(serial));
    cert->info.SerialNumber = blob_of(cert->serial);
    cert->info.Issuer = blob_of(cert->issuer);
    cert->info.Subject = blob_of(cert->subject);
    // Like the blobs above, this points into one of the Cert's vectors.
    cert->info.SubjectPublicKeyInfo = {static_cast<DWORD>(cert->spki.size()), cert->spki.data()};
    cert->info.NotBefore = filetime_of(X509_get0_notBefore(cert->x509));
    cert->info.NotAfter = filetime_of(X509_get0_notAfter(cert->x509));
    return cert;
}

PCCERT_CONTEXT make_context(std::shared_ptr<const Cert> cert, std::shared_ptr<Store> store, HCERTSTORE handle,
                            std::string key) {
    // The context shares ownership of the Cert, so the encoded bytes and the CERT_INFO it points
    // to live as long as the context does.
    auto* context = new Context;
    context->dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // CERT_CONTEXT's fields are not const, as in Windows; nothing writes them.
    context->pbCertEncoded = const_cast<BYTE*>(cert->der.data());
    context->cbCertEncoded = static_cast<DWORD>(cert->der.size());
    context->pCertInfo = const_cast<CERT_INFO*>(&cert->info);
    context->hCertStore = handle;
    context->cert = std::move(cert);
    context->store = std::move(store);
    context->key = std::move(key);
    return context;
}

}  // namespace detail

using detail::context_of;

namespace {

using detail::fail;
using detail::fail_errno;
using detail::fail_openssl;

// Only the X509 bit is tested, so PKCS_7_ASN_ENCODING on its own is refused.
bool x509_encoding(DWORD encodingType) { return (encodingType & X509_ASN_ENCODING) != 0; }

// Copies text into a caller's buffer as CertGetNameStringW and CertNameToStrW
// do, returning the length written or needed, terminator included.
DWORD give_text(const std::u16string& text, char16_t* out, DWORD size) {
    // For "abc", needed is 4. With size 2, only "a" and a terminator are written and 2 is
    // returned. With no buffer or size 0, 4 is returned.
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (out == nullptr || size == 0) return needed;
    const DWORD n = std::min<DWORD>(needed - 1, size - 1);
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
    return n + 1;
}

std::u16string value_text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the UTF-8 copy, which is freed below after conversion.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        // Not a string type: shown as its bytes, as X.500 texts do ("#hex").
        ERR_clear_error();
        const std::string hex = "#" + detail::hex_of(ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
        return std::u16string(hex.begin(), hex.end());
    }
    std::u16string text = sys::utf8_to_utf16(std::string_view(reinterpret_cast<char*>(utf8), length));
    OPENSSL_free(utf8);
    return text;
}

// The value of the first entry of `name` with the OID (NID_undef: any), or
// nothing.
bool find_attribute(const X509_NAME* name, const ASN1_OBJECT* oid, std::u16string& out) {
    // Entries are scanned in encoded order and the first match wins. A null oid matches the very
    // first entry.
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (oid == nullptr || OBJ_cmp(X509_NAME_ENTRY_get_object(entry), oid) == 0) {
            out = value_text(X509_NAME_ENTRY_get_data(entry));
            return true;
        }
    }
    return false;
}

bool find_nid(const X509_NAME* name, int nid, std::u16string& out) {
    return find_attribute(name, OBJ_nid2obj(nid), out);
}

// The certificate's first RFC 822 subject alternative name.
bool find_rfc822(X509* x509, std::u16string& out) {
    // When the extension is absent, names is null, the loop runs zero times and the free does
    // nothing.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    for (int i = 0; !found && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // Other kinds of alternative name, such as DNS names, are skipped.
        if (name->type == GEN_EMAIL) {
            out = value_text(name->d.rfc822Name);
            found = true;
        }
    }
    GENERAL_NAMES_free(names);
    ERR_clear_error();  // a missing extension leaves a reason behind
    return found;
}

struct X500Key {
    int nid;
    const char* key;
};
// Short keys for X.500 texts. An OID not listed here is written as "OID." followed by its dotted
// form.
constexpr X500Key kX500Keys[] = {
    {NID_commonName, "CN"},
    {NID_localityName, "L"},
    {NID_organizationName, "O"},
    {NID_organizationalUnitName, "OU"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_countryName, "C"},
    {NID_stateOrProvinceName, "S"},
    {NID_streetAddress, "STREET"},
    {NID_title, "T"},
    {NID_givenName, "G"},
    {NID_initials, "I"},
    {NID_surname, "SN"},
    {NID_domainComponent, "DC"},
    {NID_serialNumber, "SERIALNUMBER"},
};

std::string dotted(const ASN1_OBJECT* oid) {
    char buffer[128];
    // The final argument 1 forces the dotted numeric form. A failure, or a text that would not fit
    // the buffer, yields "?".
    const int length = OBJ_obj2txt(buffer, sizeof buffer, oid, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof buffer)) return "?";
    return buffer;
}

std::u16string key_of(const ASN1_OBJECT* oid, DWORD strType) {
    std::string key;
    if (strType == CERT_X500_NAME_STR) {
        const int nid = OBJ_obj2nid(oid);
        // The whole table is scanned, so a NID listed twice would take its last key. NID_undef
        // never matches.
        for (const X500Key& k : kX500Keys)
            if (k.nid == nid && nid != NID_undef) key = k.key;
        // For example, common name gives the key "CN", while an unlisted attribute gives a key
        // such as "OID.1.2.3".
        if (key.empty()) key = "OID." + dotted(oid);
    } else {
        // Other string types use the bare dotted OID as the key.
        key = dotted(oid);
    }
    return std::u16string(key.begin(), key.end());
}

std::u16string quoted(const std::u16string& value) {
    static const std::u16string kSpecial = u",+=\"\r\n<>#;";
    // Quoting is needed for an empty value, any special character, or a leading or trailing space.
    // For example, " a" becomes "\" a\"".
    const bool needs = value.empty() || value.find_first_of(kSpecial) != std::u16string::npos ||
                       value.front() == u' ' || value.back() == u' ';
    if (!needs) return value;
    std::u16string out = u"\"";
    for (char16_t c : value) {
        // Embedded quotes are doubled, so a"b becomes "a""b" once it is wrapped.
        if (c == u'"') out += u'"';
        out += c;
    }
    return out + u"\"";
}

std::u16string name_text(const X509_NAME* name, DWORD strType, bool reverse) {
    // Relative distinguished names, each the texts of its values.
    std::vector<std::vector<std::u16string>> rdns;
    // Entries that share a set number form one multi-valued RDN, and a change of set starts a new
    // group.
    int last_set = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (X509_NAME_ENTRY_set(entry) != last_set || rdns.empty()) rdns.emplace_back();
        last_set = X509_NAME_ENTRY_set(entry);
        std::u16string value = value_text(X509_NAME_ENTRY_get_data(entry));
        if (strType == CERT_SIMPLE_NAME_STR)
            rdns.back().push_back(quoted(value));
        else
            rdns.back().push_back(key_of(X509_NAME_ENTRY_get_object(entry), strType) + u"=" + quoted(value));
    }
    // Reversing swaps whole RDNs and leaves the values inside each RDN in their order.
    if (reverse) std::reverse(rdns.begin(), rdns.end());
    std::u16string text;
    // RDNs are joined with ", " and the values within one RDN with " + ". For example, C=US, O=X,
    // CN=a reversed becomes "CN=a, O=X, C=US".
    for (std::size_t r = 0; r < rdns.size(); ++r) {
        if (r > 0) text += u", ";
        for (std::size_t v = 0; v < rdns[r].size(); ++v) text += (v > 0 ? u" + " : u"") + rdns[r][v];
    }
    return text;
}

X509_NAME* decode_name(const CERT_NAME_BLOB& blob) {
    const unsigned char* at = blob.pbData;
    X509_NAME* name = d2i_X509_NAME(nullptr, &at, static_cast<long>(blob.cbData));
    // As in parse_cert, trailing bytes after the name are rejected and the partial result is
    // freed.
    if (name == nullptr || at != blob.pbData + blob.cbData) {
        X509_NAME_free(name);
        ERR_clear_error();
        return nullptr;
    }
    return name;
}

std::int64_t ticks(const FILETIME& time) {
    // Joins the two 32-bit halves, so high 1 and low 5 give 4294967301 ticks.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length) {
    // Only the encoding bit and the pointer are checked here. Size and syntax are left to
    // parse_cert, which sets its own error.
    if (!x509_encoding(encodingType) || encoded == nullptr) {
        fail(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    auto cert = detail::parse_cert(encoded, length);
    if (!cert) return nullptr;
    // A context made here belongs to no store: it has a null store, a zero handle and an empty
    // key.
    return detail::make_context(std::move(cert), nullptr, 0, {});
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
    // Duplicating only raises the shared count and returns the same pointer.
    if (context != nullptr) const_cast<detail::Context*>(context_of(context))->refs.fetch_add(1);
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    // The holder whose release takes the count from 1 to 0 deletes the context, which drops the
    // context's share of the Cert.
    if (context != nullptr && const_cast<detail::Context*>(context_of(context))->refs.fetch_sub(1) == 1)
        delete context_of(context);
    return 1;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* length) {
    if (context == nullptr || length == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const detail::Cert& cert = *context_of(context)->cert;
    const BYTE* value = nullptr;
    DWORD size = 0;
    switch (propId) {
        case CERT_SHA1_HASH_PROP_ID: value = cert.sha1.data(), size = 20; break;
        case CERT_MD5_HASH_PROP_ID: value = cert.md5.data(), size = 16; break;
        default: return fail(CRYPT_E_NOT_FOUND);
    }
    // A null buffer asks only for the size. A buffer that is too small gets the size back in
    // *length and fails with ERROR_MORE_DATA.
    if (data == nullptr) {
        *length = size;
        return 1;
    }
    const DWORD room = *length;
    *length = size;
    if (room < size) return fail(sys::ERROR_MORE_DATA);
    std::memcpy(data, value, size);
    return 1;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara, char16_t* name,
                         DWORD size) {
    std::u16string text;
    // Any flag other than the issuer flag leaves the text empty, so only a terminator is returned.
    if (context != nullptr && (flags & ~CERT_NAME_ISSUER_FLAG) == 0) {
        X509* x509 = context_of(context)->cert->x509;
        const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
        const X509_NAME* subject = issuer ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
        switch (type) {
            case CERT_NAME_ATTR_TYPE:
                if (typePara != nullptr) {
                    // typePara is a dotted OID. With the argument 1, OpenSSL accepts only the
                    // numeric form, not names.
                    ASN1_OBJECT* oid = OBJ_txt2obj(static_cast<const char*>(typePara), 1);
                    if (oid != nullptr) find_attribute(subject, oid, text);
                    ASN1_OBJECT_free(oid);
                    ERR_clear_error();
                }
                break;
            case CERT_NAME_SIMPLE_DISPLAY_TYPE:
            case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
                // Falls back through common name, unit, organization, the e-mail attribute, the
                // RFC 822 alternative name (subject only), and finally whichever attribute comes
                // first.
                if (!find_nid(subject, NID_commonName, text) && !find_nid(subject, NID_organizationalUnitName, text) &&
                    !find_nid(subject, NID_organizationName, text) &&
                    !find_nid(subject, NID_pkcs9_emailAddress, text) && (issuer || !find_rfc822(x509, text)))
                    find_attribute(subject, nullptr, text);
                break;
            case CERT_NAME_EMAIL_TYPE:
                // For the subject, the alternative name is tried first. For the issuer, only the
                // name's e-mail attribute is used.
                if (issuer || !find_rfc822(x509, text)) find_nid(subject, NID_pkcs9_emailAddress, text);
                break;
            case CERT_NAME_RDN_TYPE: {
                // Without typePara, the X.500 form is used.
                const DWORD strType = typePara != nullptr ? *static_cast<const DWORD*>(typePara) : CERT_X500_NAME_STR;
                const DWORD base = strType & 0xFFFF;
                // The low 16 bits pick the string type, and only the reverse flag may be set above
                // them. Anything else leaves the text empty.
                if ((strType & ~(0xFFFF | CERT_NAME_STR_REVERSE_FLAG)) == 0 && base >= CERT_SIMPLE_NAME_STR &&
                    base <= CERT_X500_NAME_STR)
                    text = name_text(subject, base, (strType & CERT_NAME_STR_REVERSE_FLAG) != 0);
                break;
            }
            default: break;
        }
    }
    return give_text(text, name, size);
}

DWORD CertNameToStrW(DWORD encodingType, const CERT_NAME_BLOB* name, DWORD strType, char16_t* text, DWORD size) {
    std::u16string out;
    const DWORD base = strType & 0xFFFF;
    // Follows the same string-type rules as the RDN case of CertGetNameStringW. A bad encoding,
    // type or name yields an empty string.
    if (x509_encoding(encodingType) && name != nullptr && (strType & ~(0xFFFF | CERT_NAME_STR_REVERSE_FLAG)) == 0 &&
        base >= CERT_SIMPLE_NAME_STR && base <= CERT_X500_NAME_STR) {
        if (X509_NAME* decoded = decode_name(*name)) {
            out = name_text(decoded, base, (strType & CERT_NAME_STR_REVERSE_FLAG) != 0);
            X509_NAME_free(decoded);
        }
    }
    return give_text(out, text, size);
}

DWORD CertGetPublicKeyLength(DWORD encodingType, const CERT_PUBLIC_KEY_INFO* publicKey) {
    if (!x509_encoding(encodingType) || publicKey == nullptr || publicKey->pbData == nullptr)
        return static_cast<DWORD>(fail(E_INVALIDARG));
    // pbData is parsed as a whole SubjectPublicKeyInfo, and the key size in bits that OpenSSL
    // reports is returned.
    const unsigned char* at = publicKey->pbData;
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &at, static_cast<long>(publicKey->cbData));
    const int bits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
    EVP_PKEY_free(key);
    if (bits <= 0) {
        ERR_clear_error();
        return static_cast<DWORD>(fail(CRYPT_E_ASN1_BADTAG));
    }
    return static_cast<DWORD>(bits);
}

long CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) {
    if (info == nullptr) return 1;  // nothing to be valid
    FILETIME now;
    // Without a time, the current time is used.
    if (time == nullptr) {
        now = detail::filetime_now();
        time = &now;
    }
    // Both bounds are inclusive. The result is -1 when not yet valid, 1 when expired and 0 when
    // within the period.
    if (ticks(*time) < ticks(info->NotBefore)) return -1;
    if (ticks(*time) > ticks(info->NotAfter)) return 1;
    return 0;
}

BOOL CertVerifyValidityNesting(const CERT_INFO* subject, const CERT_INFO* issuer) {
    if (subject == nullptr || issuer == nullptr) return 0;
    // The issuer's period must enclose the subject's, and equal bounds still count as nested.
    return ticks(issuer->NotBefore) <= ticks(subject->NotBefore) && ticks(subject->NotAfter) <= ticks(issuer->NotAfter);
}

}  // namespace wincrypt
