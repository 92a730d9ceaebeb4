#include <gtest/gtest.h>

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
