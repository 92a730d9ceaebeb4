/*
 * Tests the text forms the signature extension reads and writes, with no provider involved: the
 * pointer and time-stamp texts, the request built from a SignatureRequest and then stamped, and
 * the header built from a request plus the signer's three certificate encodings and ended by the
 * marker line. It also covers the stored form, header bytes followed by signature hex, which
 * read_signature_bytes and read_signature_text split back into header text, fields and signature
 * bytes. Fixed times from at() make the expected texts exact, and a table of cases shows which
 * texts the reader refuses.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "framework/sigblob.h"
#include "sigilant/hex_text.h"
#include "sigilant/signature_texts.h"

namespace Sigilant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a DateTime from calendar fields counted as std::tm counts them (years from 1900, months
// from 0); offset is a UTC offset in seconds handed to DateTime, and daylight sets tm_isdst.
ZEM::DateTime at(int year, int month, int day, int h, int m, int s, int offset, bool daylight) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = daylight ? 1 : 0;
    return ZEM::DateTime(t, offset);
}

// A request with every field filled; the window value gives the checkable Hwnd text
// 0000000000A1B2C3.
SignatureRequest sample_request() {
    SignatureRequest r;
    r.window = reinterpret_cast<const void*>(std::uintptr_t{0xA1B2C3});
    r.login = u"LAB\\ann";
    r.name = u"Ann Smith";
    r.purpose = u"Approval";
    r.keyId = u"Ann Smith (Lab CA) 2026-12-31";
    r.authCookie = u"C00K1E";
    r.server = u"zrv-authd on localhost:6769";
    r.file = u"/data/run 7.sigcht";
    return r;
}

TEST(SignatureTexts, PointerTextIsSixteenUpperCaseDigits) {
    // Always 16 upper-case hex digits, zero-padded: 0xabc gives thirteen zeros then ABC, and null
    // gives sixteen zeros.
    EXPECT_EQ(pointer_text(reinterpret_cast<const void*>(std::uintptr_t{0xabc})), u"0000000000000ABC");
    EXPECT_EQ(pointer_text(nullptr), u"0000000000000000");
}

TEST(SignatureTexts, TimeStampIsTheSpacedTextWithTheDaylightHour) {
    // The offset is in seconds, so 36000 gives +10:00. With daylight set, an hour is added to the
    // offset: -5*3600 gives -04:00, and -1800 gives +00:30. Seconds are always followed by ".0".
    EXPECT_EQ(time_stamp_text(at(2024, 1, 31, 12, 30, 45, 36000, false)), u"2024-01-31 12:30:45.0+10:00");
    EXPECT_EQ(time_stamp_text(at(2024, 7, 4, 8, 5, 9, -5 * 3600, true)), u"2024-07-04 08:05:09.0-04:00");
    EXPECT_EQ(time_stamp_text(at(2024, 7, 4, 8, 5, 9, -1800, true)), u"2024-07-04 08:05:09.0+00:30");
}

TEST(SignatureTexts, RequestTextHoldsEveryField) {
    AttributeContainer r = make_request(sample_request());
    stamp_request(r, at(2026, 12, 12, 14, 30, 0, 3600, false));
    // ContainerVersion comes first and the other keys follow in alphabetical order, each written
    // as key, "= ", value and a line feed; stamp_request adds TimeStamp from the given time.
    EXPECT_EQ(r.Serialize(),
              u"ContainerVersion= 1\n"
              u"AuthCookie= C00K1E\n"
              u"File= /data/run 7.sigcht\n"
              u"Hwnd= 0000000000A1B2C3\n"
              u"KeyID= Ann Smith (Lab CA) 2026-12-31\n"
              u"Login= LAB\\ann\n"
              u"Name= Ann Smith\n"
              u"Purpose= Approval\n"
              u"TimeStamp= 2026-12-12 14:30:00.0+01:00\n"
              u"ZRVServer= zrv-authd on localhost:6769\n");
}

TEST(SignatureTexts, ARequestFieldWithALineBreakIsRefused) {
    SignatureRequest r = sample_request();
    // Serialized as it stands, the line feed would start a forged Type line, so make_request
    // throws AttributeException instead.
    r.name = u"Ann\nType= forged";
    EXPECT_THROW(make_request(r), AttributeException);
}

TEST(SignatureTexts, HeaderTextEndsWithTheMarkerLine) {
    AttributeContainer r = make_request(sample_request());
    stamp_request(r, at(2026, 12, 12, 14, 30, 0, 3600, false));
    // The three encodings fill CertificateStore, Certificate and CertificateEncodedX509, in that
    // order, as the expected lines show.
    SignerCertificates certs{Bytes{0x30, 0x82}, Bytes{0x20, 0x00, 0x01}, Bytes{0x30, 0x0A}};
    // Hex is written lower-case with a blank after each byte. make_header drops Hwnd and adds Type
    // and the package version fields, and header_text appends the marker line.
    EXPECT_EQ(header_text(make_header(r, certs)),
              u"ContainerVersion= 1\n"
              u"AuthCookie= C00K1E\n"
              u"Certificate= 20 00 01 \n"
              u"CertificateEncodedX509= 30 0a \n"
              u"CertificateStore= 30 82 \n"
              u"File= /data/run 7.sigcht\n"
              u"KeyID= Ann Smith (Lab CA) 2026-12-31\n"
              u"Login= LAB\\ann\n"
              u"Name= Ann Smith\n"
              u"Purpose= Approval\n"
              u"TimeStamp= 2026-12-12 14:30:00.0+01:00\n"
              u"Type= ZRV/X509-MSC v1.1 A\n"
              u"ZRVPackageDetailedVersion= 9.0\n"
              u"ZRVPackageVersion= 9.0\n"
              u"ZRVPackageVersionNumeric= 9,0,0400\n"
              u"ZRVRequiredPlotaVersion= 9.0\n"
              u"ZRVServer= zrv-authd on localhost:6769\n"
              u"Signature begins next line:\n");
}

TEST(SignatureTexts, HeaderWithoutChainStoreHasNoStoreKey) {
    // std::nullopt for the store leaves the CertificateStore key out entirely rather than writing
    // an empty value.
    AttributeContainer h = make_header(make_request(sample_request()), SignerCertificates{std::nullopt, {1}, {2}});
    EXPECT_FALSE(h.Has(keys::kCertificateStore));
    EXPECT_EQ(h.Get(keys::kCertificate), u"01 ");
    EXPECT_FALSE(h.Has(keys::kHwnd));  // the window is the requester's business only
}

// The stored form: header blob bytes immediately followed by signature blob bytes.
Bytes stored(const std::u16string& header, const Bytes& signature) {
    // Both parts become UTF-16LE bytes, the signature as its hex text, so the stored form reads as
    // one UTF-16 text.
    Bytes b = ZEM::utf16le_bytes(header);
    Bytes s = ZEM::utf16le_bytes(signature_hex_text(signature));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

TEST(SignatureTexts, StoredSignatureReadsBack) {
    AttributeContainer r = make_request(sample_request());
    stamp_request(r, at(2026, 12, 12, 14, 30, 0, 0, false));
    std::u16string header = header_text(make_header(r, SignerCertificates{Bytes{9}, Bytes{8}, Bytes{7}}));
    Bytes signature{0x00, 0xFF, 0x10, 0x80};
    auto read = read_signature_bytes(stored(header, signature));
    ASSERT_TRUE(read);
    // header keeps the exact text up to and including the marker's line feed, while fields holds
    // the parsed keys.
    EXPECT_EQ(read->header, header);  // what verification hashes, marker line included
    EXPECT_EQ(read->signature, signature);
    EXPECT_EQ(read->fields.Get(keys::kName), u"Ann Smith");
    // Reading trims the hex text's final blank; the bytes are the same.
    EXPECT_EQ(read->fields.Get(keys::kCertificateStore), u"09");
    EXPECT_EQ(HexToBytes(read->fields.Get(keys::kCertificateEncodedX509).view()), Bytes{7});
}

TEST(SignatureTexts, ReadingRefusesWhatIsNoSignatureText) {
    const std::u16string marker = u"Signature begins next line:\n";
    // Each case's reason is streamed into the failure message, so a failing row names itself;
    // version 1.0 is still accepted beside 1.1.
    struct Case {
        const char* why;
        std::u16string text;
        bool accepted;
    } const cases[] = {
        {"version 1.1", u"Type= ZRV/X509-MSC v1.1 A\n" + marker + u"01 ", true},
        {"version 1.0 is still read", u"Type= ZRV/X509-MSC v1.0 A\n" + marker + u"01 ", true},
        {"another format", u"Type= ZRV/X509-MSC v2.0 A\n" + marker + u"01 ", false},
        {"no type", u"Name= x\n" + marker + u"01 ", false},
        {"no marker", u"Type= ZRV/X509-MSC v1.1 A\n01 ", false},
        {"marker without its line feed", u"Type= ZRV/X509-MSC v1.1 A\nSignature begins next line:01 ", false},
        {"marker not at a line start", u"Type= ZRV/X509-MSC v1.1 A Signature begins next line:\n01 ", false},
        {"marker as the first line", marker + u"Type= ZRV/X509-MSC v1.1 A\n", false},
        {"header breaking the key rule", u"Type= ZRV/X509-MSC v1.1 A\nBad=key= 1\n" + marker, false},
        {"empty", u"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(read_signature_text(c.text).has_value(), c.accepted) << c.why;
}

TEST(SignatureTexts, TheFirstMarkerLineEndsTheHeader) {
    std::u16string text =
        u"Type= ZRV/X509-MSC v1.1 A\nSignature begins next line:\nab \nSignature begins next line:\ncd ";
    auto read = read_signature_text(text);
    ASSERT_TRUE(read);
    // Only the first marker line ends the header; the second marker and everything after it belong
    // to the signature text.
    EXPECT_EQ(read->header, u"Type= ZRV/X509-MSC v1.1 A\nSignature begins next line:\n");
    EXPECT_EQ(read->signature, Bytes{0xAB});  // the hex stops at the first word that is not a number
}

TEST(SignatureTexts, AnOddByteCountIsNoText) {
    Bytes b = ZEM::utf16le_bytes(u"Type= ZRV/X509-MSC v1.1 A\nSignature begins next line:\n01 ");
    // UTF-16 needs an even byte count, so one extra zero byte makes the reader refuse the whole
    // input instead of trimming it.
    b.push_back(0);
    EXPECT_FALSE(read_signature_bytes(b));
}

}  // namespace
}  // namespace Sigilant
