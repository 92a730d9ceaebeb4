// Feeds arbitrary bytes to the stored-stream readers: the versioned binary
// reader (values and strings) and the compressed record reader. Only the
// failures the readers name may come out. Built as a libFuzzer target with
// clang (-DZRV_LIBFUZZER), and otherwise as a test that runs a fixed number
// of seeded mutations of valid streams.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/binstream.h"
#include "framework/compressor.h"
#include "framework/exceptions.h"
#include "platform/com/memstream.h"
#include "platform/sys/diag.h"
#include "tests/fuzz/fuzz_main.h"
#include "zrv_client/history.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records the fuzzer may claim; larger ones must be refused before reading.
constexpr std::size_t kBound = 1 << 20;

bool named_failure(const std::exception& e) {
    static const char* const kNamed[] = {"Read failed", "Decompress failed", "ID mismatch", "Size mismatch",
                                         "The record is larger than this reader accepts"};
    for (const char* n : kNamed)
        if (std::strcmp(e.what(), n) == 0) return true;
    return false;
}

void read_binary(const std::uint8_t* data, std::size_t size) {
    auto stream = com::create_memory_stream(Bytes(data, data + size));
    StorageBinIStreamLite in(stream.get());
    // The first byte picks the order of reads, so every reader meets every offset.
    std::uint8_t plan = size ? data[0] : 0;
    for (int step = 0; step < 64 && in.good(); ++step) {
        try {
            switch ((plan + step) % 5) {
                case 0: in.read_string(); break;
                case 1: in.read_u32(); break;
                case 2: in.read_u64(); break;
                case 3: in.read_double(); break;
                default: {
                    std::uint8_t b[7];
                    in.read_bytes(b, sizeof b);
                }
            }
        } catch (const ZEM::XZEM& e) {
            if (e.code() != ZEM::ZEM_E_BADSTRING) std::abort();
            in.read_u8();  // step past the damage and go on
        }
    }
}

void read_records(const std::uint8_t* data, std::size_t size) {
    auto stream = com::create_memory_stream(Bytes(data, data + size));
    StreamDecompressor in(stream.get());
    std::uint8_t plan = size > 2 ? data[2] : 0;
    for (int step = 0; step < 64; ++step) {
        try {
            switch ((plan + step) % 4) {
                case 0: in.read_value(); break;
                case 1: in.read_wide_string(kBound); break;
                case 2: in.read_byte_string(kBound); break;
                default: {
                    std::uint8_t b[5];
                    in.read_bytes(b, sizeof b);
                }
            }
        } catch (const ZEM::StreamCompressorEOFException& e) {
            if (e.code() != ZEM::ZEM_E_GENERAL) std::abort();
            return;
        } catch (const ZEM::XZEM&) {
            std::abort();
        } catch (const std::exception& e) {
            if (!named_failure(e)) std::abort();
            if (std::strcmp(e.what(), "Decompress failed") == 0) return;
        }
    }
}

}  // namespace

// The signature history: any failure is a damaged history, never a crash or
// more memory than the limits allow.
void read_history(const std::uint8_t* data, std::size_t size) {
    auto stream = com::create_memory_stream(Bytes(data, data + size));
    try {
        ZRV::read_history(stream.get());
    } catch (const std::exception&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_binary(data, size);
    read_records(data, size);
    read_history(data, size);
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

Bytes seed_binary() {
    auto stream = com::create_memory_stream();
    {
        StorageBinOStreamLite out(stream.get());
        out.write_string(ZEM::String(u"first text"));
        out.write_u32(0x12345678);
        out.write_u64(99);
        out.write_double(2.5);
        out.write_string(ZEM::String(u""));
        out.write_bytes("seven!!", 7);
        out.write_string(ZEM::String(u"\u00E9t\u00E9"));
    }
    auto* mem = static_cast<com::MemoryStream*>(stream.get());
    return mem->bytes();
}

Bytes seed_records() {
    auto stream = com::make<com::MemoryStream>();
    {
        StreamCompressor out(stream.get());
        ZEM::write_value_record(out.stream(), 7);
        ZEM::write_wide_string_record(out.stream(), u"wide text");
        out.flush();
        ZEM::write_byte_string_record(out.stream(), "bytes", 5);
        ZEM::write_value_record(out.stream(), 8);
    }
    return stream->bytes();
}

// Uncompressed record bytes, so that mutations reach the record checks too.
Bytes seed_stored_records() {
    std::ostringstream raw;
    ZEM::write_value_record(raw, 1);
    ZEM::write_wide_string_record(raw, u"xyz");
    ZEM::write_byte_string_record(raw, "ab", 2);
    std::string r = raw.str();
    Bytes plain(r.begin(), r.end());
    auto stream = com::make<com::MemoryStream>();
    {
        StreamCompressor out(stream.get());
        // A tag or count broken after compression is a deflate error; broken
        // before, it reaches the record reader.
        plain[std::mt19937(1)() % plain.size()] ^= 0x01;
        out.stream().write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    }
    return stream->bytes();
}

void mutate(Bytes& b, std::mt19937& rng) {
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        if (b.empty()) {
            b.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        switch (rng() % 5) {
            case 0: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
            case 1: b.resize(rng() % (b.size() + 1)); break;
            case 2: {  // a plausible but wrong 32-bit count somewhere
                std::size_t at = rng() % b.size();
                std::uint32_t v = rng() % 3 ? rng() % 70000 : static_cast<std::uint32_t>(rng());
                for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
                break;
            }
            case 3: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            default: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::Args args = fuzz::parse_args(argc, argv, 3000);
    int rounds = args.rounds;
    // Every damaged string is an XZEM with its boot-log line; thousands of them say nothing.
    sys::set_stderr_capture([](std::u16string_view) {});
    const Bytes seeds[] = {seed_binary(), seed_records(), seed_stored_records()};
    for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    fuzz::run_corpus(args);
    std::mt19937 rng(20260117);
    for (int r = 0; r < rounds; ++r) {
        Bytes b = seeds[r % 3];
        mutate(b, rng);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("%d mutated streams read without a crash\n", rounds);
    return 0;
}
#endif
