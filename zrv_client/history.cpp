#include "zrv_client/history.h"

#include <stdexcept>

#include "framework/compressor.h"
#include "framework/exceptions.h"

namespace ZRV {

namespace {
// Counts and lengths come from the file: they are checked against what
// can be real before anything is allocated for them.
constexpr std::uint32_t kMaxBlobs = 1u << 20;
constexpr std::uint32_t kMaxBlobBytes = 64u << 20;

void put_u32(IStream* stream, std::uint32_t v) {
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
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

Bytes get_bytes(IStream* stream, std::uint32_t n) {
    if (n > kMaxBlobBytes) throw std::runtime_error("Size mismatch");
    Bytes b(n);
    ULONG got = 0;
    if (n && (FAILED(stream->Read(b.data(), n, &got)) || got != n)) throw ZEM::StreamCompressorEOFException(ZEM::String(u"ReadBytes eof"), ZEM::ZEM_E_GENERAL);
    return b;
}

std::vector<Bytes> read_list(StreamDecompressor& in) {
    std::uint32_t count = in.read_value();
    if (count > kMaxBlobs) throw std::runtime_error("Size mismatch");
    std::vector<Bytes> list;
    for (std::uint32_t i = 0; i < count; ++i) list.push_back(in.read_byte_string());
    return list;
}

std::vector<Bytes> read_old_list(IStream* stream) {
    std::uint32_t count = get_u32(stream);
    if (count > kMaxBlobs) throw std::runtime_error("Size mismatch");
    std::vector<Bytes> list;
    for (std::uint32_t i = 0; i < count; ++i) list.push_back(get_bytes(stream, get_u32(stream)));
    return list;
}
}  // namespace

void write_history(IStream* stream, const SignatureHistory& h) {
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
    std::uint32_t version = get_u32(stream);
    if (version == kOldHistoryVersion) {
        h.history = read_old_list(stream);
        h.headers = read_old_list(stream);
    } else if (version == kHistoryVersion) {
        StreamDecompressor in(stream);
        h.history = read_list(in);
        h.headers = read_list(in);
    } else {
        throw std::runtime_error("Unknown signature history version");
    }
    return h;
}

}  // namespace ZRV
