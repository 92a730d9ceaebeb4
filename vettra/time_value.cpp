#include "vettra/time_value.h"

#include <ctime>
#include <optional>
#include <string_view>

#include "platform/sys/clock.h"

namespace Vettra {
namespace {

bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Days from 1970-01-01 to a civil date; a day beyond its month's end runs
// on into the next month, as the C run time's calendar conversion does.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::u16string number(std::int64_t v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

int digits_value(std::u16string_view s) {
    int v = 0;
    for (char16_t c : s) v = v * 10 + (c - u'0');
    return v;
}

// A time or zone part cleaned: digits and ":" stay, a "." or "," followed by
// digits only is dropped with them (a fraction, ignored); nothing when any
// other character is there.
std::optional<std::u16string> cleaned(std::u16string_view part) {
    std::u16string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char16_t c = part[i];
        if (is_digit(c) || c == u':') {
            out += c;
        } else if (is_space(c)) {
            continue;
        } else if (c == u'.' || c == u',') {
            for (std::size_t k = i + 1; k < part.size(); ++k)
                if (!is_digit(part[k])) return std::nullopt;
            return out;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Reads fields in turn, each from the characters up to the next ":": none
// gives 0, one digit its value, two or more the first two, the rest being
// the next field's.
class FieldReader {
public:
    explicit FieldReader(std::u16string s) : s_(std::move(s)) {}
    int next() {
        std::size_t end = s_.find(u':', at_);
        if (end == std::u16string::npos) end = s_.size();
        const std::size_t n = end - at_;
        if (n > 2) {
            const int v = digits_value(std::u16string_view(s_).substr(at_, 2));
            at_ += 2;
            return v;
        }
        const int v = n == 0 ? 0 : digits_value(std::u16string_view(s_).substr(at_, n));
        at_ = end < s_.size() ? end + 1 : end;
        return v;
    }
    bool done() const { return at_ >= s_.size(); }

private:
    std::u16string s_;
    std::size_t at_ = 0;
};

}  // namespace

std::int64_t local_zone_offset(std::int64_t utc) {
    const sys::LocalTime local = sys::local_time(static_cast<std::time_t>(utc));
    return local.standardOffset + (local.tm.tm_isdst > 0 ? 3600 : 0);
}

TimeValue TimeValue::now() {
    TimeValue v;
    v.utc_ = static_cast<std::int64_t>(std::time(nullptr));
    v.zone_offset_ = local_zone_offset(v.utc_);
    return v;
}

bool TimeValue::parse(const std::u16string& iso) {
    auto fail = [this](std::u16string why) {
        text_ = std::move(why);
        return false;
    };
    std::u16string s;
    for (char16_t c : iso)
        if (!is_space(c)) s += c;
    text_ = s;

    std::u16string head = s.substr(0, 8);
    for (char16_t& c : head)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (head == u"infinity") {
        utc_ = days_from_civil(2038, 1, 1) * 86400 + 3600 + 60 + 1;
        zone_offset_ = 0;
        zone_given_ = true;
        return true;
    }

    // Date: YYYY-MM-DD or YYYYMMDD; a dash only after the year and after the month.
    const std::u16string kForm = u"Date fields must be of the form YYYY-MM-DD or YYYYMMDD.";
    const bool yearDash = s.size() > 4 && s[4] == u'-';
    const std::size_t monthDash = yearDash ? 7 : 6;
    std::u16string date;
    std::size_t i = 0;
    for (; i < s.size() && i < 8; ++i) {
        if (is_digit(s[i]))
            date += s[i];
        else if (s[i] != u'-' || (i != 4 && i != monthDash))
            return fail(kForm);
    }
    std::u16string rest = date + s.substr(i);
    if (rest.size() < 8) return fail(u"Date fields require at least 8 digits (YYYYMMDD).");
    for (std::size_t k = 0; k < 8; ++k)
        if (!is_digit(rest[k])) return fail(kForm);
    const int year = digits_value(std::u16string_view(rest).substr(0, 4));
    const int month = digits_value(std::u16string_view(rest).substr(4, 2));
    const int day = digits_value(std::u16string_view(rest).substr(6, 2));
    std::u16string bad;
    if (year < 1970 || year > 2037) bad += u"The year " + number(year) + u" is invalid. ";
    if (month < 1 || month > 12) bad += u"The month " + number(month) + u" is invalid. ";
    if (day < 1 || day > 31) bad += u"The day " + number(day) + u" is invalid. ";
    if (!bad.empty()) return fail(bad.substr(0, bad.size() - 1));
    rest.erase(0, 8);

    const std::size_t zoneAt = rest.find_first_of(u"+-Zz");
    std::u16string timePart = rest.substr(0, zoneAt);
    const std::u16string zonePart = zoneAt == std::u16string::npos ? u"" : rest.substr(zoneAt);

    if (!timePart.empty() && (timePart[0] == u'T' || timePart[0] == u't')) timePart.erase(0, 1);
    const std::optional<std::u16string> timeDigits = cleaned(timePart);
    if (!timeDigits) return fail(u"The time information \"" + timePart + u"\" contains invalid characters.");
    FieldReader time(*timeDigits);
    const int hours = time.next(), minutes = time.next(), seconds = time.next();
    // Digits left over after the seconds are refused like a field out of range.
    if (!time.done() || hours > 23 || minutes > 59 || seconds > 59)
        return fail(u"The time information \"" + timePart + u"\" is invalid.");

    std::int64_t offset = 0;
    const std::int64_t wall = days_from_civil(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds;
    if (zonePart.empty()) {
        zone_given_ = false;
        // The local offset at that wall-clock time; the guess at the wall
        // time taken as UTC is refined once by the offset it gives.
        offset = local_zone_offset(wall);
        offset = local_zone_offset(wall - offset);
    } else {
        zone_given_ = true;
        const std::int64_t sign = zonePart[0] == u'-' ? -1 : 1;
        const std::u16string zoneRest = zonePart.substr(1);
        const std::optional<std::u16string> zoneDigits = cleaned(zoneRest);
        if (!zoneDigits) return fail(u"The timezone string '" + zoneRest + u"' contains invalid characters.");
        FieldReader zone(*zoneDigits);
        const int zh = zone.next(), zm = zone.next();
        if (!zone.done() || zh > 24 || zm > 59) return fail(u"Invalid zone: " + zonePart);
        offset = sign * (zh * 60 + zm) * 60;
    }
    zone_offset_ = offset;
    utc_ = wall - offset;
    return true;
}

}  // namespace Vettra
