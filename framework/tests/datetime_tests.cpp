/*
 * Checks the framework's date-time value. It parses two text layouts into std::tm fields plus a
 * zone offset in seconds and prints them back in either layout. Every other layout is rejected
 * with one error, a daylight hour is folded into the printed zone, and there is a locale display
 * form.
 */
#include <gtest/gtest.h>

#include "framework/datetime.h"
#include "framework/exceptions.h"

using ZEM::DateTime;

namespace {

TEST(DateTime, ParsesBothLayouts) {
    for (const char* text : {"20240131T12:30:45.0+10:00", "2024-01-31 12:30:45.0+10:00"}) {
        DateTime d = DateTime::from_text(text);
        EXPECT_TRUE(d.parsed());
        const std::tm& t = d.fields();
        // std::tm counts years from 1900 and months from 0, so 124 and 0 mean 2024 and January.
        // tm_yday 30 is the 31st day counted from zero.
        EXPECT_EQ(t.tm_year, 124);
        EXPECT_EQ(t.tm_mon, 0);
        EXPECT_EQ(t.tm_mday, 31);
        EXPECT_EQ(t.tm_hour, 12);
        EXPECT_EQ(t.tm_min, 30);
        EXPECT_EQ(t.tm_sec, 45);
        EXPECT_EQ(t.tm_wday, 3);  // a Wednesday
        EXPECT_EQ(t.tm_yday, 30);
        // +10:00 is 10 x 3600 = 36000 seconds.
        EXPECT_EQ(d.zone_offset(), 36000);
        EXPECT_EQ(d.text(), "2024-01-31 12:30:45.0+10:00");
        EXPECT_EQ(d.compact_text(), "20240131T12:30:45.0+10:00");
        EXPECT_EQ(d.to_time_t(), 1706704245 - 36000);  // 12:30:45 UTC less ten hours
    }
    DateTime west = DateTime::from_text("1999-12-31 23:59:59.7-05:30");
    EXPECT_EQ(west.zone_offset(), -(5 * 3600 + 30 * 60));
    // Only whole seconds are kept, so .7 prints as .0. -05:30 is -19800 seconds.
    EXPECT_EQ(west.text(), "1999-12-31 23:59:59.0-05:30");
}

TEST(DateTime, RejectsEverythingElseWithUnknownTimeFormat) {
    // Each differs from a valid layout in one place: no zone, minute 60, a bad sign, a trailing
    // space, month 13, mixed layouts, a bad fraction, empty text or a comma.
    const char* bad[] = {
        "2024-01-31T12:30:45",          "2024-01-31 12:30:45.0+10:60", "2024-01-31 12:30:45.0*10:00",
        "2024-01-31 12:30:45.0+10:00 ", "2024-13-31 12:30:45.0+10:00", "20240131 12:30:45.0+10:00",
        "2024-01-31 12:30:45.x+10:00",  "",                             "2024-01-31 12:30:45,0+10:00",
    };
    for (const char* text : bad) {
        try {
            DateTime::from_text(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ZEM::XZEM& e) {
            EXPECT_EQ(e.description().view(), u"Unknown time format");
            EXPECT_EQ(e.code(), 0xA0048210u);
        }
    }
    EXPECT_THROW(DateTime::from_text(nullptr), ZEM::XZEM);
}

TEST(DateTime, DaylightHourIsAddedToTheZone) {
    struct Case {
        int offset;
        int dst;
        const char* zone;
    } cases[] = {
        {36000, 0, "+10:00"}, {3600, 1, "+02:00"}, {-18000, 0, "-05:00"}, {-18000, 1, "-04:00"}, {-1800, 1, "+00:30"},
        {0, 0, "+00:00"},
    };
    for (const Case& c : cases) {
        std::tm t = DateTime::from_text("2024-06-01 10:00:00.0+00:00").fields();
        t.tm_isdst = c.dst;
        std::string text = DateTime(t, c.offset).text();
        EXPECT_EQ(text.substr(text.size() - 6), c.zone) << c.offset << " " << c.dst;
    }
    // TZ is set only around the two local conversions, and tzset makes the C library reread it
    // each time.
    setenv("TZ", "America/New_York", 1);
    tzset();
    DateTime summer = DateTime::local(1720000000);  // 2024-07-03 05:46:40 local
    DateTime winter = DateTime::local(1705000000);
    unsetenv("TZ");
    tzset();
    if (summer.fields().tm_isdst != 1) GTEST_SKIP() << "no zone data installed";
    EXPECT_EQ(summer.zone_offset(), -18000);
    EXPECT_EQ(summer.text(), "2024-07-03 05:46:40.0-04:00");
    EXPECT_EQ(winter.text().substr(winter.text().size() - 6), "-05:00");
    // Parsing the printed summer text gives back the same instant.
    EXPECT_EQ(DateTime::from_text(summer.text().c_str()).to_time_t(), 1720000000);
}

TEST(DateTime, DisplayFormHasDateAndTimeWithoutZone) {
    DateTime d = DateTime::from_text("2024-01-31 12:30:45.0+10:00");
    // The display form depends on the locale, so only its pieces are checked: a space between date
    // and time, no zone, and the minute 30.
    std::string s = d.display_text();
    EXPECT_NE(s.find(' '), std::string::npos);
    EXPECT_EQ(s.find("+10"), std::string::npos);
    EXPECT_NE(s.find("30"), std::string::npos);
}

}  // namespace
