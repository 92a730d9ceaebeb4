/*
 * Keeps a per-thread last-error code, maps errno values to Win32 error codes, and looks up message
 * texts for Win32, Winsock and some HRESULT codes. SetLastError and GetLastError use a
 * thread_local value, and set_last_error_from_errno writes the mapped errno into it.
 * system_message and FormatMessageW share one lookup table, built from kTexts on first use. The
 * table maps codes to views of string literals, so text is copied only when a message is returned.
 */
#include "platform/sys/errors.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace sys {
namespace {
// Each thread has its own value, starting at 0, so a code set on one thread is never seen by
// GetLastError on another.
thread_local DWORD t_lastError = 0;

// One table entry. The text is a string literal with static storage, so views of it stay valid for
// the whole life of the process.
struct Text {
    DWORD id;
    const char16_t* text;
};

// Texts as the system writes them (without the line end, added on lookup).
constexpr Text kTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_PROTECT, u"The media is write protected."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_SEEK, u"The drive cannot locate a specific area or track on the disk."},
    {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_OPERATION_ABORTED, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_NOACCESS, u"Invalid access to memory location."},
    {ERROR_BADDB, u"The configuration registry database is corrupt."},
    {ERROR_KEY_DELETED, u"Illegal operation attempted on a Registry key which has been marked for deletion."},
    {ERROR_FILE_INVALID, u"The volume for a file has been externally altered so that the opened file is no longer valid."},
    {ERROR_NOT_FOUND, u"Element not found."},
    {ERROR_CANCELLED, u"The operation was canceled by the user."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {WSAEINTR, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEBADF, u"The file handle supplied is not valid."},
    {WSAEACCES, u"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT, u"The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {WSAEINVAL, u"An invalid argument was supplied."},
    {WSAEMFILE, u"Too many open sockets."},
    {WSAEWOULDBLOCK, u"A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, u"A blocking operation is currently executing."},
    {WSAEALREADY, u"An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {WSAENOTSOCK, u"An operation was attempted on something that is not a socket."},
    {WSAEMSGSIZE,
     u"A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {WSAESOCKTNOSUPPORT, u"The support for the specified socket type does not exist in this address family."},
    {WSAEAFNOSUPPORT, u"An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE, u"Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {WSAEADDRNOTAVAIL, u"The requested address is not valid in its context."},
    {WSAENETDOWN, u"A socket operation encountered a dead network."},
    {WSAENETUNREACH, u"A socket operation was attempted to an unreachable network."},
    {WSAECONNABORTED, u"An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, u"An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     u"An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
    {WSAENOTCONN,
     u"A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied."},
    {WSAETIMEDOUT,
     u"A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond."},
    {WSAECONNREFUSED, u"No connection could be made because the target machine actively refused it."},
    {WSAEHOSTUNREACH, u"A socket operation was attempted to an unreachable host."},
    {WSANOTINITIALISED,
     u"Either the application has not called WSAStartup, or WSAStartup failed."},
    {WSATYPE_NOT_FOUND, u"The specified class was not found."},
    {WSAHOST_NOT_FOUND, u"No such host is known."},
    {WSATRY_AGAIN, u"This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server."},
    {WSANO_RECOVERY, u"A non-recoverable error occurred during a database lookup."},
    {WSANO_DATA, u"The requested name is valid, but no data of the requested type was found."},
    // HRESULTs outside facility 7.
    {static_cast<DWORD>(E_UNEXPECTED), u"Catastrophic failure"},
    {static_cast<DWORD>(E_NOTIMPL), u"Not implemented"},
    {static_cast<DWORD>(E_NOINTERFACE), u"No such interface supported"},
    {static_cast<DWORD>(E_POINTER), u"Invalid pointer"},
    {static_cast<DWORD>(E_ABORT), u"Operation aborted"},
    {static_cast<DWORD>(E_FAIL), u"Unspecified error"},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), u"Class does not support aggregation (or class object is remote)"},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), u"ClassFactory cannot supply requested class"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), u"Class not registered"},
    {static_cast<DWORD>(STG_E_INVALIDFUNCTION), u"Unable to perform requested operation."},
    {static_cast<DWORD>(STG_E_FILENOTFOUND), u"%1 could not be found."},
    {static_cast<DWORD>(STG_E_PATHNOTFOUND), u"The path %1 could not be found."},
    {static_cast<DWORD>(STG_E_TOOMANYOPENFILES),
     u"There are insufficient resources to open another file."},
    {static_cast<DWORD>(STG_E_ACCESSDENIED), u"Access Denied."},
    {static_cast<DWORD>(STG_E_INVALIDHANDLE), u"Attempted an operation on an invalid object."},
    {static_cast<DWORD>(STG_E_INSUFFICIENTMEMORY), u"There is insufficient memory available to complete operation."},
    {static_cast<DWORD>(STG_E_INVALIDPOINTER), u"Invalid pointer error."},
    {static_cast<DWORD>(STG_E_NOMOREFILES), u"There are no more entries to return."},
    {static_cast<DWORD>(STG_E_WRITEFAULT), u"A disk error occurred during a write operation."},
    {static_cast<DWORD>(STG_E_READFAULT), u"A disk error occurred during a read operation."},
    {static_cast<DWORD>(STG_E_SHAREVIOLATION), u"A share violation has occurred."},
    {static_cast<DWORD>(STG_E_LOCKVIOLATION), u"A lock violation has occurred."},
    {static_cast<DWORD>(STG_E_FILEALREADYEXISTS), u"%1 already exists."},
    {static_cast<DWORD>(STG_E_INVALIDPARAMETER), u"Invalid parameter error."},
    {static_cast<DWORD>(STG_E_MEDIUMFULL), u"There is insufficient disk space to complete operation."},
    {static_cast<DWORD>(STG_E_INVALIDHEADER), u"The file %1 is not a valid compound file."},
    {static_cast<DWORD>(STG_E_INVALIDNAME), u"The name %1 is not valid."},
    {static_cast<DWORD>(STG_E_UNIMPLEMENTEDFUNCTION), u"That function is not implemented."},
    {static_cast<DWORD>(STG_E_INVALIDFLAG), u"Invalid flag error."},
    {static_cast<DWORD>(STG_E_REVERTED), u"The object has been invalidated by a revert operation or the object is no longer current."},
    {static_cast<DWORD>(STG_E_CANTSAVE), u"Can't save."},
    {static_cast<DWORD>(STG_E_OLDFORMAT),
     u"The compound file %1 was produced with an incompatible version of storage."},
    {static_cast<DWORD>(STG_E_OLDDLL),
     u"The compound file %1 was produced with a newer version of storage."},
    {static_cast<DWORD>(STG_E_DOCFILECORRUPT), u"The compound file %1 is corrupt."},
};

// Built on the first call, under the language's thread-safe static initialization, and never
// freed, so lookups still work during static destruction. HRESULTs cast to DWORD share one key
// space with Win32 codes, and emplace keeps the first entry if two codes are equal.
const std::unordered_map<DWORD, std::u16string_view>& texts() {
    static const auto* table = [] {
        auto* m = new std::unordered_map<DWORD, std::u16string_view>;
        for (const Text& t : kTexts) m->emplace(t.id, t.text);
        return m;
    }();
    return *table;
}
}  // namespace

// Only the calling thread's value is read or written.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// Several errno values share one Win32 code, so the mapping cannot be reversed.
DWORD win32_from_errno(int err) {
    switch (err) {
        // errno 0 means nothing failed.
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        // Permission errors, a read-only file system and (below) a directory where a file was
        // expected all report access denied.
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        // Quota exhaustion and a file grown past its size limit both report a full disk.
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so both report a lock violation.
        case EAGAIN: return ERROR_LOCK_VIOLATION;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EPIPE: return ERROR_BROKEN_PIPE;
        // EIO reports a write fault even when it came from a read.
        case EIO: return ERROR_WRITE_FAULT;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case ECANCELED: return ERROR_CANCELLED;
        // On Linux EOPNOTSUPP has the same value as ENOTSUP, so both give ERROR_NOT_SUPPORTED.
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        // Any unlisted errno, such as ELOOP, gives ERROR_INVALID_FUNCTION.
        default: return ERROR_INVALID_FUNCTION;
    }
}

// Must run right after the failing call: errno is read here, and any library call in between may
// change it. Returns the code it set, so a caller can pass it straight on.
DWORD set_last_error_from_errno() {
    DWORD e = win32_from_errno(errno);
    SetLastError(e);
    return e;
}

std::u16string system_message(DWORD messageId) {
    auto it = texts().find(messageId);
    if (it == texts().end()) return {};
    // Copies the literal into an owned string and adds CRLF. Example: ERROR_ACCESS_DENIED gives
    // "Access is denied." plus CRLF, 19 units. Unknown codes give an empty string, which callers
    // take as not found; every text in the table is non-empty.
    std::u16string s(it->second);
    s += u"\r\n";
    return s;
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, char16_t* buffer, DWORD size, void*) {
    // Serves only the system table, and the caller must supply the buffer, so a null buffer is
    // refused. The source, language and argument parameters are ignored.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text = system_message(messageId);
    // Any code missing from kTexts ends here.
    if (text.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    // size counts char16_t units and must leave room for the terminator: the 19-unit access-denied
    // text needs a size of at least 20.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Copies the terminator too, two bytes per unit, though the returned count leaves it out.
    // Placeholders such as %1 are copied as they stand, because no arguments are inserted.
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * 2);
    return static_cast<DWORD>(text.size());
}

}  // namespace sys
