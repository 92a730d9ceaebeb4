#include "framework/lockbytes.h"

#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys/clock.h"
#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/ui/msgbox.h"

namespace ZEM {

const char16_t kDiskFullText[] =
    u"There is not enough space on the disk to save the file. Free some space and choose Retry, or choose "
    u"Cancel to stop saving.";

namespace {

HRESULT last_error_hresult() {
    DWORD e = sys::GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

std::uint64_t round_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// A large save goes to the disk while the rest of it is still being made, so
// that its flush (a save is on the disk before it replaces a file) waits only
// for the last part: every so many bytes written, the disk is set to work on
// what it has not taken yet. Small files never reach it.
constexpr std::uint64_t kWriteBehindBytes = std::uint64_t{32} << 20;

void write_behind(sys::File& file, std::uint64_t& unflushed, std::uint64_t wrote) {
    unflushed += wrote;
    if (unflushed < kWriteBehindBytes) return;
    unflushed = 0;
    // Only a start: what the disk refuses shows at the flush, which is checked.
    (void)file.begin_flush();
}

// Opens the file for a storage mode and works out the path the object keeps:
// absolute, its last component as the directory spells it, all lower case.
bool open_file(const String& path, DWORD mode, bool create, sys::File& file, String& stored) {
    std::optional<std::u16string> full = sys::full_path(path.view());
    if (!full) return false;
    FileOpenArgs a = file_open_args(mode, create);
    file = sys::File::open(*full, a.access, a.share, a.creation, a.flags | sys::FILE_ATTRIBUTE_NORMAL);
    if (!file.valid()) return false;
    std::u16string p = *full;
    if (std::optional<std::u16string> name = sys::on_disk_name(p)) p = p.substr(0, p.rfind(u'/') + 1) + *name;
    stored = String(sys::lower_case(p));
    return true;
}

HRESULT fill_stat(STATSTG* stat, DWORD flags, sys::File& file, const String& path, DWORD mode,
                  const std::uint64_t* logicalSize) {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    ULARGE_INTEGER size = 0;
    if (logicalSize)
        size = *logicalSize;
    else if (!file.size(&size))
        return last_error_hresult();
    FILETIME created{}, accessed{}, written{};
    if (!file.times(&created, &accessed, &written)) return last_error_hresult();
    if (!(flags & STATFLAG_NONAME)) {
        std::size_t bytes = (static_cast<std::size_t>(path.length()) + 1) * sizeof(char16_t);
        auto* name = static_cast<char16_t*>(CoTaskMemAlloc(bytes));
        if (!name) return STG_E_INSUFFICIENTMEMORY;
        std::memcpy(name, path.c_str(), bytes);
        stat->pwcsName = name;
    }
    stat->type = STGTY_LOCKBYTES;
    stat->grfMode = mode;
    stat->cbSize = size;
    stat->mtime = written;
    stat->ctime = created;
    stat->atime = accessed;
    return S_OK;
}

void log_step(std::u16string_view step) {
    std::u16string line(step);
    line += u", tickCount=";
    line += sys::utf8_to_utf16(std::to_string(sys::GetTickCount()));
    boot_log(line);
}

std::atomic<MemMappedLockBytes::AddressSpaceProbe> g_addressSpaceProbe{nullptr};

}  // namespace

FileOpenArgs file_open_args(DWORD mode, bool create) {
    FileOpenArgs a{};
    a.access = sys::GENERIC_READ;
    if (mode & (STGM_WRITE | STGM_READWRITE)) a.access |= sys::GENERIC_WRITE;
    DWORD sharing = mode & 0x70;
    if (sharing == STGM_SHARE_DENY_NONE || sharing == STGM_SHARE_DENY_WRITE) a.share |= sys::FILE_SHARE_READ;
    if (sharing == STGM_SHARE_DENY_NONE) a.share |= sys::FILE_SHARE_WRITE;
    if (mode & STGM_CREATE)
        a.creation = sys::CREATE_ALWAYS;
    else
        a.creation = create ? sys::CREATE_NEW : sys::OPEN_EXISTING;
    bool creating = a.creation != sys::OPEN_EXISTING;
    if (creating && (mode & STGM_DELETEONRELEASE)) a.flags |= sys::FILE_FLAG_DELETE_ON_CLOSE;
    return a;
}

// ---------------------------------------------------------------------------
// FileLockBytes

FileLockBytes::FileLockBytes(const String& path, DWORD mode, bool create) : mode_(mode) {
    if (!open_file(path, mode, create, file_, path_)) throw_lock_bytes_create();
}

FileLockBytes::~FileLockBytes() = default;

HRESULT FileLockBytes::move_to(ULARGE_INTEGER offset) {
    if (positionKnown_ && position_ == offset) return S_OK;
    ++seeks_;
    positionKnown_ = false;
    if (offset > static_cast<ULARGE_INTEGER>(INT64_MAX)) return STG_E_INVALIDPARAMETER;
    if (!file_.seek(static_cast<LARGE_INTEGER>(offset), sys::FILE_BEGIN, nullptr)) return last_error_hresult();
    position_ = offset;
    positionKnown_ = true;
    return S_OK;
}

HRESULT FileLockBytes::ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (HRESULT hr = move_to(offset); FAILED(hr)) return hr;
    DWORD got = 0;
    if (!file_.read(pv, cb, &got)) {
        positionKnown_ = false;
        return last_error_hresult();
    }
    position_ = offset + got;
    if (pcbRead) *pcbRead = got;
    return S_OK;
}

HRESULT FileLockBytes::WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    for (;;) {
        if (HRESULT hr = move_to(offset); FAILED(hr)) return hr;
        DWORD done = 0;
        bool ok = writeHook_ ? writeHook_(file_, pv, cb, &done) : file_.write(pv, cb, &done);
        if (ok) {
            position_ = offset + done;
            if (pcbWritten) *pcbWritten = done;
            write_behind(file_, unflushed_, done);
            return S_OK;
        }
        DWORD error = sys::GetLastError();
        positionKnown_ = false;  // a failed write leaves the pointer wherever it got to
        if (error == ERROR_DISK_FULL) {
            String caption = apply_brand(String(u"PLOTA"));
            int answer = ui::MessageBoxW(nullptr, kDiskFullText, caption.c_str(),
                                         ui::MB_RETRYCANCEL | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL);
            if (answer == ui::IDRETRY) continue;
        }
        if (pcbWritten) *pcbWritten = done;
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
}

HRESULT FileLockBytes::Flush() { return file_.flush() ? S_OK : last_error_hresult(); }

HRESULT FileLockBytes::SetSize(ULARGE_INTEGER cb) {
    if (HRESULT hr = move_to(cb); FAILED(hr)) return hr;
    return file_.set_end() ? S_OK : last_error_hresult();
}

HRESULT FileLockBytes::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD) {
    return file_.lock(offset, cb) ? S_OK : last_error_hresult();
}

HRESULT FileLockBytes::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD) {
    return file_.unlock(offset, cb) ? S_OK : last_error_hresult();
}

HRESULT FileLockBytes::Stat(STATSTG* stat, DWORD flags) { return fill_stat(stat, flags, file_, path_, mode_, nullptr); }

HRESULT FileLockBytes::GetLockBytesClass(DWORD* hostId) {
    if (!hostId) return E_POINTER;
    *hostId = 0;
    return S_OK;
}

// ---------------------------------------------------------------------------
// MemMappedLockBytes

MemMappedLockBytes::AddressSpaceProbe MemMappedLockBytes::set_address_space_probe(AddressSpaceProbe probe) {
    return g_addressSpaceProbe.exchange(probe);
}

MemMappedLockBytes::MemMappedLockBytes(const String& path, DWORD mode, bool create) : mode_(mode) {
    // Nobody else has the object yet; the lock is taken for the helpers' sake.
    std::lock_guard g(lock_);
    if (!open_file(path, mode, create, file_, path_)) throw XZEM(static_cast<std::uint32_t>(last_error_hresult()));
    writable_ = file_.access() & sys::GENERIC_WRITE;
    readWrite_ = (mode & (STGM_WRITE | STGM_READWRITE)) == STGM_READWRITE;

    ULARGE_INTEGER size = 0;
    auto fail = [&]() {
        HRESULT hr = last_error_hresult();
        if (region_exists()) clear_region();
        if (writable_) set_file_size(size);  // undo the extension
        throw XZEM(static_cast<std::uint32_t>(hr));
    };
    if (!file_.size(&size)) fail();
    AddressSpaceProbe probe = g_addressSpaceProbe.load();
    std::uint64_t available = probe ? probe() : sys::available_address_space();
    if (static_cast<double>(size) > kAddressSpaceShare * static_cast<double>(available)) {
        sys::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        fail();
    }
    logical_ = size;
    std::uint64_t length = writable_ ? round_up(std::max<std::uint64_t>(size, 1), sys::allocation_granularity()) : size;
    if (!build_region(length)) fail();
}

MemMappedLockBytes::~MemMappedLockBytes() {
    std::lock_guard g(lock_);
    if (writable_ && logical_ != mapped_) {
        if (region_exists()) clear_region();
        set_file_size(logical_);
    }
    if (region_exists()) clear_region();
}

bool MemMappedLockBytes::set_file_size(std::uint64_t size) {
    lock_.assert_held();
    ULARGE_INTEGER current = 0;
    if (file_.size(&current) && current == size) return true;
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        sys::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A grown part is allocated at once, as Windows does when a mapping
    // extends its file: writing through the view into a hole makes ext4
    // allocate a block at each page's first touch, several times slower than
    // writing into allocated space. Where that cannot be done, the file is
    // only extended, as below.
    if (size > current) {
        int e = errno;
        (void)fallocate(file_.descriptor(), 0, static_cast<off_t>(current), static_cast<off_t>(size - current));
        errno = e;
    }
    return file_.seek(static_cast<LARGE_INTEGER>(size), sys::FILE_BEGIN, nullptr) && file_.set_end();
}

bool MemMappedLockBytes::build_region(std::uint64_t length) {
    lock_.assert_held();
    // Parked addresses are used below or given back, whatever happens.
    struct ParkedRelease {
        MemMappedLockBytes& self;
        ~ParkedRelease() {
            if (self.parked_) sys::free_address_space(self.parked_);
            self.parked_ = nullptr;
            self.parkedLength_ = 0;
        }
    } parkedRelease{*this};
    if (writable_ && !set_file_size(length)) return false;
    if (length == 0) return true;  // nothing to map: an empty read-only file, or one cut to nothing
    mapping_ = sys::FileMapping::create(file_, readWrite_ ? sys::PAGE_READWRITE : sys::PAGE_READONLY, length);
    if (!mapping_.valid()) return false;
    // A writable view is placed at the front of reserved address space twice
    // its size, so that a later rebuild at a larger size can still start
    // where this view starts: the previous start when that range is free,
    // else the previous start without room to grow, else anywhere.
    DWORD saved = sys::GetLastError();
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    auto viewBytes = static_cast<std::size_t>(round_up(length, page));
    auto room = static_cast<std::size_t>(round_up(length, sys::allocation_granularity()));
    void* place = nullptr;
    if (writable_ && parked_ && parkedLength_ >= viewBytes) {
        // The previous view's own addresses, kept through the rebuild.
        place = std::exchange(parked_, nullptr);
        room = parkedLength_ - viewBytes;
        parkedLength_ = 0;
    } else if (writable_) {
        if (parked_) {
            sys::free_address_space(parked_);
            parked_ = nullptr;
            parkedLength_ = 0;
        }
        if (previousStart_) place = sys::reserve_address_space(previousStart_, viewBytes + room);
        if (!place && previousStart_ && (place = sys::reserve_address_space(previousStart_, viewBytes))) room = 0;
        if (!place) place = sys::reserve_address_space(nullptr, viewBytes + room);
    }
    sys::SetLastError(saved);
    view_ = mapping_.map_view(readWrite_ ? sys::FILE_MAP_WRITE : sys::FILE_MAP_READ, 0,
                              static_cast<std::size_t>(length), place ? place : previousStart_);
    if (!view_) {
        if (place) sys::free_address_space(place);
        return false;
    }
    if (place && view_ != place) {  // not expected: the view always takes a reservation's place
        sys::free_address_space(place);
        place = nullptr;
    }
    mapped_ = length;
    previousStart_ = view_;
    if (place && room) {
        reservation_ = static_cast<char*>(view_) + viewBytes;
        reserved_ = room;
    }
    return true;
}

void MemMappedLockBytes::clear_region(bool keepAddresses) {
    lock_.assert_held();
    log_step(u"ClearRegion() entered");
    log_step(u"FreeAddrSpace() entered");
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::size_t viewBytes = static_cast<std::size_t>(round_up(mapped_, page));
    bool park = keepAddresses && writable_ && view_ && !parked_ &&
                (!reservation_ || reservation_ == static_cast<char*>(view_) + viewBytes);
    if (reservation_ && !park) sys::free_address_space(reservation_);
    if (view_) {
        log_step(u"UnmapViewOfFile() entered");
        if (park && sys::park_address_space(view_, viewBytes + (reservation_ ? reserved_ : 0))) {
            parked_ = view_;
            parkedLength_ = viewBytes + (reservation_ ? reserved_ : 0);
        } else {
            if (park && reservation_) sys::free_address_space(reservation_);
            sys::unmap_view(view_);
        }
        view_ = nullptr;
    }
    reservation_ = nullptr;
    reserved_ = 0;
    if (mapping_.valid()) {
        char handle[24];
        std::snprintf(handle, sizeof handle, "0x%08X", static_cast<unsigned>(mapping_.handle()));
        log_step(u"CloseHandle(" + sys::utf8_to_utf16(handle) + u") entered");
        mapping_.close();
    }
    mapped_ = 0;
    log_step(u"ClearRegion() exited");
}

HRESULT MemMappedLockBytes::ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard g(lock_);
    if (offset >= mapped_) return S_OK;
    auto n = static_cast<ULONG>(std::min<std::uint64_t>(cb, mapped_ - offset));
    std::memcpy(pv, static_cast<const char*>(view_) + offset, n);
    if (pcbRead) *pcbRead = n;
    return S_OK;
}

HRESULT MemMappedLockBytes::WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard g(lock_);
    if (!readWrite_) return STG_E_ACCESSDENIED;
    if (offset > mapped_ || cb > mapped_ - offset) return STG_E_MEDIUMFULL;
    // The bytes go into the file's pages through the file itself, which the
    // view shares: a copy into the view would take a page fault, and the
    // file system's work for a first write, at every page. What the file
    // does not take is copied into the view as before.
    std::size_t done = 0;
    while (done < cb) {
        ssize_t n = pwrite(file_.descriptor(), static_cast<const char*>(pv) + done, cb - done,
                           static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done < cb) std::memcpy(static_cast<char*>(view_) + offset + done, static_cast<const char*>(pv) + done, cb - done);
    write_behind(file_, unflushed_, done);
    logical_ = std::max<std::uint64_t>(logical_, offset + cb);
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT MemMappedLockBytes::Flush() {
    std::lock_guard g(lock_);
    if (!view_) return S_OK;
    return sys::flush_view(view_, static_cast<std::size_t>(mapped_)) ? S_OK : last_error_hresult();
}

HRESULT MemMappedLockBytes::SetSize(ULARGE_INTEGER cb) {
    std::lock_guard g(lock_);
    if (!writable_) return E_FAIL;
    // The Windows edition raised the thread's priority while the view was
    // missing; an unprivileged Linux process cannot raise its priority, and
    // the mutex already keeps this object's other callers waiting until the
    // view is back.
    std::uint64_t previous = mapped_;
    if (region_exists()) clear_region(true);
    if (build_region(cb)) {
        logical_ = cb;
        return S_OK;
    }
    // Put the old region back so that the object stays usable.
    if (region_exists()) clear_region();
    build_region(previous);
    return E_FAIL;
}

HRESULT MemMappedLockBytes::Stat(STATSTG* stat, DWORD flags) {
    std::lock_guard g(lock_);
    return fill_stat(stat, flags, file_, path_, mode_, &logical_);
}

void* MemMappedLockBytes::GetMappedAddress() {
    std::lock_guard g(lock_);
    return view_;
}

HRESULT MemMappedLockBytes::GetLockBytesClass(DWORD* hostId) {
    if (!hostId) return E_POINTER;
    *hostId = 0;
    return S_OK;
}

ULARGE_INTEGER MemMappedLockBytes::mapped_length() const {
    std::lock_guard g(lock_);
    return mapped_;
}

ULARGE_INTEGER MemMappedLockBytes::logical_size() const {
    std::lock_guard g(lock_);
    return logical_;
}

std::size_t MemMappedLockBytes::reserved_length() const {
    std::lock_guard g(lock_);
    return reserved_;
}

}  // namespace ZEM
