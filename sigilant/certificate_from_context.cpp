// CertificateDescription::FromCertificate: the nine values of a certificate
// context, each through the cryptography services' call for it. Kept apart
// from the text form so that its readers (and the fuzz target) do not need
// certificates.
#include <string>

#include "platform/crypto/cert.h"
#include "sigilant/certificate_description.h"

namespace Sigilant {

namespace {

using namespace wincrypt;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The name call's text, asked for its length first. The call always ends the
// text with a zero (FromValues cuts there as well, for names that hold one).
std::u16string name_string(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, const void* para) {
    const DWORD length = CertGetNameStringW(certificate, type, flags, para, nullptr, 0);
    if (length <= 1) return {};
    std::u16string text(length, u'\0');
    const DWORD written = CertGetNameStringW(certificate, type, flags, para, text.data(), length);
    text.resize(written > 0 ? written - 1 : 0);
    return text;
}

std::u16string attribute(PCCERT_CONTEXT certificate, const char* oid) {
    return name_string(certificate, CERT_NAME_ATTR_TYPE, 0, oid);
}

// A hash property, or nothing when the context lacks it (the description is
// then invalid and the certificate is skipped).
std::vector<std::uint8_t> hash_property(PCCERT_CONTEXT certificate, DWORD property) {
    DWORD length = 0;
    if (!CertGetCertificateContextProperty(certificate, property, nullptr, &length) || length == 0) return {};
    std::vector<std::uint8_t> bytes(length);
    if (!CertGetCertificateContextProperty(certificate, property, bytes.data(), &length)) return {};
    bytes.resize(length);
    return bytes;
}

std::u16string x500_subject(PCCERT_CONTEXT certificate) {
    const CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
    constexpr DWORD kType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD length = CertNameToStrW(kEncoding, subject, kType, nullptr, 0);
    if (length <= 1) return {};
    std::u16string text(length, u'\0');
    const DWORD written = CertNameToStrW(kEncoding, subject, kType, text.data(), length);
    text.resize(written > 0 ? written - 1 : 0);
    return text;
}

std::u16string decimal(DWORD value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

bool CertificateDescription::FromCertificate(const CERT_CONTEXT* certificate) {
    Clear();
    if (certificate == nullptr || certificate->pCertInfo == nullptr) return false;
    return FromValues(attribute(certificate, "2.5.4.42"),
                      name_string(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr),
                      name_string(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr),
                      hash_property(certificate, CERT_MD5_HASH_PROP_ID),
                      hash_property(certificate, CERT_SHA1_HASH_PROP_ID),
                      decimal(CertGetPublicKeyLength(kEncoding, &certificate->pCertInfo->SubjectPublicKeyInfo)),
                      attribute(certificate, "2.5.4.3"), x500_subject(certificate),
                      attribute(certificate, "1.2.840.113549.1.9.1"));
}

}  // namespace Sigilant
