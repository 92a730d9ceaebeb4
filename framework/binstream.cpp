/*
 * Provides binary streams that carry values as little-endian bytes over a std::streambuf, with a
 * buffer type that sits on a COM IStream. StorageStreamBuf keeps one 1024-byte buffer that serves
 * either as a read window or as a write window, and bufferStart_ holds the IStream offset of its
 * first byte. Before it switches direction, seeks outside the window or syncs, it writes pending
 * output or hands unread input back. BinStream holds that buffer and a sticky state that every
 * transfer and seek checks first. BinOStream and BinIStream encode and decode numbers and strings
 * through it, and the storage classes attach an IStream in their constructors and write or check
 * the format header.
 */
#include "framework/binstream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "framework/exceptions.h"
#include "platform/sys/codepage.h"

// ---- StorageStreamBuf ----

StorageStreamBuf::StorageStreamBuf() = default;

StorageStreamBuf::~StorageStreamBuf() { detach(); }

// All checks run before AddRef, so a refused attach holds no reference. The low two bits of
// grfMode pick read, write or read-write. The stream's current position becomes bufferStart_, so
// positions seen through this buffer are absolute IStream offsets.
std::uint32_t StorageStreamBuf::attach(IStream* stream) {
    if (attached_) return ZEM::kStreamShort;
    if (!stream) return ZEM::kStreamNoFlush;
    STATSTG st{};
    if (FAILED(stream->Stat(&st, STATFLAG_NONAME))) return ZEM::kStreamNoFlush;
    if (st.pwcsName) CoTaskMemFree(st.pwcsName);
    ULARGE_INTEGER here = 0;
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &here))) return ZEM::kStreamNoFlush;
    stream->AddRef();
    stream_ = stream;
    switch (st.grfMode & 3) {
        case 0: access_ = Access::Read; break;
        case 1: access_ = Access::Write; break;
        default: access_ = Access::ReadWrite; break;
    }
    bufferStart_ = static_cast<std::int64_t>(here);
    highWater_ = 0;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    attached_ = true;
    return ZEM::kStreamGood;
}

void StorageStreamBuf::detach() {
    if (!attached_) return;
    // The sync comes before Release so buffered output reaches the stream and unread input is
    // returned; a sync failure is not reported.
    sync();
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    stream_->Release();
    stream_ = nullptr;
    attached_ = false;
}

std::int64_t StorageStreamBuf::logical_position() const {
    // When reading, this is the start plus the bytes consumed: bufferStart_ 100 with 10 bytes
    // taken gives 110. When writing, it uses the put pointer, not the high-water mark.
    if (reading()) return bufferStart_ + (gptr() - eback());
    if (writing()) return bufferStart_ + (pptr() - pbase());
    return bufferStart_;
}

std::int64_t StorageStreamBuf::buffered_output() const {
    // The maximum covers a seek back inside the write window: after 50 bytes and a seek to offset
    // 20, pptr sits at 20 but 50 bytes are still owed to the stream.
    return writing() ? std::max<std::int64_t>(pptr() - pbase(), highWater_) : 0;
}

void StorageStreamBuf::place_put(std::int64_t offset, std::int64_t highWater) {
    highWater_ = highWater;
    setp(buffer_, buffer_ + kBufferSize);
    // pbump takes an int; callers pass 0 or an offset no larger than the bytes already buffered,
    // so it stays within kBufferSize.
    pbump(static_cast<int>(offset));
}

// Writes the buffered output; the IStream ends up at the logical position and
// the buffer is free again.
bool StorageStreamBuf::write_out() {
    std::int64_t n = buffered_output();
    std::int64_t at = pptr() - pbase();
    bool ok = true;
    if (n > 0) {
        ULONG written = 0;
        // The whole window from buffer_[0] goes out, leaving the IStream at bufferStart_ + n; with
        // 50 written and the put pointer at 20, the seek below moves it back by 30.
        ok = SUCCEEDED(stream_->Write(buffer_, static_cast<ULONG>(n), &written)) && written == n;
        // After a seek back inside the buffer the stream has gone past the put position.
        if (ok && at < n) ok = SUCCEEDED(stream_->Seek(at - n, STREAM_SEEK_CUR, nullptr));
    }
    // A failed write is not tried again: the bytes are dropped with the buffer.
    bufferStart_ += at;
    highWater_ = 0;
    setp(nullptr, nullptr);
    return ok;
}

// Unread input goes back to the IStream so that its position is the reader's.
bool StorageStreamBuf::give_back_input() {
    std::int64_t unread = egptr() - gptr();
    // After a Read the IStream sits at the window's end, so stepping back by the unread count puts
    // it at the logical position, which bufferStart_ then records.
    if (unread > 0 && FAILED(stream_->Seek(-unread, STREAM_SEEK_CUR, nullptr))) return false;
    bufferStart_ += gptr() - eback();
    setg(nullptr, nullptr, nullptr);
    return true;
}

int StorageStreamBuf::sync() {
    if (!attached_) return 0;
    if (writing()) return write_out() ? 0 : -1;
    if (reading()) return give_back_input() ? 0 : -1;
    return 0;
}

StorageStreamBuf::int_type StorageStreamBuf::underflow() {
    // A write-only stream never fills a read window, and pending output is written first so the
    // Read starts at the logical position.
    if (!attached_ || access_ == Access::Write) return traits_type::eof();
    if (writing() && !write_out()) return traits_type::eof();
    if (reading()) {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // The spent window is skipped whole, so the next Read's bytes begin where the last ones
        // ended.
        bufferStart_ += egptr() - eback();
        setg(nullptr, nullptr, nullptr);
    }
    ULONG got = 0;
    if (FAILED(stream_->Read(buffer_, kBufferSize, &got)) || got == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + std::min<ULONG>(got, kBufferSize));
    return traits_type::to_int_type(*gptr());
}

StorageStreamBuf::int_type StorageStreamBuf::overflow(int_type c) {
    if (!attached_ || access_ == Access::Read) return traits_type::eof();
    // Giving input back first makes the new write land at the logical position, which place_put(0,
    // 0) then makes buffer_[0].
    if (reading() && !give_back_input()) return traits_type::eof();
    // When the window is full, write_out advances bufferStart_ by 1024 and clears the put area, so
    // a fresh window starts below.
    if (writing() && pptr() == epptr() && !write_out()) return traits_type::eof();
    if (!writing()) place_put(0, 0);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    // An eof argument is only a flush request, and it still counts as success.
    return traits_type::not_eof(c);
}

StorageStreamBuf::pos_type StorageStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode) {
    const pos_type failed(off_type(-1));
    if (!attached_) return failed;
    ULARGE_INTEGER now = 0;
    if (dir == std::ios_base::end) {
        // From the end there is no window test: buffered data is synced and the IStream resolves
        // the offset.
        if (sync() != 0 || FAILED(stream_->Seek(off, STREAM_SEEK_END, &now))) return failed;
    } else {
        std::int64_t target = dir == std::ios_base::beg ? off : logical_position() + off;
        if (target < 0) return failed;
        // Asking for the current position, as BinStream::position does with offset 0, or a target
        // inside the window costs no I/O and leaves the buffer untouched.
        if (target == logical_position() || seek_in_window(target)) return pos_type(target);
        // The move is absolute, so unread input need not be given back first.
        if (writing() && !write_out()) return failed;
        setg(nullptr, nullptr, nullptr);
        if (FAILED(stream_->Seek(target, STREAM_SEEK_SET, &now))) return failed;
    }
    bufferStart_ = static_cast<std::int64_t>(now);
    return pos_type(static_cast<off_type>(now));
}

StorageStreamBuf::pos_type StorageStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

bool StorageStreamBuf::truncate() {
    if (!attached_) return false;
    // Whatever is buffered belonged to the old content.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    highWater_ = 0;
    if (FAILED(stream_->Seek(0, STREAM_SEEK_SET, nullptr))) return false;
    bufferStart_ = 0;
    return SUCCEEDED(stream_->SetSize(0));
}

bool StorageInStreamBuf::seek_in_window(std::int64_t target) {
    // The window's end is allowed: gptr then equals egptr and the next read calls underflow.
    if (!reading() || target < buffer_start() || target > buffer_start() + (egptr() - eback())) return false;
    setg(eback(), eback() + (target - buffer_start()), egptr());
    return true;
}

bool StorageOutStreamBuf::seek_in_window(std::int64_t target) {
    std::int64_t reached = buffered_output();
    // Targets up to the high-water mark are allowed, and place_put keeps reached as highWater_ so
    // bytes past the target still go out on sync.
    if (!writing() || target < buffer_start() || target > buffer_start() + reached) return false;
    place_put(target - buffer_start(), reached);
    return true;
}

namespace ZEM {

// ---- BinStream ----

BinStream::BinStream(std::streambuf* buffer, bool owned) : buf_(buffer), owned_(owned) {
    // Without a buffer the stream starts failed with state 4, so every operation does nothing.
    if (!buf_) state_ = kStreamNoFlush;
}

BinStream::~BinStream() {
    if (owned_) delete buf_;
}

std::int64_t BinStream::position() {
    if (!good()) return -1;
    std::int64_t p = buf_->pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out);
    if (p < 0) fail(kStreamShort);
    return p;
}

template <class Io>
bool BinStream::transfer(const void* data, std::size_t count, Io io) {
    if (!good()) return false;
    // An empty transfer succeeds even with a null pointer.
    if (count == 0) return true;
    auto n = static_cast<std::streamsize>(count);
    // A null pointer with a nonzero count, or any short count, sets state 2; bytes already moved
    // stay moved.
    if (!data || io(n) != n) fail(kStreamShort);
    return good();
}

HRESULT BinStream::report_position(ULONG* out) {
    if (!out) return E_POINTER;
    std::int64_t p = position();
    *out = p < 0 ? 0 : static_cast<ULONG>(p);
    return good() ? S_OK : E_FAIL;
}

bool BinStream::seek(std::int64_t position) {
    if (!good()) return false;
    if (position < 0 || buf_->pubseekpos(position, std::ios_base::in | std::ios_base::out) < 0) fail(kStreamShort);
    return good();
}

bool BinStream::seek_relative(std::int64_t offset) {
    if (!good()) return false;
    if (buf_->pubseekoff(offset, std::ios_base::cur, std::ios_base::in | std::ios_base::out) < 0) fail(kStreamShort);
    return good();
}

// ---- BinOStream ----

template <class T>
bool BinOStream::write_le(T v) {
    unsigned char bytes[sizeof(T)];
    // Byte i holds bits 8i to 8i+7, so 0x11223344 goes out as 44 33 22 11 on any host.
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    return write_bytes(bytes, sizeof bytes);
}

bool BinOStream::write_u8(std::uint8_t v) { return write_le(v); }
bool BinOStream::write_u16(std::uint16_t v) { return write_le(v); }
bool BinOStream::write_u32(std::uint32_t v) { return write_le(v); }
bool BinOStream::write_u64(std::uint64_t v) { return write_le(v); }
bool BinOStream::write_float(float v) { return write_le(std::bit_cast<std::uint32_t>(v)); }
bool BinOStream::write_double(double v) { return write_le(std::bit_cast<std::uint64_t>(v)); }

bool BinOStream::write_bytes(const void* data, std::size_t count) {
    return transfer(data, count, [&](std::streamsize n) { return buf_->sputn(static_cast<const char*>(data), n); });
}

bool BinOStream::write_string(const String& text) {
    // The count includes the terminator: "ab" gives 3, and the check word 0u - 3 is 0xFFFFFFFD, so
    // count + check wraps to 0, which read_string tests.
    auto count = static_cast<std::uint32_t>(text.length()) + 1;
    // These results are not checked, but a failure is sticky, so write_bytes below then does
    // nothing and returns false.
    write_u32(0x80000001);  // negative: UTF-16 follows
    write_u32(count);
    write_u32(0u - count);
    std::u16string_view chars(text.c_str(), count);  // the terminator included
    std::string bytes(count * 2, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<char>(chars[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(chars[i] >> 8);
    }
    return write_bytes(bytes.data(), bytes.size());
}

bool BinOStream::flush() {
    if (!good()) return false;
    // A failed sync sets state 4, not 2.
    if (buf_->pubsync() != 0) fail(kStreamNoFlush);
    return good();
}

bool BinOStream::reset() {
    if (!good()) return false;
    if (!seek(0)) return false;
    // The observer is swapped out before it runs, so it fires once and only after the seek to 0
    // has succeeded; an observer set from inside it is kept.
    if (auto observer = std::exchange(resetObserver_, nullptr)) observer();
    return truncate_medium();
}

// ---- BinIStream ----

template <class T>
T BinIStream::read_le() {
    unsigned char bytes[sizeof(T)];
    if (!read_bytes(bytes, sizeof bytes)) return T{};
    T v{};
    // Bytes 44 33 22 11 rebuild 0x11223344; a short read returns zero instead.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{bytes[i]} << (8 * i));
    return v;
}

std::uint8_t BinIStream::read_u8() { return read_le<std::uint8_t>(); }
std::uint16_t BinIStream::read_u16() { return read_le<std::uint16_t>(); }
std::uint32_t BinIStream::read_u32() { return read_le<std::uint32_t>(); }
std::uint64_t BinIStream::read_u64() { return read_le<std::uint64_t>(); }
float BinIStream::read_float() { return std::bit_cast<float>(read_le<std::uint32_t>()); }
double BinIStream::read_double() { return std::bit_cast<double>(read_le<std::uint64_t>()); }

bool BinIStream::read_bytes(void* data, std::size_t count) {
    return transfer(data, count, [&](std::streamsize n) { return buf_->sgetn(static_cast<char*>(data), n); });
}

namespace {
// Stored lengths come from outside; the text grows only as bytes arrive, so a
// bogus count costs a short read, not a huge allocation.
constexpr std::size_t kReadSlice = 64 * 1024;

// read_string refuses old-format strings (version below 10) longer than this.
constexpr std::uint32_t kMaxOldStringBytes = 64000;

std::u16string_view up_to_zero(std::u16string_view text) {
    // find gives npos when there is no zero, and min turns that into the whole text.
    return text.substr(0, std::min(text.find(u'\0'), text.size()));
}
}  // namespace

String BinIStream::read_utf16(std::uint32_t count) {
    std::u16string text;
    // The byte total is computed in size_t so a count near 2^32 does not wrap; count 3 means 6
    // bytes.
    std::size_t total = std::size_t{count} * 2, done = 0;
    std::string bytes;
    while (done < total && good()) {
        // Slices are 64 KiB, an even size, so a UTF-16 unit never straddles two slices.
        std::size_t n = std::min(kReadSlice, total - done);
        bytes.resize(n);
        if (!read_bytes(bytes.data(), n)) break;
        for (std::size_t i = 0; i < n; i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        done += n;
    }
    // If any slice fails, the partial text is dropped and the empty string comes back.
    return good() ? String(up_to_zero(text)) : String();
}

String BinIStream::read_narrow(std::uint32_t count) {
    std::string bytes;
    std::size_t done = 0;
    while (done < count && good()) {
        std::size_t n = std::min<std::size_t>(kReadSlice, count - done);
        bytes.resize(done + n);
        if (!read_bytes(bytes.data() + done, n)) break;
        done += n;
    }
    if (!good()) return String();
    // The bytes are decoded with the system ANSI code page and then cut at the first zero.
    return String(up_to_zero(sys::narrow_to_wide(sys::CP_ACP, bytes)));
}

String BinIStream::read_string() {
    if (!good()) return String();
    if (version_ < 10) {
        std::uint32_t bytes = read_u32();
        if (!good()) return String();
        // The limit is checked before any text is read, so a corrupt length throws while the
        // stream state is still good.
        if (bytes > kMaxOldStringBytes) throw XZEM(ZEM_E_BADSTRING);
        return read_narrow(bytes);
    }
    auto marker = static_cast<std::int32_t>(read_u32());
    std::uint32_t count = read_u32();
    std::uint32_t check = read_u32();
    if (!good()) return String();
    // A mismatch throws after the 12 header bytes have been consumed, and the state stays good.
    if (count + check != 0) throw XZEM(ZEM_E_BADSTRING);
    // Read as signed, 0x80000001 is negative and selects UTF-16; a non-negative marker selects the
    // narrow code-page form.
    return marker < 0 ? read_utf16(count) : read_narrow(count);
}

HRESULT BinIStream::ReadString(IZEMString** out) {
    if (!out) return E_POINTER;
    String text;
    HRESULT hr = S_OK;
    try {
        text = read_string();
        hr = good() ? S_OK : E_FAIL;
    } catch (const XZEM& e) {
        hr = e.hresult();
    }
    *out = text.interface_ref();
    return hr;
}

HRESULT BinIStream::GetVersion(ULONG* out) {
    if (!out) return E_POINTER;
    *out = version_;
    return good() ? S_OK : E_FAIL;
}

}  // namespace ZEM

// ---- storage streams ----

StorageBinOStreamLite::StorageBinOStreamLite(IStream* stream)
    : BinOStream(new StorageOutStreamBuf, true), storage_(static_cast<StorageOutStreamBuf*>(buf_)) {
    // A refused attach sets the state and skips the header, so the stream stays failed.
    if (std::uint32_t refused = storage_->attach(stream)) {
        fail(refused);
        return;
    }
    // The header is buffered at the IStream's position at attach time and reaches the stream on
    // flush, on a full buffer or on destruction.
    write_u32(ZEM::kStreamHeader);
}

// The detach runs here, before the base destructor deletes the owned buffer.
StorageBinOStreamLite::~StorageBinOStreamLite() { storage_->detach(); }

bool StorageBinOStreamLite::truncate_medium() {
    // The storage truncate drops the buffered header as well, and nothing here writes it again.
    if (!storage_->truncate()) fail(ZEM::kStreamShort);
    return good();
}

StorageBinIStreamLite::StorageBinIStreamLite(IStream* stream) : BinIStream(new StorageInStreamBuf, true, 1) {
    auto* storage = static_cast<StorageInStreamBuf*>(buf_);
    if (std::uint32_t refused = storage->attach(stream)) {
        fail(refused);
        return;
    }
    std::uint32_t first = read_u32();
    if (!good()) return;
    // The mask ignores bits 16-23, so 0x5515AAAA matches and yields version 0x15 = 21.
    if ((first & ZEM::kStreamHeaderMask) == ZEM::kStreamHeaderPattern)
        set_version((first >> 16) & 0xFF);
    else
        seek_relative(-4);  // no header: those bytes are data of a version-1 stream
}

// Detaching gives unread input back, so the IStream ends just past the last byte consumed.
StorageBinIStreamLite::~StorageBinIStreamLite() { static_cast<StorageInStreamBuf*>(buf_)->detach(); }
