#include "authserver/authority.h"

#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

namespace Authd {

namespace {

// The codes of refusals, one reason each.
constexpr int kMalformed = 500, kUnknownUser = 501, kUserDisabled = 502, kStorageFailure = 503, kNotRegistered = 511,
              kRevoked = 512, kNoAuthorization = 513, kCheckUserUnknown = 508;

std::string refusal(int code, const std::string& why) { return std::to_string(code) + " {" + why + "}"; }

// Texts from the client go back inside braces; a closing brace would end
// the message early at the client, so it is shown as a parenthesis.
std::string quoted(std::string s) {
    for (char& c : s)
        if (c == '}') c = ')';
    return s;
}

std::string certificates_text(int n) {
    return std::to_string(n) + (n == 1 ? " registered certificate" : " registered certificates");
}

}  // namespace

std::string utc_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string new_cookie() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a cookie");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

Authority::Authority(Store& store, std::function<std::string()> now) : store_(store), now_(std::move(now)) {
    if (!now_) now_ = utc_now;
}

std::string Authority::answer(std::string_view line) {
    ParseResult parsed = parse_request(line);
    if (auto* why = std::get_if<std::string>(&parsed)) return refusal(kMalformed, "malformed request: " + quoted(*why));
    return answer(std::get<Request>(parsed));
}

std::string Authority::answer(const Request& r) {
    try {
        switch (r.kind) {
            case RequestKind::Status: {
                auto users = store_.users();
                int certificates = 0;
                for (const User& u : users) certificates += u.certificates;
                return "214 zrv-authd running: " + std::to_string(users.size()) +
                       (users.size() == 1 ? " user, " : " users, ") + certificates_text(certificates);
            }
            case RequestKind::Time: return "207 " + now_();
            case RequestKind::CheckUser: {
                auto user = store_.find_user(r.user);
                if (!user || !user->enabled) return refusal(kCheckUserUnknown, user ? "user disabled" : "unknown user");
                return "208 " + certificates_text(user->certificates);
            }
            case RequestKind::Verify: return verify(r.key);
            case RequestKind::Sign:
            case RequestKind::Check: return key_request(r);
        }
    } catch (const StoreError&) {
        return refusal(kStorageFailure, "server storage failure, try again later");
    } catch (const std::runtime_error& e) {
        return refusal(kStorageFailure, std::string("server failure: ") + e.what());
    }
    return refusal(kMalformed, "unknown request");
}

// Sign and check: the user is known and enabled, and the certificate is
// registered to that user, with the same key length, and not revoked.
std::string Authority::key_request(const Request& r) {
    const KeyUse& k = r.key;
    auto user = store_.find_user(k.login);
    if (!user) return refusal(kUnknownUser, "unknown user " + quoted(k.login));
    if (!user->enabled) return refusal(kUserDisabled, "user " + quoted(k.login) + " is disabled");
    auto cert = store_.find_certificate(k.login, k.fingerprint);
    if (!cert) return refusal(kNotRegistered, "certificate not registered for " + quoted(k.login));
    if (cert->keyBits != k.keyBits)
        return refusal(kNotRegistered, "certificate registered with a " + std::to_string(cert->keyBits) +
                                           " bit key, not " + std::to_string(k.keyBits));
    if (cert->revoked) return refusal(kRevoked, "certificate revoked");
    if (r.kind == RequestKind::Check) return "213 {certificate registered for " + quoted(user->login) + "}";

    Authorization a{new_cookie(), k.file, k.hash, k.fingerprint, user->login, k.fullName, k.keyBits, k.time, now_()};
    store_.add_authorization(a);
    return "211 [" + a.cookie + "] {signature authorized for " + quoted(user->login) + "}";
}

// A verify is confirmed by an authorization granted earlier for what was
// signed: the same certificate (fingerprint and key length), login and full
// name, and the same document hash, unless the grant was made before the
// document had a hash ("NOHASH"). The file name is not compared: a document
// may be renamed after signing. The user's state today does not matter; the
// grant was made when it was valid.
std::string Authority::verify(const KeyUse& k) {
    const Authorization* found = nullptr;
    auto grants = store_.authorizations_for(k.fingerprint, k.login);
    for (const Authorization& a : grants) {
        if (a.fullName != k.fullName || a.keyBits != k.keyBits) continue;
        if (a.hash == k.hash) {
            found = &a;
            break;
        }
        if (a.hash == "NOHASH" && !found) found = &a;
    }
    if (!found) return refusal(kNoAuthorization, "no matching authorization");
    return "212 {authorization " + found->cookie + " granted " + found->serverTime + "}";
}

}  // namespace Authd
