// One request line of the authorization protocol, parsed. A pure function of
// its text: no storage, no clock. Lines look like
//   [111] request [sign] on [FILE] with hash [HASH] signed with [BITS] bit key
//         that has fingerprint [MD5 SHA1], by [LOGIN], fullname [NAME] at client time [TIME]
//   [112] request [verify] ...same fields... at [TIME]
//   [113] request [check] ...same fields... at client time [TIME]
//   [114] [status]     [107] [time]     [108] [checkuser] [USER]
//   [115] [grant] [COOKIE]    (what one grant was given for; the suite's own)
// (one line each). A key request's anchors (" on [", "] with hash [", ...,
// the time marker) each appear exactly once, in that order, or the line is
// refused: a file name or full name cannot move where another field begins. The time of a sign or verify request must
// be a client date-time text (datetime.h); a check request's is kept as sent, read when it can be. Nothing throws
// except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "authserver/datetime.h"

namespace Authd {

enum class RequestKind { Sign, Verify, Check, Status, Time, CheckUser, Grant };

// The request codes on the wire; the grant is the code plus 100.
constexpr int kSignCode = 111, kVerifyCode = 112, kCheckCode = 113, kStatusCode = 114, kTimeCode = 107,
              kCheckUserCode = 108, kGrantCode = 115;

// What a sign, verify or check request says about the key and the document.
struct KeyUse {
    std::string file;         // "NOFILE" when the client had none
    std::string hash;         // "NOHASH" when the client had none
    unsigned keyBits = 0;     // public key length
    std::string fingerprint;  // 32 lower-case hex digits (MD5), a blank, 40 (SHA-1)
    std::string login;
    std::string fullName;            // "NONAME" when the client had none
    std::string time;                // the client's time text, kept as sent
    std::optional<UnixSeconds> utc;  // that time in UTC; always there for sign and verify
};

struct Request {
    RequestKind kind = RequestKind::Status;
    KeyUse key;          // sign, verify, check
    std::string user;    // checkuser
    std::string cookie;  // grant: 32 lower-case hex digits
};

// A request, or the reason the line is not one (a short sentence fragment
// without braces, sent back in a 500 reply).
using ParseResult = std::variant<Request, std::string>;

ParseResult parse_request(std::string_view line);

// The request code a line starts with ("[NNN]"), or 0 when it starts with none;
// for the record of a line that is not a request.
int request_code(std::string_view line);

}  // namespace Authd
