/*
 * Writes and reads the signature history: a little-endian version word, then the history list,
 * then the headers list. Version 102 stores each list as a compressed count record followed by
 * byte-string records. Version 101 is only read, and uses plain 32-bit counts and lengths. On
 * read, one HistoryBudget spans both lists, and write_history applies the same budget to the sizes
 * before writing, so every written history reads back.
 */
#include "zrv_client/history.h"

#include <algorithm>
#include <stdexcept>

#include "framework/compressor.h"
#include "framework/exceptions.h"
#include "framework/limits.h"

namespace ZRV {

namespace {
using namespace ZEM::limits;

void put_u32(IStream* stream, std::uint32_t v) {
    // The value is stored little-endian, so 102 is written as the bytes 0x66, 0, 0, 0.
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    ULONG written = 0;
    HRESULT hr = stream->Write(b, 4, &written);
    if (FAILED(hr) || written != 4) throw ZEM::XHResult(FAILED(hr) ? hr : STG_E_WRITEFAULT);
}

std::uint32_t get_u32(IStream* stream) {
    std::uint8_t b[4];
    ULONG got = 0;
    if (FAILED(stream->Read(b, 4, &got)) || got != 4) throw ZEM::StreamCompressorEOFException(ZEM::String(u"ReadBytes eof"), ZEM::ZEM_E_GENERAL);
    // b[3] is widened first because a byte promoted to int and shifted by 24 can overflow the
    // int's sign bit.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Counts and lengths come from the file: they are checked against what a
// save can write before anything is allocated for them.
void check_count(std::uint32_t count) {
    if (!HistoryBudget::list_fits(count)) throw HistoryTooLarge("The signature history holds too many entries");
}

Bytes get_bytes(IStream* stream, std::uint32_t n, HistoryBudget& budget) {
    // The length is refused before the vector is sized, so a damaged length cannot force a large
    // allocation.
    if (n > budget.room()) throw HistoryTooLarge("The signature history is larger than any save writes");
    budget.spend(n);
    Bytes b(n);
    ULONG got = 0;
    if (n && (FAILED(stream->Read(b.data(), n, &got)) || got != n)) throw ZEM::StreamCompressorEOFException(ZEM::String(u"ReadBytes eof"), ZEM::ZEM_E_GENERAL);
    return b;
}

std::vector<Bytes> read_list(StreamDecompressor& in, HistoryBudget& budget) {
    std::uint32_t count = in.read_value();
    check_count(count);
    std::vector<Bytes> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        list.push_back(in.read_byte_string(budget.room()));
        // Each byte string is limited to the current room and then counted, so every later blob
        // has less room.
        budget.spend(list.back().size());
    }
    return list;
}

std::vector<Bytes> read_old_list(IStream* stream, HistoryBudget& budget) {
    std::uint32_t count = get_u32(stream);
    check_count(count);
    std::vector<Bytes> list;
    for (std::uint32_t i = 0; i < count; ++i) list.push_back(get_bytes(stream, get_u32(stream), budget));
    return list;
}
}  // namespace

bool HistoryBudget::list_fits(std::uint64_t count) { return count <= kMaxHistoryBlobs; }

std::uint32_t HistoryBudget::room() const {
    // Room is the smaller of the per-blob limit and what the total has left. For example, once
    // blobs use all but 10 bytes of the total, the next blob may hold at most 10.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxHistoryBlobBytes, kMaxHistoryTotalBytes - used_));
}

bool history_fits(const HistorySizes& sizes) {
    HistoryBudget budget;
    // One budget spans both lists, exactly as read_history's does.
    for (const auto* list : {&sizes.history, &sizes.headers}) {
        if (!HistoryBudget::list_fits(list->size())) return false;
        for (std::uint64_t bytes : *list) {
            if (bytes > budget.room()) return false;
            budget.spend(bytes);
        }
    }
    return true;
}

void write_history(IStream* stream, const SignatureHistory& h) {
    HistorySizes sizes;
    for (const Bytes& b : h.history) sizes.history.push_back(b.size());
    for (const Bytes& b : h.headers) sizes.headers.push_back(b.size());
    if (!history_fits(sizes))
        throw HistoryTooLarge("The signature history is larger than a reader accepts; it was not written");
    // The version word goes out uncompressed, ahead of the compressor, because read_history reads
    // it raw to choose the format.
    put_u32(stream, kHistoryVersion);
    StreamCompressor out(stream);
    for (const auto* list : {&h.history, &h.headers}) {
        ZEM::write_value_record(out.stream(), static_cast<std::uint32_t>(list->size()));
        for (const Bytes& b : *list)
            ZEM::write_byte_string_record(out.stream(), b.data(), static_cast<std::uint32_t>(b.size()));
    }
    // Flushed here so that a failure is thrown now, not from the destructor.
    out.flush();
}

SignatureHistory read_history(IStream* stream) {
    SignatureHistory h;
    std::uint8_t first[4];
    ULONG got = 0;
    if (FAILED(stream->Read(first, 4, &got))) throw std::runtime_error("Read failed");
    // A stream that was created but never written holds no history.
    if (got == 0) return h;
    // One to three bytes is a truncated record, not an empty one.
    if (got != 4) throw ZEM::StreamCompressorEOFException(ZEM::String(u"ReadBytes eof"), ZEM::ZEM_E_GENERAL);
    std::uint32_t version = first[0] | (first[1] << 8) | (first[2] << 16) | (static_cast<std::uint32_t>(first[3]) << 24);
    HistoryBudget budget;
    if (version == kOldHistoryVersion) {
        h.history = read_old_list(stream, budget);
        h.headers = read_old_list(stream, budget);
    } else if (version == kHistoryVersion) {
        StreamDecompressor in(stream);
        h.history = read_list(in, budget);
        h.headers = read_list(in, budget);
    } else {
        throw std::runtime_error("Unknown signature history version");
    }
    return h;
}

}  // namespace ZRV
