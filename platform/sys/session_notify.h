// Lock and unlock of the desktop session the process runs in, as the
// terminal-services session notifications report them on Windows.
//
// The source is logind: the Lock and Unlock signals of this process's
// session object on the system bus, watched on a thread of its own through
// GLib's D-Bus client, loaded at run time. Where there is no system bus, no
// logind session or no GLib, there is no source and registration fails.
// A simulated source lets tests (and the host stand-in's lock and unlock
// operations) report changes themselves.
#pragma once

#include <cstdint>
#include <functional>

namespace sys {

// The window message and its WPARAM values that carry a change.
constexpr unsigned WM_WTSSESSION_CHANGE = 0x02B1;
enum class SessionChange : unsigned { Lock = 7, Unlock = 8 };

// Called on the watching thread (logind) or on the reporting thread
// (simulated); it must only hand the change on, e.g. by posting a message.
using SessionChangeCallback = std::function<void(SessionChange)>;

// A cookie for the registration, 0 when no source can report changes.
std::uint32_t register_session_notification(SessionChangeCallback callback);
void unregister_session_notification(std::uint32_t cookie);

// Installs the simulated source: from now on registrations succeed even
// without logind, and report_session_change reaches them.
void simulate_session_changes();
// Reports a change to every registration, as the session would.
void report_session_change(SessionChange change);

// Whether logind's signals are being watched now (for diagnostics and tests).
bool watching_logind();

}  // namespace sys
