// Files the Win32 way: full path names, the on-disk name of a path, file
// handles with CreateFileW's access, sharing and creation rules, byte-range
// locks, and file mappings with their views.
//
// Paths are UTF-16; they reach the system as UTF-8 and only "/" separates
// components (a backslash is an ordinary character of a Linux file name).
//
// Sharing is enforced among processes as well as threads. Every open file
// description takes shared OFD locks (fcntl F_OFD_SETLK) on reserved bytes
// far beyond any real data, one byte each for "has read access", "has write
// access", "denies read" and "denies write"; before that, an open probes
// with an exclusive lock whether anybody holds the bytes it conflicts with.
// The probe and the taking happen while the open holds the file's flock
// exclusively, so two opens cannot both pass the probe and then conflict.
// (On local file systems flock and byte locks never meet.)
//
// Nothing here throws: failures return false (or null, or an invalid
// object) and set sys::GetLastError to a Win32 error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/storage.h"

namespace sys {

// Win32 error numbers this layer reports beyond those of hresult.h.
constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// The longest path name, its terminating zero included.
constexpr std::size_t MAX_PATH = 260;

// GetFullPathNameW: `path` made absolute against the current directory, with
// repeated separators, "." and ".." resolved as text (links are not
// followed; ".." above the root stays at the root). A trailing "/" is kept.
// Fails with ERROR_INVALID_NAME for an empty path or one holding a zero, and
// with ERROR_FILENAME_EXCED_RANGE when the result does not fit in MAX_PATH
// characters with its terminator.
std::optional<std::u16string> full_path(std::u16string_view path);

// The name of the path's last component as the directory stores it (what
// FindFirstFileW reports in cFileName). On a case-sensitive file system that
// is the name given; where the file system folds case, the stored spelling.
// Fails with ERROR_FILE_NOT_FOUND (or the system's error) when there is no
// such entry.
std::optional<std::u16string> on_disk_name(std::u16string_view path);

// FindFirstFileW's job for a pattern: the name of the first entry of
// `folder` that `pattern` ("*" any run of characters, "?" any one) matches,
// by case, in the order of the names' bytes, so that the same folder always
// gives the same file. Fails with ERROR_FILE_NOT_FOUND when none matches,
// ERROR_PATH_NOT_FOUND when there is no such folder.
std::optional<std::u16string> first_file_matching(std::u16string_view folder, std::u16string_view pattern);

// CharLowerW's job for a whole text: every character lower-cased by the
// Unicode case tables (C.UTF-8), surrogate pairs included.
std::u16string lower_case(std::u16string_view text);

// 100-nanosecond intervals since 1601-01-01 UTC for a POSIX time.
FILETIME filetime_from_unix(std::int64_t seconds, std::int64_t nanoseconds);

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Where the sharing records live: the lowest reserved byte. Byte-range locks
// must end at or before it.
constexpr std::uint64_t RESERVED_LOCK_BASE = std::uint64_t{1} << 62;

// A file handle (CreateFileW and the calls that take its handle). Move-only;
// destruction closes it. Every call on a closed or default-constructed File
// fails with ERROR_INVALID_HANDLE.
class File {
public:
    File() = default;
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // CreateFileW. `access`: GENERIC_READ and/or GENERIC_WRITE (TRUNCATE_EXISTING
    // needs GENERIC_WRITE); `share`: FILE_SHARE_READ and/or FILE_SHARE_WRITE;
    // `creation`: CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS or
    // TRUNCATE_EXISTING; `flags`: FILE_FLAG_DELETE_ON_CLOSE (the file is
    // removed when this handle closes) and attribute bits, which are ignored.
    // ERROR_FILE_EXISTS (CREATE_NEW), ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
    // ERROR_ACCESS_DENIED (also for a directory, and for a file the process
    // may write but not read: its sharing records need a readable
    // descriptor), ERROR_SHARING_VIOLATION.
    // On success with CREATE_ALWAYS or OPEN_ALWAYS the last error is
    // ERROR_ALREADY_EXISTS when the file was there, otherwise 0. A file is
    // truncated only after the sharing check has let the open in.
    static File open(std::u16string_view path, DWORD access, DWORD share, DWORD creation, DWORD flags = 0);

    bool valid() const { return fd_ >= 0; }
    DWORD access() const { return access_; }
    // The descriptor, for the mapping calls; -1 when closed.
    int descriptor() const { return fd_; }

    // ReadFile / WriteFile at the file pointer, which they advance. Reading
    // at or past the end reads 0 bytes and succeeds. A write either writes
    // everything or fails (ERROR_DISK_FULL when the disk is full), with
    // `done` telling what reached the file. Needs GENERIC_READ / GENERIC_WRITE
    // (ERROR_ACCESS_DENIED); `done` may be null.
    bool read(void* buffer, DWORD bytes, DWORD* done);
    bool write(const void* buffer, DWORD bytes, DWORD* done);
    // SetFilePointerEx; `position` may be null.
    bool seek(LARGE_INTEGER distance, DWORD method, ULARGE_INTEGER* position);
    // SetEndOfFile at the file pointer (GENERIC_WRITE).
    bool set_end();
    // FlushFileBuffers (GENERIC_WRITE).
    bool flush();
    // Starts writing the file's changed pages to the disk and returns without
    // waiting for them (GENERIC_WRITE): a later flush() then waits only for
    // what is still on its way.
    bool begin_flush();
    // GetFileSizeEx.
    bool size(ULARGE_INTEGER* out);
    // GetFileTime: creation (the birth time where the file system records
    // one, otherwise the last status change), last access, last write. Any
    // pointer may be null.
    bool times(FILETIME* creation, FILETIME* access, FILETIME* write);
    // LockFile / UnlockFile: an exclusive, non-blocking lock on
    // [offset, offset + length), which must end at or before
    // RESERVED_LOCK_BASE (ERROR_INVALID_PARAMETER). A range overlapping one
    // locked through any handle fails with ERROR_LOCK_VIOLATION; unlocking
    // takes exactly a range this handle locked (ERROR_NOT_LOCKED otherwise).
    // Zero-length ranges lock nothing and always succeed. Needs a descriptor
    // the process may write (ERROR_ACCESS_DENIED on a file it may only read).
    bool lock(ULARGE_INTEGER offset, ULARGE_INTEGER length);
    bool unlock(ULARGE_INTEGER offset, ULARGE_INTEGER length);
    // CloseHandle: releases the locks and sharing records, removes a
    // delete-on-close file. Fails with ERROR_INVALID_HANDLE when not open.
    bool close();

private:
    int fd_ = -1;
    DWORD access_ = 0;
    bool writableDescriptor_ = false;
    std::string deleteOnClose_;  // the path to remove, UTF-8
    std::vector<std::pair<std::uint64_t, std::uint64_t>> locks_;  // held ranges: offset, length
};

// The alignment of view offsets. 64 KiB, as on Windows, rather than the page
// size: lengths rounded to it come out as the Windows edition rounded them,
// and it is a multiple of every page size Linux uses (4, 16 or 64 KiB).
std::size_t allocation_granularity();

// The virtual address space this process could still map, in bytes: the
// smaller of the address-space limit (getrlimit RLIMIT_AS, when set) and the
// whole user address range of a 64-bit process with 47-bit user addresses
// (128 TiB), minus what is mapped now (VmSize in /proc/self/status; taken as
// nothing when that cannot be read). Never below 0. Under AddressSanitizer
// VmSize includes the sanitizer's shadow reservations, so the figure is
// smaller there but still far beyond any file.
std::uint64_t available_address_space();

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;

// A file-mapping object (CreateFileMappingW over a file). It holds its own
// reference to the open file, as a section object does, so the file handle
// may close first. Move-only; destruction closes it. Unlike Windows, Linux
// does not stop another handle from cutting a mapped file; touching a view
// beyond the file's end then raises SIGBUS, so callers that map keep the
// file at least as long as their views.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(FileMapping&& o) noexcept;
    FileMapping& operator=(FileMapping&& o) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    // `protect`: PAGE_READONLY (needs GENERIC_READ) or PAGE_READWRITE (needs
    // GENERIC_READ and GENERIC_WRITE), else ERROR_ACCESS_DENIED. `size` 0 maps
    // the file's size (an empty file: ERROR_FILE_INVALID); a larger size
    // extends the file with PAGE_READWRITE and fails with ERROR_ACCESS_DENIED
    // with PAGE_READONLY.
    static FileMapping create(const File& file, DWORD protect, ULARGE_INTEGER size);

    bool valid() const { return fd_ >= 0; }
    // The handle's number, for diagnostics.
    int handle() const { return fd_; }
    ULARGE_INTEGER size() const { return size_; }
    DWORD protection() const { return protect_; }

    // MapViewOfFileEx: a shared view of [offset, offset + length) (length 0:
    // to the mapping's end). `access` FILE_MAP_READ, or FILE_MAP_WRITE on a
    // PAGE_READWRITE mapping (else ERROR_ACCESS_DENIED). `offset` must be a
    // multiple of allocation_granularity() and the range inside the mapping
    // (ERROR_INVALID_PARAMETER). `hint` is the preferred start; when the
    // system cannot place the view there it goes elsewhere, so compare the
    // result. A hint that starts a reservation of reserve_address_space long
    // enough for the view always holds: the view takes the front of the
    // reserved range and the rest stays reserved, starting at the first page
    // after the view (as MapViewOfFile3 replacing a placeholder). Null on
    // failure.
    void* map_view(DWORD access, ULARGE_INTEGER offset, std::size_t length, void* hint) const;

    // CloseHandle.
    bool close();

private:
    int fd_ = -1;
    DWORD protect_ = 0;
    ULARGE_INTEGER size_ = 0;
};

// UnmapViewOfFile: `base` as map_view returned it; any other address fails
// with ERROR_INVALID_ADDRESS.
bool unmap_view(void* base);
// FlushViewOfFile: writes the changed pages of [base, base + length) inside
// one view (length 0: to the view's end) to the file and waits for them
// (msync MS_SYNC). ERROR_INVALID_ADDRESS when `base` is in no view.
bool flush_view(const void* base, std::size_t length);

// VirtualAlloc(MEM_RESERVE) at exactly `at` (page-aligned), or anywhere
// when `at` is null: address space that nothing else will be placed in
// until it is freed. The length is rounded up to whole pages. Null with
// ERROR_INVALID_ADDRESS when the range is not free, ERROR_NOT_ENOUGH_MEMORY
// when there is no room.
void* reserve_address_space(void* at, std::size_t length);
// VirtualFree(MEM_RELEASE): `base` as reserve_address_space returned it.
bool free_address_space(void* base);
// Turns the views and reservations of ours that exactly cover
// [base, base + length) into one reservation, without letting go of the
// addresses at any moment (as replacing a view by a placeholder), so that
// nothing else can move in while a view is rebuilt. ERROR_INVALID_ADDRESS
// when the range is not covered by regions of ours alone.
void* park_address_space(void* base, std::size_t length);

}  // namespace sys
