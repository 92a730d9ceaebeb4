// The framework's lock bytes over a file: FileLockBytes reads and writes
// through the file handle, MemMappedLockBytes through a view of the whole
// file. Both open the file from a path and a storage mode the same way
// (file_open_args), keep the path as absolute, on-disk spelled, lower-cased
// text, and report it from Stat.
//
// Construction throws when the file cannot be opened (or mapped); every
// later call returns an HRESULT and never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "framework/exceptions.h"
#include "framework/zem_string.h"
#include "interfaces/lockbytes.h"
#include "platform/com/unknown.h"
#include "platform/sys/file.h"
#include "platform/sys/owned_mutex.h"

namespace ZEM {

// How a storage mode opens its file.
struct FileOpenArgs {
    DWORD access;    // GENERIC_READ, plus GENERIC_WRITE for STGM_WRITE or STGM_READWRITE
    DWORD share;     // FILE_SHARE_READ for STGM_SHARE_DENY_NONE and _DENY_WRITE,
                     // plus FILE_SHARE_WRITE for _DENY_NONE; nothing otherwise
    DWORD creation;  // CREATE_ALWAYS (STGM_CREATE), else CREATE_NEW (create) or OPEN_EXISTING
    DWORD flags;     // FILE_FLAG_DELETE_ON_CLOSE when creating with STGM_DELETEONRELEASE
};
FileOpenArgs file_open_args(DWORD mode, bool create);

// The text a disk-full write shows in its Retry/Cancel box.
extern const char16_t kDiskFullText[];

class FileLockBytes : public com::Object<IZEMLockBytes> {
public:
    // Throws XLockBytesCreate (after its boot-log line) when the file cannot
    // be opened.
    FileLockBytes(const String& path, DWORD mode, bool create);

    // Reading past the end reads 0 bytes and succeeds.
    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override;
    // A full disk shows a task-modal Retry/Cancel box: Retry writes again,
    // Cancel returns HRESULT_FROM_WIN32(ERROR_DISK_FULL).
    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Flush() override;
    HRESULT SetSize(ULARGE_INTEGER cb) override;
    // LockFile / UnlockFile over the range; the lock type is not looked at.
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    void* GetMappedAddress() override { return nullptr; }
    HRESULT GetLockBytesClass(DWORD* hostId) override;
    HRESULT Finish() override { return S_OK; }

    const String& path() const { return path_; }
    DWORD mode() const { return mode_; }
    // Times the file pointer was moved. The object remembers where the last
    // read or write left it and moves it only for another offset.
    std::uint64_t seek_count() const { return seeks_; }

    // Test seam: replaces File::write for WriteAt. The hook writes at the
    // file pointer and reports like File::write (false and the last error on
    // failure), so a test can make the disk look full. Empty: File::write.
    using WriteHook = std::function<bool(sys::File& file, const void* data, DWORD bytes, DWORD* written)>;
    void set_write_hook(WriteHook hook) { writeHook_ = std::move(hook); }

protected:
    ~FileLockBytes() override;

private:
    HRESULT move_to(ULARGE_INTEGER offset);

    sys::File file_;
    String path_;
    DWORD mode_;
    ULARGE_INTEGER position_ = 0;
    bool positionKnown_ = true;  // a new handle's pointer is at 0
    std::uint64_t seeks_ = 0;
    WriteHook writeHook_;
    std::uint64_t unflushed_ = 0;  // written since the disk was last set to work
};

class MemMappedLockBytes : public com::Object<IZEMLockBytes> {
public:
    // Maps the whole file. Refuses (so that the caller falls back to
    // FileLockBytes) a file larger than kAddressSpaceShare of the available
    // address space. Writable objects map the size rounded up to the
    // allocation granularity, at least one unit, and extend the file to it.
    // Throws XZEM with HRESULT_FROM_WIN32 of the last error.
    MemMappedLockBytes(const String& path, DWORD mode, bool create);

    // Copies from the view, cut at the mapped length.
    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override;
    // STG_E_MEDIUMFULL beyond the mapped length (SetSize makes room),
    // STG_E_ACCESSDENIED without a read-write view (modes other than
    // STGM_READWRITE); raises the logical size to the end of the write.
    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Flush() override;
    // Rebuilds the view at exactly `cb` bytes (the file cut or extended
    // first), at the previous start when the system allows; E_FAIL when that
    // fails or the object is not writable.
    HRESULT SetSize(ULARGE_INTEGER cb) override;
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // As FileLockBytes, with the logical size.
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    void* GetMappedAddress() override;
    HRESULT GetLockBytesClass(DWORD* hostId) override;
    HRESULT Finish() override { return S_OK; }

    const String& path() const { return path_; }
    ULARGE_INTEGER mapped_length() const;
    ULARGE_INTEGER logical_size() const;
    // Address space kept free right after the view so that a larger view
    // can start where this one does (0 when the system had none there).
    std::size_t reserved_length() const;

    static constexpr double kAddressSpaceShare = 0.33;
    // Test seam: what stands for sys::available_address_space() in the size
    // rule (null: that function). Returns the previous probe.
    using AddressSpaceProbe = std::uint64_t (*)();
    static AddressSpaceProbe set_address_space_probe(AddressSpaceProbe probe);

protected:
    // When writable and the logical size differs from the mapped length, the
    // region goes and the file is cut to the logical size; then the region
    // (if still there) and the file are closed.
    ~MemMappedLockBytes() override;

private:
    // The region and file helpers below are called with lock_ held.
    bool build_region(std::uint64_t length);  // false: last error set
    // Writes each step to the boot log. With `keepAddresses` a writable
    // view's addresses stay reserved (parked) for the next build_region.
    void clear_region(bool keepAddresses = false);
    bool region_exists() const { return view_ || mapping_.valid() || reservation_; }
    bool set_file_size(std::uint64_t size);

    mutable sys::OwnedMutex lock_;
    sys::File file_;
    String path_;
    DWORD mode_;
    bool writable_ = false;  // the file is open for writing
    bool readWrite_ = false; // the view may be written (STGM_READWRITE)
    sys::FileMapping mapping_;
    void* view_ = nullptr;
    void* previousStart_ = nullptr;
    void* parked_ = nullptr;  // a cleared view's addresses, still reserved
    std::size_t parkedLength_ = 0;
    void* reservation_ = nullptr;
    std::size_t reserved_ = 0;
    std::uint64_t mapped_ = 0;
    std::uint64_t logical_ = 0;
    std::uint64_t unflushed_ = 0;  // written since the disk was last set to work
};

}  // namespace ZEM
