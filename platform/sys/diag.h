// Diagnostic outputs: the process's standard error (where the boot log goes)
// and the debugger output channel. Both go to their default place unless a
// capture is installed (tests install one to read what was written).
#pragma once

#include <functional>
#include <string_view>

namespace sys {

using TextSink = std::function<void(std::u16string_view)>;

// Writes the text, UTF-8 encoded, to standard error (or the capture).
void write_stderr(std::u16string_view text);
// Debugger output: goes to the capture when one is installed, otherwise to
// standard error when ZRV_DEBUG_OUTPUT is set in the environment, otherwise
// nowhere (as when no debugger is attached).
void OutputDebugStringW(const char16_t* text);

// Install a capture (empty function to remove); returns the previous one.
TextSink set_stderr_capture(TextSink sink);
TextSink set_debug_output_capture(TextSink sink);

}  // namespace sys
