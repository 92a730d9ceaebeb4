// The thread's last error, errno translation, and the system's message texts
// for the HRESULTs and Win32 errors the suite can produce.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace sys {

// Win32 error numbers beyond the common ones in hresult.h.
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_KEY_DELETED = 1018;

DWORD GetLastError();
void SetLastError(DWORD error);

// Win32 error number for a POSIX errno value.
DWORD win32_from_errno(int err);
// Sets the last error from errno and returns it.
DWORD set_last_error_from_errno();

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// The system's text for a message id: an HRESULT, or a Win32 error number
// (0 to 0xFFFF). Texts end in "\r\n" as the system writes them; inserts such
// as %1 are left in place. Empty when the system has no text for the id.
std::u16string system_message(DWORD messageId);

// FormatMessageW restricted to FORMAT_MESSAGE_FROM_SYSTEM: writes the text
// (zero-terminated) into buffer and returns its length, 0 when unknown or
// when it does not fit.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char16_t* buffer,
                     DWORD size, void* arguments);

}  // namespace sys
