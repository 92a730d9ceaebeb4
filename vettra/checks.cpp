/*
 * Runs the four checklist checks in a fixed order on the calling thread, passing every row to the
 * show callback the moment it is set. The connection is tried only once the host row has passed. A
 * granted status reply sets running, and only then do the clock and user rows exchange over the
 * same ServerConnection. Resolution, clock, user name and pauses all come from CheckSettings, so
 * host_row and clock_row turn plain results into rows without touching the network.
 */
#include "vettra/checks.h"

#include <thread>

#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
#include "vettra/resource.h"

namespace Vettra {
namespace {

using namespace std::chrono_literals;
using resources::kFailed;
using resources::kNotDetermined;
using resources::kPassed;

// These are the request codes sent in exchanges and the reply codes the checks look for; any other
// reply code ends in an unexpected-response row.
constexpr int kStatusRequest = 114, kStatusGranted = 214;
constexpr int kTimeRequest = 107, kTimeGranted = 207;
constexpr int kUserRequest = 108, kUserKnown = 208, kUserUnknown = 508;

const std::u16string kUnableToCheck = u"Unable to check.";
const std::u16string kCommunicationFailed = u"Communication with server failed.";
const std::u16string kUnexpected = u"Unexpected server response: ";

std::u16string wide(const std::string& s) { return sys::utf8_to_utf16(s); }
std::u16string number(std::int64_t v) { return wide(std::to_string(v)); }

// A resolver message without its "ERROR - " prefix, as the row shows it.
Row resolver_message(const std::u16string& message) {
    // substr(8) drops the eight characters of "ERROR - ", so "ERROR - no entries" becomes "Unable
    // to query DNS server (no entries).".
    return {kNotDetermined, u"Unable to query DNS server (" + message.substr(8) + u")."};
}

}  // namespace

std::u16string CheckSettings::current_user_text() {
    // GetUserNameExW takes the buffer size in units and writes back the length it used, which sets
    // how much of name is kept.
    char16_t name[513] = {};
    ULONG size = 513;
    if (!sys::GetUserNameExW(sys::NameSamCompatible, name, &size)) return u"Unable to determine username";
    return std::u16string(name, size);
}

void CheckSettings::default_sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

std::u16string host_label(const Network::ServerLocation& server) { return wide(server.host) + u" exists:"; }

Row host_row(const std::string& host, const Resolution& r) {
    const std::u16string name = wide(host);
    switch (r.error) {
        case 0:
            // Error 0 passes only with exactly one address; none or several are shown like
            // resolver failures, as not determined.
            if (r.addresses.empty()) return resolver_message(u"ERROR - no entries");
            if (r.addresses.size() > 1) return resolver_message(u"ERROR - too many entries");
            return {kPassed, name + u" is " + wide(r.addresses[0]) + u"."};
        case kWsaHostNotFound: return {kFailed, name + u" couldn't be found."};
        case kWsaEinval: return resolver_message(u"ERROR - bad flags.");
        case kWsaEsocktnosupport: return resolver_message(u"ERROR - the ai_socktype member is not supported");
        case kWsaEafnosupport: return resolver_message(u"ERROR - operation not supported on this machine");
        case kWsaNotInitialised: return resolver_message(u"ERROR - network not initialized");
        case kWsaTypeNotFound: return resolver_message(u"ERROR - unsupported servname parameter");
        case kWsaNoRecovery: return resolver_message(u"ERROR - nonrecoverable failure in name resolution");
        default: return resolver_message(u"ERROR - unexpected error resolving " + name);
    }
}

Row clock_row(const std::optional<Reply>& reply, const TimeValue& local) {
    if (!reply) return {kNotDetermined, kCommunicationFailed};
    if (reply->code != kTimeGranted) return {kNotDetermined, kUnexpected + reply->text};
    TimeValue server;
    // A time that does not parse says nothing about the server's clock.
    if (!server.parse(reply->text)) return {kNotDetermined, kUnexpected + reply->text};
    // A positive d means the local clock is ahead. For d = -75 the row reads "Local clock
    // disagrees with server (75s slow)."; d = 60 or -60 still counts as consistent.
    const std::int64_t d = local.seconds_since(server);
    if (d == 0) return {kPassed, u"Local clock consistent with server (exact match)."};
    const bool consistent = -kClockToleranceSeconds <= d && d <= kClockToleranceSeconds;
    return {consistent ? kPassed : kFailed, std::u16string(u"Local clock ") +
                                                (consistent ? u"consistent" : u"disagrees") + u" with server (" +
                                                number(d < 0 ? -d : d) + u"s " + (d < 0 ? u"slow" : u"fast") + u")."};
}

Rows run_checks(const CheckSettings& s, const std::function<void(int, const Row&)>& show) {
    Rows rows;
    // Stores the row first and passes the stored copy to show, so the callback sees exactly what
    // the run returns.
    auto set = [&](int i, Row row) {
        rows[static_cast<std::size_t>(i)] = std::move(row);
        show(i, rows[static_cast<std::size_t>(i)]);
    };
    for (int i = 0; i < kRows; ++i) set(i, {kNotDetermined, u"checking..."});
    // Every pause goes through s.sleep, which tests replace; the default sleeps the calling
    // thread.
    s.sleep(100ms);

    const std::string& host = s.server.host;
    set(0, host_row(host, s.resolve(host)));
    s.sleep(50ms);

    ServerConnection connection(s.reply_window);
    bool running = false;
    // Row 1 is tried only after row 0 passed; a failed connect, or a peer that has already closed,
    // marks the service as not contacted.
    if (rows[0].image != kPassed) {
        set(1, {kNotDetermined, kUnableToCheck});
    } else if (!connection.connect(host, s.server.service) || !connection.alive()) {
        set(1, {kFailed, u"Service could not be contacted at " + wide(host) + u"."});
    } else if (std::optional<Reply> r = connection.exchange(kStatusRequest, u"[status]"); !r) {
        set(1, {kNotDetermined, kCommunicationFailed});
    } else if (r->code != kStatusGranted) {
        set(1, {kNotDetermined, kUnexpected + r->text});
    } else {
        set(1, {kPassed, r->text});
        // Only this branch sets running, so rows 2 and 3 exchange only over a connection whose
        // status request was granted.
        running = true;
    }
    s.sleep(50ms);

    if (!running) {
        set(2, {kNotDetermined, kUnableToCheck});
    } else {
        const std::optional<Reply> r = connection.exchange(kTimeRequest, u"[time]");
        set(2, clock_row(r, s.now()));
    }
    s.sleep(50ms);

    if (!running) {
        set(3, {kNotDetermined, kUnableToCheck});
    } else {
        const std::u16string user = s.user();
        // The user goes in brackets after the command, and the reply code and text choose between
        // known, disabled, absent or unexpected.
        const std::optional<Reply> r = connection.exchange(kUserRequest, u"[checkuser] [" + user + u"]");
        if (!r)
            set(3, {kNotDetermined, kCommunicationFailed});
        else if (r->code == kUserKnown && r->text.rfind(u"0 ", 0) == 0)
            // Known, but with no certificate in use: this user cannot sign.
            set(3, {kFailed, u"No, " + user + u" has " + r->text + u"."});
        else if (r->code == kUserKnown)
            set(3, {kPassed, u"Yes, " + user + u" has " + r->text + u"."});
        else if (r->code == kUserUnknown && r->text == u"{user disabled}")
            set(3, {kFailed, user + u" is disabled in service configuration."});
        else if (r->code == kUserUnknown)
            set(3, {kFailed, user + u" not in service configuration."});
        else
            set(3, {kNotDetermined, kUnexpected + r->text});
    }
    // Closed before returning; the destructor also calls close, which does nothing once connected_
    // is false.
    connection.close();
    return rows;
}

}  // namespace Vettra
