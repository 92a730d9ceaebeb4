/*
 * Tests the text form of CertificateDescription. ToText writes "Ver= 1" and the nine values as
 * tagged pieces separated by '|', with each hash as space-separated two-digit lowercase hex. When
 * some value could not read back unchanged, ToText gives the empty text instead. FromText accepts
 * white space around tags and values and ignores anything after the tenth separator; on refusal it
 * leaves a default description. Equality compares all nine values by code unit. FromValues cuts
 * texts at the first zero and needs both hashes to be non-empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/zem_string.h"
#include "sigilant/certificate_description.h"

namespace Sigilant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cast wraps past 0xFF: counting(0xF0, 20) gives F0 through FF and then 00 through 03, the
// SHA1 bytes the expected text shows.
Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes b;
    for (std::size_t i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
    return b;
}

// Every value is non-empty, so the tests can change or clear any single field of this baseline.
CertificateDescription sample() {
    CertificateDescription d;
    d.FromValues(u"Ann", u"Lab Root CA", u"Ann Smith", counting(0x00, 16), counting(0xF0, 20), u"2048", u"Ann Smith",
                 u"CN=Ann Smith, O=Lab, C=DE", u"ann@lab.example");
    return d;
}

// Used only to make failure messages readable.
std::string narrow(const std::u16string& text) { return ZEM::String(std::u16string_view(text)).utf8(); }

// A one-byte hash 0x5 is written with two digits as "05". Empty texts still write the tag and its
// space, so every piece stays in place.
TEST(CertificateDescription, ToTextWritesEveryValueWithItsTag) {
    EXPECT_EQ(sample().ToText(),
              u"Ver= 1|Name= Ann|Issuer= Lab Root CA|Subject= Ann Smith"
              u"|MD5= 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
              u"|SHA1= f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff 00 01 02 03"
              u"|PublicKeyLength= 2048|CommonName= Ann Smith|DistinguishedName= CN=Ann Smith, O=Lab, C=DE"
              u"|Email= ann@lab.example|");
    CertificateDescription empty;
    empty.MD5 = {0xAB};
    empty.SHA1 = {0x5};
    EXPECT_EQ(empty.ToText(),
              u"Ver= 1|Name= |Issuer= |Subject= |MD5= ab|SHA1= 05|PublicKeyLength= |CommonName= "
              u"|DistinguishedName= |Email= |");
}

// A '|' in any value would shift the pieces, and white space at either end would be trimmed on
// reading, U+00A0 included. In both cases ToText gives the empty text, which FromText refuses,
// rather than a text that reads back different.
TEST(CertificateDescription, ValueThatWouldNotReadBackGivesTheEmptyText) {
    struct Case {
        std::u16string CertificateDescription::*field;
        std::u16string value;
    } const cases[] = {
        {&CertificateDescription::Name, u"A|B"},
        {&CertificateDescription::Issuer, u"|"},
        {&CertificateDescription::Subject, u"Ann|"},
        {&CertificateDescription::PublicKeyLength, u"|2048"},
        // These three the text once wrote as they were, which shifted the
        // pieces or let a name stand for other values.
        {&CertificateDescription::CommonName, u"x|DistinguishedName= y|Email= z"},
        {&CertificateDescription::DistinguishedName, u"CN=a|b"},
        {&CertificateDescription::Email, u"a|b@c"},
        // The reader trims white space at either end of a value.
        {&CertificateDescription::Name, u" Ann"},
        {&CertificateDescription::Subject, u"Ann\t"},
        {&CertificateDescription::Email, u"ann@lab\u00a0"},
    };
    for (const Case& c : cases) {
        CertificateDescription d = sample();
        d.*c.field = c.value;
        EXPECT_EQ(d.ToText(), u"") << narrow(c.value);
        CertificateDescription back;
        EXPECT_FALSE(back.FromText(d.ToText()));
    }
    // Only white space at the ends is trimmed, so runs of spaces and tabs inside a value survive
    // and ToText writes the text.
    CertificateDescription inner = sample();
    inner.Name = u"Ann  Marie\tSmith";  // white space inside a value reads back
    EXPECT_NE(inner.ToText(), u"");
}

// Covers a character outside the BMP (a surrogate pair), hashes of all 00 or all FF, and one-byte
// hashes with every text empty. Writing the reread description must give back the same text.
TEST(CertificateDescription, TextReadsBackEqual) {
    CertificateDescription wide = sample();
    wide.Name = u"\u00c5sa \u4e2d\u6587 \U0001F600";
    wide.DistinguishedName = u"E=ann@lab.example, CN=\u00c5sa";
    wide.MD5 = Bytes(16, 0x00);
    wide.SHA1 = Bytes(20, 0xFF);
    CertificateDescription sparse;
    sparse.FromValues(u"", u"", u"", {1}, {2}, u"", u"", u"", u"");
    for (const CertificateDescription& d : {sample(), wide, sparse}) {
        CertificateDescription back;
        ASSERT_TRUE(back.FromText(d.ToText())) << narrow(d.ToText());
        EXPECT_EQ(back, d) << narrow(d.ToText());
        EXPECT_EQ(back.ToText(), d.ToText());
    }
}

// The closing separator is optional. Text after the tenth separator is ignored, even a second Ver.
// White space such as tab, newline or U+3000 may stand around tags and values.
TEST(CertificateDescription, FromTextAcceptsWhatTheRulesAllow) {
    const std::u16string md5 = u"|MD5= 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
    const std::u16string sha1 = u"|SHA1= f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff 00 01 02 03";
    const std::u16string rest =
        u"|PublicKeyLength= 2048|CommonName= Ann Smith|DistinguishedName= CN=Ann Smith, O=Lab, C=DE"
        u"|Email= ann@lab.example";
    const std::u16string head = u"Ver= 1|Name= Ann|Issuer= Lab Root CA|Subject= Ann Smith";
    const std::u16string cases[] = {
        head + md5 + sha1 + rest + u"|",
        head + md5 + sha1 + rest,                        // no closing separator
        head + md5 + sha1 + rest + u"|Ver= 2|anything",  // after the tenth separator
        // Any white space separates a tag from its value and is trimmed around it.
        u"  Ver=\t1 |Name=   Ann  |Issuer=\u3000Lab Root CA\n|Subject= Ann Smith" + md5 + sha1 + rest,
    };
    const CertificateDescription expected = sample();
    for (const std::u16string& text : cases) {
        CertificateDescription d;
        EXPECT_TRUE(d.FromText(text)) << narrow(text);
        EXPECT_EQ(d, expected) << narrow(text);
    }
    // Hash bytes: hexadecimal numbers of either case and any width, the low byte of each.
    CertificateDescription d;
    // Each hash number keeps only its low byte, so "1234" gives 0x34 and "00ff" gives 0xFF. The
    // number of bytes is not fixed at 16 either.
    ASSERT_TRUE(d.FromText(head + u"|MD5= 0 1 2 3 4 5 6 7 8 9 A B C D E F" + sha1 + rest));
    EXPECT_EQ(d.MD5, counting(0, 16));
    ASSERT_TRUE(d.FromText(head + u"|MD5= 1234 00ff" + sha1 + rest));
    EXPECT_EQ(d.MD5, (Bytes{0x34, 0xFF}));
}

// Each case starts from sample(), so comparing with a default description afterwards shows that a
// refusal clears every value, not just the ones read so far.
TEST(CertificateDescription, FromTextRefusesAndLeavesNothing) {
    const std::u16string good = sample().ToText();
    auto replaced = [&](std::u16string_view what, std::u16string_view with) {
        std::u16string t = good;
        t.replace(t.find(what), what.size(), with);
        return t;
    };
    const std::u16string cases[] = {
        u"",
        u"|||||||||",
        replaced(u"Ver= 1", u"Ver= 2"),
        replaced(u"Ver= 1", u"Ver= 1.0"),
        replaced(u"Ver= 1", u"Ver="),
        replaced(u"Name= ", u"Name=Ann"),        // the tag runs on into the value
        replaced(u"Name= ", u"name= "),          // tags are case-sensitive
        replaced(u"|Issuer= Lab Root CA", u""),  // a piece missing shifts the rest
        replaced(u"Issuer= ", u"Subject= "),     // out of order
        replaced(u"MD5= 00 01", u"MD5= zz 01"),  // no hash byte reads
        replaced(u"SHA1= f0", u"SHA1=|f0"),      // an empty hash
        good.substr(0, good.find(u"|Email=")),   // nine pieces
    };
    for (const std::u16string& text : cases) {
        CertificateDescription d = sample();
        EXPECT_FALSE(d.FromText(text)) << narrow(text);
        EXPECT_EQ(d, CertificateDescription{}) << narrow(text);
    }
}

// Changing or clearing any one text, flipping a bit in either hash or lengthening a hash makes the
// two unequal. Flipping [0] relies on sample's hashes being non-empty.
TEST(CertificateDescription, EqualOnlyWhenAllNineValuesAre) {
    const CertificateDescription base = sample();
    EXPECT_EQ(base, sample());
    using D = CertificateDescription;
    std::u16string D::*const texts[] = {&D::Name,       &D::Issuer,
                                        &D::Subject,    &D::PublicKeyLength,
                                        &D::CommonName, &D::DistinguishedName,
                                        &D::Email};
    for (auto field : texts) {
        D d = base;
        (d.*field) += u"x";
        EXPECT_NE(d, base);
        d = base;
        (d.*field).clear();
        EXPECT_NE(d, base);
    }
    for (auto field : {&D::MD5, &D::SHA1}) {
        D d = base;
        (d.*field)[0] ^= 1;
        EXPECT_NE(d, base);
        d = base;
        (d.*field).push_back(0);
        EXPECT_NE(d, base);
    }
    D upper = base;
    upper.Name = u"ANN";  // code units, not a case-blind comparison
    EXPECT_NE(upper, base);
}

// The views carry explicit lengths, so the embedded zero is really passed. "Ann\0junk" of length 8
// keeps only "Ann". An empty MD5 or SHA1 makes FromValues fail and leaves the description invalid.
// Clear returns it to the default.
TEST(CertificateDescription, FromValuesCutsNamesAtZeroAndNeedsBothHashes) {
    CertificateDescription d;
    EXPECT_TRUE(d.FromValues(std::u16string_view(u"Ann\0junk", 8), u"I", u"S", {1}, {2}, u"1024",
                             std::u16string_view(u"C\0", 2), u"D", u"E"));
    EXPECT_EQ(d.Name, u"Ann");
    EXPECT_EQ(d.CommonName, u"C");
    EXPECT_FALSE(d.FromValues(u"Ann", u"I", u"S", {}, {2}, u"1024", u"C", u"D", u"E"));
    EXPECT_FALSE(d.IsValid());
    EXPECT_FALSE(d.FromValues(u"Ann", u"I", u"S", {1}, {}, u"1024", u"C", u"D", u"E"));
    d.Clear();
    EXPECT_EQ(d, CertificateDescription{});
}

// The MD5 piece holds 5000 one-digit numbers, over 10000 code units. The hash vector's capacity
// staying within the text's length shows the parser does not reserve far beyond what it reads.
TEST(CertificateDescription, MemoryStaysWithinTheText) {
    std::u16string md5;
    for (int i = 0; i < 5000; ++i) md5 += u"f ";
    CertificateDescription d;
    std::u16string text = u"Ver= 1|Name= |Issuer= |Subject= |MD5= " + md5 +
                          u"|SHA1= 01|PublicKeyLength= |CommonName= |DistinguishedName= |Email= |";
    ASSERT_TRUE(d.FromText(text));
    EXPECT_EQ(d.MD5.size(), 5000u);
    EXPECT_LE(d.MD5.capacity(), text.size());
}

}  // namespace
}  // namespace Sigilant
