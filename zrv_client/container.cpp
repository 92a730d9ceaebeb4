/*
 * Keeps a document inside a TAR archive whose entries are a version text, the document, and then
 * signature entries, and presents the document entry as lock bytes whose offsets start at zero. In
 * writing mode the constructor writes the version entry and the document's header; the host's
 * writes land after that header. Finish then closes the document entry, has each queued provider
 * sign byte ranges of the file, appends each signature as an entry, writes the archive's end,
 * trims the file and flushes it. In reading mode the constructor checks every header, the entry
 * order, names and sizes, and the zero tail, and records where each signature lies. Every
 * forwarding method shifts by dataStart_ and trailer_ to hide the archive around the document.
 */
#include "zrv_client/container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/datetime.h"
#include "framework/hxf.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"

namespace ZRV {

namespace {

const char kDataName[] = "data.zemcht";
const char kVersionName[] = "version.txt";
// The code given to every exception that refuses a file as invalid.
constexpr std::uint32_t kCode = ZEM::ZEM_E_GENERAL;

const Hxf::HostIdOf kContainerClass(guids::GUID_ZRVTarLockBytes);

// Seconds since the epoch, cut to 32 bits, for the TAR time field.
std::uint32_t now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// Rounds v up to the next multiple of kBlock; a multiple stays as it is, and 0 stays 0.
std::uint64_t round_up(std::uint64_t v) { return (v + kBlock - 1) / kBlock * kBlock; }

// The system's text for a failure, on a line of its own, or nothing.
std::u16string reason_text(HRESULT hr) {
    std::u16string t(ZEM::message_for(static_cast<std::uint32_t>(hr)).view());
    return t.empty() ? std::u16string() : u"\n" + t;
}

// The failing HRESULT becomes the exception's code.
void throw_hr(HRESULT hr, const char16_t* what) {
    throw ZEM::XZEM(ZEM::String(what), static_cast<std::uint32_t>(hr));
}

// A mapped raw file refuses writes past its mapped length; grow it (by at
// least half again, so a stream of small writes does not remap each time)
// and write again. The mapped file is cut back to what was written when it
// is released.
HRESULT write_growing(ILockBytes* raw, std::uint64_t offset, const void* bytes, ULONG count, ULONG* written) {
    HRESULT hr = raw->WriteAt(offset, bytes, count, written);
    if (hr != STG_E_MEDIUMFULL) return hr;
    STATSTG st{};
    if (FAILED(raw->Stat(&st, STATFLAG_NONAME))) return hr;
    std::uint64_t need = offset + count;
    // For example, a 4 MiB file and a write that needs 4 MiB + 10 bytes grow to 4 + 2 + 1 = 7 MiB.
    // If Stat or SetSize fails, the original STG_E_MEDIUMFULL is returned.
    std::uint64_t grown = std::max(need, st.cbSize + st.cbSize / 2 + (1u << 20));
    if (FAILED(raw->SetSize(grown))) return hr;
    return raw->WriteAt(offset, bytes, count, written);
}

void read_exact(ILockBytes* raw, std::uint64_t offset, void* buf, ULONG count, ULONG& got) {
    got = 0;
    HRESULT hr = raw->ReadAt(offset, buf, count, &got);
    // A failed read counts as nothing read, so the caller sees a short read.
    if (FAILED(hr)) got = 0;
}

// An octal number field: blanks before, digits, then a zero or blank ends it.
bool parse_octal(const std::uint8_t* field, std::size_t length, std::uint64_t& value) {
    std::size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    // At least one octal digit is required, so a field of blanks fails.
    if (i == length || field[i] < '0' || field[i] > '7') return false;
    value = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Checked before the multiply, so a value that would pass 64 bits fails instead of
        // wrapping.
        if (value > (UINT64_MAX >> 3)) return false;
        value = value * 8 + (field[i] - '0');
    }
    // A number that fills the whole field is accepted; for example, "0000644\0" gives 420.
    return i == length || field[i] == 0 || field[i] == ' ';
}

std::string signature_name(std::uint64_t number, const char* kind) {
    // For example, signature_name(0, "PGP") gives "Signature 0 - PGP - 0.1".
    return "Signature " + std::to_string(number) + " - " + kind + " - 0.1";
}

std::u16string address_text(const void* p) {
    char b[32];
    std::snprintf(b, sizeof b, "%p", p);
    return std::u16string(b, b + std::strlen(b));
}

}  // namespace

// ---- TAR headers ------------------------------------------------------------------

void make_tar_header(std::uint8_t block[512], const std::string& name, std::uint64_t size, std::uint32_t time) {
    using namespace tar;
    // Copies at most the field's length, so no text spills into the next field.
    auto put = [&](Field f, const char* text, std::size_t n) { std::memcpy(block + f.offset, text, std::min(n, f.length)); };
    std::memset(block, 0, 512);
    // Leaves at least one zero byte at the end of the name field.
    put(kName, name.data(), std::min<std::size_t>(name.size(), kName.length - 1));
    put(kMode, "0100666", 8);
    put(kOwner, "0001756", 8);
    put(kGroup, "0001001", 8);
    char field[16];
    // The size is kept to what eleven octal digits hold.
    std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size & 077777777777ull));
    put(kSize, field, 12);
    std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(time));
    put(kTime, field, 12);
    put(kType, "0", 1);
    put(kMagic, "ustar  ", 8);
    put(kOwnerName, "ZEMZRV", 6);
    put(kGroupName, "ZEM", 3);
    // The checksum is summed with its own field set to blanks, and scan sums it the same way.
    std::memset(block + kChecksum.offset, ' ', kChecksum.length);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += block[i];
    // Seven octal digits and snprintf's zero fill the eight-byte field.
    std::snprintf(field, sizeof field, "%07o", sum);
    put(kChecksum, field, 8);
}

void add_signed_ranges(IFileRange* ranges, std::uint64_t header, std::uint64_t last) {
    auto at = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    // Ranges are inclusive and start at the file's first byte, so the document and all earlier
    // entries are covered. The header's size and checksum fields are left out because finish_entry
    // rewrites them after signing, while the time field keeps the same value.
    ranges->AddRange(0, at(header + tar::kSize.offset - 1));
    ranges->AddRange(at(header + tar::kTime.offset - 1), at(header + tar::kChecksum.offset - 1));
    ranges->AddRange(at(header + tar::kChecksum.offset + tar::kChecksum.length - 1), at(last));
}

void TarFileOut::write_at(std::uint64_t offset, const void* bytes, std::uint64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count) {
        // WriteAt takes a ULONG count, so the write goes in chunks of at most 2^30 bytes.
        ULONG chunk = static_cast<ULONG>(std::min<std::uint64_t>(count, 1u << 30)), done = 0;
        HRESULT hr = write_growing(raw_, offset, p, chunk, &done);
        if (FAILED(hr)) throw_hr(hr, u"The signed file could not be written.");
        // A successful write of zero bytes would loop forever, so it is treated as a fault.
        if (done == 0) throw_hr(STG_E_WRITEFAULT, u"The signed file could not be written.");
        offset += done;
        p += done;
        count -= done;
    }
}

void TarFileOut::begin_entry(const std::string& name, std::uint64_t size, std::uint32_t time) {
    std::uint8_t block[512];
    make_tar_header(block, name, size, time);
    // The header's offset is recorded now; the size is provisional and finish_entry replaces it.
    entries_.push_back({name, pos_, size, time});
    write_at(pos_, block, 512);
    pos_ += 512;
}

void TarFileOut::write(const void* bytes, std::uint64_t count) {
    write_at(pos_, bytes, count);
    pos_ += count;
}

// Needs an entry opened by begin_entry. The size comes from pos_: a header at 1024 with pos_ at
// 2236 gives a size of 2236 - 1024 - 512 = 700.
void TarFileOut::finish_entry() {
    TarEntry& e = entries_.back();
    std::uint64_t end = pos_;
    std::uint64_t padded = round_up(end);
    static const std::uint8_t zeros[512] = {};
    if (padded > end) write_at(end, zeros, padded - end);
    e.size = end - e.header - 512;
    std::uint8_t block[512];
    make_tar_header(block, e.name, e.size, e.time);
    // The header is rewritten in place with the real size and a fresh checksum.
    write_at(e.header, block, 512);
    pos_ = padded;
}

void TarFileOut::write_end() {
    static const std::uint8_t zeros[1024] = {};
    // The archive ends with 1024 zero bytes.
    write(zeros, sizeof zeros);
}

// Sets *end to the offset of each block before reading it, so *end ends up where scanning stopped.
// An all-zero block, a wrong magic, a bad checksum or an unreadable size ends the scan quietly;
// only a short read throws, unless check throws to refuse an entry.
std::vector<TarEntry> TarFileIn::scan(ILockBytes* raw, const Check& check, std::uint64_t* end) {
    std::vector<TarEntry> entries;
    std::uint64_t offset = 0;
    for (;;) {
        if (end) *end = offset;
        std::uint8_t block[512];
        ULONG got = 0;
        read_exact(raw, offset, block, 512, got);
        if (got < 512) throw ZEM::XZEM(ZEM::String(u"Not a valid ZRV file"), kCode);
        if (std::all_of(block, block + 512, [](std::uint8_t b) { return b == 0; })) break;
        // Only six bytes are compared, so any header that starts with "ustar " passes.
        if (std::memcmp(block + tar::kMagic.offset, "ustar ", 6) != 0) break;
        std::uint64_t stored = 0, size = 0;
        if (!parse_octal(block + tar::kChecksum.offset, tar::kChecksum.length, stored)) break;
        std::memset(block + tar::kChecksum.offset, ' ', tar::kChecksum.length);
        std::uint64_t sum = 0;
        for (std::uint8_t b : block) sum += b;
        if (sum != stored) break;
        if (!parse_octal(block + tar::kSize.offset, tar::kSize.length, size)) break;
        TarEntry e;
        // The name runs to its first zero byte or to the end of the field.
        e.name.assign(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), tar::kName.length));
        e.header = offset;
        e.size = size;
        std::uint64_t mtime = 0;
        // A time field that cannot be parsed leaves the entry's default time.
        if (parse_octal(block + tar::kTime.offset, tar::kTime.length, mtime)) e.time = static_cast<std::uint32_t>(mtime);
        // check sees each entry and its index before the entry is kept.
        if (check) check(e, entries.size());
        entries.push_back(std::move(e));
        // The next header follows the data rounded up to whole blocks; a sum that wraps ends the
        // scan.
        std::uint64_t next = offset + 512 + round_up(size);
        if (next < offset) break;  // sizes past the end of any file
        offset = next;
    }
    return entries;
}

bool TarFileIn::ends_cleanly(ILockBytes* raw, std::uint64_t end, std::uint64_t size) {
    constexpr std::uint64_t kEndBlocks = 2 * kBlock;
    // At least two blocks must follow the last entry, and every byte from end to size must be
    // zero; the bytes are read in pieces of at most kTailPiece.
    if (size < end || size - end < kEndBlocks) return false;
    const std::size_t pieceBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kTailPiece, size - end));
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[pieceBytes]);
    for (std::uint64_t at = end; at < size;) {
        const auto want = static_cast<ULONG>(std::min<std::uint64_t>(pieceBytes, size - at));
        ULONG got = 0;
        read_exact(raw, at, piece.get(), want, got);
        if (got != want) return false;
        if (std::any_of(piece.get(), piece.get() + got, [](std::uint8_t b) { return b != 0; })) return false;
        at += got;
    }
    return true;
}

// ---- FileRange --------------------------------------------------------------------

LockBytesStreamBuf::int_type LockBytesStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // The next file offset is just past what the buffer held.
    std::uint64_t next = bufferStart_ + static_cast<std::uint64_t>(egptr() - eback());
    ULONG got = 0;
    // A failed read or a read of zero bytes reports end of file.
    if (FAILED(raw_->ReadAt(next, buffer_.get(), kBufferBytes, &got)) || got == 0) return traits_type::eof();
    bufferStart_ = next;
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize LockBytesStreamBuf::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    // First hands over whatever the buffer still holds.
    if (std::streamsize held = egptr() - gptr(); held > 0) {
        done = std::min(held, n);
        std::memcpy(s, gptr(), static_cast<std::size_t>(done));
        gbump(static_cast<int>(done));
    }
    // Remaining reads of a whole buffer or more go straight into the caller's memory, at most 2^30
    // bytes at a time.
    while (n - done >= static_cast<std::streamsize>(kBufferBytes)) {
        // The buffer is empty here: the position is just past what it held.
        std::uint64_t next = bufferStart_ + static_cast<std::uint64_t>(egptr() - eback());
        auto want = static_cast<ULONG>(std::min<std::streamsize>(n - done, std::streamsize{1} << 30));
        ULONG got = 0;
        if (FAILED(raw_->ReadAt(next, s + done, want, &got)) || got == 0) return done;
        done += got;
        bufferStart_ = next + got;
        // Leaves an empty buffer positioned at bufferStart_, so the next underflow reads from
        // there.
        setg(buffer_.get(), buffer_.get(), buffer_.get());
    }
    // A remainder smaller than the buffer goes through the base class, which refills the buffer
    // through underflow.
    if (done < n) done += std::streambuf::xsgetn(s + done, n - done);
    return done;
}

LockBytesStreamBuf::pos_type LockBytesStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
    // The logical position is the buffer's file offset plus the bytes already consumed from it.
    std::int64_t current = static_cast<std::int64_t>(bufferStart_) + (gptr() - eback());
    std::int64_t target;
    if (dir == std::ios_base::beg)
        target = off;
    else if (dir == std::ios_base::cur)
        target = current + off;
    else {
        STATSTG st{};
        if (FAILED(raw_->Stat(&st, STATFLAG_NONAME))) return pos_type(off_type(-1));
        target = static_cast<std::int64_t>(st.cbSize) + off;
    }
    return seekpos(pos_type(target), which);
}

LockBytesStreamBuf::pos_type LockBytesStreamBuf::seekpos(pos_type pos, std::ios_base::openmode) {
    std::int64_t target = static_cast<std::int64_t>(pos);
    if (target < 0) return pos_type(off_type(-1));
    auto t = static_cast<std::uint64_t>(target);
    // Inside the held bytes only the get pointer moves; anywhere else the buffer is emptied at the
    // target, and the next read fetches from there.
    if (t >= bufferStart_ && t < bufferStart_ + static_cast<std::uint64_t>(egptr() - eback())) {
        setg(eback(), eback() + (t - bufferStart_), egptr());  // inside the buffer: no read
    } else {
        bufferStart_ = t;
        setg(buffer_.get(), buffer_.get(), buffer_.get());
    }
    return pos;
}

// The descriptor hands its consumer the stream, which reads the file through buf_.
FileRange::FileRange(ILockBytes* raw) : buf_(raw), stream_(&buf_) { descriptor_.stream = &stream_; }

HRESULT FileRange::GetRanges(FileRangeDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    *descriptor = &descriptor_;
    return S_OK;
}

HRESULT FileRange::AddRange(std::int64_t first, std::int64_t last) {
    // Ranges are inclusive, with 0 <= first <= last; they are kept in the order added, neither
    // sorted nor merged.
    if (first < 0 || last < first) return E_INVALIDARG;
    descriptor_.ranges.emplace_back(first, last);
    return S_OK;
}

// ---- MyLockBytes --------------------------------------------------------------------

std::string MyLockBytes::version_text() {
    // Fixed lines, followed by the moment creation started.
    return "Morvane Ltd\nhttps://www.morvane.com/zrv\nFile Type: Plotara Document\n"
           "File Subtype: ZRV/FDA21CFRPart11\nZRV Version: 9.0\nRequired version of Plotara: 9.0\n"
           "File creation started :" +
           ZEM::DateTime::now().text() + "\n";
}

MyLockBytes::MyLockBytes(ILockBytes* raw, Mode mode) : raw_(raw), mode_(mode) {
    if (!raw) throw ZEM::XZEM(ZEM::String(u"No file to hold the signed document."), kCode);
    // Reading mode validates the whole file, so a file that validate refuses throws here and no
    // object is made.
    if (mode == Mode::Writing)
        start_writing();
    else
        validate();
    std::u16string line = u"Creating TarLockBytes at " + address_text(this) + u"\n";
    sys::OutputDebugStringW(line.c_str());
}

MyLockBytes::~MyLockBytes() {
    std::u16string line = u"Deleting TarLockBytes at " + address_text(this) + u"\n";
    sys::OutputDebugStringW(line.c_str());
}

void MyLockBytes::start_writing() {
    writer_ = std::make_unique<TarFileOut>(raw_.get());
    std::string version = version_text();
    // The size 0 is a placeholder that finish_entry corrects.
    writer_->begin_entry(kVersionName, 0, now());
    writer_->write(version.data(), version.size());
    writer_->finish_entry();
    // The document entry stays open: the host's bytes start at dataStart_, and highest_ tracks the
    // furthest byte written.
    writer_->begin_entry(kDataName, 0, now());
    dataStart_ = writer_->position();
    highest_ = dataStart_;
}

void MyLockBytes::validate() {
    try {
        auto bad = [](const std::u16string& why) { throw BadTrailer(ZEM::String(u"Not a valid ZRV file: " + why), kCode); };
        auto rules = [&](const TarEntry& e, std::size_t i) {
            // Entry 0 must be the version text and entry 1 the document, each named as written and
            // within its size bounds.
            if (i == 0 && (e.name != kVersionName || e.size < 1 || e.size > kMaxVersionSize))
                bad(u"the first entry is not a version text.");
            if (i == 1 && (e.name != kDataName || e.size < 1 || e.size > kMaxDataSize))
                bad(u"the second entry is not the document.");
            if (i < 2) return;
            // Signatures are numbered from 0, starting at entry 2.
            std::uint64_t number = i - 2;
            if (number >= ZEM::limits::kMaxSignatureEntries)
                bad(u"it holds more signatures than a save writes.");
            // Either the X509-MSC name or the PGP name is accepted for each number.
            bool nameOk = e.name == signature_name(number, "X509-MSC") || e.name == signature_name(number, "PGP");
            std::uint64_t limit = i == 2 ? kMaxFirstSignatureSize : kMaxSignatureSize;
            if (!nameOk || e.size < 1 || e.size > limit)
                bad(u"signature entry " + sys::utf8_to_utf16(std::to_string(number)) + u" is damaged.");
        };
        std::uint64_t listEnd = 0;
        entries_ = TarFileIn::scan(raw_.get(), rules, &listEnd);
        if (entries_.size() < 2) bad(u"it holds fewer than two entries.");
        dataStart_ = entries_[1].header + 512;
        STATSTG st{};
        HRESULT hr = raw_->Stat(&st, STATFLAG_NONAME);
        if (FAILED(hr)) throw_hr(hr, u"The signed file's size cannot be read.");
        std::uint64_t dataEnd = dataStart_ + entries_[1].size;
        if (st.cbSize < dataEnd) bad(u"the document is cut short.");
        if (!TarFileIn::ends_cleanly(raw_.get(), listEnd, st.cbSize))
            bad(u"something other than the archive's end follows its last entry.");
        // Everything after the document's bytes (its padding, the signature entries and the zero
        // tail) stays hidden from the host.
        trailer_ = st.cbSize - dataEnd;
        for (std::size_t i = 2; i < entries_.size(); ++i) {
            const TarEntry& e = entries_[i];
            std::uint64_t offset = e.header + 512;
            // The bytes actually present after the header, or 0 when the header lies at or past
            // the file's end.
            std::uint64_t there = st.cbSize > offset ? st.cbSize - offset : 0;
            // The held bytes are capped by kSignatureKeep and by the file, and the last field
            // records whether the whole signature was kept.
            std::uint64_t held = std::min({e.size, kSignatureKeep, there});
            signatures_.push_back({static_cast<int>(i), ZEM::String::from_utf8(e.name), e.size, offset, held,
                                   held == e.size});
        }
    } catch (const ZEM::XZEM&) {
        // No partial signature list survives a refusal.
        signatures_.clear();
        throw;
    } catch (const std::exception&) {
        signatures_.clear();
        // Any other exception, such as a failed allocation, becomes the general "not valid"
        // refusal.
        throw BadTrailer(ZEM::String(u"Not a valid ZRV file."), kCode);
    }
}

HRESULT MyLockBytes::ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) {
    return raw_->ReadAt(offset + dataStart_, pv, cb, pcbRead);
}

HRESULT MyLockBytes::WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) {
    ULONG written = 0;
    // Raises highest_ by the bytes actually written, even when the write reports a failure.
    HRESULT hr = write_growing(raw_.get(), offset + dataStart_, pv, cb, &written);
    highest_ = std::max<std::uint64_t>(highest_, offset + dataStart_ + written);
    if (pcbWritten) *pcbWritten = written;
    return hr;
}

HRESULT MyLockBytes::Flush() {
    // A signed file being written is no file yet: Finish flushes all of it
    // once the signatures are in, and until then the disk takes the document
    // while its signatures are made (the host commits before it finishes).
    if (mode_ == Mode::Writing && !finished_) return S_OK;
    return raw_->Flush();
}

// The size the host asks for, plus the archive's parts before and after the document.
HRESULT MyLockBytes::SetSize(ULARGE_INTEGER cb) { return raw_->SetSize(cb + dataStart_ + trailer_); }

HRESULT MyLockBytes::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) {
    return raw_->LockRegion(offset + dataStart_, cb, lockType);
}

HRESULT MyLockBytes::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) {
    return raw_->UnlockRegion(offset + dataStart_, cb, lockType);
}

HRESULT MyLockBytes::Stat(STATSTG* stat, DWORD flags) {
    HRESULT hr = raw_->Stat(stat, flags);
    if (SUCCEEDED(hr)) {
        std::uint64_t outside = dataStart_ + trailer_;
        // Hides the archive's parts, clamped at 0 for a file smaller than they are.
        stat->cbSize = stat->cbSize > outside ? stat->cbSize - outside : 0;
    }
    return hr;
}

void* MyLockBytes::GetMappedAddress() {
    com::Ptr<IZEMLockBytes> z = raw_.query<IZEMLockBytes>();
    void* base = z ? z->GetMappedAddress() : nullptr;
    // The mapping is shifted to the document's first byte; the result is null when the raw bytes
    // offer no IZEMLockBytes or no mapping.
    return base ? static_cast<std::uint8_t*>(base) + dataStart_ : nullptr;
}

HRESULT MyLockBytes::GetLockBytesClass(DWORD* hostId) {
    if (!hostId) return E_POINTER;
    *hostId = kContainerClass.get();
    return S_OK;
}

namespace {

const char16_t kSigningAborted[] =
    u"The file save was aborted.  Possible reasons include the user failed to provide their private key "
    u"password when prompted, or the private key attached to the certificate was invalid.";

// A blob's bytes, all of them, or SigningFailed with what went wrong.
std::vector<std::uint8_t> blob_bytes(IOpaqueSigBlob* blob, std::u16string_view what) {
    // Throws SigningFailed, naming the blob and adding the system's text for hr.
    auto fail = [&](HRESULT hr) {
        throw SigningFailed(ZEM::String(u"The file save was aborted: the " + std::u16string(what) +
                                        u" could not be read from its signature provider." + reason_text(hr)));
    };
    int size = 0;
    if (HRESULT hr = blob->GetDataSize(&size); FAILED(hr)) fail(hr);
    if (size < 0) fail(E_UNEXPECTED);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A zero size returns an empty vector without calling GetData.
    if (size == 0) return bytes;
    int copied = 0;
    if (HRESULT hr = blob->GetData(bytes.data(), size, &copied); FAILED(hr)) fail(hr);
    if (copied != size) fail(STG_E_READFAULT);
    return bytes;
}

}  // namespace

HRESULT MyLockBytes::Finish() {
    // Acts once and only in writing mode; later calls, and calls in reading mode, return S_OK.
    if (mode_ != Mode::Writing || finished_) return S_OK;
    // The host writes through WriteAt and not through the writer, so the document entry is closed
    // at highest_, the furthest byte written.
    writer_->set_position(highest_);
    writer_->finish_entry();
    // Readers refuse a larger document, so it must not be "saved and signed".
    if (writer_->entries().back().size > kMaxDataSize)
        throw ZEM::XZEM(ZEM::String(u"The document is too large for a signed file: a signed file holds at most "
                                    u"2,147,483,647 bytes of document."),
                        kCode);
    if (requests_.empty())
        throw SigningFailed(ZEM::String(u"Signing error: no signature requests were found for this document."));
    for (std::size_t i = 0; i < requests_.size(); ++i) {
        com::Ptr<ISignatureSign> provider;
        com::Ptr<IOpaqueSigBlob> request, header;
        if (FAILED(GetRequest(static_cast<int>(i), provider.put(), request.put(), header.put()))) break;
        int maxSize = 0;
        if (HRESULT hr = provider->GetMaxSignatureSize(request.get(), &maxSize); FAILED(hr))
            throw SigningFailed(ZEM::String(std::u16string(kSigningAborted) + reason_text(hr)));
        std::uint64_t h = writer_->position();
        // The provider's maximum is a provisional size, with a negative value taken as 0;
        // finish_entry puts the real size in.
        writer_->begin_entry(signature_name(i, "X509-MSC"), static_cast<std::uint64_t>(std::max(maxSize, 0)), now());
        std::vector<std::uint8_t> headerBytes;
        if (header) headerBytes = blob_bytes(header.get(), u"signature header");
        // The optional header blob goes before the signature and falls inside the signed ranges.
        writer_->write(headerBytes.data(), headerBytes.size());
        std::uint64_t e = writer_->position();
        auto ranges = com::make<FileRange>(raw_.get());
        // The signed ranges end at the header blob's last byte, so the signature's own bytes are
        // not covered.
        add_signed_ranges(ranges.get(), h, e - 1);
        com::Ptr<IOpaqueSigBlob> signature;
        HRESULT created = provider->CreateSigBlob(signature.put());
        // SignStream must return exactly S_OK; any other code, S_FALSE included, aborts the save.
        if (FAILED(created) || !signature || provider->SignStream(request.get(), ranges.get(), signature.get()) != S_OK)
            throw SigningFailed(ZEM::String(kSigningAborted));
        std::vector<std::uint8_t> bytes = blob_bytes(signature.get(), u"signature");
        if (bytes.empty()) throw SigningFailed(ZEM::String(kSigningAborted));
        writer_->write(bytes.data(), bytes.size());
        writer_->finish_entry();
        // Uses the same limits that validate applies to each entry.
        std::uint64_t limit = i == 0 ? kMaxFirstSignatureSize : kMaxSignatureSize;
        if (writer_->entries().back().size > limit)
            throw SigningFailed(ZEM::String(u"The file save was aborted: the signature is larger than a signed file "
                                            u"can hold."));
    }
    writer_->write_end();
    // Room grown for a mapped file ends with the archive.
    if (HRESULT hr = raw_->SetSize(writer_->position()); FAILED(hr)) throw_hr(hr, u"The signed file could not be completed.");
    // All of it, signatures and the archive's end included, reaches the disk
    // before the file may replace another (the document's commit did not wait).
    if (HRESULT hr = raw_->Flush(); FAILED(hr)) throw_hr(hr, u"The signed file could not be completed.");
    // Everything after the document's bytes is hidden from then on, just as in reading mode.
    trailer_ = writer_->position() - highest_;
    entries_ = writer_->entries();
    finished_ = true;
    return S_OK;
}

HRESULT MyLockBytes::GetSignatureCount(int* count) {
    if (!count) return E_POINTER;
    *count = static_cast<int>(signatures_.size());
    // signatures_ is filled only by validate, so an object in writing mode reports none.
    return signatures_.empty() ? S_FALSE : S_OK;
}

HRESULT MyLockBytes::GetSignatureInfo(int index, IZEMString** name, int* bytesHeld) {
    if (index < 0 || static_cast<std::size_t>(index) >= signatures_.size()) return S_FALSE;
    const Signature& s = signatures_[static_cast<std::size_t>(index)];
    if (name) *name = s.name.interface_ref();
    // Reports the bytes held, which can be fewer than the signature's full size.
    if (bytesHeld) *bytesHeld = static_cast<int>(s.held);
    return S_OK;
}

HRESULT MyLockBytes::GetSignatureData(int index, IZEMString** name, int bufferSize, void* buffer, int* copied) {
    if (bufferSize < 0) return E_FAIL;
    if (index < 0 || static_cast<std::size_t>(index) >= signatures_.size()) return S_FALSE;
    const Signature& s = signatures_[static_cast<std::size_t>(index)];
    if (name) *name = s.name.interface_ref();
    // Copies the smaller of bufferSize and the bytes held.
    auto n = static_cast<ULONG>(std::min<std::uint64_t>(static_cast<std::uint64_t>(bufferSize), s.held));
    // A null buffer is an error only when something would be copied.
    if (n && !buffer) return E_POINTER;
    ULONG got = 0;
    if (n) {
        if (HRESULT hr = raw_->ReadAt(s.dataOffset, buffer, n, &got); FAILED(hr)) return hr;
        if (got != n) return STG_E_READFAULT;
    }
    if (copied) *copied = static_cast<int>(got);
    return S_OK;
}

HRESULT MyLockBytes::GetSignatureRanges(int index, IFileRange** ranges) {
    if (!ranges) return E_POINTER;
    *ranges = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= signatures_.size()) return E_FAIL;
    // The signature's TAR header starts 512 bytes before its data.
    std::uint64_t h = signatures_[static_cast<std::size_t>(index)].dataOffset - 512;
    auto r = com::make<FileRange>(raw_.get());
    // These ranges end at the last byte of the signature's header block, kBlock bytes from the
    // header's start.
    add_signed_ranges(r.get(), h, h + kBlock - 1);
    *ranges = r.detach();
    return S_OK;
}

HRESULT MyLockBytes::AddSignatureRequest(ISignatureSign* provider, IOpaqueSigBlob* request, IOpaqueSigBlob* header) {
    if (!provider) return E_POINTER;
    // Readers refuse more entries than this; a save must not write them.
    if (requests_.size() >= ZEM::limits::kMaxSignatureEntries) return E_FAIL;
    requests_.push_back({com::Ptr<ISignatureSign>(provider), com::Ptr<IOpaqueSigBlob>(request),
                         com::Ptr<IOpaqueSigBlob>(header)});
    return S_OK;
}

HRESULT MyLockBytes::GetRequestCount(int* count) {
    if (!count) return E_FAIL;
    *count = static_cast<int>(requests_.size());
    return S_OK;
}

HRESULT MyLockBytes::GetRequest(int index, ISignatureSign** provider, IOpaqueSigBlob** request,
                                IOpaqueSigBlob** header) {
    if (index < 0 || static_cast<std::size_t>(index) >= requests_.size()) return E_FAIL;
    const Request& r = requests_[static_cast<std::size_t>(index)];
    // Each non-null pointer handed out gets its own reference for the caller; null out-parameters
    // are skipped, and a stored null blob is handed out as null.
    auto give = [](auto* out, const auto& p) {
        if (!out) return;
        *out = p.get();
        if (*out) (*out)->AddRef();
    };
    give(provider, r.provider);
    give(request, r.request);
    give(header, r.header);
    return S_OK;
}

}  // namespace ZRV
