// The signed container: a TAR archive holding "version.txt", the host's
// compound file "data.zemcht" byte for byte, and one entry per signature.
// The host sees only the view (MyLockBytes), whose bytes are exactly the
// embedded compound file.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "framework/exceptions.h"
#include "framework/limits.h"
#include "interfaces/lockbytes.h"
#include "interfaces/zrv.h"

namespace ZRV {

// The archive's layout is not that of a signed file.
class ZEM_VISIBLE BadTrailer : public ZEM::XZEM {
public:
    using XZEM::XZEM;
};
// The archive could not be signed; the text says why.
class ZEM_VISIBLE SigningFailed : public ZEM::XZEM {
public:
    explicit SigningFailed(const ZEM::String& text) : XZEM(text, 0) {}
};

constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kMaxVersionSize = 10239;
constexpr std::uint64_t kMaxDataSize = ZEM::limits::kMaxContainerDocumentBytes;
constexpr std::uint64_t kMaxFirstSignatureSize = ZEM::limits::kMaxSignatureEntryBytes;
constexpr std::uint64_t kMaxSignatureSize = ZEM::limits::kMaxSignatureEntryBytes - 1;
constexpr std::uint64_t kSignatureKeep = ZEM::limits::kMaxSignatureEntryBytes;  // bytes of an entry a reader takes

// The TAR header as the suite writes and reads it: each field's offset and
// length, defined once for the writer, the scanner and the signed ranges.
namespace tar {
struct Field {
    std::size_t offset, length;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kOwner{108, 8};
constexpr Field kGroup{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kTime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kMagic{257, 8};
constexpr Field kOwnerName{265, 32};
constexpr Field kGroupName{297, 32};
}  // namespace tar

// A signature covers the archive before its entry and its own header but for
// the size and checksum digits, which are written after signing: from 0 to
// `last`, where `last` is the end of the header text when signing and the end
// of the header block when verifying (the verifier hashes the text itself).
void add_signed_ranges(IFileRange* ranges, std::uint64_t header, std::uint64_t last);

struct TarEntry {
    std::string name;
    std::uint64_t header = 0;  // offset of the entry's header
    std::uint64_t size = 0;
    std::uint32_t time = 0;
};

// Builds a header block: name, size and time as given; the fixed mode,
// owner, group, type and "ustar" magic; the checksum.
void make_tar_header(std::uint8_t block[512], const std::string& name, std::uint64_t size, std::uint32_t time);

// Writes TAR entries through lock bytes.
class TarFileOut {
public:
    explicit TarFileOut(ILockBytes* raw) : raw_(raw) {}
    void begin_entry(const std::string& name, std::uint64_t size, std::uint32_t time);
    void write(const void* bytes, std::uint64_t count);
    // Pads to a block boundary and rewrites the header with the real size.
    void finish_entry();
    void write_end();  // two zero blocks
    void set_position(std::uint64_t p) { pos_ = p; }
    std::uint64_t position() const { return pos_; }
    const std::vector<TarEntry>& entries() const { return entries_; }

private:
    void write_at(std::uint64_t offset, const void* bytes, std::uint64_t count);
    ILockBytes* raw_;
    std::uint64_t pos_ = 0;
    std::vector<TarEntry> entries_;
};

// Reads the entry list of an archive: stops at the first zero block, a block
// without the "ustar " magic, a bad checksum or an unreadable size; `end`,
// when given, gets the offset of the block it stopped at. A short block
// throws XZEM "Not a valid ZRV file". Each entry is handed to check (with
// its index) as soon as it is read, so a damaged or endless list is refused
// at its first bad entry; check throws to refuse.
//
// ends_cleanly: whether the bytes from `end` to `size` are what the writer
// puts after the last entry, two zero blocks, followed by nothing but zero
// bytes (padding). Anything else there (another entry, of any format, or any
// other byte) is a second archive that other TAR readers would see and the
// scan would not. Reads the tail in pieces of kTailPiece bytes; false when a
// piece cannot be read.
class TarFileIn {
public:
    using Check = std::function<void(const TarEntry&, std::size_t index)>;
    static constexpr std::size_t kTailPiece = 64 * 1024;
    static std::vector<TarEntry> scan(ILockBytes* raw, const Check& check = {}, std::uint64_t* end = nullptr);
    static bool ends_cleanly(ILockBytes* raw, std::uint64_t end, std::uint64_t size);
};

// A narrow stream over lock bytes through a 64 KiB buffer; a read of at
// least that much goes straight into the reader's memory. Signing and
// checking read a whole document through it.
class LockBytesStreamBuf : public std::streambuf {
public:
    explicit LockBytesStreamBuf(ILockBytes* raw) : raw_(raw), buffer_(new char[kBufferBytes]) {}

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    com::Ptr<ILockBytes> raw_;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t bufferStart_ = 0;
};

// Inclusive byte ranges of the archive and a stream to read them through.
class FileRange final : public com::Object<IFileRange> {
public:
    explicit FileRange(ILockBytes* raw);
    HRESULT GetRanges(FileRangeDescriptor** descriptor) override;
    HRESULT AddRange(std::int64_t first, std::int64_t last) override;

private:
    LockBytesStreamBuf buf_;
    std::istream stream_;
    FileRangeDescriptor descriptor_;
};

class MyLockBytes final : public com::Object<IZEMLockBytes, ITarLockbytes> {
public:
    enum class Mode { Writing, Reading };
    // Writing: starts a new archive (version text, data entry header).
    // Reading: validates the archive; throws BadTrailer or XZEM.
    MyLockBytes(ILockBytes* raw, Mode mode);
    ~MyLockBytes() override;

    // ILockBytes at the embedded compound file's offsets.
    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Flush() override;
    HRESULT SetSize(ULARGE_INTEGER cb) override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    void* GetMappedAddress() override;
    HRESULT GetLockBytesClass(DWORD* hostId) override;
    // Completes the archive (writing mode); throws SigningFailed.
    HRESULT Finish() override;

    HRESULT GetSignatureCount(int* count) override;
    HRESULT GetSignatureInfo(int index, IZEMString** name, int* bytesHeld) override;
    // Reads the entry's bytes from the file on the calling thread: the
    // caller keeps them, so the view holds no second copy.
    HRESULT GetSignatureData(int index, IZEMString** name, int bufferSize, void* buffer, int* copied) override;
    HRESULT GetSignatureRanges(int index, IFileRange** ranges) override;
    HRESULT AddSignatureRequest(ISignatureSign* provider, IOpaqueSigBlob* request, IOpaqueSigBlob* header) override;
    HRESULT GetRequestCount(int* count) override;
    HRESULT GetRequest(int index, ISignatureSign** provider, IOpaqueSigBlob** request, IOpaqueSigBlob** header) override;

    std::uint64_t data_start() const { return dataStart_; }
    std::uint64_t trailer_length() const { return trailer_; }
    const std::vector<TarEntry>& entries() const { return entries_; }

    // The version text of entry 0.
    static std::string version_text();

private:
    struct Signature {
        int entry;
        ZEM::String name;
        std::uint64_t size;
        std::uint64_t dataOffset;
        std::uint64_t held;  // bytes a reader gets: at most kSignatureKeep, less when the file is cut short
        bool complete;
    };
    struct Request {
        com::Ptr<ISignatureSign> provider;
        com::Ptr<IOpaqueSigBlob> request, header;
    };
    void start_writing();
    void validate();

    com::Ptr<ILockBytes> raw_;
    Mode mode_;
    std::uint64_t dataStart_ = 0;
    std::uint64_t trailer_ = 0;
    std::uint64_t highest_ = 0;
    std::vector<TarEntry> entries_;
    std::unique_ptr<TarFileOut> writer_;
    std::vector<Signature> signatures_;
    std::vector<Request> requests_;
    bool finished_ = false;
};

}  // namespace ZRV
