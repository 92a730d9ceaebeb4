// The authorization server's line protocol as the client speaks it: the
// request lines built from a key container or a signature header, and the
// reading of replies, kept apart from the socket so that both can be tested
// and fuzzed on their own (auth_agent.h does the exchange).
//
// Requests and replies are UTF-16LE lines ended by a line feed. A request is
// "[" code "] request [" kind "] on [" file "] with hash [" hash "] signed
// with [" bits "] bit key that has fingerprint [" md5 " " sha1 "], by ["
// login "], fullname [" name "]" and the time part; each reply line begins
// with its decimal code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/wire_text.h"
#include "interfaces/auth_grant.h"
#include "sigilant/attribute_container.h"

namespace Sigilant {

// Grant asks what one grant was given for, by its cookie (the server's own
// request, beyond the three that sign and verify).
enum class AuthRequest : int { Sign = 111, Verify = 112, Check = 113, Grant = AuthGrant::kRequestCode };

// The values that fill an empty field of the request line.
inline constexpr std::u16string_view kNoFile = u"NOFILE", kNoHash = u"NOHASH", kNoName = u"NONAME";

struct RequestClock {
    std::u16string spacedNow;   // the local time now, spaced layout (sign requests)
    std::u16string compactNow;  // the same in the compact layout (for an empty TimeStamp)
    std::u16string account;     // the current account, for an empty Login
};
// The clock and account of this machine, read now.
RequestClock current_request_clock();

struct CertificateDescription;
// A key's fingerprint as requests and logs give it: the MD5 bytes in
// lower-case hex, a blank, the SHA-1 bytes the same way; empty for a
// description that is not valid.
std::u16string KeyFingerprint(const CertificateDescription& key);

// The request line, line feed included. `fields` is the key container (sign,
// check) or the signature header with File and Hash already replaced
// (verify). The key length and fingerprint come from the KeyID read as a
// certificate description; they are empty when it does not read as one.
// The server splits a line at its bracketed anchors, so the free texts
// (file, hash, login, full name) go with their brackets as parentheses: no
// value can speak for another field. (The sign-document dialog refuses a
// login or full name with brackets, so an honest one is sent as typed.)
std::u16string request_line(AuthRequest kind, const AttributeContainer& fields, const RequestClock& clock);
// "[115] [grant] [COOKIE]", line feed included; nothing (an empty line)
// unless `cookie` is a cookie as the server makes them (32 lower-case hex
// digits): a value from a file never goes into a line as it is.
std::u16string grant_request_line(std::u16string_view cookie);

// What decided an exchange.
struct AuthDecision {
    bool granted = false;
    std::u16string message;
    std::u16string cookie;                   // sign grants only
    std::optional<AuthGrant::Record> grant;  // grant requests only
};

// The decision a reply line makes for a request of `kind`, or nothing when
// the line has no listed code (it is skipped and reading goes on). Each
// request is granted by its own code only (211 sign, 212 verify, 213 check,
// 215 grant); another granting code is a refusal ("Comms mismatch..."), as
// is a 215 whose record does not read.
std::optional<AuthDecision> decide(std::u16string_view line, AuthRequest kind);

inline constexpr std::u16string_view kCommsMismatch = u"Comms mismatch, check server and client versions match.";
inline constexpr std::u16string_view kServerGoingDown = u"Server going down";

// Turns the bytes of the receives into reply lines: whole UTF-16 code units
// are taken (an odd last byte waits for the next receive), and every receive's
// text is read to its end, a last line without a line feed counting as a line
// (but for a grant request, whose record may be long: its last line waits for
// its line feed). The first line with a listed code decides.
class ReplyReader {
public:
    explicit ReplyReader(AuthRequest kind) : kind_(kind) {}
    // The decision the received bytes complete, if they do.
    std::optional<AuthDecision> feed(const std::uint8_t* bytes, std::size_t count);

private:
    AuthRequest kind_;
    Network::Utf16Receiver units_;
    std::u16string partial_;  // a grant reply's line so far
};

}  // namespace Sigilant
