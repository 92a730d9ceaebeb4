// The three texts a signature is made of, all AttributeContainer texts:
//   request text    what RequestSignature gathered (who, why, which key, the
//                   server's consent), later stamped with the signing time;
//   signature header what PrepareSignature makes of it: the format tag, the
//                   request's fields, the package versions and the signer's
//                   certificates as hex text; it ends with the marker line;
//   signature text  as stored: header, marker line, hex text of the
//                   signature bytes; UTF-16LE.
// Building throws AttributeException when a field breaks the container's
// rules (a line break in a name, say). Reading a stored signature text never
// throws but std::bad_alloc: text from outside that is not a signature text
// gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/datetime.h"
#include "sigilant/attribute_container.h"

namespace Sigilant {

// Keys of the request and header texts.
namespace keys {
inline constexpr std::u16string_view kHwnd = u"Hwnd", kLogin = u"Login", kName = u"Name", kPurpose = u"Purpose",
                                     kKeyID = u"KeyID", kAuthCookie = u"AuthCookie", kZRVServer = u"ZRVServer",
                                     kFile = u"File", kTimeStamp = u"TimeStamp", kType = u"Type",
                                     kPackageVersion = u"ZRVPackageVersion",
                                     kPackageDetailedVersion = u"ZRVPackageDetailedVersion",
                                     kPackageVersionNumeric = u"ZRVPackageVersionNumeric",
                                     kRequiredPlotaVersion = u"ZRVRequiredPlotaVersion",
                                     kCertificateStore = u"CertificateStore", kCertificate = u"Certificate",
                                     kCertificateEncodedX509 = u"CertificateEncodedX509";
}  // namespace keys

// The format tag written; the older one is still read.
inline constexpr std::u16string_view kFormatTag = u"ZRV/X509-MSC v1.1 A";
inline constexpr std::u16string_view kFormatTagV10 = u"ZRV/X509-MSC v1.0 A";
// The line between header and signature hex; it is followed by a line feed.
inline constexpr std::u16string_view kSignatureMarker = u"Signature begins next line:";

inline constexpr std::u16string_view kPackageVersion = u"9.0";
inline constexpr std::u16string_view kPackageVersionNumeric = u"9,0,0400";
inline constexpr std::u16string_view kRequiredPlotaVersion = u"9.0";

// What RequestSignature gathered.
struct SignatureRequest {
    const void* window = nullptr;  // the parent window given to RequestSignature
    std::u16string login;          // domain\user
    std::u16string name, purpose, keyId, authCookie, server, file;
};

// A pointer value as the request text writes it: 16 upper-case hex digits.
std::u16string pointer_text(const void* p);
// The TimeStamp text: the spaced date-time text with the zone (daylight hour included).
std::u16string time_stamp_text(const ZEM::DateTime& when);

AttributeContainer make_request(const SignatureRequest& request);
// Adds the TimeStamp of the signing time to a request text.
void stamp_request(AttributeContainer& request, const ZEM::DateTime& when);

// The signer's certificates as the header carries them.
struct SignerCertificates {
    std::optional<std::vector<std::uint8_t>> chainStore;  // PKCS #7 of the chain; none when it could not be built
    std::vector<std::uint8_t> serialized;                 // the certificate as a store element; empty: left out
    std::vector<std::uint8_t> der;                        // the certificate's DER encoding
};

// The header fields for a stamped request (its TimeStamp is the signing time).
AttributeContainer make_header(const AttributeContainer& request, const SignerCertificates& certificates);
// The header blob's text: the header followed by the marker line and its line feed.
std::u16string header_text(const AttributeContainer& header);
// The signature blob's text: the hex text of the signature bytes.
std::u16string signature_hex_text(const std::vector<std::uint8_t>& signature);

bool is_accepted_format(std::u16string_view tag);

struct StoredSignature {
    std::u16string header;  // the header text up to and including the marker line and its line feed
    AttributeContainer fields;
    std::vector<std::uint8_t> signature;
};

// Reads a stored signature text: the header ends at the first line feed that
// is followed by the marker line; its Type must be an accepted format tag.
// Nothing when the text has no marker line, a header that breaks the
// container's rules, or another format.
std::optional<StoredSignature> read_signature_text(std::u16string_view text);
// The same from the stored bytes; nothing for an odd byte count.
std::optional<StoredSignature> read_signature_bytes(const std::vector<std::uint8_t>& bytes);

}  // namespace Sigilant
