#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/zem_string.h"
#include "sigilant/hex_text.h"

namespace Sigilant {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HexText, BytesToHexIsTwoLowerCaseDigitsAndABlankPerByte) {
    EXPECT_EQ(BytesToHex(Bytes{0x00, 0xAB}), u"00 ab ");
    EXPECT_EQ(BytesToHex(Bytes{}), u"");
    EXPECT_EQ(BytesToHex(Bytes{0x0F, 0xF0, 0x7e}), u"0f f0 7e ");
}

TEST(HexText, EveryByteRoundTrips) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    std::u16string text = BytesToHex(all);
    EXPECT_EQ(text.size(), 3 * all.size());
    EXPECT_EQ(HexToBytes(text), all);
}

TEST(HexText, HexToBytesReadsUntilTheFirstNumberThatDoesNotParse) {
    // whole: IsWholeHexText, all of the text read.
    struct Case {
        std::u16string text;
        Bytes bytes;
        bool whole;
    } const cases[] = {
        {u"00 ab ", {0x00, 0xAB}, true},
        {u"", {}, true},
        {u"   ", {}, true},
        {u"AB cd Ef", {0xAB, 0xCD, 0xEF}, true},
        {u"1 2\n3\r\n\t4", {1, 2, 3, 4}, true},
        {u"1234", {0x34}, true},               // the low byte of a wider number
        {u"ffffffff 01", {0xFF, 0x01}, true},  // the widest number that parses
        {u"100000000 01", {}, false},          // wider than 32 bits: stops
        {u"0000000000ab", {0xAB}, true},       // leading zeros do not widen it
        {u"12zz 34", {0x12}, false},           // the number, then the rest does not parse
        {u"12 zz 34", {0x12}, false},
        {u"12 -3", {0x12}, false},
        {u"12 0x34", {0x12, 0x00}, false},  // no prefixes: "0" then "x34" ends it
        {u"\u00a012", {0x12}, true},
        {std::u16string(u"ab \0\0", 5), {0xAB}, false},  // zeros after the numbers are text too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexToBytes(c.text), c.bytes) << ZEM::String(std::u16string_view(c.text));
        EXPECT_EQ(IsWholeHexText(c.text), c.whole) << ZEM::String(std::u16string_view(c.text));
    }
}

TEST(HexText, MemoryStaysWithinTheText) {
    // Single digits give the most bytes a text can hold: one per two characters.
    std::u16string text;
    for (int i = 0; i < 1000; ++i) text += u"f ";
    Bytes b = HexToBytes(text);
    EXPECT_EQ(b.size(), 1000u);
    EXPECT_LE(b.capacity(), text.size());
}

}  // namespace
}  // namespace Sigilant
