// The date-time texts: clients' local times with their zone, administrators'
// UTC times, and the UTC text the server writes, checked against the C
// library's timegm and gmtime.
#include <gtest/gtest.h>

#include <ctime>

#include "authserver/datetime.h"

namespace {

// The C library's idea of a UTC calendar time.
Authd::UnixSeconds utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

TEST(ClientTime, BothLayoutsAreReadAndTheZoneIsTakenOff) {
    struct Case {
        const char* text;
        Authd::UnixSeconds expected;
    };
    const Case cases[] = {
        {"2024-03-04 05:06:07.0+01:00", utc(2024, 3, 4, 4, 6, 7)},
        {"20240304T05:06:07.0+01:00", utc(2024, 3, 4, 4, 6, 7)},
        {"2024-03-04 05:06:07.0-05:30", utc(2024, 3, 4, 10, 36, 7)},
        {"2024-03-01 00:10:00.0+02:00", utc(2024, 2, 29, 22, 10, 0)},  // back into a leap day
        {"2023-12-31 23:59:59.125+00:00", utc(2023, 12, 31, 23, 59, 59)},
        {"19700101T00:00:00.0+14:00", utc(1969, 12, 31, 10, 0, 0)},
    };
    for (const Case& c : cases) {
        auto t = Authd::parse_client_time(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(*t, c.expected) << c.text;
    }
    const char* refused[] = {
        "",
        "2024-03-04 05:06:07.0 +01:00",  // blank before the zone
        "2024-03-04 05:06:07+01:00",     // no fraction
        "2024-03-04 05:06:07.+01:00",    // empty fraction
        "2024-03-04 05:06:07.0",         // no zone
        "2024-03-04 05:06:07.0+0100",    // zone without colon
        "2024-03-04T05:06:07.0+01:00",   // spaced date with a T
        "20240304 05:06:07.0+01:00",     // compact date with a blank
        "2023-02-29 05:06:07.0+01:00",   // no such day
        "2024-13-01 05:06:07.0+01:00",   // no such month
        "2024-03-04 24:00:00.0+01:00",   // no such hour
        "2024-03-04 05:60:00.0+01:00",   // no such minute
        "2024-03-04 05:06:07.0+15:00",   // no such zone
        "2024-03-04 05:06:07.0+01:00x",  // trailing text
        "2024-3-4 5:6:7.0+01:00",        // digits missing
    };
    for (const char* text : refused) EXPECT_FALSE(Authd::parse_client_time(text)) << text;
}

TEST(UtcTime, AdministratorTimesAndTheWrittenForm) {
    struct Case {
        const char* text;
        Authd::UnixSeconds expected;
    };
    const Case cases[] = {
        {"2024-03-04", utc(2024, 3, 4, 0, 0, 0)},
        {"2024-03-04T05:06", utc(2024, 3, 4, 5, 6, 0)},
        {"2024-03-04 05:06:07", utc(2024, 3, 4, 5, 6, 7)},
        {"2024-03-04T05:06:07Z", utc(2024, 3, 4, 5, 6, 7)},
    };
    for (const Case& c : cases) EXPECT_EQ(Authd::parse_utc_time(c.text), c.expected) << c.text;
    for (const char* text : {"2024-03-04T", "2024-03-04T05", "04.03.2024", "2024-02-30", "2024-03-04T05:06:07+01:00"})
        EXPECT_FALSE(Authd::parse_utc_time(text)) << text;

    // The written form against strftime over a spread of times, before 1970 too.
    for (Authd::UnixSeconds t = -2208988800LL; t < 4102444800LL; t += 86400LL * 397 + 3671) {
        std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        ASSERT_EQ(Authd::format_utc(t), buf) << t;
        ASSERT_EQ(Authd::parse_utc_time(buf), t) << buf;
    }
}

}  // namespace
