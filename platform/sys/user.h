// The names of the user running the process and of the computer, in the
// forms the Windows security and system-information calls give them.
#pragma once

#include "platform/com/hresult.h"
#include "platform/sys/errors.h"

namespace sys {

enum EXTENDED_NAME_FORMAT {
    NameSamCompatible = 2,  // "COMPUTER\account"
    NameDisplay = 3,        // the person's full name
};

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNameDnsFullyQualified = 3,
};

// `size` is in characters: on entry the buffer's room, on success the
// length written (without the terminator). When the buffer is too small
// the call fails with ERROR_MORE_DATA and `size` says how much room is
// needed (with the terminator). A name that cannot be had fails with
// ERROR_NONE_MAPPED (no display name, an unknown account).
BOOL GetUserNameExW(EXTENDED_NAME_FORMAT format, char16_t* buffer, ULONG* size);
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, char16_t* buffer, ULONG* size);

constexpr DWORD ERROR_NONE_MAPPED = 1332;

}  // namespace sys
