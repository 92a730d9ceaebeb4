#include "sigilant/certificate_description.h"

#include <array>
#include <utility>

#include "sigilant/attribute_container.h"
#include "sigilant/hex_text.h"

namespace Sigilant {

namespace {

// The pieces of the text, in order; each tag is followed by one blank and
// the value (the hashes' blanks come from the hex text itself).
constexpr std::size_t kPieces = 10;
constexpr std::array<std::u16string_view, kPieces> kTags = {u"Ver=",
                                                            u"Name=",
                                                            u"Issuer=",
                                                            u"Subject=",
                                                            u"MD5=",
                                                            u"SHA1=",
                                                            u"PublicKeyLength=",
                                                            u"CommonName=",
                                                            u"DistinguishedName=",
                                                            u"Email="};
constexpr std::u16string_view kVersion = u"1";
constexpr char16_t kSeparator = u'|';

std::u16string_view cut_at_zero(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

std::u16string_view trim(std::u16string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_white_space(text[first])) ++first;
    while (last > first && is_white_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// A value the reader gives back unchanged: it cannot hold the separator
// (the pieces would shift) nor begin or end with white space (the reader
// trims it).
bool reads_back(std::u16string_view value) {
    return value.find(kSeparator) == std::u16string_view::npos && trim(value).size() == value.size();
}

// Splits one piece into its tag (the first run of non-white characters) and
// its value (the rest, trimmed).
void split_piece(std::u16string_view piece, std::u16string_view& tag, std::u16string_view& value) {
    std::size_t start = 0;
    while (start < piece.size() && is_white_space(piece[start])) ++start;
    std::size_t end = start;
    while (end < piece.size() && !is_white_space(piece[end])) ++end;
    tag = piece.substr(start, end - start);
    value = trim(piece.substr(end));
}

}  // namespace

bool CertificateDescription::FromValues(std::u16string_view name, std::u16string_view issuer,
                                        std::u16string_view subject, std::vector<std::uint8_t> md5,
                                        std::vector<std::uint8_t> sha1, std::u16string_view publicKeyLength,
                                        std::u16string_view commonName, std::u16string_view distinguishedName,
                                        std::u16string_view email) {
    Name = cut_at_zero(name);
    Issuer = cut_at_zero(issuer);
    Subject = cut_at_zero(subject);
    MD5 = std::move(md5);
    SHA1 = std::move(sha1);
    PublicKeyLength = publicKeyLength;
    CommonName = cut_at_zero(commonName);
    DistinguishedName = cut_at_zero(distinguishedName);
    Email = cut_at_zero(email);
    return IsValid();
}

std::u16string CertificateDescription::ToText() const {
    // The text is a key that finds the certificate again, so it is written
    // only when FromText gives back these very values. Beyond the separator
    // in Name, Issuer, Subject and PublicKeyLength, that also refuses it in
    // CommonName, DistinguishedName and Email (where it would shift the
    // pieces, or let a name such as "x|Email= y|" stand for other values)
    // and white space at either end of a value (which the reader trims).
    const std::u16string* texts[] = {&Name, &Issuer, &Subject, &PublicKeyLength, &CommonName, &DistinguishedName,
                                     &Email};
    for (const std::u16string* t : texts)
        if (!reads_back(*t)) return {};

    std::u16string text;
    auto piece = [&](std::size_t index, std::u16string_view value) {
        text += kTags[index];
        text += u' ';
        text += value;
        text += kSeparator;
    };
    auto hash_piece = [&](std::size_t index, const std::vector<std::uint8_t>& bytes) {
        // The hex text ends each byte with a blank; here each byte starts with one.
        std::u16string hex = BytesToHex(bytes);
        text += kTags[index];
        if (!hex.empty()) {
            text += u' ';
            text.append(hex, 0, hex.size() - 1);
        }
        text += kSeparator;
    };
    piece(0, kVersion);
    piece(1, Name);
    piece(2, Issuer);
    piece(3, Subject);
    hash_piece(4, MD5);
    hash_piece(5, SHA1);
    piece(6, PublicKeyLength);
    piece(7, CommonName);
    piece(8, DistinguishedName);
    piece(9, Email);
    return text;
}

bool CertificateDescription::FromText(std::u16string_view text) {
    Clear();
    std::array<std::u16string_view, kPieces> values;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kPieces; ++i) {
        // A text with fewer separators has empty pieces at its end, whose
        // missing tags refuse it.
        std::size_t end = pos <= text.size() ? text.find(kSeparator, pos) : std::u16string_view::npos;
        std::u16string_view piece = pos <= text.size()
                                        ? text.substr(pos, end == std::u16string_view::npos ? text.npos : end - pos)
                                        : std::u16string_view{};
        pos = end == std::u16string_view::npos ? text.size() + 1 : end + 1;
        std::u16string_view tag;
        split_piece(piece, tag, values[i]);
        if (tag != kTags[i]) return false;
    }
    if (values[0] != kVersion) return false;
    Name = values[1];
    Issuer = values[2];
    Subject = values[3];
    MD5 = HexToBytes(values[4]);
    SHA1 = HexToBytes(values[5]);
    PublicKeyLength = values[6];
    CommonName = values[7];
    DistinguishedName = values[8];
    Email = values[9];
    if (!IsValid()) {
        Clear();
        return false;
    }
    return true;
}

}  // namespace Sigilant
