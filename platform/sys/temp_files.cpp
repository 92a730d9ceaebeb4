/*
 * Offers Win32-style temporary-file calls on top of POSIX. temp_folder picks the folder and
 * formed_name builds each candidate name. copy_out checks the name against MAX_PATH before writing
 * it out. GetTempFileNameW creates files with O_EXCL, drawing numbers from a process-wide counter.
 * TempFile combines GetTempPathW and GetTempFileNameW and deletes its file by name in its
 * destructor.
 */
#include "platform/sys/temp_files.h"

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sys {
namespace {

std::u16string temp_folder() {
    const char* env = std::getenv("TMPDIR");
    struct stat st {};
    // TMPDIR counts only when it names an existing folder. Otherwise /tmp is used.
    std::string folder = env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode) ? env : "/tmp";
    if (folder.back() != '/') folder += '/';
    return utf8_to_utf16(folder);
}

// Appends up to three prefix characters, then bits 15..0 of n as four uppercase hex digits. Folder
// "/tmp/", prefix "zrvX" and n 0x1A give "/tmp/zrv001A.tmp".
std::u16string formed_name(std::u16string_view folder, const char16_t* prefix, std::uint32_t n) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string name(folder);
    if (!name.empty() && name.back() != u'/') name += u'/';
    for (int i = 0; prefix && prefix[i] && i < 3; ++i) name += prefix[i];
    for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(n >> shift) & 0xF];
    return name + u".tmp";
}

bool copy_out(const std::u16string& name, char16_t* out) {
    // MAX_PATH counts the terminator, so a name of MAX_PATH - 1 characters still fits.
    if (name.size() + 1 > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return true;
}

}  // namespace

DWORD GetTempPathW(DWORD size, char16_t* buffer) {
    std::u16string folder = temp_folder();
    auto length = static_cast<DWORD>(folder.size());
    // The returned value differs by outcome. On success it is the length without the terminator;
    // when there is too little room it is the length with it. For "/tmp/", size 5 returns 6, and
    // size 6 copies the text and returns 5.
    if (!buffer || size < length + 1) return length + 1;
    std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
    return length;
}

std::uint32_t GetTempFileNameW(const char16_t* folder, const char16_t* prefix, std::uint32_t unique, char16_t* out) {
    if (!folder || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only the low 16 bits go into the name, but the full value is returned: 0x12345 gives
    // "…2345.tmp" and returns 0x12345.
    if (unique != 0) return copy_out(formed_name(folder, prefix, unique & 0xFFFF), out) ? unique : 0;
    // Numbers start where the process and the clock say, so that two
    // processes sharing the folder seldom try the same names.
    static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(::getpid()) * 7919u +
                                           static_cast<std::uint32_t>(std::time(nullptr))};
    for (int tries = 0; tries < 0x10000; ++tries) {
        // fetch_add gives each call its own numbers, even across threads. 0 is skipped because it
        // is the failure result.
        std::uint32_t n = next.fetch_add(1) & 0xFFFF;
        if (n == 0) continue;
        std::u16string name = formed_name(folder, prefix, n);
        // The name is always four digits long, so its length does not depend on n and one failure
        // here means every number fails.
        if (!copy_out(name, out)) return 0;  // too long for any number
        // O_EXCL makes a taken name fail with EEXIST instead of opening someone else's file.
        int fd = ::open(utf16_to_utf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return n;
        }
        if (errno != EEXIST) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32_from_errno(errno));
            return 0;
        }
    }
    // Reached only after all 65536 tries found their names taken.
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL DeleteFileW(const char16_t* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (::unlink(utf16_to_utf8(path).c_str()) != 0) {
        set_last_error_from_errno();
        return 0;
    }
    return 1;
}

TempFile::TempFile(const char16_t* prefix) {
    char16_t folder[MAX_PATH], name[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, folder);
    // On any failure path_ stays empty and made() is false.
    if (n == 0 || n >= MAX_PATH) return;
    if (GetTempFileNameW(folder, prefix, 0, name) != 0) path_ = name;
}

TempFile::~TempFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
}

}  // namespace sys
