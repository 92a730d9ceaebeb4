// The checklist's time value: a moment in UTC seconds with a zone offset,
// read from the ISO-8601 text the authorization server sends for "[time]".
//
// parse never throws: a text it refuses leaves the value's text holding the
// reason and returns false, and the value's moment is then not to be used.
// Everything here is per value; any thread may use its own values.
#pragma once

#include <cstdint>
#include <string>

namespace Vettra {

class TimeValue {
public:
    // The local clock now: UTC seconds and the local zone offset (standard
    // offset plus an hour while daylight saving is in effect).
    static TimeValue now();

    // Reads YYYY-MM-DD or YYYYMMDD, an optional time (hh:mm:ss, hhmmss, a
    // fraction ignored) and an optional zone (Z, +hh:mm, -hhmm); white space
    // anywhere is ignored. A text beginning with "infinity" is 2038-01-01
    // 01:01:01 UTC. Without a zone the local offset applies.
    bool parse(const std::u16string& iso);

    // Seconds from `other` to this value (this minus other).
    std::int64_t seconds_since(const TimeValue& other) const { return utc_ - other.utc_; }

    const std::u16string& text() const { return text_; }
    std::int64_t utc() const { return utc_; }
    std::int64_t zone_offset() const { return zone_offset_; }
    bool zone_given() const { return zone_given_; }

private:
    std::u16string text_;  // the parsed text, or why it was refused
    std::int64_t utc_ = 0;
    std::int64_t zone_offset_ = 0;  // seconds east of UTC
    bool zone_given_ = false;
};

// Seconds east of UTC of the local zone at `utc`, daylight saving included.
std::int64_t local_zone_offset(std::int64_t utc);

}  // namespace Vettra
