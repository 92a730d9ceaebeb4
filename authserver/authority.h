// What the server answers: turns one request line into one reply line, using
// the store. Reply codes and texts:
//   211 [COOKIE] {sign authorized for LOGIN}      212 {...}      213 {...}
//   214 TEXT      207 YYYY-MM-DDTHH:MM:SSZ      208 N registered certificate(s)
//   500 {malformed request: reason}               508 {unknown user}
//   501 {unknown user}  502 {user disabled}  503 {server storage failure}
//   511 {certificate not registered for user}  512 {certificate revoked}
//   513 {no matching authorization}
// Thread-safe (the store serializes itself); never throws except
// std::bad_alloc: a storage failure becomes a 503 reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "authserver/request.h"
#include "authserver/store.h"

namespace Authd {

class Authority {
public:
    // `now` gives the server's UTC time as ISO-8601; tests may fix it.
    explicit Authority(Store& store, std::function<std::string()> now = {});

    // The reply line (UTF-8, no line feed) for one request line.
    std::string answer(std::string_view line);
    std::string answer(const Request& request);

private:
    std::string key_request(const Request& r);
    std::string verify(const KeyUse& k);

    Store& store_;
    std::function<std::string()> now_;
};

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now();
// 128 random bits as 32 lower-case hex digits; throws std::runtime_error
// when the system has no randomness to give.
std::string new_cookie();

}  // namespace Authd
