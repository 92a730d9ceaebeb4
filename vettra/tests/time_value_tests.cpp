// The time value's ISO-8601 reading: what parses, to which moment and zone,
// and the exact message of every refusal.
#include <gtest/gtest.h>

#include "platform/sys/codepage.h"
#include "vettra/time_value.h"

using Vettra::TimeValue;

namespace {

// The test requires zone_given for every passing case, so each ok case carries a zone. For
// example, "+1300" gives offset 13*3600 = 46800 and utc = wall − offset.
struct Case {
    const char16_t* text;
    bool ok;
    std::int64_t utc;         // when ok
    std::int64_t offset;      // when ok and a zone is given
    const char16_t* message;  // when not ok
};

// 2008-02-21 10:10:58 UTC is 1203588658.
const Case kCases[] = {
    {u"2008-02-21T10:10:58Z", true, 1203588658, 0, nullptr},
    {u"20080221T101058+1300", true, 1203588658 - 46800, 46800, nullptr},
    {u"2008-13-01", false, 0, 0, u"The month 13 is invalid."},
    {u" 2008-02-21 T 10:10:58 Z ", true, 1203588658, 0, nullptr},
    {u"2008-02-21t10:10:58.875z", true, 1203588658, 0, nullptr},
    {u"20080221T1:2:3-0130", true, 1203555723 + 5400, -5400, nullptr},
    {u"20080221T101058+13:", true, 1203588658 - 46800, 46800, nullptr},
    {u"INFINITY and beyond", true, 2145920461, 0, nullptr},
    {u"2008/02/21", false, 0, 0, u"Date fields must be of the form YYYY-MM-DD or YYYYMMDD."},
    {u"200802-2", false, 0, 0, u"Date fields require at least 8 digits (YYYYMMDD)."},
    {u"2008-02", false, 0, 0, u"Date fields require at least 8 digits (YYYYMMDD)."},
    {u"2008-02-2x", false, 0, 0, u"Date fields must be of the form YYYY-MM-DD or YYYYMMDD."},
    {u"1969-00-32", false, 0, 0, u"The year 1969 is invalid. The month 0 is invalid. The day 32 is invalid."},
    {u"2038-01-01", false, 0, 0, u"The year 2038 is invalid."},
    {u"20080221Tab", false, 0, 0, u"The time information \"ab\" contains invalid characters."},
    {u"20080221T10.5x", false, 0, 0, u"The time information \"10.5x\" contains invalid characters."},
    {u"20080221T24:00:00Z", false, 0, 0, u"The time information \"24:00:00\" is invalid."},
    {u"20080221T10:60Z", false, 0, 0, u"The time information \"10:60\" is invalid."},
    {u"20080221T1010589Z", false, 0, 0, u"The time information \"1010589\" is invalid."},
    {u"20080221T10+1x", false, 0, 0, u"The timezone string '1x' contains invalid characters."},
    {u"20080221T10+25", false, 0, 0, u"Invalid zone: +25"},
    {u"20080221T10-05:60", false, 0, 0, u"Invalid zone: -05:60"},
    {u"", false, 0, 0, u"Date fields require at least 8 digits (YYYYMMDD)."},
};

// On an unexpected parse result, text() is printed: the failure message, or the input with its
// spaces removed.
TEST(TimeValue, ParsesOrSaysWhy) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(sys::utf16_to_utf8(c.text));
        TimeValue v;
        ASSERT_EQ(v.parse(c.text), c.ok) << sys::utf16_to_utf8(v.text());
        // The "1:2:3-0130" case is midnight 1203552000 plus 3723 seconds, then plus 5400 for a
        // zone 1:30 behind UTC. The "+13:" case reads hours 13 and an empty minutes field, which
        // gives 0.
        if (c.ok) {
            EXPECT_EQ(v.utc(), c.utc);
            EXPECT_TRUE(v.zone_given());
            EXPECT_EQ(v.zone_offset(), c.offset);
        } else {
            EXPECT_EQ(sys::utf16_to_utf8(v.text()), sys::utf16_to_utf8(c.message));
        }
    }
}

// Without a zone the wall-clock time is the local one; the C library's own
// conversion of the same fields agrees.
TEST(TimeValue, NoZoneIsLocalTime) {
    TimeValue v;
    ASSERT_TRUE(v.parse(u"2008-07-04 12:30:45"));
    EXPECT_FALSE(v.zone_given());
    // tm_year counts from 1900 (108 is 2008) and tm_mon from 0 (6 is July). tm_isdst -1 lets
    // mktime decide daylight saving, just as the parser's two-step local offset does.
    std::tm tm{};
    tm.tm_year = 108;
    tm.tm_mon = 6;
    tm.tm_mday = 4;
    tm.tm_hour = 12;
    tm.tm_min = 30;
    tm.tm_sec = 45;
    tm.tm_isdst = -1;
    EXPECT_EQ(v.utc(), static_cast<std::int64_t>(std::mktime(&tm)));
    EXPECT_EQ(v.zone_offset(), Vettra::local_zone_offset(v.utc()));
}

TEST(TimeValue, NowIsTheClock) {
    // Allows two seconds between the two clock readings.
    const std::int64_t before = std::time(nullptr);
    const TimeValue now = TimeValue::now();
    EXPECT_GE(now.utc(), before);
    EXPECT_LE(now.utc(), before + 2);
    TimeValue earlier;
    ASSERT_TRUE(earlier.parse(u"2008-02-21T10:10:58Z"));
    // seconds_since is the plain difference of the two UTC values.
    EXPECT_EQ(now.seconds_since(earlier), now.utc() - 1203588658);
}

}  // namespace
