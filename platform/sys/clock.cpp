/*
 * Reads the monotonic clock and local time, and writes dates and times using an LC_TIME locale
 * taken once from the environment.
 */
#include "platform/sys/clock.h"

#include <clocale>
#include <locale.h>

#include <mutex>

namespace sys {
namespace {
locale_t user_locale() {
    static locale_t loc = [] {
        // An empty name takes LC_TIME from the environment; when that locale cannot be made, "C"
        // is used instead.
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}
std::string format(const char* pattern, const std::tm& tm) {
    char buf[128];
    // strftime_l returns 0 when the text does not fit in 128 bytes, giving an empty string.
    std::size_t n = strftime_l(buf, sizeof buf, pattern, &tm, user_locale());
    return std::string(buf, n);
}
}  // namespace

std::uint32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast to 32 bits wraps every 4294967296 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

LocalTime local_time(std::time_t t) {
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
    LocalTime r{};
    localtime_r(&t, &r.tm);
    // tm_gmtoff includes daylight saving; take it back out so the offset is
    // the standard one, as the C run time's bias is.
    long off = r.tm.tm_gmtoff - (r.tm.tm_isdst > 0 ? 3600 : 0);
    // Example: a zone at UTC+1 in summer time has tm_gmtoff 7200 and tm_isdst 1, giving 3600.
    r.standardOffset = static_cast<std::int32_t>(off);
    return r;
}

std::string locale_date_text(const std::tm& tm) { return format("%x", tm); }
std::string locale_time_text(const std::tm& tm) { return format("%X", tm); }

}  // namespace sys
