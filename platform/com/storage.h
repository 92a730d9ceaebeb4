// Streams, lock bytes and persistence: the structured-storage interfaces the
// extensions read and write their data through, with their flags and records.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

using LARGE_INTEGER = std::int64_t;
using ULARGE_INTEGER = std::uint64_t;

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    // Low 32 bits of the tick count; dwHighDateTime holds the high 32, so the full value is high *
    // 2^32 + low.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Access, sharing and creation flags of storages, streams and files.
enum : DWORD {
    // STGM_READ is zero, so reading is recognised by the write bits being absent rather than by
    // testing a bit; the access mode lives in the low two bits, which is why the tests compare
    // grfMode & 3 against STGM_READWRITE.
    STGM_READ = 0x00000000,
    STGM_WRITE = 0x00000001,
    STGM_READWRITE = 0x00000002,
    // The four share modes are values of one field, not independent bits: STGM_SHARE_DENY_READ
    // (0x30) equals STGM_SHARE_EXCLUSIVE | STGM_SHARE_DENY_WRITE, so a mode must be compared as a
    // whole field, never tested with a single &.
    STGM_SHARE_DENY_NONE = 0x00000040,
    STGM_SHARE_DENY_READ = 0x00000030,
    STGM_SHARE_DENY_WRITE = 0x00000020,
    STGM_SHARE_EXCLUSIVE = 0x00000010,
    STGM_PRIORITY = 0x00040000,
    STGM_CREATE = 0x00001000,
    STGM_CONVERT = 0x00020000,
    // STGM_FAILIFTHERE and STGM_DIRECT are zero, so they only mean that STGM_CREATE or
    // STGM_TRANSACTED is absent and cannot be detected with &.
    STGM_FAILIFTHERE = 0x00000000,
    STGM_DIRECT = 0x00000000,
    STGM_TRANSACTED = 0x00010000,
    STGM_NOSCRATCH = 0x00100000,
    STGM_NOSNAPSHOT = 0x00200000,
    STGM_SIMPLE = 0x08000000,
    STGM_DIRECT_SWMR = 0x00400000,
    STGM_DELETEONRELEASE = 0x04000000,
};

// Seek origins: the move is added to the start, the current position or the end; for example, -5
// from the end of an 11-byte stream lands at 6.
enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
// With STATFLAG_NONAME, Stat leaves pwcsName null, so the receiver has nothing to free.
enum : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };
enum : DWORD { STGC_DEFAULT = 0, STGC_OVERWRITE = 1, STGC_ONLYIFCURRENT = 2 };

// Filled by every Stat method and by IEnumSTATSTG::Next; type takes one of the STGTY_ values and
// cbSize is the length in bytes.
struct STATSTG {
    char16_t* pwcsName;  // from CoTaskMemAlloc; the receiver frees it
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// Memory handed out through STATSTG::pwcsName comes from CoTaskMemAlloc and must go back through
// CoTaskMemFree, even when it was received from Next.
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* p);

// Each interface carries its own iid and names its parent in base; an object built from IStream
// therefore also answers queries for ISequentialStream and IUnknown, as the Object tests check.
struct ISequentialStream : IUnknown {
    static constexpr IID iid = make_guid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
    using base = IUnknown;
    // The tests expect a read at or past the end to return S_OK with *pcbRead set to 0, not an
    // error.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
    static constexpr IID iid = make_guid("0000000C-0000-0000-C000-000000000046");
    using base = ISequentialStream;
    // The move is signed and counted from the origin; newPosition may be null when the caller does
    // not want the result.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    // Copies at most cb bytes from the current position; read and written report how many bytes
    // actually moved, which can be fewer than cb at the end of the stream.
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** out) = 0;
};

// A flat byte array addressed by offset, with no current position; storages are created on it and
// read from it.
struct ILockBytes : IUnknown {
    static constexpr IID iid = make_guid("0000000A-0000-0000-C000-000000000046");
    using base = IUnknown;
    virtual HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER cb) = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

struct IPersist : IUnknown {
    static constexpr IID iid = make_guid("0000010C-0000-0000-C000-000000000046");
    using base = IUnknown;
    virtual HRESULT GetClassID(CLSID* out) = 0;
};

struct IPersistStream : IPersist {
    static constexpr IID iid = make_guid("00000109-0000-0000-C000-000000000046");
    using base = IPersist;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct IEnumSTATSTG : IUnknown {
    static constexpr IID iid = make_guid("0000000D-0000-0000-C000-000000000046");
    using base = IUnknown;
    // Fills up to count elements; the tests treat S_OK as meaning all count were filled and
    // S_FALSE as meaning fewer were, with fetched giving the number.
    virtual HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG** out) = 0;
};

struct IStorage : IUnknown {
    static constexpr IID iid = make_guid("0000000B-0000-0000-C000-000000000046");
    using base = IUnknown;
    virtual HRESULT CreateStream(const char16_t* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                 IStream** out) = 0;
    virtual HRESULT OpenStream(const char16_t* name, void* reserved1, DWORD mode, DWORD reserved2,
                               IStream** out) = 0;
    virtual HRESULT CreateStorage(const char16_t* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                  IStorage** out) = 0;
    // exclude is a null-terminated list of element names.
    virtual HRESULT OpenStorage(const char16_t* name, IStorage* priority, DWORD mode, char16_t** exclude,
                                DWORD reserved, IStorage** out) = 0;
    // The exclusion counts and arrays name interfaces and element names to leave out of the copy.
    virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, char16_t** excludeNames, IStorage* target) = 0;
    virtual HRESULT MoveElementTo(const char16_t* name, IStorage* target, const char16_t* newName, DWORD flags) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) = 0;
    virtual HRESULT DestroyElement(const char16_t* name) = 0;
    virtual HRESULT RenameElement(const char16_t* oldName, const char16_t* newName) = 0;
    virtual HRESULT SetElementTimes(const char16_t* name, const FILETIME* created, const FILETIME* accessed,
                                    const FILETIME* modified) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};
