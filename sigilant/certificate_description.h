// CertificateDescription: the nine values that identify one certificate
// across stores and documents, and the text form that travels as the KeyID
// of request, header and key container texts:
//
//   Ver= 1|Name= N|Issuer= I|Subject= S|MD5= 0a 1b ...|SHA1= 2c ...|
//   PublicKeyLength= 2048|CommonName= C|DistinguishedName= D|Email= E|
//
// (one line; each hash byte is a blank and two lower-case hex digits).
//
// FromText reads text from outside (stored signatures, key containers): it
// costs time and memory in proportion to the text's length. Nothing here
// throws but std::bad_alloc. A plain value: one thread at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wincrypt {
struct CERT_CONTEXT;
}

namespace Sigilant {

struct CertificateDescription {
    std::u16string Name;               // given name (2.5.4.42)
    std::u16string Issuer;             // issuer's simple display name
    std::u16string Subject;            // subject's simple display name
    std::vector<std::uint8_t> MD5;     // the certificate's MD5 hash property (16 bytes)
    std::vector<std::uint8_t> SHA1;    // the certificate's SHA-1 hash property (20 bytes)
    std::u16string PublicKeyLength;    // bits of the subject public key, decimal text
    std::u16string CommonName;         // 2.5.4.3
    std::u16string DistinguishedName;  // X.500 text of the subject, most significant part first
    std::u16string Email;              // 1.2.840.113549.1.9.1

    // The seam where a certificate's values come in (FromCertificate gathers
    // them from a certificate context). Name texts are cut at their first
    // zero character, as the system's name calls end them. Returns IsValid().
    bool FromValues(std::u16string_view name, std::u16string_view issuer, std::u16string_view subject,
                    std::vector<std::uint8_t> md5, std::vector<std::uint8_t> sha1, std::u16string_view publicKeyLength,
                    std::u16string_view commonName, std::u16string_view distinguishedName, std::u16string_view email);

    // Gathers the nine values from a certificate context through the
    // cryptography services' name, property and key-length calls. Returns
    // IsValid(): a certificate without its MD5 or SHA-1 property is not
    // identified, and callers skip it.
    bool FromCertificate(const wincrypt::CERT_CONTEXT* certificate);

    // Both hashes are there: only then does a description identify a certificate.
    bool IsValid() const { return !MD5.empty() && !SHA1.empty(); }

    // The text form. The empty text when a text value holds "|" or begins or
    // ends with white space: FromText could not give that value back, and the
    // text is a key that must find this very certificate again.
    std::u16string ToText() const;

    // Clears every value, then reads the text. True when the tags, their
    // order and the version are right and both hashes are there; on false
    // every value is left empty, so a refused text never half-identifies a
    // certificate.
    bool FromText(std::u16string_view text);

    void Clear() { *this = CertificateDescription{}; }

    friend bool operator==(const CertificateDescription&, const CertificateDescription&) = default;
};

}  // namespace Sigilant
