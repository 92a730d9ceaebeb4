// OLE compound files (the host's document storage) as IStorage over any
// ILockBytes, on libgsf; and a growable in-memory ILockBytes.
//
// Writing (StgCreateDocfileOnILockBytes):
//   * Streams and sub-storages are created by name; their streams are
//     write-only (Read and CopyTo give STG_E_ACCESSDENIED). Seek anywhere
//     (a gap reads as zeros), Write, SetSize to grow (shrinking below what
//     was written gives STG_E_INVALIDFUNCTION), Stat; Clone and Revert give
//     STG_E_UNIMPLEMENTEDFUNCTION.
//   * One stream at a time is written straight through to the lock bytes;
//     a stream created while another is still open keeps its bytes in memory
//     until it can be written out. So a document whose streams are written one
//     after the other is never held in memory, whatever its size (only
//     libgsf keeps streams under 4096 bytes until Commit). A stream holds at
//     most 4 GiB - 1 bytes (STG_E_MEDIUMFULL beyond).
//   * Commit on the root storage completes the compound file: everything is
//     written from offset 0, then the lock bytes are cut to the written
//     length. After Commit the storage is finished: creating more gives
//     STG_E_ACCESSDENIED, writing to a stream still open gives STG_E_REVERTED.
//     Commit on a sub-storage does nothing (the root's Commit writes all).
//   * Releasing the root storage without Commit writes nothing more; the lock
//     bytes then do not hold a compound file (bytes of streams already written
//     out may be in them). Objects still open fail with STG_E_REVERTED.
//   * A name used twice in one storage (compared without regard to case)
//     gives STG_E_FILEALREADYEXISTS, whatever the flags.
// Reading (StgOpenStorageOnILockBytes):
//   * Read-only: asking for write access gives STG_E_ACCESSDENIED, and so does
//     every operation that would change the storage.
//   * Bytes that are not a compound file at all (empty, too short, no
//     compound-file signature) give STG_E_FILEALREADYEXISTS; bytes with the
//     signature that libgsf cannot read give STG_E_INVALIDHEADER. A stream or
//     storage that is not there gives STG_E_FILENOTFOUND.
//   * EnumElements lists in libgsf's order, which is the same every time.
// Both: names are 1 to 31 UTF-16 units without '/', '\\', ':' or '!' and
// without lone surrogates, otherwise STG_E_INVALIDNAME. CopyTo, MoveElementTo,
// DestroyElement, RenameElement, SetElementTimes and SetStateBits are not
// supported (STG_E_UNIMPLEMENTEDFUNCTION on a storage being written,
// STG_E_ACCESSDENIED on a read-only one; storage CopyTo always
// STG_E_UNIMPLEMENTEDFUNCTION). Every object of one compound file may be used
// from any thread; calls are serialised per compound file.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/storage.h"

// Answered by the streams and storages of a compound file being written:
// the lock bytes the file goes into, so that an object saving into a stream
// can tell what kind of file it is part of.
struct IStorageLockBytes : IUnknown {
    static constexpr IID iid = make_guid("913DA085-6567-4BCC-8528-7CCAD5ABC7EF");
    using base = IUnknown;
    virtual HRESULT GetLockBytes(ILockBytes** bytes) = 0;
};

// A new compound file written into `bytes` (which must allow writing); mode
// needs STGM_WRITE or STGM_READWRITE, otherwise STG_E_INVALIDFLAG.
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD reserved, IStorage** out);

// The compound file held in `bytes`, read-only. `priority` must be null and
// `exclude` null or empty (STG_E_INVALIDFUNCTION otherwise).
HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, char16_t** exclude,
                                   DWORD reserved, IStorage** out);

// A growable in-memory ILockBytes, empty at first (see com::MemoryLockBytes).
HRESULT CreateILockBytesOnMemory(ILockBytes** out);

namespace com {

// Lock bytes in memory: reading past the end reads nothing, writing past the
// end grows (the gap reads as zeros), region locks are not supported
// (STG_E_INVALIDFUNCTION). Sizes above kMaxSize give STG_E_MEDIUMFULL.
class MemoryLockBytes final : public Object<ILockBytes> {
public:
    static constexpr ULARGE_INTEGER kMaxSize = ULARGE_INTEGER{1} << 36;

    MemoryLockBytes() = default;
    explicit MemoryLockBytes(std::vector<std::uint8_t> initial) : data_(std::move(initial)) {}

    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Flush() override { return S_OK; }
    HRESULT SetSize(ULARGE_INTEGER cb) override;
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;

    // A copy of the bytes as they are now.
    std::vector<std::uint8_t> bytes() const;

private:
    mutable std::mutex lock_;
    std::vector<std::uint8_t> data_;
};

Ptr<MemoryLockBytes> create_memory_lock_bytes(std::vector<std::uint8_t> initial = {});

// libgsf objects of compound files that are still alive: for leak tests, as
// LeakSanitizer does not see libgsf objects that are never released.
std::size_t live_compound_objects();

// Every byte of any lock bytes: its size from Stat, then ReadAt.
HRESULT read_lock_bytes(ILockBytes* bytes, std::vector<std::uint8_t>& out);

}  // namespace com
