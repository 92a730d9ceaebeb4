/*
 * Turns "key = value" text into Settings. read_config_file trims each line, skips blank and "#"
 * lines, splits at the first "=" and hands the trimmed key and value to apply_setting.
 * apply_setting checks the value's range and stores it in the server options, the policy or the
 * database path, using whole_number for numbers and duration for times. A bad value throws
 * SettingError, which the file reader prefixes with the path and the line number, counted from 1
 * and including comment lines.
 */
#include "authserver/config.h"

#include <charconv>
#include <fstream>

namespace Authd {

namespace {

// This must list exactly the keys apply_setting accepts, because is_setting uses it to decide
// which "--key" options the command line takes; a new key goes in both places.
constexpr std::string_view kKeys[] = {"db",           "listen",       "clock-tolerance", "max-connections", "max-line",
                                      "line-timeout", "idle-timeout", "threads",         "full-name"};

unsigned long long whole_number(std::string_view key, std::string_view v, unsigned long long min,
                                unsigned long long max) {
    unsigned long long n = 0;
    // from_chars takes no sign, blank or prefix, and reports a value too large for the type as out
    // of range; "-1", " 5", "5s" and the empty text are therefore all refused.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < min || n > max)
        throw SettingError(std::string(key) + " takes a whole number from " + std::to_string(min) + " to " +
                           std::to_string(max) + ", not \"" + std::string(v) + "\"");
    return n;
}

// Seconds with an optional fraction ("0.3"), more than 0 and at most a week.
std::chrono::milliseconds duration(std::string_view key, std::string_view v) {
    std::size_t dot = v.find('.');
    std::string_view whole = v.substr(0, dot), fraction = dot == std::string_view::npos ? "" : v.substr(dot + 1);
    auto bad = [&] { return SettingError(std::string(key) + " takes seconds, not \"" + std::string(v) + "\""); };
    // The fraction has one to three digits, worth 100, 10 and 1 ms in turn: "1.25" gives 1000 +
    // 200 + 50 = 1250 ms, while "5." and "0.0001" are refused.
    if (whole.empty() || fraction.size() > 3 || (dot != std::string_view::npos && fraction.empty())) throw bad();
    long long ms = static_cast<long long>(whole_number(key, whole, 0, 7 * 86400)) * 1000;
    long long scale = 100;
    for (char c : fraction) {
        if (c < '0' || c > '9') throw bad();
        ms += (c - '0') * scale;
        scale /= 10;
    }
    // Zero is tested after the fraction is added, so "0.3" (300 ms) passes while "0" and "0.000"
    // do not.
    if (ms == 0) throw bad();
    return std::chrono::milliseconds(ms);
}

// Also drops a trailing carriage return, so a file with CRLF line ends reads the same as one with
// LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

void apply_listen(Settings& s, std::string_view v) {
    // The last colon splits address from port, so an IPv6 address keeps its own colons:
    // "[::1]:6769" gives "::1" and port 6769. A colon at the very start leaves no address and is
    // refused.
    std::size_t colon = v.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        throw SettingError("listen takes ADDRESS:PORT, e.g. 127.0.0.1:6769, not \"" + std::string(v) + "\"");
    std::string_view address = v.substr(0, colon);
    if (address.front() == '[') {
        if (address.size() < 3 || address.back() != ']')
            throw SettingError("listen takes [IPv6]:PORT for an IPv6 address, not \"" + std::string(v) + "\"");
        address = address.substr(1, address.size() - 2);
    }
    s.server.address = address;
    // Port 0 is accepted here, which lets the server pick a free port.
    s.server.port = static_cast<std::uint16_t>(whole_number("the port of listen", v.substr(colon + 1), 0, 65535));
}

}  // namespace

bool is_setting(std::string_view key) {
    for (std::string_view k : kKeys)
        if (k == key) return true;
    return false;
}

void apply_setting(Settings& s, std::string_view key, std::string_view v) {
    if (key == "db") {
        if (v.empty()) throw SettingError("db takes a file name");
        s.db = v;
    } else if (key == "listen") {
        apply_listen(s, v);
    } else if (key == "clock-tolerance") {
        s.policy.clockTolerance = std::chrono::seconds(whole_number(key, v, 0, 86400));
    } else if (key == "max-connections") {
        s.server.maxConnections = whole_number(key, v, 1, 100000);
    } else if (key == "max-line") {
        s.server.maxLineUnits = whole_number(key, v, 64, 1 << 20);
    } else if (key == "line-timeout") {
        s.server.lineTimeout = duration(key, v);
    } else if (key == "idle-timeout") {
        s.server.idleTimeout = duration(key, v);
    } else if (key == "full-name") {
        if (v != "registered" && v != "any")
            throw SettingError("full-name takes \"registered\" or \"any\", not \"" + std::string(v) + "\"");
        s.policy.registeredNameOnly = v == "registered";
    } else if (key == "threads") {
        s.server.threads = static_cast<unsigned>(whole_number(key, v, 1, 64));
    } else {
        throw SettingError("unknown setting \"" + std::string(key) + "\"");
    }
}

void read_config_file(const std::string& path, Settings& s) {
    std::ifstream in(path);
    if (!in) throw SettingError("cannot read the configuration file " + path);
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        try {
            if (eq == std::string_view::npos) throw SettingError("expected \"key = value\"");
            apply_setting(s, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        } catch (const SettingError& e) {
            throw SettingError(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    // getline stops both at end of file and on a read failure; only bad() tells the second case
    // apart.
    if (in.bad()) throw SettingError("cannot read the configuration file " + path);
}

}  // namespace Authd
