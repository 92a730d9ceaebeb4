// The checklist's four checks against the authorization server, in order:
// the host name resolves to exactly one address, the service answers a
// status request, the local clock agrees with the server's within 60
// seconds, and the logged-on user is known to the server.
//
// A run writes each row as soon as it is known (the dialog shows the rows
// filling in one after the other). Nothing throws out of a run: every
// failure is a row's text with its image. Runs on the calling thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "framework/network.h"
#include "vettra/connection.h"
#include "vettra/resolver.h"
#include "vettra/time_value.h"

namespace Vettra {

constexpr int kRows = 4;
// How far the clocks may be apart and still agree.
constexpr std::int64_t kClockToleranceSeconds = 60;

struct Row {
    int image = 0;  // resources::kPassed, kFailed or kNotDetermined
    std::u16string text;
    bool operator==(const Row&) const = default;
};
using Rows = std::array<Row, kRows>;

// What a run needs from outside; the defaults are the real ones, tests
// replace them.
struct CheckSettings {
    Network::ServerLocation server;
    Resolver resolve = resolve_host;
    // The user text: domain + "\" + user name.
    std::function<std::u16string()> user = [] { return current_user_text(); };
    std::function<TimeValue()> now = [] { return TimeValue::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds ms) { default_sleep(ms); };
    std::chrono::milliseconds reply_window = kReplyWindow;

    static std::u16string current_user_text();
    static void default_sleep(std::chrono::milliseconds ms);
};

// The first row's label: the host name and " exists:".
std::u16string host_label(const Network::ServerLocation& server);

// Runs the checks; `show(row index, row)` gets every row as it changes,
// first all four as "checking...". Returns the final rows.
Rows run_checks(const CheckSettings& settings, const std::function<void(int, const Row&)>& show);

// The rows that follow from the server's replies; exposed for tests.
Row host_row(const std::string& host, const Resolution& r);
Row clock_row(const std::optional<Reply>& reply, const TimeValue& local);

}  // namespace Vettra
