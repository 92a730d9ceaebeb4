#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "host/document_data.h"

using plotara::DocumentData;

TEST(DocumentData, RoundTripKeepsChannelsSpeedAndBlocks) {
    DocumentData d = DocumentData::fresh(3);
    d.speed = 2500.25;
    d.channels[1] = {u"Pressure \\ line\nbreak \u00b5V", false};
    d.blocks = {{10, 0, 10}, {7, 0, 7}};
    std::string error;
    auto back = DocumentData::parse(d.serialize(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->speed, 2500.25);
    ASSERT_EQ(back->channels.size(), 3u);
    EXPECT_EQ(back->channels[0].title, u"Channel 1");
    EXPECT_EQ(back->channels[1].title, d.channels[1].title);
    EXPECT_FALSE(back->channels[1].enabled);
    EXPECT_EQ(back->blocks, d.blocks);
    EXPECT_EQ(back->total_samples(), 34u);
}

TEST(DocumentData, DamagedContentsAreRefusedWithAReason) {
    const char* cases[] = {
        "",
        "Not a document\n",
        "Plotara document\nspeed=fast\n",
        "Plotara document\nspeed=-1\n",
        "Plotara document\nspeed=inf\n",
        "Plotara document\nchannel=2,Name\n",
        "Plotara document\nchannel=1\n",
        "Plotara document\nblock=1,,2\n",
        "Plotara document\nblock=99999999999\n",
        "Plotara document\nblock=-5\n",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(DocumentData::parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(DocumentData, OlderAndNewerFilesStillOpen) {
    std::string error;
    // The first files held the first line only; unknown keys come from newer hosts.
    auto old = DocumentData::parse("Plotara document\n", error);
    ASSERT_TRUE(old) << error;
    EXPECT_EQ(old->channels.size(), DocumentData::kDefaultChannels);
    auto newer = DocumentData::parse("Plotara document\nunits=mV\nchannel=1,A\n", error);
    ASSERT_TRUE(newer) << error;
    EXPECT_EQ(newer->channels.size(), 1u);
}

// Titles are written with their escapes and read back whatever their length
// and wherever an escape falls (plain ASCII titles take a faster way than the
// others, a block of units at a time).
TEST(DocumentData, TitlesKeepEveryUnitWhereverEscapesFall) {
    // The file form of a title, one unit at a time, for ASCII titles.
    auto expected_form = [](const std::u16string& t) {
        std::string r;
        for (char16_t c : t)
            r += c == u'\\' ? "\\\\" : c == u'\n' ? "\\n" : c == u'\r' ? "\\r" : std::string(1, char(c));
        return r;
    };
    std::vector<std::u16string> titles = {u"", u"\\", u"a\\", u"\n\r\\", u"0123456789abcde\\", u"0123456789abcdef\\n"};
    for (std::size_t at = 0; at < 40; ++at)
        for (char16_t special : {u'\\', u'\n', u'\r'}) {
            std::u16string t(40, u'x');
            t[at] = special;
            titles.push_back(t);
        }
    for (const std::u16string& t : titles) {
        DocumentData d = DocumentData::fresh(1);
        d.channels[0].title = t;
        std::string text = d.serialize();
        EXPECT_NE(text.find("channel=1," + expected_form(t) + "\n"), std::string::npos);
        std::string error;
        auto back = DocumentData::parse(text, error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->channels[0].title, t);
    }
    // Beyond ASCII (a pair and a lone surrogate, which UTF-8 cannot carry) the text goes through UTF-8.
    DocumentData d = DocumentData::fresh(1);
    d.channels[0].title = u"\u00b5V \\ \U0001F600\n\xD800 end";
    std::string error;
    auto back = DocumentData::parse(d.serialize(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->channels[0].title, u"\u00b5V \\ \U0001F600\n\uFFFD end");
    // A long ASCII start, then text beyond ASCII in a later piece.
    d.channels[0].title = std::u16string(DocumentData::kPieceBytes, u'a') + u"\u00b5\\\U0001F600";
    std::string text = d.serialize();
    EXPECT_NE(text.find(std::string(DocumentData::kPieceBytes, 'a') + "\xC2\xB5\\\\\xF0\x9F\x98\x80\n"),
              std::string::npos);
    back = DocumentData::parse(text, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->channels[0].title, d.channels[0].title);
    // What a file holds is read as it was written, escapes in any place, a last lone backslash kept.
    for (const auto& [stored, title] : std::vector<std::pair<std::string, std::u16string>>{
             {"0123456789abcde\\\\", u"0123456789abcde\\"},
             {"0123456789abcde\\n0123456789abcdef", u"0123456789abcde\n0123456789abcdef"},
             {"0123456789abcdef0123456789abcde\\", u"0123456789abcdef0123456789abcde\\"},
             {"\\q\\r", u"q\r"}}) {
        auto parsed = DocumentData::parse("Plotara document\nchannel=0," + stored + "\n", error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->channels[0].title, title) << stored;
    }
}

TEST(DocumentData, LargeContentsComeInBoundedPiecesThatMakeTheWhole) {
    DocumentData d = DocumentData::fresh(2);
    d.channels[0].title = std::u16string(3 * DocumentData::kPieceBytes + 5, u'a');
    d.channels[1].title = std::u16string(DocumentData::kPieceBytes, u'\\');
    d.blocks = {{1, 2}};
    std::string joined;
    std::size_t pieces = 0;
    ASSERT_TRUE(d.serialize_to([&](std::string_view piece) {
        EXPECT_LE(piece.size(), DocumentData::kPieceBytes);
        joined += piece;
        return ++pieces < 1000;
    }));
    EXPECT_GE(pieces, 6u);
    EXPECT_EQ(joined, d.serialize());
    EXPECT_EQ(joined.size(), std::string("Plotara document\nspeed=1000\n").size() + 2 * 11 +
                                 d.channels[0].title.size() + 2 * d.channels[1].title.size() +
                                 std::string("block=1,2\n").size());
    // A sink that stops the writing is not asked again.
    std::size_t asked = 0;
    EXPECT_FALSE(d.serialize_to([&](std::string_view) { return ++asked < 2; }));
    EXPECT_EQ(asked, 2u);
}

// Made ahead: the pieces come on the calling thread while the next is made on
// another. Each must stay whole while it is written, so the sink takes its
// time, and the text differs from piece to piece, where a reused buffer shows.
TEST(DocumentData, PiecesMadeAheadAreTheSameAndStayWholeWhileWritten) {
    using namespace std::chrono_literals;
    DocumentData d = DocumentData::fresh(3);
    for (std::size_t i = 0; i < d.channels.size(); ++i) {
        std::u16string& t = d.channels[i].title;
        t.resize(2 * DocumentData::kPieceBytes + 7 * i);
        for (std::size_t k = 0; k < t.size(); ++k) t[k] = static_cast<char16_t>(u'a' + (k / 4096 + i) % 26);
    }
    d.channels[1].title[5] = u'\\';
    d.blocks = {{1, 2}, {3, 4}};
    const std::string whole = d.serialize();
    std::string joined;
    std::size_t pieces = 0;
    const std::thread::id caller = std::this_thread::get_id();
    ASSERT_TRUE(d.serialize_ahead_to([&](std::string_view piece) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_LE(piece.size(), DocumentData::kPieceBytes);
        const std::string before(piece);
        std::this_thread::sleep_for(2ms);  // the maker goes on meanwhile
        EXPECT_EQ(piece, before) << "piece " << pieces << " changed while it was written";
        joined += piece;
        ++pieces;
        return true;
    }));
    EXPECT_GE(pieces, 6u);
    EXPECT_EQ(joined, whole);

    std::size_t asked = 0;
    EXPECT_FALSE(d.serialize_ahead_to([&](std::string_view) { return ++asked < 2; }));
    EXPECT_EQ(asked, 2u) << "a sink that refused is not asked again";
    EXPECT_THROW(d.serialize_ahead_to([](std::string_view) -> bool { throw std::runtime_error("disk gone"); }),
                 std::runtime_error);
}
