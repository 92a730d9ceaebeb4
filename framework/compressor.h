// The compressed record stream: records are collected in memory and each
// flush deflates them as one partial-flush segment of a single zlib stream
// that is never finished, so a reader can inflate everything written so far
// without an end marker. The typed records are little-endian 32-bit fields:
//
//   value        0x00010001, 4, value
//   wide string  0x00010003, value record n, 2n, 2n bytes of UTF-16 (no terminator)
//   byte string  0x00010004, value record n, n, n bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "framework/zem_string.h"
#include "platform/com/storage.h"

namespace ZEM {

constexpr std::uint32_t kValueRecord = 0x00010001;
constexpr std::uint32_t kWideStringRecord = 0x00010003;
constexpr std::uint32_t kByteStringRecord = 0x00010004;

void write_value_record(std::ostream& out, std::uint32_t value);
void write_wide_string_record(std::ostream& out, std::u16string_view text);
void write_byte_string_record(std::ostream& out, const void* data, std::uint32_t count);

}  // namespace ZEM

// Failures throw std::exception objects whose what() is "Compression failed"
// or "Write failed".
class StreamCompressor {
public:
    explicit StreamCompressor(IStream* target);
    StreamCompressor(const StreamCompressor&) = delete;
    StreamCompressor& operator=(const StreamCompressor&) = delete;
    // Flushes once more; the zlib stream is left unfinished on purpose.
    ~StreamCompressor();

    // Where records go until the next flush.
    std::ostream& stream() { return out_; }
    // Compresses what was written since the last flush and writes it to the
    // target; nothing written, nothing done.
    void flush();

private:
    class Collector;
    IStream* target_;
    std::unique_ptr<Collector> collected_;
    std::ostream out_;
    z_stream zs_{};
};

// Failures throw std::exception objects ("Read failed", "Decompress failed",
// "ID mismatch", "Size mismatch"); data that ends early throws
// StreamCompressorEOFException ("ReadBytes eof"); a record larger than its
// reader's bound throws std::length_error before anything is allocated for it.
// Only as many bytes as are asked for are inflated, so a small crafted stream
// cannot make the reader hold more than its caller requested.
class StreamDecompressor {
public:
    static constexpr std::size_t kReadChunk = 1000;

    explicit StreamDecompressor(IStream* source);
    StreamDecompressor(const StreamDecompressor&) = delete;
    StreamDecompressor& operator=(const StreamDecompressor&) = delete;
    ~StreamDecompressor();

    void read_bytes(void* buffer, std::size_t count);
    std::uint32_t read_value();
    // max_chars and max_bytes bound the record's length field.
    ZEM::String read_wide_string(std::size_t max_chars);
    std::vector<std::uint8_t> read_byte_string(std::size_t max_bytes);
    // Inflated bytes held but not yet read.
    std::size_t buffered() const { return inflated_.size() - consumed_; }

private:
    std::uint32_t read_u32();
    void expect(std::uint32_t want, const char* failure);
    std::size_t take(std::uint8_t* buffer, std::size_t count);
    void refill(std::size_t missing);
    void read_growing(std::vector<std::uint8_t>& into, std::size_t count);

    IStream* source_;
    std::vector<std::uint8_t> input_;     // read from the source; zs_.next_in points into it
    std::vector<std::uint8_t> inflated_;  // inflated bytes; the unconsumed ones start at consumed_
    std::size_t consumed_ = 0;
    bool ended_ = false;  // the zlib stream ended; nothing more can come
    z_stream zs_{};
};
