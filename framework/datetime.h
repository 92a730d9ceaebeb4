// The date-time text value: a broken-down time with a zone offset, read from
// and written as the suite's time texts.
//   spaced:  2024-01-31 12:30:45.0+10:00
//   compact: 20240131T12:30:45.0+10:00
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ZEM {

class DateTime {
public:
    static constexpr std::int32_t kNoZone = -100;

    DateTime();
    // Given fields (tm_isdst is the daylight flag) and standard zone offset.
    DateTime(const std::tm& fields, std::int32_t zoneOffset) : offset_(zoneOffset), tm_(fields), parsed_(false) {}
    // The local clock at `t` (now by default), with the standard zone offset
    // and the daylight flag of that moment.
    static DateTime local(std::time_t t);
    static DateTime now() { return local(std::time(nullptr)); }

    // Parses either layout; throws XZEM "Unknown time format" (0xA0048210).
    void parse(const char* text);
    static DateTime from_text(const char* text);

    // Spaced layout, the one the parser reads back.
    std::string text() const;
    // Compact layout.
    std::string compact_text() const;
    // Date and time in the user's locale, one blank between, no zone.
    std::string display_text() const;

    // Seconds since 1970 UTC (the zone taken as UTC when there is none).
    std::time_t to_time_t() const;

    std::int32_t zone_offset() const { return offset_; }  // seconds east of UTC, without daylight saving
    const std::tm& fields() const { return tm_; }
    bool parsed() const { return parsed_; }

private:
    std::string zone_text() const;
    std::int32_t offset_;
    std::tm tm_;
    bool parsed_;
};

}  // namespace ZEM
