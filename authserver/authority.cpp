#include "authserver/authority.h"

#include <openssl/rand.h>

#include <cassert>
#include <cstdlib>
#include <stdexcept>

#include "interfaces/auth_grant.h"

namespace Authd {

namespace {

// The codes of refusals, one reason each.
constexpr int kRefused = 500, kUnknownUser = 501, kUserDisabled = 502, kStorageFailure = 503, kNotRegistered = 511,
              kRevoked = 512, kNoGrant = 513, kNameMismatch = 514, kCheckUserUnknown = 508;

// The full name of a request whose client had none.
constexpr std::string_view kNoName = "NONAME";

// What a record keeps of a client's text at most: enough to see what was
// asked, not a copy of every flood.
constexpr std::size_t kRecordedBytes = 1024;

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

// At most kRecordedBytes of UTF-8 text, cut between characters.
std::string shortened(std::string_view s) {
    if (s.size() <= kRecordedBytes) return std::string(s);
    std::size_t cut = kRecordedBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "... (" + std::to_string(s.size()) + " bytes)";
}

int reply_code(const std::string& reply) { return std::atoi(reply.c_str()); }

// A name as people compare names: ASCII letters in one case, runs of blanks
// as one blank, none at either end (a request holds no other white space).
std::string folded_name(std::string_view name) {
    std::string out;
    bool blank = false;
    for (char c : name) {
        if (c == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace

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

Authority::Authority(Store& store, Journal& journal, Policy policy, std::function<UnixSeconds()> now)
    : store_(store), journal_(journal), policy_(policy), now_(std::move(now)) {
    if (!now_) now_ = unix_now;
}

std::string Authority::answer(std::string_view line, const std::string& peer) {
    RequestRecord record;
    record.at = now_();
    record.peer = peer;
    record.code = request_code(line);
    record.line = shortened(line);
    ParseResult parsed = parse_request(line);
    std::string out;
    if (auto* why = std::get_if<std::string>(&parsed)) {
        out = refusal(kRefused, "malformed request: " + quoted(*why));
    } else {
        const Request& r = std::get<Request>(parsed);
        record.login = shortened(r.kind == RequestKind::CheckUser ? r.user : r.key.login);
        if (r.kind == RequestKind::Sign || r.kind == RequestKind::Verify || r.kind == RequestKind::Check) {
            record.file = shortened(r.key.file);
            record.hash = shortened(r.key.hash);
        }
        out = reply(r, record);
        if (out.compare(0, 4, "211 ") == 0) return out;  // recorded with its grant
    }
    record.replyCode = reply_code(out);
    record.reply = shortened(out);
    try {
        journal_.record(std::move(record));
    } catch (const StoreError&) {
        // The journal reports its failures; the client still gets its answer.
    }
    return out;
}

std::string Authority::refuse(std::string_view excerpt, const std::string& why, const std::string& peer) {
    std::string out = refusal(kRefused, "malformed request: " + why);
    journal_.record(RequestRecord{now_(), peer, "", request_code(excerpt), shortened(excerpt), "", "", kRefused, out});
    return out;
}

std::string Authority::reply(const Request& r, RequestRecord& record) {
    try {
        switch (r.kind) {
            case RequestKind::Status: {
                auto users = store_.users();
                int certificates = 0;
                for (const User& u : users) certificates += u.certificates;
                return "214 zrv-authd running: " + std::to_string(users.size()) +
                       (users.size() == 1 ? " user, " : " users, ") + certificates_text(certificates);
            }
            case RequestKind::Time: return "207 " + format_utc(now_());
            case RequestKind::CheckUser: {
                auto user = store_.find_user(r.user);
                if (!user || !user->enabled) return refusal(kCheckUserUnknown, user ? "user disabled" : "unknown user");
                return "208 " + certificates_text(user->certificates);
            }
            case RequestKind::Verify: return verify(r.key);
            case RequestKind::Grant: return grant(r.cookie);
            case RequestKind::Sign:
            case RequestKind::Check: return key_request(r, record);
        }
    } catch (const StoreError&) {
        return refusal(kStorageFailure, "server storage failure, try again later");
    } catch (const std::runtime_error& e) {
        return refusal(kStorageFailure, std::string("server failure: ") + e.what());
    }
    return refusal(kRefused, "unknown request");
}

std::string Authority::key_request(const Request& r, RequestRecord& record) {
    const KeyUse& k = r.key;
    auto [user, cert] = store_.find_key(k.login, k.fingerprint);
    if (!user) return refusal(kUnknownUser, "unknown user " + quoted(k.login));
    if (!user->enabled) return refusal(kUserDisabled, "user " + quoted(k.login) + " is disabled");
    if (!cert) return refusal(kNotRegistered, "certificate not registered for " + quoted(k.login));
    if (cert->keyBits != k.keyBits)
        return refusal(kNotRegistered, "certificate registered with a " + std::to_string(cert->keyBits) +
                                           " bit key, not " + std::to_string(k.keyBits));
    UnixSeconds now = now_();
    if (cert->revokedAt && *cert->revokedAt <= now) return refusal(kRevoked, "certificate revoked");
    // The name printed with a signature must be the signer's: the one the
    // lab registered for this login, whatever was typed.
    // A check without a name asks about the key alone (a certificate list
    // that no signer has typed a name into yet).
    const bool namedCheck = r.kind != RequestKind::Check || k.fullName != kNoName;
    if (policy_.registeredNameOnly && namedCheck && folded_name(k.fullName) != folded_name(user->fullName))
        return refusal(kNameMismatch, "the full name must be the one registered for " + quoted(user->login) +
                                          ": type \"" + quoted(user->fullName) + "\"");
    if (r.kind == RequestKind::Check) return "213 {certificate registered for " + quoted(user->login) + "}";

    long long skew = *k.utc - now, tolerance = policy_.clockTolerance.count();
    if (std::llabs(skew) > tolerance)
        return refusal(kRefused, "request refused: the workstation's clock is " + std::to_string(std::llabs(skew)) +
                                     " s " + (skew > 0 ? "ahead of" : "behind") + " the server's (" + format_utc(now) +
                                     "), more than the " + std::to_string(tolerance) + " s allowed; set the clock");

    Grant g{new_cookie(), now,    user->login, user->fullName, k.fingerprint,
            k.keyBits,    k.file, k.hash,      k.time,         record.peer};
    std::string out = "211 [" + g.cookie + "] {signature authorized for " + quoted(user->login) + "}";
    record.replyCode = kSignCode + 100;
    record.reply = out;
    // The cookie goes out only once grant and record are on disk.
    journal_.record_grant(g, record);
    return out;
}

std::string Authority::verify(const KeyUse& k) {
    UnixSeconds signedAt = *k.utc;
    auto grants = store_.grants_for(k.login, k.fingerprint, signedAt - policy_.verifyWindow.count(),
                                    signedAt + policy_.clockTolerance.count());
    if (grants.empty())
        return refusal(kNoGrant, "no matching grant: no sign request of " + quoted(k.login) +
                                     " with this certificate was granted in the " +
                                     std::to_string(policy_.verifyWindow.count() / 3600) + " h before " +
                                     format_utc(signedAt));
    // The time stamp is the signer's own claim: once a key may be in other
    // hands, a signature dated before its revocation cannot be told from a
    // forged one, so none of its signatures is confirmed any more.
    auto cert = store_.find_certificate(k.login, k.fingerprint);
    if (cert && cert->revokedAt && *cert->revokedAt <= now_())
        return refusal(kRevoked, "certificate revoked at " + format_utc(*cert->revokedAt));
    const Grant& g = confirming_grant(grants, signedAt);
    return "212 {signature authorized by grant " + g.cookie + " of " + format_utc(g.grantedAt) + "}";
}

const Grant& confirming_grant(const std::vector<Grant>& newestFirst, UnixSeconds signedAt) {
    assert(!newestFirst.empty());
    for (const Grant& g : newestFirst)
        if (g.grantedAt <= signedAt) return g;
    return newestFirst.back();  // the signer's clock is behind: the earliest grant after the time stamp
}

std::string Authority::grant(const std::string& cookie) {
    std::optional<Grant> g = store_.find_grant(cookie);
    if (!g) return refusal(kNoGrant, "no grant with the cookie " + cookie);
    AuthGrant::Record r{g->cookie, g->login, g->fullName,   g->fingerprint,          g->keyBits,
                        g->file,   g->hash,  g->clientTime, format_utc(g->grantedAt)};
    return std::to_string(AuthGrant::kReplyCode) + " " + AuthGrant::record_text(r);
}

}  // namespace Authd
