// Versioned binary streams. Values go out as their little-endian bytes with no
// alignment; strings as a length-prefixed UTF-16 record. The storage variants
// sit on a host IStream through a 1024-byte buffer and start every stream with
// a header that carries the format version, so that readers can still take
// streams written before the header existed (version 1).
//
// Errors do not throw (except a corrupt stored string): the first failure
// sets the stream's state, and from then on every operation does nothing and
// reports E_FAIL, so a save can run to its end and be judged once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <streambuf>

#include "framework/zem_string.h"
#include "platform/com/storage.h"

namespace ZEM {

// 0x5500AAAA with the format version in bits 16-23.
constexpr std::uint32_t kStreamHeaderPattern = 0x5500AAAA;
constexpr std::uint32_t kStreamHeaderMask = 0xFF00FFFF;
constexpr std::uint32_t kStreamFormatVersion = 21;
constexpr std::uint32_t kStreamHeader = kStreamHeaderPattern | (kStreamFormatVersion << 16);

// Error states of a binary stream.
constexpr std::uint32_t kStreamGood = 0;
constexpr std::uint32_t kStreamShort = 2;     // a read or write came up short, or a seek failed
constexpr std::uint32_t kStreamNoFlush = 4;   // flushing failed, or the buffer could not be attached

}  // namespace ZEM

// The COM faces of the two directions. Their IUnknown operations do not count
// references: the streams are plain objects owned by whoever made them.
struct IBinOutStream : IUnknown {
    static constexpr IID iid = make_guid("6C0E7A51-3B92-4F1E-9D2A-52A1F0C4B801");
    using base = IUnknown;
    virtual HRESULT GetState() = 0;
    virtual HRESULT GetPosition(ULONG* out) = 0;
    virtual HRESULT Seek(ULONG position) = 0;
    virtual HRESULT Unsupported1() = 0;
    virtual HRESULT WriteByte(std::uint8_t v) = 0;
    virtual HRESULT WriteShort(std::uint16_t v) = 0;
    virtual HRESULT WriteLong(std::uint32_t v) = 0;
    virtual HRESULT WriteFloat(float v) = 0;
    virtual HRESULT WriteDouble(double v) = 0;
    virtual HRESULT WriteBytes(const void* data, ULONG count) = 0;
    virtual HRESULT Unsupported2() = 0;
    virtual HRESULT Unsupported3() = 0;
    virtual HRESULT Unsupported4() = 0;
    virtual HRESULT Unsupported5() = 0;
    virtual HRESULT Unsupported6() = 0;
    virtual HRESULT Unsupported7() = 0;
    virtual HRESULT WriteString(IZEMString* text) = 0;
    virtual HRESULT WriteLongLong(std::uint64_t v) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IBinOutStream() = default;
};

struct IBinInStream : IUnknown {
    static constexpr IID iid = make_guid("6C0E7A52-3B92-4F1E-9D2A-52A1F0C4B801");
    using base = IUnknown;
    virtual HRESULT GetState() = 0;
    virtual HRESULT GetPosition(ULONG* out) = 0;
    virtual HRESULT Unsupported1() = 0;
    virtual HRESULT ReadByte(std::uint8_t* out) = 0;
    virtual HRESULT ReadShort(std::uint16_t* out) = 0;
    virtual HRESULT ReadLong(std::uint32_t* out) = 0;
    virtual HRESULT ReadSignedLong(std::int32_t* out) = 0;
    virtual HRESULT ReadLongLong(std::uint64_t* out) = 0;
    virtual HRESULT ReadBytes(void* data, ULONG count) = 0;
    virtual HRESULT Unsupported2() = 0;
    virtual HRESULT Unsupported3() = 0;
    virtual HRESULT Unsupported4() = 0;
    virtual HRESULT Unsupported5() = 0;
    virtual HRESULT Unsupported6() = 0;
    virtual HRESULT Unsupported7() = 0;
    // A corrupt stored string is reported as its XZEM code (0xA0048203).
    virtual HRESULT ReadString(IZEMString** out) = 0;
    virtual HRESULT GetVersion(ULONG* out) = 0;
    virtual HRESULT ReadWord(std::uint16_t* out) = 0;
    virtual HRESULT ReadDWord(std::uint32_t* out) = 0;
    virtual HRESULT ReadDouble(double* out) = 0;
    virtual HRESULT ReadQWord(std::uint64_t* out) = 0;

protected:
    ~IBinInStream() = default;
};

// A byte stream buffer over an IStream. One 1024-byte buffer serves either
// direction at a time: reads refill it with one IStream::Read, writes go out
// when it is full or on sync. Seeks that stay inside the buffered bytes cost
// no I/O; the direction-specific subclasses decide what "inside" means.
class StorageStreamBuf : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 1024;
    enum class Access { Read = 0, Write = 1, ReadWrite = 2 };

    StorageStreamBuf();
    StorageStreamBuf(const StorageStreamBuf&) = delete;
    StorageStreamBuf& operator=(const StorageStreamBuf&) = delete;
    ~StorageStreamBuf() override;

    // Takes a reference to the stream and starts at its current position.
    // Returns kStreamGood, kStreamShort when already attached, kStreamNoFlush
    // when the stream refuses Stat or Seek.
    std::uint32_t attach(IStream* stream);
    // Writes pending output (or gives unread input back), then releases the stream.
    void detach();
    bool attached() const { return attached_; }
    IStream* stream() const { return stream_; }
    Access access() const { return access_; }
    // Empties the stream: drops buffered bytes and sets the size to 0.
    bool truncate();

protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    // Moves the buffer pointers to `target` when it lies inside the buffered
    // window of this direction; false sends the seek to the IStream.
    virtual bool seek_in_window(std::int64_t target) = 0;

    bool reading() const { return eback() != nullptr; }
    bool writing() const { return pbase() != nullptr; }
    std::int64_t logical_position() const;
    std::int64_t buffer_start() const { return bufferStart_; }
    std::int64_t buffered_output() const;  // bytes the next sync would write
    void place_put(std::int64_t offset, std::int64_t highWater);

private:
    bool write_out();
    bool give_back_input();

    IStream* stream_ = nullptr;
    char buffer_[kBufferSize];
    std::int64_t bufferStart_ = 0;  // IStream position of buffer_[0]
    std::int64_t highWater_ = 0;    // highest write offset reached in the buffer
    bool attached_ = false;
    Access access_ = Access::ReadWrite;
};

// Reading: the window is the bytes the last Read delivered.
class StorageInStreamBuf final : public StorageStreamBuf {
protected:
    bool seek_in_window(std::int64_t target) override;
};

// Writing: the window is the bytes written into the buffer so far.
class StorageOutStreamBuf final : public StorageStreamBuf {
protected:
    bool seek_in_window(std::int64_t target) override;
};

namespace ZEM {

// The buffer, who owns it, and the sticky error state.
class BinStream {
public:
    BinStream(const BinStream&) = delete;
    BinStream& operator=(const BinStream&) = delete;

    std::uint32_t state() const { return state_; }
    bool good() const { return state_ == kStreamGood; }
    // The absolute position, or -1 (and state 2) when it cannot be had.
    std::int64_t position();
    bool seek(std::int64_t position);
    std::streambuf* buffer() const { return buf_; }

protected:
    BinStream(std::streambuf* buffer, bool owned);
    ~BinStream();
    HRESULT report_position(ULONG* out);
    // One transfer of `count` bytes through `io`; anything short sets state 2.
    template <class Io>
    bool transfer(const void* data, std::size_t count, Io io);
    // QueryInterface of the COM face I: itself for I and its bases, nothing else.
    template <class I>
    static HRESULT query(I* self, REFIID riid, void** out) {
        if (!out) return E_POINTER;
        *out = com::implements<I>(riid) ? self : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    void fail(std::uint32_t state) {
        if (state_ == kStreamGood) state_ = state;
    }
    bool seek_relative(std::int64_t offset);

    std::streambuf* buf_;
    bool owned_;
    std::uint32_t state_ = kStreamGood;
};

class BinOStream : public BinStream, public IBinOutStream {
public:
    // With `owned`, the stream deletes the buffer when it is destroyed.
    explicit BinOStream(std::streambuf* buffer, bool owned = false) : BinStream(buffer, owned) {}
    virtual ~BinOStream() = default;

    // Each returns good() afterwards.
    bool write_u8(std::uint8_t v);
    bool write_u16(std::uint16_t v);
    bool write_u32(std::uint32_t v);
    bool write_i32(std::int32_t v) { return write_u32(static_cast<std::uint32_t>(v)); }
    bool write_u64(std::uint64_t v);
    bool write_float(float v);
    bool write_double(double v);
    bool write_bytes(const void* data, std::size_t count);
    // Marker 0x80000001, count with terminator, minus the count, UTF-16 with terminator.
    bool write_string(const String& text);
    // The buffer's sync; a failure sets state 4.
    bool flush();
    // Back to position 0 with nothing in the stream; the reset observer is
    // told once and forgotten.
    bool reset();
    void set_reset_observer(std::function<void()> observer) { resetObserver_ = std::move(observer); }

    // IBinOutStream
    HRESULT QueryInterface(REFIID riid, void** out) override { return query<IBinOutStream>(this, riid, out); }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetState() override { return result(); }
    HRESULT GetPosition(ULONG* out) override { return report_position(out); }
    HRESULT Seek(ULONG position) override { return good() && seek(position) ? S_OK : E_FAIL; }
    HRESULT Unsupported1() override { return E_NOTIMPL; }
    HRESULT WriteByte(std::uint8_t v) override { return result(write_u8(v)); }
    HRESULT WriteShort(std::uint16_t v) override { return result(write_u16(v)); }
    HRESULT WriteLong(std::uint32_t v) override { return result(write_u32(v)); }
    HRESULT WriteFloat(float v) override { return result(write_float(v)); }
    HRESULT WriteDouble(double v) override { return result(write_double(v)); }
    HRESULT WriteBytes(const void* data, ULONG count) override { return result(write_bytes(data, count)); }
    HRESULT Unsupported2() override { return E_NOTIMPL; }
    HRESULT Unsupported3() override { return E_NOTIMPL; }
    HRESULT Unsupported4() override { return E_NOTIMPL; }
    HRESULT Unsupported5() override { return E_NOTIMPL; }
    HRESULT Unsupported6() override { return E_NOTIMPL; }
    HRESULT Unsupported7() override { return E_NOTIMPL; }
    HRESULT WriteString(IZEMString* text) override { return result(write_string(String(text))); }
    HRESULT WriteLongLong(std::uint64_t v) override { return result(write_u64(v)); }
    HRESULT Flush() override { return result(flush()); }
    HRESULT Reset() override { return result(reset()); }

protected:
    // What reset does to the medium once the position is back at 0.
    virtual bool truncate_medium() { return true; }

private:
    HRESULT result(bool ok = true) const { return ok && good() ? S_OK : E_FAIL; }
    template <class T>
    bool write_le(T v);

    std::function<void()> resetObserver_;
};

class BinIStream : public BinStream, public IBinInStream {
public:
    // `version` decides how strings are read (see read_string).
    explicit BinIStream(std::streambuf* buffer, bool owned = false, std::uint32_t version = kStreamFormatVersion)
        : BinStream(buffer, owned), version_(version) {}
    virtual ~BinIStream() = default;

    // A failed read delivers zero and sets state 2.
    std::uint8_t read_u8();
    std::uint16_t read_u16();
    std::uint32_t read_u32();
    std::int32_t read_i32() { return static_cast<std::int32_t>(read_u32()); }
    std::uint64_t read_u64();
    float read_float();
    double read_double();
    // Fills `count` bytes or sets state 2 (the bytes read so far stay).
    bool read_bytes(void* data, std::size_t count);
    // The text up to its first zero character. Throws XZEM 0xA0048203 for a
    // bad check value or an old-format length over 64000; a failed read gives
    // the empty string.
    String read_string();
    std::uint32_t version() const { return version_; }

    // IBinInStream
    HRESULT QueryInterface(REFIID riid, void** out) override { return query<IBinInStream>(this, riid, out); }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetState() override { return good() ? S_OK : E_FAIL; }
    HRESULT GetPosition(ULONG* out) override { return report_position(out); }
    HRESULT Unsupported1() override { return E_NOTIMPL; }
    HRESULT ReadByte(std::uint8_t* out) override { return deliver(out, read_u8()); }
    HRESULT ReadShort(std::uint16_t* out) override { return deliver(out, read_u16()); }
    HRESULT ReadLong(std::uint32_t* out) override { return deliver(out, read_u32()); }
    HRESULT ReadSignedLong(std::int32_t* out) override { return deliver(out, read_i32()); }
    HRESULT ReadLongLong(std::uint64_t* out) override { return deliver(out, read_u64()); }
    HRESULT ReadBytes(void* data, ULONG count) override { return read_bytes(data, count) ? S_OK : E_FAIL; }
    HRESULT Unsupported2() override { return E_NOTIMPL; }
    HRESULT Unsupported3() override { return E_NOTIMPL; }
    HRESULT Unsupported4() override { return E_NOTIMPL; }
    HRESULT Unsupported5() override { return E_NOTIMPL; }
    HRESULT Unsupported6() override { return E_NOTIMPL; }
    HRESULT Unsupported7() override { return E_NOTIMPL; }
    HRESULT ReadString(IZEMString** out) override;
    HRESULT GetVersion(ULONG* out) override;
    HRESULT ReadWord(std::uint16_t* out) override { return deliver(out, read_u16()); }
    HRESULT ReadDWord(std::uint32_t* out) override { return deliver(out, read_u32()); }
    HRESULT ReadDouble(double* out) override { return deliver(out, read_double()); }
    HRESULT ReadQWord(std::uint64_t* out) override { return deliver(out, read_u64()); }

protected:
    void set_version(std::uint32_t version) { version_ = version; }

private:
    template <class T>
    T read_le();
    template <class T>
    HRESULT deliver(T* out, T v) {
        if (!out) return E_POINTER;
        *out = v;
        return good() ? S_OK : E_FAIL;
    }
    String read_utf16(std::uint32_t count);
    String read_narrow(std::uint32_t count);

    std::uint32_t version_;
};

}  // namespace ZEM

// Writes a storage stream: attaches at the stream's current position and
// writes the header. Destroying it writes what is buffered and releases the stream.
class StorageBinOStreamLite final : public ZEM::BinOStream {
public:
    explicit StorageBinOStreamLite(IStream* stream);
    ~StorageBinOStreamLite() override;

protected:
    bool truncate_medium() override;

private:
    StorageOutStreamBuf* storage_;
};

// Reads a storage stream: attaches at the stream's current position and
// takes the header, or reads from the first byte as version 1 when there is none.
class StorageBinIStreamLite final : public ZEM::BinIStream {
public:
    explicit StorageBinIStreamLite(IStream* stream);
    ~StorageBinIStreamLite() override;
};
