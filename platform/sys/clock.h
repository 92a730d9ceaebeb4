// Clocks and the user's locale forms of dates and times.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace sys {

// Milliseconds since an arbitrary start (the system's boot), wrapping at 2^32.
std::uint32_t GetTickCount();

// Local broken-down time of `t`, and the zone offset in seconds east of UTC
// without daylight saving (the negated C run-time time-zone bias).
struct LocalTime {
    std::tm tm;
    std::int32_t standardOffset;
};
LocalTime local_time(std::time_t t);

// Date and time of `tm` written in the user's locale (LC_TIME from the
// environment), the forms GetDateFormat and GetTimeFormat give with the
// user's defaults.
std::string locale_date_text(const std::tm& tm);
std::string locale_time_text(const std::tm& tm);

}  // namespace sys
