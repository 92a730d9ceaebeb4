// Temporary files the Win32 way: the temporary folder, unique names made
// there with a prefix, and deleting a file by name.
//
// Nothing here throws: failures return 0 or FALSE and set sys::GetLastError
// to a Win32 error number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace sys {

// GetTempPathW: $TMPDIR when it names a folder, else /tmp, always ending in
// "/". Copies it with its terminator into `buffer` when it fits in `size`
// characters and returns its length; otherwise returns the room it needs
// (terminator included) and copies nothing.
DWORD GetTempPathW(DWORD size, char16_t* buffer);

// GetTempFileNameW with `unique` 0: creates a new, empty file in `folder`
// named by the first three characters of `prefix`, four hexadecimal digits
// and ".tmp", trying numbers until one is free, and writes its path to
// `out` (room for MAX_PATH characters). Returns the number used; 0 when
// no file could be made (ERROR_PATH_NOT_FOUND for a folder that is not
// there, ERROR_FILE_EXISTS when every number is taken, ERROR_FILENAME_EXCED_RANGE
// when the path is too long). With a `unique` other than 0 the name is only
// formed from it, nothing is created.
std::uint32_t GetTempFileNameW(const char16_t* folder, const char16_t* prefix, std::uint32_t unique, char16_t* out);

// DeleteFileW: FALSE with ERROR_FILE_NOT_FOUND when there is no such file.
BOOL DeleteFileW(const char16_t* path);

// A temporary file made with GetTempFileNameW in the temporary folder, and
// deleted (by name) when this goes. Empty path when none could be made.
class TempFile {
public:
    explicit TempFile(const char16_t* prefix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::u16string& path() const { return path_; }
    bool made() const { return !path_.empty(); }

private:
    std::u16string path_;
};

}  // namespace sys
