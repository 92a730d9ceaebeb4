/*
 * Builds and reads the texts a signature is made of. make_request turns a SignatureRequest into a
 * request container, and stamp_request adds the signing time to it. make_header copies that
 * stamped request into a header with the format tag, the package versions and the hex
 * certificates, and header_text appends the marker line. read_signature_text works the other way:
 * it finds the marker, parses the header before it, checks the format tag and decodes the hex
 * after it.
 */
#include "sigilant/signature_texts.h"

#include <cinttypes>
#include <cstdio>

#include "framework/sigblob.h"
#include "sigilant/hex_text.h"

namespace Sigilant {

namespace {

// Each byte becomes one code unit of the same value, so only ASCII input such as the hex digits
// below comes through unchanged.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::u16string pointer_text(const void* p) {
    char b[24];
    // Upper-case hex, zero-padded to 16 digits: 0x1A2B gives 0000000000001A2B. The 24-byte buffer
    // holds those digits and the terminator.
    std::snprintf(b, sizeof b, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(p));
    return widen(b);
}

std::u16string time_stamp_text(const ZEM::DateTime& when) { return widen(when.text()); }

AttributeContainer make_request(const SignatureRequest& r) {
    AttributeContainer c;
    c.Set(keys::kHwnd, pointer_text(r.window));
    c.Set(keys::kLogin, r.login);
    c.Set(keys::kName, r.name);
    c.Set(keys::kPurpose, r.purpose);
    c.Set(keys::kKeyID, r.keyId);
    c.Set(keys::kAuthCookie, r.authCookie);
    c.Set(keys::kZRVServer, r.server);
    c.Set(keys::kFile, r.file);
    return c;
}

void stamp_request(AttributeContainer& request, const ZEM::DateTime& when) {
    request.Set(keys::kTimeStamp, time_stamp_text(when));
}

AttributeContainer make_header(const AttributeContainer& request, const SignerCertificates& certificates) {
    AttributeContainer h;
    h.Set(keys::kType, kFormatTag);
    // The fields are copied in this fixed order. Hwnd is not among them, so the window pointer
    // never reaches the header.
    for (std::u16string_view key : {keys::kName, keys::kPurpose, keys::kLogin, keys::kKeyID, keys::kAuthCookie,
                                    keys::kZRVServer, keys::kFile, keys::kTimeStamp})
        h.Set(key, request.Get(key).view());
    h.Set(keys::kPackageVersion, kPackageVersion);
    // The detailed version is written with the same text as the plain one.
    h.Set(keys::kPackageDetailedVersion, kPackageVersion);
    h.Set(keys::kPackageVersionNumeric, kPackageVersionNumeric);
    h.Set(keys::kRequiredPlotaVersion, kRequiredPlotaVersion);
    // The chain store is left out when it could not be built, and the serialized element is left
    // out when empty. The DER encoding is always written.
    if (certificates.chainStore) h.Set(keys::kCertificateStore, BytesToHex(*certificates.chainStore));
    if (!certificates.serialized.empty()) h.Set(keys::kCertificate, BytesToHex(certificates.serialized));
    h.Set(keys::kCertificateEncodedX509, BytesToHex(certificates.der));
    return h;
}

std::u16string header_text(const AttributeContainer& header) {
    std::u16string text(header.Serialize().view());
    // The marker line and its line feed close the blob, which is the same shape
    // read_signature_text looks for.
    text.append(kSignatureMarker).push_back(u'\n');
    return text;
}

std::u16string signature_hex_text(const std::vector<std::uint8_t>& signature) { return BytesToHex(signature); }

bool is_accepted_format(std::u16string_view tag) { return tag == kFormatTag || tag == kFormatTagV10; }

std::optional<StoredSignature> read_signature_text(std::u16string_view text) {
    // Searching with a line feed on both sides matches the phrase only when it fills a whole line.
    std::u16string marker = u"\n" + std::u16string(kSignatureMarker) + u"\n";
    std::size_t at = text.find(marker);
    if (at == std::u16string_view::npos) return std::nullopt;
    StoredSignature s;
    // With at = 40 and the 29-unit marker, header keeps units 0..68 (marker included), while only
    // units 0..40 are parsed as fields.
    s.header = std::u16string(text.substr(0, at + marker.size()));
    try {
        s.fields.Parse(text.substr(0, at + 1));
    } catch (const AttributeException&) {
        return std::nullopt;
    }
    if (!is_accepted_format(s.fields.Get(keys::kType).view())) return std::nullopt;
    // Everything after the marker line is taken as the signature's hex.
    s.signature = HexToBytes(text.substr(at + marker.size()));
    return s;
}

std::optional<StoredSignature> read_signature_bytes(const std::vector<std::uint8_t>& bytes) {
    // Bytes that do not make UTF-16LE text give nothing before any search.
    std::optional<std::u16string> text = ZEM::utf16le_text(bytes);
    if (!text) return std::nullopt;
    return read_signature_text(*text);
}

}  // namespace Sigilant
