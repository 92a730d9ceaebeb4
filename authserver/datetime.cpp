/*
 * Parses the two client layouts and the administrator's UTC layout into seconds since 1970 UTC,
 * and formats seconds back. The parsers advance one shared position through digits and literal and
 * fill a Fields record. Range checks and conversion are left to to_seconds, which checks month
 * lengths with leap years and turns the civil date into days with days_from_civil; format_utc runs
 * the inverse. Any mismatch returns nothing, never a partial result.
 */
#include "authserver/datetime.h"

#include <chrono>
#include <cstdio>

namespace Authd {

namespace {

// Reads exactly `n` decimal digits at `pos`; moves past them.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool literal(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
std::int64_t days_from_civil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before. For
    // 1970-01-01 this gives y 1969, era 4, year of era 369, day of year 306 and day of era 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<UnixSeconds> to_seconds(const Fields& f) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
    // The extra day is added only to February of a leap year: 2024-02-29 passes, while 2023-02-29
    // and 1900-02-29 do not.
    if (f.day > kDays[f.month - 1] + (f.month == 2 && leap(f.year))) return std::nullopt;
    // A leap second is not expected from the clients; 60 is refused like 61.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    return days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

bool time_of_day(std::string_view s, std::size_t& pos, Fields& f) {
    return digits(s, pos, 2, f.hour) && literal(s, pos, ':') && digits(s, pos, 2, f.minute) && literal(s, pos, ':') &&
           digits(s, pos, 2, f.second);
}

}  // namespace

std::optional<UnixSeconds> parse_client_time(std::string_view s) {
    Fields f;
    std::size_t pos = 0;
    if (!digits(s, pos, 4, f.year)) return std::nullopt;
    // A "-" right after the year selects the spaced layout; anything else must be the compact
    // layout, with "T" before the time.
    bool spaced = pos < s.size() && s[pos] == '-';
    if (spaced) {
        if (!literal(s, pos, '-') || !digits(s, pos, 2, f.month) || !literal(s, pos, '-') ||
            !digits(s, pos, 2, f.day) || !literal(s, pos, ' '))
            return std::nullopt;
    } else if (!digits(s, pos, 2, f.month) || !digits(s, pos, 2, f.day) || !literal(s, pos, 'T')) {
        return std::nullopt;
    }
    if (!time_of_day(s, pos, f) || !literal(s, pos, '.')) return std::nullopt;
    std::size_t fraction = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // The fraction needs at least one digit but is only skipped and never changes the result; the
    // zone sign must follow it directly.
    if (pos == fraction || pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos++] == '+' ? 1 : -1, zoneHours = 0, zoneMinutes = 0;
    if (!digits(s, pos, 2, zoneHours) || !literal(s, pos, ':') || !digits(s, pos, 2, zoneMinutes) || pos != s.size())
        return std::nullopt;
    // Real zones lie between -12:00 and +14:00.
    if (zoneHours > 14 || zoneMinutes > 59) return std::nullopt;
    auto local = to_seconds(f);
    if (!local) return std::nullopt;
    // UTC is local time minus the offset: "2024-03-04 05:06:07.0+01:00" gives 04:06:07 UTC on that
    // day, and a "-" zone adds instead.
    return *local - sign * (zoneHours * 3600 + zoneMinutes * 60);
}

std::optional<UnixSeconds> parse_utc_time(std::string_view s) {
    Fields f;
    std::size_t pos = 0;
    if (!digits(s, pos, 4, f.year) || !literal(s, pos, '-') || !digits(s, pos, 2, f.month) || !literal(s, pos, '-') ||
        !digits(s, pos, 2, f.day))
        return std::nullopt;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
        ++pos;
        if (!digits(s, pos, 2, f.hour) || !literal(s, pos, ':') || !digits(s, pos, 2, f.minute)) return std::nullopt;
        // Seconds are read only when a colon follows the minutes; without any time part the result
        // is midnight.
        if (pos < s.size() && s[pos] == ':' && (++pos, !digits(s, pos, 2, f.second))) return std::nullopt;
    }
    if (pos < s.size() && s[pos] == 'Z') ++pos;
    if (pos != s.size()) return std::nullopt;
    return to_seconds(f);
}

std::string format_utc(UnixSeconds t) {
    // Rounds toward minus infinity so secs stays within 0..86399: t = −1 gives days −1 and secs
    // 86399, that is 1969-12-31T23:59:59Z.
    std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    std::int64_t secs = t - days * 86400;
    // civil_from_days, the inverse of days_from_civil.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    char buf[128];  // room for six 64-bit numbers, whatever the year
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buf;
}

UnixSeconds unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace Authd
