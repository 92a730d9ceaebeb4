#include "authserver/request.h"

#include <cstddef>

namespace Authd {

namespace {

// The fixed texts between the fields of a key request.
constexpr std::string_view kOn = " on [", kWithHash = "] with hash [", kSignedWith = "] signed with [",
                           kFingerprint = "] bit key that has fingerprint [", kBy = "], by [",
                           kFullName = "], fullname [", kAtClientTime = "] at client time [", kAt = "] at [";
constexpr std::size_t kMd5Digits = 32, kSha1Digits = 40;
// Longer than any real key; keeps the number far from overflowing.
constexpr std::size_t kMaxBitsDigits = 6;

bool is_lower_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Control characters have no place in any field; a line feed cannot occur
// (it ends the line) and a NUL would cut the text in other tools.
bool has_control(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

bool valid_fingerprint(std::string_view fp) {
    return fp.size() == kMd5Digits + 1 + kSha1Digits && fp[kMd5Digits] == ' ' &&
           is_lower_hex(fp.substr(0, kMd5Digits)) && is_lower_hex(fp.substr(kMd5Digits + 1));
}

// Reads "[" text "]" at the front of `rest`, where text has no "]"; moves past it.
bool take_bracketed(std::string_view& rest, std::string_view& text) {
    if (rest.empty() || rest.front() != '[') return false;
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    text = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    return true;
}

// The fields after "request [kind]". File names, hashes and full names may
// hold brackets, so the strict middle (key length and fingerprint) anchors
// the split: the file ends at the last "with hash" before it, and the name
// runs to the last time marker of the line.
ParseResult parse_key_use(std::string_view rest, RequestKind kind) {
    Request r;
    r.kind = kind;
    KeyUse& k = r.key;
    if (rest.substr(0, kOn.size()) != kOn) return std::string("expected \" on [\" after the command");
    rest.remove_prefix(kOn.size());

    std::size_t anchor = 0, bitsEnd = 0;
    for (std::size_t from = 0;; from = anchor + 1) {
        anchor = rest.find(kSignedWith, from);
        if (anchor == std::string_view::npos) return std::string("no key length (\"signed with [\") in the request");
        std::size_t bits = anchor + kSignedWith.size();
        bitsEnd = rest.find(']', bits);
        if (bitsEnd == std::string_view::npos) continue;
        if (!all_digits(rest.substr(bits, bitsEnd - bits))) continue;
        if (rest.substr(bitsEnd, kFingerprint.size()) != kFingerprint) continue;
        break;
    }
    std::string_view head = rest.substr(0, anchor);
    std::size_t hashAt = head.rfind(kWithHash);
    if (hashAt == std::string_view::npos) return std::string("no hash (\"with hash [\") in the request");
    k.file = head.substr(0, hashAt);
    k.hash = head.substr(hashAt + kWithHash.size());

    std::string_view bits = rest.substr(anchor + kSignedWith.size(), bitsEnd - anchor - kSignedWith.size());
    if (bits.size() > kMaxBitsDigits) return std::string("key length out of range");
    k.keyBits = static_cast<unsigned>(std::stoul(std::string(bits)));
    if (k.keyBits == 0) return std::string("key length out of range");
    rest.remove_prefix(bitsEnd + kFingerprint.size());

    std::size_t fpEnd = rest.find(kBy);
    if (fpEnd == std::string_view::npos) return std::string("no login (\", by [\") in the request");
    std::string_view fp = rest.substr(0, fpEnd);
    if (!valid_fingerprint(fp))
        return std::string("the fingerprint must be 32 lower-case hex digits, a blank and 40 lower-case hex digits");
    k.fingerprint = fp;
    rest.remove_prefix(fpEnd + kBy.size());

    std::size_t loginEnd = rest.find(kFullName);
    if (loginEnd == std::string_view::npos) return std::string("no full name (\"], fullname [\") in the request");
    k.login = rest.substr(0, loginEnd);
    rest.remove_prefix(loginEnd + kFullName.size());

    std::string_view marker = kind == RequestKind::Verify ? kAt : kAtClientTime;
    std::size_t timeAt = rest.rfind(marker);
    if (timeAt == std::string_view::npos)
        return std::string(kind == RequestKind::Verify ? "no time (\"] at [\") in the request"
                                                       : "no time (\"] at client time [\") in the request");
    k.fullName = rest.substr(0, timeAt);
    rest.remove_prefix(timeAt + marker.size());
    if (rest.empty() || rest.back() != ']') return std::string("the time must end the line with \"]\"");
    k.time = rest.substr(0, rest.size() - 1);

    if (k.login.empty()) return std::string("empty login");
    if (k.login.find(']') != std::string::npos || k.login.find('[') != std::string::npos)
        return std::string("a login cannot contain brackets");
    if (k.time.empty()) return std::string("empty time");
    k.utc = parse_client_time(k.time);
    if (!k.utc && kind != RequestKind::Check)
        return std::string("the time must be \"YYYY-MM-DD HH:MM:SS.0+HH:MM\" or \"YYYYMMDDTHH:MM:SS.0+HH:MM\"");
    if (k.file.empty() || k.hash.empty() || k.fullName.empty()) return std::string("empty field");
    for (const std::string* f : {&k.file, &k.hash, &k.login, &k.fullName, &k.time})
        if (has_control(*f)) return std::string("control character in a field");
    return r;
}

}  // namespace

int request_code(std::string_view line) {
    std::string_view text;
    if (!take_bracketed(line, text) || !all_digits(text) || text.size() > 3) return 0;
    return std::stoi(std::string(text));
}

ParseResult parse_request(std::string_view line) {
    // A client that ends its lines with CR LF is forgiven the CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view codeText;
    if (!take_bracketed(rest, codeText) || !all_digits(codeText) || codeText.size() > 3)
        return std::string("a request starts with \"[\", a three-digit code and \"]\"");
    int code = std::stoi(std::string(codeText));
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
            if (!take_bracketed(rest, user) || !rest.empty() || user.empty() || has_control(user))
                return std::string("code 108 takes \"[checkuser] [USER]\"");
            Request r;
            r.kind = RequestKind::CheckUser;
            r.user = user;
            return r;
        }
        default: return "unknown request code " + std::string(codeText);
    }
}

}  // namespace Authd
