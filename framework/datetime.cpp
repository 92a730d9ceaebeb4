/*
 * Reads and writes date-time texts in two fixed layouts. split checks the text against a mask with
 * match, then reads each field with num at fixed end positions. parse turns the fields into a
 * std::tm and a zone offset, and takes the weekday and day of the year from timegm. text and
 * compact_text write the fields back and append zone_text; to_time_t undoes the same total offset.
 */
#include "framework/datetime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/exceptions.h"
#include "platform/sys/clock.h"

namespace ZEM {
namespace {

// Layout masks: 'd' is a digit, 's' the zone sign, anything else itself.
constexpr char kCompact[] = "ddddddddTdd:dd:dd.dsdd:dd";
// 27 characters: year 0-3, month 5-6, day 8-9, hours 11-12, minutes 14-15, seconds 17-18, one
// fraction digit 20, sign 21, zone 22-26. The fraction digit is matched but never read.
constexpr char kSpaced[] = "dddd-dd-dd dd:dd:dd.dsdd:dd";

struct Fields {
    int year, month, day, hour, minute, second;
    int sign, zoneHours, zoneMinutes;
};

// Reads an inclusive index range as decimal without checks, so callers pass only ranges that match
// has proven to be digits.
int num(const char* s, int from, int to) {
    int v = 0;
    for (int i = from; i <= to; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// The length must equal the mask exactly, so a missing or extra character rejects the text.
bool match(const char* text, const char* mask, std::size_t len) {
    if (std::strlen(text) != len) return false;
    for (std::size_t i = 0; i < len; ++i) {
        char c = text[i], m = mask[i];
        bool ok = m == 'd' ? (c >= '0' && c <= '9') : m == 's' ? (c == '+' || c == '-') : c == m;
        if (!ok) return false;
    }
    return true;
}

// Field ends: year, month, day, hours, minutes, seconds, zone sign, zone hours;
// the zone minutes are the last two characters.
bool split(const char* t, Fields& f) {
    int e[8];
    std::size_t len;
    if (match(t, kCompact, sizeof kCompact - 1)) {
        static constexpr int ends[8] = {3, 5, 7, 10, 13, 16, 19, 21};
        std::memcpy(e, ends, sizeof e);
        len = sizeof kCompact - 1;
    } else if (match(t, kSpaced, sizeof kSpaced - 1)) {
        static constexpr int ends[8] = {3, 6, 9, 12, 15, 18, 21, 23};
        std::memcpy(e, ends, sizeof e);
        len = sizeof kSpaced - 1;
    } else {
        return false;
    }
    // Each two-digit field starts one before its end; the year runs from 0 to e[0].
    f.year = num(t, 0, e[0]);
    f.month = num(t, e[1] - 1, e[1]);
    f.day = num(t, e[2] - 1, e[2]);
    f.hour = num(t, e[3] - 1, e[3]);
    f.minute = num(t, e[4] - 1, e[4]);
    f.second = num(t, e[5] - 1, e[5]);
    f.sign = t[e[6]] == '-' ? -1 : 1;
    f.zoneHours = num(t, e[7] - 1, e[7]);
    f.zoneMinutes = num(t, static_cast<int>(len) - 2, static_cast<int>(len) - 1);
    // The day is checked against 31 only, not the month's length, and seconds may reach 60.
    // Neither the year nor the zone hours are limited.
    return f.zoneMinutes <= 59 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 23 &&
           f.minute <= 59 && f.second <= 60;
}

std::string two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}
}  // namespace

// With kNoZone, zone_text and to_time_t treat the zone as UTC.
DateTime::DateTime() : offset_(kNoZone), tm_{}, parsed_(false) {}

DateTime DateTime::local(std::time_t t) {
    sys::LocalTime lt = sys::local_time(t);
    DateTime d;
    d.tm_ = lt.tm;
    d.offset_ = lt.standardOffset;
    return d;
}

void DateTime::parse(const char* text) {
    Fields f{};
    // A null pointer fails like a malformed text.
    if (!text || !split(text, f)) throw XZEM(String(u"Unknown time format"), 0xA0048210u);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // Weekday and day of the year follow from the date.
    std::tm norm = tm;
    // Only the copy is normalised, so the stored fields keep exactly what the text said, and
    // tm_isdst stays 0 for parsed values.
    timegm(&norm);
    tm.tm_wday = norm.tm_wday;
    tm.tm_yday = norm.tm_yday;
    tm_ = tm;
    // "-04:30" gives -(4 x 3600 + 30 x 60) = -16200 seconds.
    offset_ = f.sign * (f.zoneHours * 3600 + f.zoneMinutes * 60);
    parsed_ = true;
}

DateTime DateTime::from_text(const char* text) {
    DateTime d;
    d.parse(text);
    return d;
}

std::string DateTime::zone_text() const {
    // The daylight hour is added to the standard offset before the sign is
    // chosen, so zones west of UTC in summer read e.g. "-04:00".
    int total = (offset_ == kNoZone ? 0 : offset_) + (tm_.tm_isdst > 0 ? 3600 : 0);
    // 19800 seconds gives "+05:30".
    int a = std::abs(total);
    return std::string(total < 0 ? "-" : "+") + two(a / 3600) + ":" + two((a % 3600) / 60);
}

std::string DateTime::text() const {
    char b[64];
    // The fraction is always written as ".0".
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.0", tm_.tm_year + 1900, tm_.tm_mon + 1, tm_.tm_mday,
                  tm_.tm_hour, tm_.tm_min, tm_.tm_sec);
    return b + zone_text();
}

std::string DateTime::compact_text() const {
    char b[64];
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d:%02d:%02d.0", tm_.tm_year + 1900, tm_.tm_mon + 1, tm_.tm_mday,
                  tm_.tm_hour, tm_.tm_min, tm_.tm_sec);
    return b + zone_text();
}

std::string DateTime::display_text() const { return sys::locale_date_text(tm_) + " " + sys::locale_time_text(tm_); }

std::time_t DateTime::to_time_t() const {
    std::tm t = tm_;
    t.tm_isdst = 0;
    // The fields are read as UTC, then the offset is subtracted. 12:00 at +10:00 without daylight
    // gives 12:00 minus 36000 s, which is 02:00 UTC.
    std::time_t utc = timegm(&t);
    int total = (offset_ == kNoZone ? 0 : offset_) + (tm_.tm_isdst > 0 ? 3600 : 0);
    return utc - total;
}

}  // namespace ZEM
