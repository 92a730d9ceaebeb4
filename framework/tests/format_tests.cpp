/*
 * Tests the framework's formatting streams. OFormatStringStream takes a format with numbered
 * placeholders, consumes each streamed value as the next argument, and produces text only once the
 * highest-numbered argument has arrived. Further tests cover OFormatStream writing into another
 * stream by the end of its block, the format helper, OStringStream's growing buffer,
 * StringStreamBuf's read, putback and seek behaviour, and escape_xml.
 */
#include <gtest/gtest.h>

#include "framework/format.h"

using ZEM::OFormatStringStream;
using ZEM::OStringStream;
using ZEM::String;

namespace {

TEST(Format, PlaceholdersAreFilledInInsertionOrder) {
    // The rows show the rules. %% yields one %. A backslash after a placeholder's digits is
    // dropped, so %1\2 gives the argument followed by 2. %0 and a % without a digit stay as
    // written, a placeholder may repeat, and %21 with one argument stays as written.
    struct Case {
        std::u16string_view format;
        std::vector<std::u16string_view> args;
        std::u16string_view result;
    } cases[] = {
        {u"%1 of %2", {u"a", u"b"}, u"a of b"},
        {u"%2 before %1", {u"a", u"b"}, u"b before a"},
        {u"100%% of %1", {u"x"}, u"100% of x"},
        {u"%1\\2", {u"7"}, u"72"},
        {u"%1\\", {u"end"}, u"end"},
        {u"%1-%1", {u"x"}, u"x-x"},
        {u"%0 and %% and % and %1", {u"y"}, u"%0 and % and % and y"},
        {u"%%1 is %1", {u"z"}, u"%1 is z"},
        {u"%21 is not %1", {u"q"}, u"%21 is not q"},
        {u"%%%%%1", {u"v"}, u"%%v"},
        {u"tail %", {}, u"tail %"},
        {u"no placeholders", {}, u"no placeholders"},
    };
    for (const Case& c : cases) {
        OFormatStringStream f(c.format);
        for (auto a : c.args) f << a;
        // A format without placeholders counts as complete before any argument is given.
        EXPECT_TRUE(f.complete()) << std::string(c.format.begin(), c.format.end());
        EXPECT_EQ(f.str().view(), c.result) << std::string(c.format.begin(), c.format.end());
    }
}

TEST(Format, CompleteOnlyWhenTheHighestArgumentArrives) {
    // Completion depends on the highest placeholder number, here 2, not on how many values have
    // been streamed.
    OFormatStringStream f(u"%1 and %2");
    f << 1;
    EXPECT_FALSE(f.complete());
    // Before completion str() is empty, not partly filled.
    EXPECT_TRUE(f.str().empty());
    f << 2;
    EXPECT_TRUE(f.complete());
    EXPECT_EQ(f.str().view(), u"1 and 2");
    f << 3;  // extra arguments change nothing
    EXPECT_EQ(f.str().view(), u"1 and 2");
}

TEST(Format, ValuesUseOrdinaryStreamFormattingAndManipulatorsAreNotArguments) {
    OFormatStringStream f(u"%1 keys; %2; %3; %4; [%5]");
    // Manipulators change how later values are written but do not use up a placeholder. The five
    // values fill %1 to %5: 0xA0048210 is written in upper-case hex, dec switches back for -12,
    // and setw(4) with fill '0' turns 42 into 0042.
    f << 5 << ZEM::hex << ZEM::uppercase << 0xA0048210u << ZEM::dec << -12 << 2.5 << ZEM::setw(4)
      << ZEM::setfill(u'0') << 42;
    EXPECT_EQ(f.str().view(), u"5 keys; A0048210; -12; 2.5; [0042]");
}

TEST(Format, OnlyTwentyPlaceholdersAreRecorded) {
    // "%1\%2\...%20\%1"
    std::u16string fmt;
    for (int i = 1; i <= 20; ++i) {
        fmt += u'%';
        if (i >= 10) fmt += static_cast<char16_t>(u'0' + i / 10);
        fmt += static_cast<char16_t>(u'0' + i % 10);
        fmt += u'\\';
    }
    fmt += u"%1";  // the 21st stays plain text
    OFormatStringStream f(fmt);
    // argument_count reports the recorded placeholders, which stop at 20 although 21 appear.
    EXPECT_EQ(f.argument_count(), 20);
    // Twenty values a through t fill the recorded slots, and the final %1 is copied as text.
    for (int i = 1; i <= 20; ++i) f << static_cast<char16_t>(u'a' + i - 1);
    EXPECT_EQ(f.str().view(), u"abcdefghijklmnopqrst%1");
}

TEST(Format, FormatsIntoAnotherStream) {
    OStringStream out;
    out << u"[";
    {
        // The inner block ends before ']' is written, and the result shows k=v already in place
        // between the brackets.
        ZEM::OFormatStream f(out, u"%1=%2");
        f << u"k" << String(u"v");
    }
    out << u"]";
    EXPECT_EQ(out.str().view(), u"[k=v]");
    // format fills the placeholders from its arguments in one call: 3 is %1 and x is %2, giving
    // x/3.
    EXPECT_EQ(ZEM::format(u"%2/%1", 3, u"x").view(), u"x/3");
}

TEST(OStringStream, WritesIntoAStringThatGrowsByDoubling) {
    OStringStream s;
    std::u16string expect;
    // About four thousand characters are written, enough to force several reallocations of the
    // buffer.
    for (int i = 0; i < 1000; ++i) {
        s << i << u',';
        auto n = std::to_string(i);
        expect.append(n.begin(), n.end()).push_back(u',');
    }
    String r = s.str();
    EXPECT_EQ(r.view(), expect);
    std::uint32_t cap = r.capacity();
    // cap & (cap - 1) clears the lowest set bit, so it is zero only for a power of two (or zero).
    // For example, 4096 & 4095 is 0.
    EXPECT_EQ(cap & (cap - 1), 0u) << "capacity " << cap << " is a power of two";
    // r was taken before this write and still holds the old text.
    s << u"more";  // the returned string is not changed by later writes
    EXPECT_EQ(r.view(), expect);
}

TEST(StringStreamBuf, ReadBackPutBackAndSeek) {
    ZEM::StringStreamBuf b;
    b.write(u"abcdef", 6);
    // Reading advances the position. putback succeeds only with the character just read and fails
    // for any other. peek reads without advancing.
    EXPECT_EQ(b.get(), u'a');
    EXPECT_EQ(b.get(), u'b');
    EXPECT_TRUE(b.putback(u'b'));
    EXPECT_FALSE(b.putback(u'x'));
    EXPECT_EQ(b.peek(), u'b');
    // Writing after a seek overwrites in place and extends the text only past its end. A seek is
    // allowed up to the current length: 6 for six characters, then 7 after the append. get at the
    // end returns -1.
    ASSERT_TRUE(b.seek(2));
    b.write(u"XY", 2);
    EXPECT_EQ(b.str().view(), u"abXYef") << "overwrites inside the text keep its length";
    ASSERT_TRUE(b.seek(6));
    b.write(u"g", 1);
    EXPECT_EQ(b.str().view(), u"abXYefg");
    EXPECT_FALSE(b.seek(8));
    ASSERT_TRUE(b.seek(7));
    EXPECT_EQ(b.get(), -1);
}

}  // namespace

TEST(EscapeXml, TheFiveEntitiesAndNothingElse) {
    // Only & < > " ' are replaced; the non-ASCII micro sign passes through as it is.
    EXPECT_EQ(ZEM::escape_xml(u"a & b < c > d \"e\" 'f' \u00b5"), u"a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos; \u00b5");
    EXPECT_EQ(ZEM::escape_xml(u""), u"");
    EXPECT_EQ(ZEM::escape_xml(u"&amp;"), u"&amp;amp;") << "escaped again, never taken for an entity";
}
