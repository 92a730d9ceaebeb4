// How the cryptography stand-in's calls fail, in one place: the error goes to
// the thread's last error and the call answers FALSE (0). Inside the library only.
#pragma once

#include <openssl/err.h>

#include <ctime>

#include "platform/com/hresult.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"

namespace wincrypt::detail {

inline BOOL fail(DWORD error) {
    sys::SetLastError(error);
    return 0;
}
inline BOOL fail(HRESULT error) { return fail(static_cast<DWORD>(error)); }

// OpenSSL's reasons stay behind in its per-thread queue; clearing them keeps a
// later, unrelated OpenSSL caller on this thread from reading them as its own.
inline BOOL fail_openssl(DWORD error) {
    ERR_clear_error();
    return fail(error);
}
inline BOOL fail_openssl(HRESULT error) { return fail_openssl(static_cast<DWORD>(error)); }

inline BOOL fail_errno() {
    sys::set_last_error_from_errno();
    return 0;
}

// The time now, as the calls that take an optional time use it.
inline FILETIME filetime_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return sys::filetime_from_unix(ts.tv_sec, ts.tv_nsec);
}

}  // namespace wincrypt::detail
