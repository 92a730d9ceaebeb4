// The stream compressor against zlib's own deflate on the same record bytes,
// at the same settings (level 9, window 15, memory level 8, one partial flush
// per chunk of records), in the same run; prints both throughputs and the
// ratio (compressor / zlib time, 1.00 = no cost). Size in MiB as the
// argument (64 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "framework/compressor.h"
#include "platform/com/memstream.h"

using Clock = std::chrono::steady_clock;

namespace {

// Each chunk is closed by one flush in both contenders, so this value sets how many flush points
// the two compressed streams carry.
constexpr std::size_t kChunk = 32 * 1024;  // record bytes per flush

// Audit-log-like data: short texts with changing numbers, status values and
// small binary blobs, cut into chunks of whole records.
std::vector<std::string> make_chunks(std::uint64_t total) {
    // Eight fragments, picked with rng() % 8 below; that modulus must follow the count if entries
    // are added or removed.
    static const char16_t* const kWords[] = {u"<event time=\"", u"\" kind=\"Signature Check\">", u"Sampling started",
                                             u"<event-detail name=\"channel\">", u"Voltage ", u"</event-detail>",
                                             u"Intended Signature", u"</event>"};
    // A fixed seed builds the same records on every run, so figures from separate runs are taken
    // on the same input.
    std::mt19937 rng(7);
    std::vector<std::string> chunks;
    std::uint64_t size = 0;
    std::ostringstream chunk;
    while (size < total) {
        // Picks one of three record kinds with equal odds: a number, a text of 1 to 12 fragments
        // each followed by a decimal up to 99999, or a blob.
        switch (rng() % 3) {
            case 0: ZEM::write_value_record(chunk, rng()); break;
            case 1: {
                std::u16string text;
                for (int i = 0, n = 1 + static_cast<int>(rng() % 12); i < n; ++i) {
                    text += kWords[rng() % 8];
                    // The digits are ASCII, so widening each char gives the UTF-16 text; 4217
                    // becomes u"4217".
                    for (char c : std::to_string(rng() % 100000)) text += static_cast<char16_t>(c);
                }
                ZEM::write_wide_string_record(chunk, text);
                break;
            }
            default: {
                // Blob length is 8 to 63 bytes, and each byte is 0 to 15.
                std::string blob(8 + rng() % 56, '\0');
                for (char& c : blob) c = static_cast<char>(rng() % 16);
                ZEM::write_byte_string_record(chunk, blob.data(), static_cast<std::uint32_t>(blob.size()));
            }
        }
        // Checked after each whole record, so a chunk holds at least kChunk bytes and can run over
        // by its last record; only full chunks are kept, so a request of 64 MiB gives at most 2048
        // chunks.
        if (chunk.tellp() >= static_cast<std::streamoff>(kChunk)) {
            chunks.push_back(chunk.str());
            size += chunks.back().size();
            // Empties the stream and puts the write position back at the start, so tellp measures
            // the next chunk alone.
            chunk.str("");
        }
    }
    return chunks;
}

double with_compressor(const std::vector<std::string>& chunks, std::size_t& packed) {
    auto target = com::make<com::MemoryStream>();
    auto t0 = Clock::now();
    {
        // The block ends the compressor's life before the clock stops, so its destruction is timed
        // and anything it writes then counts in the packed size.
        StreamCompressor c(target.get());
        for (const std::string& chunk : chunks) {
            c.stream().write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // One flush per chunk, matching the Z_PARTIAL_FLUSH on the zlib side.
            c.flush();
        }
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    packed = target->bytes().size();
    return s;
}

double with_zlib(const std::vector<std::string>& chunks, std::size_t& packed) {
    std::vector<unsigned char> out;
    // Each chunk's output is taken from one deflate call into this reused buffer of twice kChunk
    // plus 64 bytes; only the used part is copied into out.
    std::vector<unsigned char> buffer(kChunk * 2 + 64);
    auto t0 = Clock::now();
    z_stream zs{};
    // Level 9, 15 window bits, memory level 8; setup and deflateEnd fall inside the timed span, as
    // the compressor's construction and destruction do.
    deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    for (const std::string& chunk : chunks) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        zs.avail_in = static_cast<uInt>(chunk.size());
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        deflate(&zs, Z_PARTIAL_FLUSH);
        // The used part is the buffer size minus what deflate left free in avail_out.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - zs.avail_out));
    }
    deflateEnd(&zs);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    packed = out.size();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    // Shifting by 20 turns MiB into bytes: 64 gives 67108864.
    std::vector<std::string> chunks = make_chunks(mib << 20);
    double bytes = 0;
    // Throughput uses the actual byte count, which can pass the request by up to one chunk.
    for (const std::string& c : chunks) bytes += static_cast<double>(c.size());
    std::size_t oursPacked = 0, zlibPacked = 0;
    // Both get the same chunks, zlib first; the packed sizes come back through the reference
    // arguments.
    double zlibTime = with_zlib(chunks, zlibPacked);
    double oursTime = with_compressor(chunks, oursPacked);
    double mb = bytes / (1 << 20);
    std::printf("%.0f MiB of records in %zu chunks\n", mb, chunks.size());
    std::printf("zlib deflate       %.3f s  %.1f MiB/s  -> %zu bytes\n", zlibTime, mb / zlibTime, zlibPacked);
    std::printf("StreamCompressor   %.3f s  %.1f MiB/s  -> %zu bytes\n", oursTime, mb / oursTime, oursPacked);
    // Compressor time over zlib time: 1.20 means the compressor took 20% longer.
    std::printf("ratio %.2f\n", oursTime / zlibTime);
    return 0;
}
