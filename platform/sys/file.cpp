/*
 * Emulates Windows-style file, file-mapping and address-space calls on Linux, reporting each
 * failure through SetLastError and a false, null, empty or invalid result. File::open prefers a
 * read-write descriptor, checks the requested access and share mode against sharing records
 * (open-file-description read locks on reserved bytes at RESERVED_LOCK_BASE) under a whole-file
 * flock gate, and only then truncates. FileMapping::create duplicates a File's descriptor, and
 * map_view maps views from it. The views, and the reservations made by reserve_address_space, are
 * recorded in one process-wide address-keyed registry under a mutex. unmap_view, flush_view,
 * park_address_space and free_address_space accept only addresses found in that registry.
 */
#include "platform/sys/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"

namespace sys {
namespace {

// Stores the error as the thread's last error and returns false, so a failure path is a single
// `return fail(...)`.
bool fail(DWORD error) {
    SetLastError(error);
    return false;
}
bool fail_errno() {
    set_last_error_from_errno();
    return false;
}

// Paths handed to system calls are encoded as UTF-8.
std::string to_system(std::u16string_view path) { return utf16_to_utf8(path); }
// Names read back from the system are widened through the CP_ACP code page.
std::u16string from_system(std::string_view name) { return narrow_to_wide(CP_ACP, name); }

// ---------------------------------------------------------------------------
// Sharing records: one reserved byte each, held shared by every open file
// description that has the access or denies it.
enum Reserved : std::uint64_t { HasRead = 0, HasWrite = 1, DeniesRead = 2, DeniesWrite = 3 };

// Tests whether a write lock on the single reserved byte would conflict. Locks held by this same
// open file description never conflict with it, so any answer other than F_UNLCK means another
// open holds that record.
bool held_by_others(int fd, std::uint64_t which) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(RESERVED_LOCK_BASE + which);
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: refuse rather than overlap
    return fl.l_type != F_UNLCK;
}

// Takes a shared lock on the reserved byte without waiting, so any number of opens can hold the
// same record at once. It fails with EAGAIN while a conflicting write lock is held, and it needs a
// descriptor that can read. The record lasts as long as the open file description.
bool take_shared(int fd, std::uint64_t which) {
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(RESERVED_LOCK_BASE + which);
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Checks the open against everybody else's records and takes its own, while
// holding the file's gate so that no other open checks in between. The gate
// is a whole-file flock: unlike an exclusive byte lock it does not need a
// descriptor opened for writing, and on local file systems it never meets
// the byte locks.
bool enter_sharing(int fd, DWORD access, DWORD share) {
    // Without read or write access an open neither conflicts nor is refused.
    if (!(access & (GENERIC_READ | GENERIC_WRITE))) return true;
    // A signal interrupting the wait only retries it. Any other flock failure ends the open with
    // the translated errno.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail_errno();
    // Example: a read with FILE_SHARE_READ only conflicts when another open denies reading, or
    // when another open holds write access, because writing is not shared.
    bool conflict = ((access & GENERIC_READ) && held_by_others(fd, DeniesRead)) ||
                    ((access & GENERIC_WRITE) && held_by_others(fd, DeniesWrite)) ||
                    (!(share & FILE_SHARE_READ) && held_by_others(fd, HasRead)) ||
                    (!(share & FILE_SHARE_WRITE) && held_by_others(fd, HasWrite));
    // Records are taken only when no conflict was found, and in this order; the chain stops at the
    // first take that fails. Records taken before that failure are dropped when File::open closes
    // the descriptor.
    bool ok = !conflict && (!(access & GENERIC_READ) || take_shared(fd, HasRead)) &&
              (!(access & GENERIC_WRITE) || take_shared(fd, HasWrite)) &&
              ((share & FILE_SHARE_READ) || take_shared(fd, DeniesRead)) &&
              ((share & FILE_SHARE_WRITE) || take_shared(fd, DeniesWrite));
    // errno is saved here because flock(LOCK_UN) may overwrite the error from the failed take.
    int saved = errno;
    // The gate is released on every path so that other opens are never left blocked.
    flock(fd, LOCK_UN);
    if (ok) return true;
    // A record that cannot be taken (EBADF: a descriptor the process may not
    // read) would leave the file unguarded, so the open fails.
    if (conflict || saved == EAGAIN) return fail(ERROR_SHARING_VIOLATION);
    return fail(saved == EBADF ? ERROR_ACCESS_DENIED : win32_from_errno(saved));
}

// Opens read-write whenever the system allows: the sharing records need a
// descriptor open for reading and LockFile one open for writing, whatever
// the caller asked for. What the handle may do is checked against `access`.
int open_descriptor(const std::string& path, DWORD access, int extra, bool& writable) {
    // `extra` carries O_CREAT|O_EXCL from File::open. O_CLOEXEC keeps the descriptor out of child
    // processes.
    int flags = O_CLOEXEC | O_NOCTTY | extra;
    int fd = ::open(path.c_str(), O_RDWR | flags, 0666);
    if (fd >= 0) {
        writable = true;
        return fd;
    }
    // Only permission-like failures get a second try. Others, such as ENOENT or EEXIST, return -1
    // with errno left intact for the caller.
    if (errno != EACCES && errno != EROFS && errno != ETXTBSY && errno != EISDIR && errno != EPERM) return -1;
    int exact = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // When read and write were both asked for, the exact mode is the O_RDWR that already failed,
    // so there is no retry.
    if (exact == O_RDWR) return -1;
    fd = ::open(path.c_str(), exact | flags, 0666);
    // A read-only fallback cannot truncate or take LockFile locks. A directory also ends up here
    // (EISDIR, then O_RDONLY), and File::open refuses it later.
    writable = fd >= 0 && exact == O_WRONLY;
    return fd;
}

// ---------------------------------------------------------------------------
// Views and reservations handed out, so that unmapping or freeing an address
// that is not one of ours fails instead of tearing down someone's memory.
struct Region {
    // For views, this is the length passed to mmap, not rounded. For reservations, it is a
    // multiple of the page size.
    std::size_t length;
    bool view;  // a file view (else an address-space reservation)
};
// The mutex and the map are allocated once and never destroyed, so calls made during static
// destruction still find them.
std::mutex& regions_lock() {
    static auto* m = new std::mutex;
    return *m;
}
// Keyed by start address and ordered, so flush_view can find the region holding an address and
// park_address_space can walk regions that touch.
std::map<std::uintptr_t, Region>& regions() {
    static auto* r = new std::map<std::uintptr_t, Region>;
    return *r;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}
// Example: n=5000 and to=4096 give 8192; n=0 gives 0.
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// ---------------------------------------------------------------------------
// Names.

std::optional<std::u16string> full_path(std::u16string_view path) {
    // An empty path, or one holding a NUL, cannot be handed to the system.
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    std::u16string combined;
    // A relative path is joined to the current directory, which is read fresh on each call.
    if (path.front() != u'/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) {
            set_last_error_from_errno();
            return std::nullopt;
        }
        combined = from_system(cwd);
        std::free(cwd);
        combined += u'/';
    }
    combined += path;

    // Empty and "." components are dropped, and ".." removes the previous one; at the root it
    // removes nothing, so "/a/../../b" becomes "/b". The views point into `combined`, which
    // outlives the loop.
    std::vector<std::u16string_view> parts;
    std::u16string_view rest(combined);
    while (!rest.empty()) {
        std::size_t slash = rest.find(u'/');
        std::u16string_view part = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::u16string result;
    for (std::u16string_view p : parts) result.append(u"/").append(p);
    // The root, e.g. "/" or "/..", yields "/". A trailing slash in the input is kept.
    if (result.empty() || path.back() == u'/') result += u'/';
    // MAX_PATH counts the terminating zero, so the longest accepted result is MAX_PATH-1
    // characters.
    if (result.size() + 1 > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    return result;
}

namespace {
// Wildcard match, "*" and "?", by iteration with one back-track point, so
// that a pattern of many stars costs no more than its length times the name's.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    // `star` is the position of the latest '*' and `mark` is where its match in the name currently
    // ends. Only the latest star is ever backtracked. Matching is byte-wise and case-sensitive, so
    // '?' stands for one byte of UTF-8.
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
}  // namespace

// Reads the whole directory and returns the matching name that sorts first by bytes, so the result
// does not depend on readdir order. "." and ".." are never returned. An empty or unreadable folder
// yields ERROR_PATH_NOT_FOUND.
std::optional<std::u16string> first_file_matching(std::u16string_view folder, std::u16string_view pattern) {
    std::string dir = to_system(folder), pat = to_system(pattern);
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    std::optional<std::string> first;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || !wildcard_match(pat, name)) continue;
        if (!first || name < *first) first = std::string(name);
    }
    closedir(d);
    if (!first) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return utf8_to_utf16(*first);
}

// Trailing slashes are stripped, except that "/" stays. lstat looks at a symbolic link itself
// rather than its target. The inode from lstat then identifies the entry when spellings differ.
std::optional<std::u16string> on_disk_name(std::u16string_view path) {
    std::string p = to_system(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st{};
    if (p.empty() || p.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    if (lstat(p.c_str(), &st) != 0) {
        set_last_error_from_errno();
        return std::nullopt;
    }
    std::size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty()) {  // the root has no entry in a directory
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    // A bare name is looked up in ".", and "/x" in "/".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    // The entry spelled exactly as given wins; otherwise the entry of the same
    // file, which is how a case-folding file system stores the name.
    std::optional<std::string> sameFile;
    // When the directory cannot be read, the name is returned as given.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (name == e->d_name) {
                sameFile = name;
                break;
            }
            // The first entry with the same inode number is kept only as a fallback; an exact
            // spelling found later still wins.
            if (!sameFile && e->d_ino == st.st_ino) sameFile = e->d_name;
        }
        closedir(d);
    }
    return from_system(sameFile.value_or(name));
}

// The locale is created once per process. When "C.UTF-8" is missing, the plain "C" locale is used
// instead.
std::u16string lower_case(std::u16string_view text) {
    static const locale_t unicode = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one is combined. Example: D801 DC00 gives 0x10000 +
        // (1<<10) + 0 = 0x10400.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // ASCII is folded directly. Lone surrogates skip towlower_l and are passed through
        // unchanged.
        if (c < 0x80)
            c = (c >= u'A' && c <= u'Z') ? c + 32 : c;
        else if (unicode && !(c >= 0xD800 && c < 0xE000))
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode));
        // Re-encodes as UTF-16. Example: 0x10428 gives D801 (0x428>>10 = 1) and DC28 (0x428 &
        // 0x3FF).
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Counts 100-nanosecond ticks from 1601. Example: Unix time 0 gives 116444736000000000. Times
// before 1601 clamp to 0. The low 32 bits go in the first field and the high 32 bits in the
// second.
FILETIME filetime_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
    std::int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
    std::uint64_t t = ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// ---------------------------------------------------------------------------
// File handles.

File::File(File&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      access_(o.access_),
      writableDescriptor_(o.writableDescriptor_),
      deleteOnClose_(std::move(o.deleteOnClose_)),
      locks_(std::move(o.locks_)) {}

// The current handle is closed first, which runs its delete-on-close. The source keeps fd -1, so
// its destructor does nothing.
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (valid()) close();
        fd_ = std::exchange(o.fd_, -1);
        access_ = o.access_;
        writableDescriptor_ = o.writableDescriptor_;
        deleteOnClose_ = std::move(o.deleteOnClose_);
        locks_ = std::move(o.locks_);
    }
    return *this;
}

File::~File() {
    if (valid()) close();
}

// The open runs in this order: validate arguments, open the descriptor, refuse directories, check
// sharing, truncate, then record state. Each failure closes the descriptor and returns an invalid
// File with the last error set.
File File::open(std::u16string_view path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
    File f;
    // Access bits other than read and write are dropped.
    access &= GENERIC_READ | GENERIC_WRITE;
    // The creation value is checked as a numeric range from CREATE_NEW to TRUNCATE_EXISTING.
    // Truncating without write access is refused.
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
        (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return f;
    }
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return f;
    }
    if (path.find(u'\0') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return f;
    }
    std::string p = to_system(path);

    bool writable = false;
    bool existed = true;
    int fd = -1;
    switch (creation) {
        case CREATE_NEW:
            fd = open_descriptor(p, access, O_CREAT | O_EXCL, writable);
            existed = false;
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            // Create if missing, else open what is there; a file removed in
            // between is simply created on the next round.
            for (int round = 0; round < 3 && fd < 0; ++round) {
                fd = open_descriptor(p, access, O_CREAT | O_EXCL, writable);
                existed = false;
                // Creation either succeeded or failed for a reason other than the file already
                // existing.
                if (fd >= 0 || errno != EEXIST) break;
                fd = open_descriptor(p, access, 0, writable);
                existed = true;
                // ENOENT means the file vanished after the exclusive create failed. The loop then
                // tries creating again, for at most three rounds.
                if (fd < 0 && errno != ENOENT) break;
            }
            break;
        default:
            // OPEN_EXISTING and TRUNCATE_EXISTING never create a file.
            fd = open_descriptor(p, access, 0, writable);
            break;
    }
    if (fd < 0) {
        // Windows tells a missing folder from a missing file.
        bool noFolder = false;
        // Example: for "/missing/x", stat("/missing") fails, so the error is ERROR_PATH_NOT_FOUND.
        // A name without a slash, or directly under "/", always takes the errno translation.
        if (errno == ENOENT) {
            std::size_t slash = p.rfind('/');
            struct stat dir{};
            noFolder = slash != std::string::npos && slash > 0 && stat(p.substr(0, slash).c_str(), &dir) != 0;
            // stat may have changed errno; ENOENT is restored for the translation below.
            errno = ENOENT;
        }
        if (noFolder)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            set_last_error_from_errno();
        return f;
    }
    struct stat st{};
    // Directories, which the read-only fallback can open, are refused as Windows refuses them.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return f;
    }
    // Sharing is checked before truncation, so a refused open leaves the file's contents
    // untouched.
    if (!enter_sharing(fd, access, share)) {
        DWORD e = GetLastError();
        ::close(fd);
        SetLastError(e);
        return f;
    }
    // A newly created file is already empty. Only an existing file under CREATE_ALWAYS, or any
    // TRUNCATE_EXISTING, is cut to zero.
    if ((creation == CREATE_ALWAYS && existed) || creation == TRUNCATE_EXISTING) {
        // A read-only fallback descriptor cannot truncate, so the open is refused with access
        // denied.
        if (!writable || ftruncate(fd, 0) != 0) {
            DWORD e = writable ? win32_from_errno(errno) : ERROR_ACCESS_DENIED;
            ::close(fd);
            SetLastError(e);
            return f;
        }
    }
    f.fd_ = fd;
    f.access_ = access;
    f.writableDescriptor_ = writable;
    // The absolute path is stored so that unlinking at close does not depend on the current
    // directory then. The system form of the given path is used if full_path fails.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) {
        std::optional<std::u16string> full = full_path(path);
        f.deleteOnClose_ = full ? to_system(*full) : p;
    }
    // On success, only these two dispositions set the last error: ERROR_ALREADY_EXISTS when the
    // file was there, 0 when it was created.
    if (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
    return f;
}

// Reads until `bytes` have arrived or end of file is reached, so a short count means end of file.
// On an error, *done still reports the bytes read so far.
bool File::read(void* buffer, DWORD bytes, DWORD* done) {
    if (done) *done = 0;
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytes) return fail(ERROR_INVALID_PARAMETER);
    DWORD total = 0;
    while (total < bytes) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, bytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return fail(errno == EIO ? ERROR_READ_FAULT : win32_from_errno(errno));
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return true;
}

// Partial writes are continued until every byte is written or an error occurs; *done reports
// progress in both cases.
bool File::write(const void* buffer, DWORD bytes, DWORD* done) {
    if (done) *done = 0;
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytes) return fail(ERROR_INVALID_PARAMETER);
    DWORD total = 0;
    while (total < bytes) {
        ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + total, bytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return fail_errno();
        }
        if (n == 0) {  // the system took nothing and said nothing: the device is full
            if (done) *done = total;
            return fail(ERROR_DISK_FULL);
        }
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return true;
}

// `distance` may be negative. *position receives the new absolute offset.
bool File::seek(LARGE_INTEGER distance, DWORD method, ULARGE_INTEGER* position) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) return fail(ERROR_INVALID_PARAMETER);
    off_t at = lseek(fd_, static_cast<off_t>(distance), whence);
    if (at < 0) return fail_errno();
    if (position) *position = static_cast<ULARGE_INTEGER>(at);
    return true;
}

// Cuts or extends the file to the current position.
bool File::set_end() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
    off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd_, at) != 0) return fail_errno();
    return true;
}

bool File::flush() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
    if (fsync(fd_) != 0) return fail_errno();
    return true;
}

// Starts write-back of the whole file (offset 0, length 0 means to the end) without waiting for it
// to finish.
bool File::begin_flush() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
    if (sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return fail_errno();
    return true;
}

bool File::size(ULARGE_INTEGER* out) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!out) return fail(ERROR_INVALID_PARAMETER);
    struct stat st{};
    if (fstat(fd_, &st) != 0) return fail_errno();
    *out = static_cast<ULARGE_INTEGER>(st.st_size);
    return true;
}

// With an empty path and AT_EMPTY_PATH, statx describes the descriptor itself. The creation time
// falls back to the status-change time when the file system reports no birth time.
bool File::times(FILETIME* creation, FILETIME* access, FILETIME* write) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    struct statx sx{};
    if (statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return fail_errno();
    auto ft = [](const statx_timestamp& t) { return filetime_from_unix(t.tv_sec, t.tv_nsec); };
    if (creation) *creation = (sx.stx_mask & STATX_BTIME) ? ft(sx.stx_btime) : ft(sx.stx_ctime);
    if (access) *access = ft(sx.stx_atime);
    if (write) *write = ft(sx.stx_mtime);
    return true;
}

bool File::lock(ULARGE_INTEGER offset, ULARGE_INTEGER length) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access_ & (GENERIC_READ | GENERIC_WRITE))) return fail(ERROR_ACCESS_DENIED);
    // A zero-length lock succeeds without locking anything.
    if (length == 0) return true;
    // The range must end at or below RESERVED_LOCK_BASE, so caller locks never touch the sharing
    // records. Comparing with base - offset avoids overflowing offset + length. Example: offset
    // base-10 with length 11 is refused.
    if (offset >= RESERVED_LOCK_BASE || length > RESERVED_LOCK_BASE - offset) return fail(ERROR_INVALID_PARAMETER);
    // A write lock needs a descriptor that can write.
    if (!writableDescriptor_) return fail(ERROR_ACCESS_DENIED);
    // Locks of one open file description merge; Windows refuses a second
    // lock over a range the same handle holds, so this handle checks itself.
    for (const auto& [o, n] : locks_)
        if (offset < o + n && o < offset + length) return fail(ERROR_LOCK_VIOLATION);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    // The lock does not wait: a range held by another open fails at once.
    if (fcntl(fd_, F_OFD_SETLK, &fl) != 0)
        return fail(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : win32_from_errno(errno));
    locks_.emplace_back(offset, length);
    return true;
}

// Only a range locked earlier through this handle, with the same offset and length, can be
// unlocked; anything else gives ERROR_NOT_LOCKED.
bool File::unlock(ULARGE_INTEGER offset, ULARGE_INTEGER length) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (length == 0) return true;
    auto it = std::find(locks_.begin(), locks_.end(), std::make_pair(offset, length));
    if (it == locks_.end()) return fail(ERROR_NOT_LOCKED);
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (fcntl(fd_, F_OFD_SETLK, &fl) != 0) return fail_errno();
    locks_.erase(it);
    return true;
}

// The handle becomes invalid before the descriptor is closed, even if closing fails. Sharing
// records and byte locks belong to the open file description and end when its last descriptor
// closes, which includes any FileMapping duplicate.
bool File::close() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    // The result of unlink is ignored; the close goes ahead either way.
    if (!deleteOnClose_.empty()) unlink(deleteOnClose_.c_str());
    int fd = std::exchange(fd_, -1);
    deleteOnClose_.clear();
    locks_.clear();
    access_ = 0;
    // The descriptor is gone even when close reports an error.
    if (::close(fd) != 0 && errno != EINTR) return fail_errno();
    return true;
}

// ---------------------------------------------------------------------------
// Address space.

std::size_t allocation_granularity() { return std::max<std::size_t>(64 * 1024, page_size()); }

// Starts from a 2^47-byte user space, lowers it to RLIMIT_AS, and subtracts VmSize from
// /proc/self/status. If that file cannot be read, nothing is subtracted. The result is 0 when use
// exceeds the total.
std::uint64_t available_address_space() {
    std::uint64_t total = std::uint64_t{1} << 47;
    struct rlimit rl{};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        total = std::min<std::uint64_t>(total, rl.rlim_cur);
    std::uint64_t used = 0;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned long long kb = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) {
                used = static_cast<std::uint64_t>(kb) * 1024;
                break;
            }
        std::fclose(f);
    }
    return total > used ? total - used : 0;
}

// ---------------------------------------------------------------------------
// File mappings.

FileMapping::FileMapping(FileMapping&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), protect_(o.protect_), size_(o.size_) {}

// The current mapping is closed before taking over the source's descriptor.
FileMapping& FileMapping::operator=(FileMapping&& o) noexcept {
    if (this != &o) {
        if (valid()) close();
        fd_ = std::exchange(o.fd_, -1);
        protect_ = o.protect_;
        size_ = o.size_;
    }
    return *this;
}

FileMapping::~FileMapping() {
    if (valid()) close();
}

// Only PAGE_READONLY and PAGE_READWRITE are accepted, and the File's access must cover what the
// protection needs.
FileMapping FileMapping::create(const File& file, DWORD protect, ULARGE_INTEGER size) {
    FileMapping m;
    if (!file.valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return m;
    }
    DWORD needs = protect == PAGE_READONLY    ? GENERIC_READ
                  : protect == PAGE_READWRITE ? GENERIC_READ | GENERIC_WRITE
                                              : 0;
    if (!needs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return m;
    }
    if ((file.access() & needs) != needs) {
        SetLastError(ERROR_ACCESS_DENIED);
        return m;
    }
    struct stat st{};
    if (fstat(file.descriptor(), &st) != 0) {
        set_last_error_from_errno();
        return m;
    }
    auto current = static_cast<ULARGE_INTEGER>(st.st_size);
    // A size of 0 means the file's current size. An empty file with size 0 cannot be mapped.
    if (size == 0) size = current;
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return m;
    }
    // The bound keeps the later off_t conversions in range.
    if (size > static_cast<ULARGE_INTEGER>(LLONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return m;
    }
    // A read-write mapping larger than the file grows the file to the mapping's size.
    if (size > current) {
        // A read-only mapping cannot make the file longer.
        if (protect == PAGE_READONLY) {
            SetLastError(ERROR_ACCESS_DENIED);
            return m;
        }
        if (ftruncate(file.descriptor(), static_cast<off_t>(size)) != 0) {
            set_last_error_from_errno();
            return m;
        }
    }
    // The duplicate shares the File's open file description, so the mapping stays usable after the
    // File closes.
    int fd = fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        set_last_error_from_errno();
        return m;
    }
    m.fd_ = fd;
    m.protect_ = protect;
    m.size_ = size;
    return m;
}

void* FileMapping::map_view(DWORD access, ULARGE_INTEGER offset, std::size_t length, void* hint) const {
    if (!valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool write = access & FILE_MAP_WRITE;
    if (write && protect_ != PAGE_READWRITE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Offsets must be multiples of allocation_granularity. Checking length against size_ - offset
    // avoids overflow.
    if (offset % allocation_granularity() != 0 || offset >= size_ || length > size_ - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Example: with size_ 200000 and offset 65536, a length of 0 becomes 134464.
    if (length == 0) length = static_cast<std::size_t>(size_ - offset);
    const int prot = write ? PROT_READ | PROT_WRITE : PROT_READ;
    // The lock is held across mmap so the registry and the address space change together.
    std::lock_guard g(regions_lock());
    // A hint at the start of a reservation of ours that is long enough: the
    // view takes the front of the reservation's place and the rest stays
    // reserved. Nobody else can be in that range, so MAP_FIXED is safe.
    auto reserved = regions().find(reinterpret_cast<std::uintptr_t>(hint));
    // Example with 4096-byte pages: a length of 5000 occupies 8192 bytes of the reservation.
    std::size_t viewBytes = round_up(length, page_size());
    if (hint && reserved != regions().end() && !reserved->second.view && reserved->second.length >= viewBytes) {
        std::size_t total = reserved->second.length;
        void* p = mmap(hint, length, prot, MAP_SHARED | MAP_FIXED, fd_, static_cast<off_t>(offset));
        if (p == MAP_FAILED) {
            int e = errno;
            // A failed MAP_FIXED may have emptied the range: reserve it again.
            mmap(hint, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
            SetLastError(win32_from_errno(e));
            return nullptr;
        }
        // The reservation is split. Example: a 1 MiB reservation and a 5000-byte view leave a view
        // record of 5000 bytes at p and a reservation of 1048576-8192 bytes at p+8192.
        regions().erase(reserved);
        regions()[reinterpret_cast<std::uintptr_t>(p)] = Region{length, true};
        if (total > viewBytes)
            regions()[reinterpret_cast<std::uintptr_t>(p) + viewBytes] = Region{total - viewBytes, false};
        return p;
    }
    // Without MAP_FIXED the kernel never replaces an existing mapping, so any other hint is only a
    // suggestion.
    void* p = mmap(hint, length, prot, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        set_last_error_from_errno();
        return nullptr;
    }
    regions()[reinterpret_cast<std::uintptr_t>(p)] = Region{length, true};
    return p;
}

// Views already mapped stay usable, since each mapping keeps its own reference to the file.
bool FileMapping::close() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    int fd = std::exchange(fd_, -1);
    size_ = 0;
    protect_ = 0;
    if (::close(fd) != 0 && errno != EINTR) return fail_errno();
    return true;
}

// Only the exact start of a view is accepted; reservations go through free_address_space. munmap
// removes every page the stored length touches.
bool unmap_view(void* base) {
    std::lock_guard g(regions_lock());
    auto it = regions().find(reinterpret_cast<std::uintptr_t>(base));
    if (!base || it == regions().end() || !it->second.view) return fail(ERROR_INVALID_ADDRESS);
    if (munmap(base, it->second.length) != 0) return fail_errno();
    regions().erase(it);
    return true;
}

// base may be anywhere inside a view. A zero length, or one running past the view's end, flushes
// to the end of the view.
bool flush_view(const void* base, std::size_t length) {
    auto at = reinterpret_cast<std::uintptr_t>(base);
    std::lock_guard g(regions_lock());
    // The view that holds `base`: the last one starting at or before it.
    auto it = regions().upper_bound(at);
    if (!base || it == regions().begin()) return fail(ERROR_INVALID_ADDRESS);
    --it;
    if (!it->second.view || at >= it->first + it->second.length) return fail(ERROR_INVALID_ADDRESS);
    std::size_t rest = it->first + it->second.length - at;
    if (length == 0 || length > rest) length = rest;
    // msync needs a page-aligned start. Example with 4096-byte pages: a view at 0x10000 of 20000
    // bytes and base 0x11010 give rest 0x3E10, start 0x11000, and 0x3E20 bytes synced.
    std::uintptr_t start = at / page_size() * page_size();
    if (msync(reinterpret_cast<void*>(start), at + length - start, MS_SYNC) != 0) return fail_errno();
    return true;
}

// The reservation is inaccessible and commits no memory. With `at` null the kernel picks the
// place; otherwise MAP_FIXED_NOREPLACE fails with EEXIST when the range is occupied.
void* reserve_address_space(void* at, std::size_t length) {
    if (length == 0 || reinterpret_cast<std::uintptr_t>(at) % page_size() != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    length = round_up(length, page_size());
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (at ? MAP_FIXED_NOREPLACE : 0);
    void* p = mmap(at, length, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(errno == EEXIST ? ERROR_INVALID_ADDRESS : win32_from_errno(errno));
        return nullptr;
    }
    if (at && p != at) {  // a kernel that does not know MAP_FIXED_NOREPLACE took it as a hint
        munmap(p, length);
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    std::lock_guard g(regions_lock());
    regions()[reinterpret_cast<std::uintptr_t>(p)] = Region{length, false};
    return p;
}

// Turns a run of recorded regions, views or reservations, that exactly covers [base, base+length)
// back into one reservation. Example with 4096-byte pages: an 8192-byte view at B followed by a
// reservation of 1040384 bytes at B+8192, parked with 1 MiB, becomes one 1 MiB reservation.
void* park_address_space(void* base, std::size_t length) {
    auto start = reinterpret_cast<std::uintptr_t>(base);
    if (!base || length == 0 || start % page_size() != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    length = round_up(length, page_size());
    std::lock_guard g(regions_lock());
    auto first = regions().find(start), it = first;
    std::uintptr_t at = start;
    // Each region must start where the previous one ended. A gap, or a start that does not match,
    // ends with ERROR_INVALID_ADDRESS.
    while (at < start + length) {
        if (it == regions().end() || it->first != at) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        at += it->second.length;
        ++it;
    }
    // The last region must not reach past the requested end.
    if (at != start + length) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    // MAP_FIXED replaces the old mappings in one step.
    void* p = mmap(base, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(win32_from_errno(errno));
        return nullptr;
    }
    regions().erase(first, it);
    regions()[start] = Region{length, false};
    return base;
}

// Only the exact start of a reservation is accepted; views must be released through unmap_view.
bool free_address_space(void* base) {
    std::lock_guard g(regions_lock());
    auto it = regions().find(reinterpret_cast<std::uintptr_t>(base));
    if (!base || it == regions().end() || it->second.view) return fail(ERROR_INVALID_ADDRESS);
    if (munmap(base, it->second.length) != 0) return fail_errno();
    regions().erase(it);
    return true;
}

}  // namespace sys
