// The line framing: lines split at any byte boundary come out whole, the
// length limit holds without the reader growing, and unpaired surrogates are
// refused while the connection's framing stays intact.
#include <gtest/gtest.h>

#include <string>

#include "authserver/wire.h"

namespace {

// Turns UTF-16 units into the wire's bytes, low byte first; for example, u'[' (0x005B) becomes 5B
// 00.
std::string le(std::u16string_view units) {
    std::string out;
    for (char16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

void feed(Authd::LineReader& r, const std::string& bytes) {
    r.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(LineReader, LinesSplitAnywhereComeOutWhole) {
    std::string bytes = le(u"[114] [status]\n[107] [time]\nK\u00f6ln \U0001F600\n");
    // Every split point from 0 to the full length is tried, including odd ones that cut a unit in
    // half and ones between the two halves of the surrogate pair for U+1F600.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        Authd::LineReader r(100);
        std::vector<std::string> lines;
        std::string line;
        feed(r, bytes.substr(0, cut));
        while (r.next(line) == Authd::LineReader::Status::Line) lines.push_back(line);
        feed(r, bytes.substr(cut));
        while (r.next(line) == Authd::LineReader::Status::Line) lines.push_back(line);
        // The third line is expected as UTF-8: ö as C3 B6 and U+1F600 as F0 9F 98 80.
        ASSERT_EQ(lines, (std::vector<std::string>{"[114] [status]", "[107] [time]", "K\xc3\xb6ln \xf0\x9f\x98\x80"}))
            << "cut at byte " << cut;
        // Once all three lines are taken, no part of a line is held.
        EXPECT_TRUE(r.empty());
    }
}

TEST(LineReader, OverLongLineIsRefusedWithAndWithoutItsLineFeed) {
    for (bool withFeed : {false, true}) {
        // A limit of 8 units, which 9 units break whether or not the line feed has arrived.
        Authd::LineReader r(8);
        feed(r, le(std::u16string(9, u'x') + (withFeed ? u"\n" : u"")));
        std::string line;
        EXPECT_EQ(r.next(line), Authd::LineReader::Status::TooLong) << withFeed;
        feed(r, le(u"ok\n"));
        EXPECT_EQ(r.next(line), Authd::LineReader::Status::TooLong) << "a spent reader stays spent";
    }
    // Exactly 8 units plus a line feed is accepted: the limit counts the units before the feed and
    // includes its own value.
    Authd::LineReader r(8);
    feed(r, le(std::u16string(8, u'x') + u"\n"));
    std::string line;
    EXPECT_EQ(r.next(line), Authd::LineReader::Status::Line);
    EXPECT_EQ(line, "xxxxxxxx");
}

TEST(LineReader, UnpairedSurrogatesAreRefusedAndTheNextLineIsRead) {
    // Adjacent literals end a \x escape early, since 'b' is a hex digit and would otherwise join
    // it. The cases are a lone high surrogate at the end, a lone low one at the start, two highs,
    // and a high followed by a unit that is not a low surrogate.
    const std::u16string cases[] = {u"a\xD800",
                                    u"\xDC00"
                                    u"b",
                                    u"\xD800\xD800",
                                    u"\xDBFF"
                                    u"x\xDC00"};
    for (const auto& bad : cases) {
        Authd::LineReader r(100);
        feed(r, le(bad + u"\n[107] [time]\n"));
        std::string line;
        // The bad line is consumed, so the line after it is read normally.
        EXPECT_EQ(r.next(line), Authd::LineReader::Status::BadText);
        ASSERT_EQ(r.next(line), Authd::LineReader::Status::Line);
        EXPECT_EQ(line, "[107] [time]");
    }
}

TEST(LineReader, AnOddLastByteWaitsForItsPartner) {
    Authd::LineReader r(100);
    std::string bytes = le(u"a\n");
    std::string line;
    feed(r, bytes.substr(0, 3));  // 'a', then the first byte of the line feed
    // One whole unit and one odd byte are held, so no line feed is complete yet.
    EXPECT_EQ(r.next(line), Authd::LineReader::Status::NeedMore);
    EXPECT_FALSE(r.empty());
    feed(r, bytes.substr(3));
    EXPECT_EQ(r.next(line), Authd::LineReader::Status::Line);
    EXPECT_EQ(line, "a");
}

TEST(EncodeLine, WritesUtf16LeWithOneLineFeedAndReplacesBrokenUtf8) {
    // The expected string is given with its length because it holds null bytes.
    EXPECT_EQ(Authd::encode_line("2"), std::string("2\0\n\0", 4));
    EXPECT_EQ(Authd::encode_line("\xc3\xa9\xf0\x9f\x98\x80"), le(u"\u00e9\U0001F600\n"));
    // Split again so that b is not taken into the \xff escape; the \xc3 at the end lacks its
    // continuation byte.
    EXPECT_EQ(Authd::encode_line("a\xff"
                                 "b\xc3"),
              le(u"a\uFFFDb\uFFFD\n"));
    EXPECT_EQ(Authd::encode_line("\xc0\xaf"), le(u"\uFFFD\uFFFD\n")) << "an overlong form is not text";
}

}  // namespace
