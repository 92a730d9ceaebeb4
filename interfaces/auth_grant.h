// What the authorization server says of one grant when asked for it by its
// cookie ("[115] [grant] [COOKIE]"): the reply "215 " followed by this
// record, written by the server and read by the suite's checks, so both use
// these two functions. The record is "key=value" pairs in a fixed order,
// one blank apart:
//   cookie login full-name fingerprint key-bits file hash client-time granted-at
// Every value is percent-encoded (every byte but A-Z, a-z, 0-9, "-", ".",
// "_" and "~" as "%" and two upper-case hex digits), so no value can hold a
// blank, a bracket or a brace, and a record reads in one way only. Texts
// are UTF-8. Nothing throws but std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace AuthGrant {

inline constexpr int kRequestCode = 115, kReplyCode = 215;

struct Record {
    std::string cookie;       // 32 lower-case hex digits
    std::string login;        // as registered
    std::string fullName;     // the full name registered for the login when the grant was made
    std::string fingerprint;  // MD5 hex, a blank, SHA-1 hex (lower case)
    unsigned keyBits = 0;
    std::string file, hash;  // as the sign request gave them
    std::string clientTime;  // the workstation's time text, as sent
    std::string grantedAt;   // the server's clock, "YYYY-MM-DDTHH:MM:SSZ"
};

namespace detail {

// The keys, in the order a record gives them.
inline constexpr std::string_view kOrder[] = {"cookie", "login", "full-name",   "fingerprint", "key-bits",
                                              "file",   "hash",  "client-time", "granted-at"};

inline bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

inline void encode_into(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded value, or nothing when it is not encoded as encode_into writes.
inline std::optional<std::string> decode(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (unreserved(c)) {
            out += v[i];
            continue;
        }
        if (c != '%' || v.size() - i < 3) return std::nullopt;
        const int high = hex_value(v[i + 1]), low = hex_value(v[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto decoded = static_cast<unsigned char>(high * 16 + low);
        if (unreserved(decoded)) return std::nullopt;  // one spelling per value
        out += static_cast<char>(decoded);
        i += 2;
    }
    return out;
}

}  // namespace detail

// The record as the reply carries it after "215 ".
inline std::string record_text(const Record& r) {
    const std::string bits = std::to_string(r.keyBits);
    const std::string_view values[] = {r.cookie, r.login, r.fullName,   r.fingerprint, bits,
                                       r.file,   r.hash,  r.clientTime, r.grantedAt};
    using detail::kOrder;
    std::string out;
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        if (i) out += ' ';
        out += kOrder[i];
        out += '=';
        detail::encode_into(out, values[i]);
    }
    return out;
}

// The record of a reply's text after "215 "; nothing unless every key is
// there once, in its place, with a value encoded as record_text writes it.
inline std::optional<Record> parse_record(std::string_view text) {
    Record r;
    std::string keyBits;
    std::string* fields[] = {&r.cookie, &r.login, &r.fullName,   &r.fingerprint, &keyBits,
                             &r.file,   &r.hash,  &r.clientTime, &r.grantedAt};
    using detail::kOrder;
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        if (i) {
            if (text.empty() || text.front() != ' ') return std::nullopt;
            text.remove_prefix(1);
        }
        if (text.substr(0, kOrder[i].size()) != kOrder[i] || text.substr(kOrder[i].size(), 1) != "=")
            return std::nullopt;
        text.remove_prefix(kOrder[i].size() + 1);
        const std::size_t end = std::min(text.find(' '), text.size());
        std::optional<std::string> value = detail::decode(text.substr(0, end));
        if (!value) return std::nullopt;
        *fields[i] = std::move(*value);
        text.remove_prefix(end);
    }
    // A trailing carriage return is the line ending of a forgiving writer.
    if (!text.empty() && text != "\r") return std::nullopt;
    if (keyBits.empty() || keyBits.size() > 6 || keyBits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    r.keyBits = static_cast<unsigned>(std::stoul(keyBits));
    if (r.cookie.size() != 32 || r.cookie.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return r;
}

}  // namespace AuthGrant
