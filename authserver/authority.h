// What the server answers: turns one request line into one reply line, using
// the store, and records the request with its reply through the journal.
// Reply codes and texts:
//   211 [COOKIE] {signature authorized for LOGIN}
//   212 {signature authorized by grant COOKIE of TIME}     213 {certificate registered for LOGIN}
//   214 TEXT      207 YYYY-MM-DDTHH:MM:SSZ      208 N registered certificate(s)
//   500 {malformed request: reason} or {request refused: reason}    508 {unknown user}
//   501 {unknown user}  502 {user disabled}  503 {server storage failure}
//   511 {certificate not registered for user}  512 {certificate revoked}
//   513 {no matching grant}  514 {the full name must be the one registered for LOGIN: type "NAME"}
//   215 RECORD (a grant asked for by its cookie; interfaces/auth_grant.h)
//
// Sign is granted to an enabled user for a certificate registered to that
// user (same key length) and not revoked, when the client's clock is within
// the tolerance of the server's and the full name is the one registered for
// the login (compared without regard to ASCII case or runs of blanks; the
// policy may allow any name). Check answers the same questions but the
// clock's; a check without a name ("NONAME") asks about the key alone. The grant, with a fresh 128-bit cookie, is on
// disk before the reply is returned.
//
// Verify is confirmed when a sign request for the same login and certificate
// was granted at a time G with  S - window <= G <= S + tolerance,  S being the
// signature's time stamp in UTC, and the certificate is not revoked (the
// time stamp is the signer's claim, so a revoked key's signatures are no
// longer confirmed, whatever their date). The grant named is the newest at
// or before S; only when there is none (the signer's clock ran behind), the
// earliest after it. The file and hash sent are the document's as it is
// now: recorded, not compared. A grant asked for by its cookie is answered
// with what it was given for, so that a check can hold a signature to the
// grant its AuthCookie names.
//
// Thread-safe (store and journal serialize themselves); never throws except
// std::bad_alloc: a storage failure becomes a 503 reply.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "authserver/datetime.h"
#include "authserver/journal.h"
#include "authserver/request.h"
#include "authserver/store.h"

namespace Authd {

struct Policy {
    // How far a client's clock may be from the server's.
    std::chrono::seconds clockTolerance{300};
    // How long before a signature's time stamp its grant may have been made.
    std::chrono::seconds verifyWindow{std::chrono::hours(24)};
    // Sign and check only with the full name registered for the login.
    bool registeredNameOnly = true;
};

class Authority {
public:
    // `now` gives the server's clock; tests may fix it.
    Authority(Store& store, Journal& journal, Policy policy = {}, std::function<UnixSeconds()> now = {});

    // The reply line (UTF-8, no line feed) for one request line from `peer`
    // ("IP:PORT").
    std::string answer(std::string_view line, const std::string& peer);
    // The 500 reply for input that is not a line of text (`why`), recorded
    // with what could be read of it.
    std::string refuse(std::string_view excerpt, const std::string& why, const std::string& peer);

private:
    std::string reply(const Request& r, RequestRecord& record);
    std::string key_request(const Request& r, RequestRecord& record);
    std::string verify(const KeyUse& k);
    std::string grant(const std::string& cookie);

    Store& store_;
    Journal& journal_;
    Policy policy_;
    std::function<UnixSeconds()> now_;
};

// Of a verify's candidate grants (newest first, not empty), the one that
// confirms a signature made at `signedAt`.
const Grant& confirming_grant(const std::vector<Grant>& newestFirst, UnixSeconds signedAt);

// 128 random bits as 32 lower-case hex digits; throws std::runtime_error
// when the system has no randomness to give.
std::string new_cookie();

}  // namespace Authd
