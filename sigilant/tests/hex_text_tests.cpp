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
    struct Case {
        std::u16string text;
        Bytes bytes;
    } const cases[] = {
        {u"00 ab ", {0x00, 0xAB}},
        {u"", {}},
        {u"   ", {}},
        {u"AB cd Ef", {0xAB, 0xCD, 0xEF}},
        {u"1 2\n3\r\n\t4", {1, 2, 3, 4}},
        {u"1234", {0x34}},               // the low byte of a wider number
        {u"ffffffff 01", {0xFF, 0x01}},  // the widest number that parses
        {u"100000000 01", {}},           // wider than 32 bits: stops
        {u"0000000000ab", {0xAB}},       // leading zeros do not widen it
        {u"12zz 34", {0x12}},            // the number, then the rest does not parse
        {u"12 zz 34", {0x12}},
        {u"12 -3", {0x12}},
        {u"12 0x34", {0x12, 0x00}},  // no prefixes: "0" then "x34" ends it
        {u"\u00a012", {0x12}},
    };
    for (const Case& c : cases) EXPECT_EQ(HexToBytes(c.text), c.bytes) << ZEM::String(std::u16string_view(c.text));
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
