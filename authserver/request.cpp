/*
 * Turns one protocol line into a Request or the text of a refusal. parse_request drops one
 * trailing CR, reads the bracketed code and branches on it. Sign, verify and check lines go to
 * parse_key_use. It cuts the rest of the line at fixed anchors, each of which must occur exactly
 * once and in order. It then checks the key length, fingerprint, login, time and free texts.
 * Status, time, checkuser and grant lines must match their whole fixed shape. request_code reads
 * only the leading code, and the helpers share no state.
 */
#include "authserver/request.h"

#include <cstddef>
#include <iterator>

namespace Authd {

namespace {

// The fixed texts between the fields of a key request.
constexpr std::string_view kOn = " on [", kWithHash = "] with hash [", kSignedWith = "] signed with [",
                           kFingerprint = "] bit key that has fingerprint [", kBy = "], by [",
                           kFullName = "], fullname [", kAtClientTime = "] at client time [", kAt = "] at [";
// A fingerprint is therefore 73 characters, with the blank at index 32; a grant cookie is 32
// digits.
constexpr std::size_t kMd5Digits = 32, kSha1Digits = 40, kCookieDigits = 32;
// Longer than any real key; keeps the number far from overflowing.
constexpr std::size_t kMaxBitsDigits = 6;

// An empty text passes, so every caller checks the length first.
bool is_lower_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// An empty text fails here, so "[]" or an empty key length is refused. Only digits reach std::stoi
// or std::stoul, with no sign and no blank.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Control characters have no place in any field; a line feed cannot occur
// (it ends the line) and a NUL would cut the text in other tools.
bool has_control(std::string_view s) {
    // The cast keeps bytes of 0x80 and above (UTF-8) from reading as negative, so they pass, while
    // DEL is refused.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

bool valid_fingerprint(std::string_view fp) {
    // Upper-case hex is refused, as is any text whose blank is not exactly at index 32.
    return fp.size() == kMd5Digits + 1 + kSha1Digits && fp[kMd5Digits] == ' ' &&
           is_lower_hex(fp.substr(0, kMd5Digits)) && is_lower_hex(fp.substr(kMd5Digits + 1));
}

// Reads "[" text "]" at the front of `rest`, where text has no "]"; moves past it.
bool take_bracketed(std::string_view& rest, std::string_view& text) {
    // Only the first "]" closes, so the text may hold "[" but never "]". On failure neither rest
    // nor text is changed. Example: "[111] request" gives text "111" and leaves " request".
    if (rest.empty() || rest.front() != '[') return false;
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    text = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    return true;
}

// The anchors of a key request, in the order the line gives them. Each
// must appear exactly once (the other kind's time marker not at all), so a
// line splits in one way only: a free text holding an anchor would let its
// sender choose where another field begins, and is refused.
struct Anchor {
    std::string_view text;
    std::string_view missing;  // why the line is refused without it
};
constexpr Anchor kWithHashAnchor{kWithHash, "no hash (\"] with hash [\") in the request"},
    kSignedWithAnchor{kSignedWith, "no key length (\"] signed with [\") in the request"},
    kFingerprintAnchor{kFingerprint, "no fingerprint (\"] bit key that has fingerprint [\") in the request"},
    kByAnchor{kBy, "no login (\", by [\") in the request"},
    kFullNameAnchor{kFullName, "no full name (\"], fullname [\") in the request"},
    kAtClientTimeAnchor{kAtClientTime, "no time (\"] at client time [\") in the request"},
    kAtAnchor{kAt, "no time (\"] at [\") in the request"};

// The search resumes one past each match, so a match is counted even where it overlaps the one
// before.
std::size_t occurrences(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The fields after "request [kind]": the file, the hash, the key length, the
// fingerprint, the login, the full name and the time, between their anchors.
ParseResult parse_key_use(std::string_view rest, RequestKind kind) {
    Request r;
    r.kind = kind;
    KeyUse& k = r.key;
    // rest begins just after "request [kind]", so the file field must come right after " on [".
    if (rest.substr(0, kOn.size()) != kOn) return std::string("expected \" on [\" after the command");
    rest.remove_prefix(kOn.size());

    // Verify lines end with "] at [" and sign or check lines with "] at client time ["; neither
    // marker contains the other.
    const Anchor& time = kind == RequestKind::Verify ? kAtAnchor : kAtClientTimeAnchor;
    const Anchor& otherTime = kind == RequestKind::Verify ? kAtClientTimeAnchor : kAtAnchor;
    const Anchor* order[] = {&kWithHashAnchor, &kSignedWithAnchor, &kFingerprintAnchor,
                             &kByAnchor,       &kFullNameAnchor,   &time};
    // The leading " on [" is already removed, so any other copy would sit inside a field.
    if (occurrences(rest, kOn) != 0) return std::string("\" on [\" appears more than once in the request");
    // Where each field begins and ends: fields[i] lies between anchor i - 1 and anchor i.
    std::string_view fields[std::size(order) + 1];
    std::size_t from = 0;
    // Example: "F] with hash [H] signed with [2048] ..." gives fields[0] "F", fields[1] "H" and
    // fields[2] "2048". Each search starts over from the front, so an anchor found before the end
    // of the one before it is out of order.
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const std::size_t n = occurrences(rest, order[i]->text);
        if (n == 0) return std::string(order[i]->missing);
        if (n > 1) return "\"" + std::string(order[i]->text) + "\" appears more than once in the request";
        const std::size_t at = rest.find(order[i]->text);
        if (at < from) return "\"" + std::string(order[i]->text) + "\" is out of its place in the request";
        fields[i] = rest.substr(from, at - from);
        from = at + order[i]->text.size();
    }
    // A line holding both time markers is refused, so the free texts cannot carry the other kind's
    // marker either.
    if (occurrences(rest, otherTime.text) != 0)
        return "\"" + std::string(otherTime.text) + "\" does not belong in this request";
    std::string_view last = rest.substr(from);
    // After the time anchor only "TIME]" may remain. Its last "]" is dropped, so "T]" gives the
    // time "T".
    if (last.empty() || last.back() != ']') return std::string("the time must end the line with \"]\"");
    fields[std::size(order)] = last.substr(0, last.size() - 1);
    // Index 2 lies between "] signed with [" and the fingerprint anchor; index 3 lies between that
    // anchor and "], by [".
    const std::string_view bits = fields[2], fp = fields[3];
    k.file = fields[0];
    k.hash = fields[1];
    k.login = fields[4];
    k.fullName = fields[5];
    k.time = fields[6];

    if (!all_digits(bits)) return std::string("the key length must be a decimal number");
    // Leading zeros count toward the limit, so "0002048" (seven digits) is refused. The largest
    // value accepted is 999999.
    if (bits.size() > kMaxBitsDigits) return std::string("key length out of range");
    k.keyBits = static_cast<unsigned>(std::stoul(std::string(bits)));
    // "0" and "000" read as zero and are refused.
    if (k.keyBits == 0) return std::string("key length out of range");
    if (!valid_fingerprint(fp))
        return std::string("the fingerprint must be 32 lower-case hex digits, a blank and 40 lower-case hex digits");
    k.fingerprint = fp;

    if (k.login.empty()) return std::string("empty login");
    // Only login and time are kept free of brackets. File, hash and full name may hold them as
    // long as they hold no anchor.
    if (k.login.find_first_of("[]") != std::string::npos) return std::string("a login cannot contain brackets");
    if (k.time.empty()) return std::string("empty time");
    if (k.time.find_first_of("[]") != std::string::npos) return std::string("a time cannot contain brackets");
    k.utc = parse_client_time(k.time);
    // A check request keeps a time it could not read, with utc left empty.
    if (!k.utc && kind != RequestKind::Check)
        return std::string("the time must be \"YYYY-MM-DD HH:MM:SS.0+HH:MM\" or \"YYYYMMDDTHH:MM:SS.0+HH:MM\"");
    // The checks run in this order, so a line with several faults is refused with the first
    // message reached.
    if (k.file.empty() || k.hash.empty() || k.fullName.empty()) return std::string("empty field");
    // The fingerprint is left out because it was already checked to be hex digits and a blank.
    for (const std::string* f : {&k.file, &k.hash, &k.login, &k.fullName, &k.time})
        if (has_control(*f)) return std::string("control character in a field");
    return r;
}

}  // namespace

int request_code(std::string_view line) {
    std::string_view text;
    // "[000]" also gives 0, the same as a line with no code; the highest code read is 999.
    if (!take_bracketed(line, text) || !all_digits(text) || text.size() > 3) return 0;
    return std::stoi(std::string(text));
}

ParseResult parse_request(std::string_view line) {
    // A client that ends its lines with CR LF is forgiven the CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view codeText;
    // One to three digits are taken, so "[7]" gets as far as the switch and is refused there as an
    // unknown code.
    if (!take_bracketed(rest, codeText) || !all_digits(codeText) || codeText.size() > 3)
        return std::string("a request starts with \"[\", a three-digit code and \"]\"");
    int code = std::stoi(std::string(codeText));
    // substr on an empty rest gives "", so a line ending right after the code is refused here.
    if (rest.substr(0, 1) != " ") return std::string("expected a blank after the request code");
    rest.remove_prefix(1);

    std::string_view word;
    switch (code) {
        case kSignCode:
        case kVerifyCode:
        case kCheckCode: {
            constexpr std::string_view kRequest = "request ";
            if (rest.substr(0, kRequest.size()) != kRequest) return std::string("expected \"request [\"");
            rest.remove_prefix(kRequest.size());
            if (!take_bracketed(rest, word)) return std::string("expected a command in brackets");
            // The kind and the expected word both come from the code, so a 112 line saying
            // "[sign]" is refused.
            RequestKind kind = code == kSignCode     ? RequestKind::Sign
                               : code == kVerifyCode ? RequestKind::Verify
                                                     : RequestKind::Check;
            std::string_view expected = code == kSignCode ? "sign" : code == kVerifyCode ? "verify" : "check";
            if (word != expected)
                return "code " + std::string(codeText) + " is a " + std::string(expected) + " request, not \"" +
                       std::string(word) + "\"";
            return parse_key_use(rest, kind);
        }
        case kStatusCode:
        case kTimeCode: {
            std::string_view expected = code == kStatusCode ? "status" : "time";
            // Nothing may follow the bracket, not even a blank.
            if (!take_bracketed(rest, word) || word != expected || !rest.empty())
                return "code " + std::string(codeText) + " takes exactly \"[" + std::string(expected) + "]\"";
            Request r;
            r.kind = code == kStatusCode ? RequestKind::Status : RequestKind::Time;
            return r;
        }
        case kCheckUserCode: {
            std::string_view user;
            if (!take_bracketed(rest, word) || word != "checkuser" || rest.substr(0, 1) != " ")
                return std::string("code 108 takes \"[checkuser] [USER]\"");
            rest.remove_prefix(1);
            // take_bracketed stops at the first "]" and the rest must then be empty, so the user
            // name holds no "]".
            if (!take_bracketed(rest, user) || !rest.empty() || user.empty() || has_control(user))
                return std::string("code 108 takes \"[checkuser] [USER]\"");
            Request r;
            r.kind = RequestKind::CheckUser;
            r.user = user;
            return r;
        }
        case kGrantCode: {
            std::string_view cookie;
            if (!take_bracketed(rest, word) || word != "grant" || rest.substr(0, 1) != " ")
                return std::string("code 115 takes \"[grant] [COOKIE]\"");
            rest.remove_prefix(1);
            if (!take_bracketed(rest, cookie) || !rest.empty())
                return std::string("code 115 takes \"[grant] [COOKIE]\"");
            // The same 32-digit lower-case form is required as for the MD5 half of a fingerprint.
            if (cookie.size() != kCookieDigits || !is_lower_hex(cookie))
                return std::string("a cookie is 32 lower-case hex digits");
            Request r;
            r.kind = RequestKind::Grant;
            r.cookie = cookie;
            return r;
        }
        // Codes that parse but have no case here, such as 7 or 500, end up in this refusal.
        default: return "unknown request code " + std::string(codeText);
    }
}

}  // namespace Authd
