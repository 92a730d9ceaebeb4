/*
 * Sends standard-error and debugger text to an installed capture function or, when none is
 * installed, to stderr as UTF-8. One mutex orders writes and capture changes.
 */
#include "platform/sys/diag.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/sys/codepage.h"

namespace sys {
namespace {
struct Sinks {
    std::mutex lock;
    TextSink err, debug;
};
Sinks& sinks() {
    // Allocated once and never freed, so it stays usable during static destruction.
    static Sinks* s = new Sinks;
    return *s;
}
void to_stderr(std::u16string_view text) {
    std::string s = utf16_to_utf8(text);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

void write_stderr(std::u16string_view text) {
    // The lock is held while a capture runs, so a capture must not call back into these functions
    // on the same thread.
    std::lock_guard g(sinks().lock);
    if (sinks().err)
        sinks().err(text);
    else
        to_stderr(text);
}

void OutputDebugStringW(const char16_t* text) {
    if (!text) return;
    std::lock_guard g(sinks().lock);
    // The environment variable is read on every call, and any value, even an empty one, turns the
    // output on.
    if (sinks().debug)
        sinks().debug(text);
    else if (std::getenv("ZRV_DEBUG_OUTPUT"))
        to_stderr(text);
}

TextSink set_stderr_capture(TextSink sink) {
    std::lock_guard g(sinks().lock);
    return std::exchange(sinks().err, std::move(sink));
}

TextSink set_debug_output_capture(TextSink sink) {
    std::lock_guard g(sinks().lock);
    return std::exchange(sinks().debug, std::move(sink));
}

}  // namespace sys
