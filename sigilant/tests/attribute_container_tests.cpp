/*
 * Pins down how AttributeContainer stores, writes and reads key-value text. Set checks each key
 * and value and replaces a key that is already present. Serialize writes a "ContainerVersion= 1"
 * line, then one "key= value" line per entry in UTF-16 code-unit order. Parse discards the current
 * entries, reads such text back and keeps the version line as an ordinary entry; when it refuses
 * the text it throws AttributeException and leaves the container empty. One white-space set,
 * tested through is_white_space, decides both which keys are refused and what Parse trims.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sigilant/attribute_container.h"

namespace Sigilant {
namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// Builds through Set, so each entry passes Set's checks and a repeated key keeps its last value.
AttributeContainer make(const Entries& entries) {
    AttributeContainer c;
    for (const auto& [k, v] : entries) c.Set(k, v);
    return c;
}

TEST(AttributeContainer, SerializeWritesVersionLineThenKeysInCodeUnitOrder) {
    AttributeContainer c = make({{u"b", u"2"}, {u"a", u"1"}, {u"B", u"upper"}, {u"\u00e9", u"e acute"}});
    EXPECT_EQ(c.Serialize(), u"ContainerVersion= 1\nB= upper\na= 1\nb= 2\n\u00e9= e acute\n");
}

TEST(AttributeContainer, EmptyContainerIsTheVersionLineOnly) {
    EXPECT_EQ(AttributeContainer().Serialize(), u"ContainerVersion= 1\n");
}

TEST(AttributeContainer, GetOfAnAbsentKeyIsEmpty) {
    AttributeContainer c = make({{u"Name", u"Ann"}});
    EXPECT_EQ(c.Get(u"Name"), u"Ann");
    EXPECT_TRUE(c.Get(u"name").empty());
    EXPECT_FALSE(c.Has(u"name"));
}

TEST(AttributeContainer, SetReplaces) {
    AttributeContainer c = make({{u"K", u"1"}, {u"K", u"2"}});
    EXPECT_EQ(c.Get(u"K"), u"2");
    EXPECT_EQ(c.Entries().size(), 1u);
}

// Entries that survive a round trip unchanged.
TEST(AttributeContainer, RoundTripGivesEntriesPlusVersion) {
    // These cases cover what a round trip must not alter: runs of '=' and doubled blanks inside a
    // value, an empty value, an empty key, a backslash, a tab, and a character outside the BMP
    // held as a surrogate pair.
    const Entries cases[] = {
        {},
        {{u"Name", u"Ann Smith"}},
        {{u"Eq", u"a=b==c="}, {u"Inner", u"two  blanks inside"}, {u"Empty", u""}},
        {{u"", u"empty key"}},
        {{u"Login", u"LAB\\ann"}, {u"Tab", u"a\tb"}, {u"Wide", u"\u65e5\u672c \U0001F600"}},
    };
    for (const Entries& entries : cases) {
        AttributeContainer parsed;
        parsed.Parse(make(entries).Serialize().view());
        Entries expected = entries;
        // Parse keeps the version line as an entry, so the expected set gains it, and the size
        // check below proves nothing else was added.
        expected.emplace_back(u"ContainerVersion", u"1");
        EXPECT_EQ(parsed.Entries().size(), expected.size());
        for (const auto& [k, v] : expected) EXPECT_EQ(parsed.Get(k), v) << ZEM::String(std::u16string_view(k));
    }
}

// A key runs to the first white space and loses one trailing '='. "Key= =starts with equals" gives
// key "Key" and, after trimming, the value "=starts with equals". "  Key== x" leaves the key
// "Key=", which Parse refuses.
TEST(AttributeContainer, ParseTrimsValuesAndDropsOneEqualsSign) {
    struct Case {
        std::u16string line, key, value;
    } const cases[] = {
        {u"Key=   padded value  \t", u"Key", u"padded value"},
        {u"Key= =starts with equals", u"Key", u"=starts with equals"},
        {u"  Key== x", u"Key=", u""},  // only one "=" is dropped; the rest breaks the key rule
        {u"Key value without equals", u"Key", u"value without equals"},
        {u"Key=\r", u"Key", u""},  // a CRLF line end is white space at the end of the value
        {u"=   v", u"", u"v"},
        {u"", u"", u""},  // a blank line is an entry of the empty key
    };
    for (const Case& c : cases) {
        AttributeContainer a;
        // A case whose key would keep a '=' must throw instead of parsing.
        if (c.key.find(u'=') != std::u16string::npos) {
            EXPECT_THROW(a.Parse(c.line), AttributeException);
            continue;
        }
        // The added line feed makes each case one whole line; the empty case becomes "\n", which
        // is one entry with an empty key and an empty value.
        a.Parse(c.line + u"\n");
        EXPECT_TRUE(a.Has(c.key));
        EXPECT_EQ(a.Get(c.key), c.value);
    }
}

TEST(AttributeContainer, ParseReadsALastLineWithoutLineFeed) {
    AttributeContainer a;
    a.Parse(u"A= 1\nB= 2");
    EXPECT_EQ(a.Get(u"B"), u"2");
    EXPECT_EQ(a.Entries().size(), 2u);
}

TEST(AttributeContainer, ParseClearsWhatWasThere) {
    AttributeContainer a = make({{u"Old", u"x"}});
    a.Parse(u"New= y\n");
    EXPECT_FALSE(a.Has(u"Old"));
    EXPECT_EQ(a.Get(u"New"), u"y");
}

// The throw on the second line also drops the good first line and does not bring back "Old", so a
// refused parse leaves nothing at all.
TEST(AttributeContainer, RefusedParseLeavesNothingHalfRead) {
    AttributeContainer a = make({{u"Old", u"x"}});
    EXPECT_THROW(a.Parse(u"Good= 1\nBad=key= 2\n"), AttributeException);
    EXPECT_TRUE(a.Entries().empty());
}

TEST(AttributeContainer, ParseRefusesAValueWithACarriageReturnInside) {
    AttributeContainer a;
    EXPECT_THROW(a.Parse(u"Key= one\rtwo\n"), AttributeException);
}

// Keys may hold no white space of any kind, including U+00A0 and U+3000, and no '='. A lone "=" is
// therefore refused here, although Parse reads the line "=" as an empty key. Values may hold no CR
// or LF, either of which would end a serialized line.
TEST(AttributeContainer, SetRefusesKeysAndValuesThatBreakTheRules) {
    const std::pair<std::u16string, std::u16string> refused[] = {
        {u"a b", u"v"},      {u"a=b", u"v"},      {u"a\rb", u"v"},        {u"a\nb", u"v"},     {u"a\tb", u"v"},
        {u"a\u00a0b", u"v"}, {u"a\u3000b", u"v"}, {u"k", u"line\nbreak"}, {u"k", u"cr\rhere"}, {u"=", u"v"},
    };
    for (const auto& [k, v] : refused) {
        AttributeContainer a;
        EXPECT_THROW(a.Set(k, v), AttributeException);
        // Nothing is stored when Set throws.
        EXPECT_TRUE(a.Entries().empty());
    }
}

TEST(AttributeContainer, WhiteSpaceIsOneSetForKeysAndParsing) {
    for (char16_t c : {u'\t', u'\n', u'\v', u'\f', u'\r', u' ', u'\u0085', u'\u00a0', u'\u2000', u'\u200a', u'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << int(c);
    // Zero-width space, byte-order mark, NUL and é are outside the set, so they are neither
    // trimmed by Parse nor refused in keys.
    for (char16_t c : {u'a', u'=', u'\0', u'\u200b', u'\ufeff', u'\u00e9'}) EXPECT_FALSE(is_white_space(c)) << int(c);
}

}  // namespace
}  // namespace Sigilant
