// The date-time texts the server reads and writes. Clients send local time
// with its zone offset, in one of two layouts:
//   spaced   "2024-03-04 05:06:07.0+01:00"
//   compact  "20240304T05:06:07.0+01:00"   (what a client puts in place of an empty time stamp)
// The fraction is one or more digits and the zone is "+" or "-", two-digit
// hours, ":" and two-digit minutes, with no blank before it. The server keeps
// times as seconds since 1970-01-01 UTC and shows them as
// "YYYY-MM-DDTHH:MM:SSZ". Pure functions; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Authd {

using UnixSeconds = std::int64_t;

// A client's date-time text in UTC, or nothing when it is neither layout or
// names a day or time that does not exist.
std::optional<UnixSeconds> parse_client_time(std::string_view text);

// An administrator's time: "YYYY-MM-DD", optionally followed by "T" or a
// blank and "HH:MM" or "HH:MM:SS", optionally ended by "Z"; always UTC.
std::optional<UnixSeconds> parse_utc_time(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(UnixSeconds t);

// The system clock now.
UnixSeconds unix_now();

}  // namespace Authd
