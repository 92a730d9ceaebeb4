/*
 * Writes and reads typed little-endian records through a zlib stream that stays open across
 * flushes. Writers append records to stream(), whose buffer, the Collector, only accumulates
 * bytes. StreamCompressor::flush deflates each batch with a partial flush and writes it to the COM
 * stream. StreamDecompressor reads its source in chunks and inflates only as many bytes as a read
 * still lacks into inflated_, handing them out through take. Its typed readers check each record's
 * id and size words before touching the payload.
 */
#include "framework/compressor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <streambuf>

#include "framework/exceptions.h"

namespace ZEM {
namespace {

// Emits the lowest byte first whatever the host order, so 0x00010001 goes out as 01 00 01 00.
void put_u32(std::ostream& out, std::uint32_t v) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
    out.write(bytes, 4);
}

}  // namespace

// Three words, 12 bytes in all: the id, the payload size 4, then the value.
void write_value_record(std::ostream& out, std::uint32_t value) {
    put_u32(out, kValueRecord);
    put_u32(out, 4);
    put_u32(out, value);
}

// The nested value record carries the character count and the next word the byte count; "ab" gives
// n = 2, a byte count of 4 and the payload 61 00 62 00.
void write_wide_string_record(std::ostream& out, std::u16string_view text) {
    auto n = static_cast<std::uint32_t>(text.size());
    put_u32(out, kWideStringRecord);
    write_value_record(out, n);
    put_u32(out, 2 * n);
    // Each UTF-16 unit is split low byte first, so the payload is little-endian on any host.
    std::string bytes(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Same framing as the wide string, but the count and the byte count are equal because each unit is
// one byte.
void write_byte_string_record(std::ostream& out, const void* data, std::uint32_t count) {
    put_u32(out, kByteStringRecord);
    write_value_record(out, count);
    put_u32(out, count);
    out.write(static_cast<const char*>(data), count);
}

}  // namespace ZEM

// ---- StreamCompressor ----

// Collects the bytes written between two flushes.
class StreamCompressor::Collector : public std::streambuf {
public:
    // Everything written through stream() since the last flush; flush empties it once the batch is
    // deflated.
    std::vector<std::uint8_t> bytes;

protected:
    // The Collector sets no put area, so every single character lands here and is appended; an eof
    // argument appends nothing but still reports success through not_eof.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) bytes.push_back(static_cast<std::uint8_t>(c));
        return traits_type::not_eof(c);
    }
    // Bulk writes append all n bytes and report them all accepted, so the ostream never sees a
    // short write.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.insert(bytes.end(), s, s + n);
        return n;
    }
};

// collected_ is declared before out_, so it is built first and out_ gets a live buffer. The target
// is held with AddRef for the object's lifetime and released here if zlib setup fails, since no
// destructor runs after a throwing constructor.
StreamCompressor::StreamCompressor(IStream* target)
    : target_(target), collected_(std::make_unique<Collector>()), out_(collected_.get()) {
    if (target_) target_->AddRef();
    if (deflateInit2(&zs_, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        if (target_) target_->Release();
        throw std::runtime_error("Compression failed");
    }
}

// flush may throw, and exceptions must not leave a destructor, so they are dropped here.
StreamCompressor::~StreamCompressor() {
    try {
        flush();
    } catch (const std::exception&) {
        // Nobody is left to tell; the caller's own flush reports failures.
    }
    deflateEnd(&zs_);
    if (target_) target_->Release();
}

void StreamCompressor::flush() {
    std::vector<std::uint8_t>& in = collected_->bytes;
    if (in.empty()) return;
    // Starting room is 1.1 times the input plus 12 bytes; a 1000-byte batch gets 1112.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(static_cast<double>(in.size()) * 1.1 + 12));
    zs_.next_in = in.data();
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = packed.data();
    zs_.avail_out = static_cast<uInt>(packed.size());
    int r = deflate(&zs_, Z_PARTIAL_FLUSH);
    // The buffer is sized so that one call finishes; more room only if it did not.
    while (r == Z_OK && zs_.avail_out == 0) {
        std::size_t used = packed.size();
        // Doubling keeps the output already produced; next_out resumes at the old end.
        packed.resize(used * 2);
        zs_.next_out = packed.data() + used;
        zs_.avail_out = static_cast<uInt>(packed.size() - used);
        r = deflate(&zs_, Z_PARTIAL_FLUSH);
        if (r == Z_BUF_ERROR) r = Z_OK;  // nothing was pending after all
    }
    // Input left unconsumed means the batch was not fully compressed.
    if (r != Z_OK || zs_.avail_in != 0) throw std::runtime_error("Compression failed");
    auto produced = static_cast<ULONG>(packed.size() - zs_.avail_out);
    ULONG written = 0;
    // The batch is cleared before writing, so a failed write drops it rather than resending it on
    // the next flush.
    in.clear();
    // A missing target or a short write also counts as failure.
    if (!target_ || FAILED(target_->Write(packed.data(), produced, &written)) || written != produced)
        throw std::runtime_error("Write failed");
}

// ---- StreamDecompressor ----

StreamDecompressor::StreamDecompressor(IStream* source) : source_(source) {
    // Same reference pattern as the compressor: released again if inflate setup throws.
    if (source_) source_->AddRef();
    if (inflateInit2(&zs_, 15) != Z_OK) {
        if (source_) source_->Release();
        throw std::runtime_error("Decompress failed");
    }
}

StreamDecompressor::~StreamDecompressor() {
    inflateEnd(&zs_);
    if (source_) source_->Release();
}

// Copies up to count unconsumed bytes. When everything is consumed, the buffer resets. Otherwise
// the consumed prefix is erased only once it exceeds 64 KiB and half the buffer: with 200000 held
// and 120000 consumed, 80000 remain. This keeps memory near the unread amount without erasing on
// every small read.
std::size_t StreamDecompressor::take(std::uint8_t* buffer, std::size_t count) {
    std::size_t n = std::min(count, inflated_.size() - consumed_);
    if (n) std::memcpy(buffer, inflated_.data() + consumed_, n);
    consumed_ += n;
    if (consumed_ == inflated_.size()) {
        inflated_.clear();
        consumed_ = 0;
    } else if (consumed_ > (1u << 16) && consumed_ > inflated_.size() / 2) {
        inflated_.erase(inflated_.begin(), inflated_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    return n;
}

// Inflates straight into the unconsumed bytes, never more than is missing,
// so highly compressible input costs only what the caller asked for.
void StreamDecompressor::refill(std::size_t missing) {
    // Each inflate call produces at most 1 MiB.
    constexpr std::size_t kMaxStep = 1 << 20;
    std::size_t have = inflated_.size() - consumed_;
    while (have < missing && !ended_) {
        std::size_t want = std::min(missing - have, kMaxStep);
        // New input is read only after zlib has used up the last chunk. The read size follows the
        // output wanted: want 10000 reads 11012 bytes, while small wants read kReadChunk.
        if (zs_.avail_in == 0) {
            std::size_t chunk = std::max(kReadChunk, static_cast<std::size_t>(static_cast<double>(want) * 1.1 + 12));
            input_.resize(chunk);
            ULONG got = 0;
            if (!source_ || FAILED(source_->Read(input_.data(), static_cast<ULONG>(chunk), &got)))
                throw std::runtime_error("Read failed");
            // Source exhausted: returns short, and read_bytes turns the shortfall into an eof
            // exception.
            if (got == 0) return;
            zs_.next_in = input_.data();
            zs_.avail_in = static_cast<uInt>(std::min<std::size_t>(got, chunk));
        }
        std::size_t at = inflated_.size();
        // Grows by exactly want, then trims back to what was produced, so no spare tail stays
        // behind.
        inflated_.resize(at + want);
        zs_.next_out = inflated_.data() + at;
        zs_.avail_out = static_cast<uInt>(want);
        // Kept to tell whether inflate consumed any input in this round.
        uInt inBefore = zs_.avail_in;
        int r = inflate(&zs_, Z_SYNC_FLUSH);
        std::size_t produced = want - zs_.avail_out;
        inflated_.resize(at + produced);
        have += produced;
        // After the stream end no more reads happen; bytes already inflated stay readable.
        if (r == Z_STREAM_END) {
            ended_ = true;
        } else if (r == Z_BUF_ERROR) {
            // No progress with input left and room to write cannot get better.
            if (produced == 0 && zs_.avail_in != 0 && zs_.avail_in == inBefore)
                throw std::runtime_error("Decompress failed");
        } else if (r != Z_OK) {
            throw std::runtime_error("Decompress failed");
        }
    }
}

void StreamDecompressor::read_bytes(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Serves buffered bytes first and refills only the shortfall: 10 buffered and count 16 calls
    // refill(6).
    std::size_t got = take(out, count);
    if (got < count) {
        refill(count - got);
        got += take(out + got, count - got);
    }
    if (got < count) throw ZEM::StreamCompressorEOFException(ZEM::String(u"ReadBytes eof"), ZEM::ZEM_E_GENERAL);
}

std::uint32_t StreamDecompressor::read_u32() {
    std::uint8_t b[4];
    read_bytes(b, 4);
    // b[3] is widened before the 24-bit shift so the top bit is not shifted into a signed int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

void StreamDecompressor::expect(std::uint32_t want, const char* failure) {
    if (read_u32() != want) throw std::runtime_error(failure);
}

std::uint32_t StreamDecompressor::read_value() {
    expect(ZEM::kValueRecord, "ID mismatch");
    expect(4, "Size mismatch");
    return read_u32();
}

// Counts come from the stream; the target grows only as data arrives, so a
// bogus count ends in "ReadBytes eof" rather than a huge allocation.
void StreamDecompressor::read_growing(std::vector<std::uint8_t>& into, std::size_t count) {
    constexpr std::size_t kSlice = 1 << 20;
    into.clear();
    while (into.size() < count) {
        // Allocation advances one 1 MiB slice at a time, and read_bytes throws as soon as data
        // runs out.
        std::size_t at = into.size(), n = std::min(kSlice, count - at);
        into.resize(at + n);
        read_bytes(into.data() + at, n);
    }
}

ZEM::String StreamDecompressor::read_wide_string(std::size_t max_chars) {
    expect(ZEM::kWideStringRecord, "ID mismatch");
    // Held in 64 bits so 2 * n cannot wrap: n = 0x80000000 gives 0x100000000, which no 32-bit size
    // word matches.
    std::uint64_t n = read_value();
    if (read_u32() != 2 * n) throw std::runtime_error("Size mismatch");
    // Checked after the framing but before anything is allocated for the payload.
    if (n > max_chars) throw std::length_error("The record is larger than this reader accepts");
    std::vector<std::uint8_t> bytes;
    read_growing(bytes, static_cast<std::size_t>(2 * n));
    std::u16string text(static_cast<std::size_t>(n), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return ZEM::String(text);
}

std::vector<std::uint8_t> StreamDecompressor::read_byte_string(std::size_t max_bytes) {
    expect(ZEM::kByteStringRecord, "ID mismatch");
    std::uint32_t n = read_value();
    // The byte-count word must repeat the count from the value record.
    expect(n, "Size mismatch");
    if (n > max_bytes) throw std::length_error("The record is larger than this reader accepts");
    std::vector<std::uint8_t> bytes;
    read_growing(bytes, n);
    return bytes;
}
