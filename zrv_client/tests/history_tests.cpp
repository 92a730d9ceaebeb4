/*
 * Tests the signature history's stream form: two lists of byte blobs, history first and then
 * headers. The form starts with a 4-byte little-endian version: 102 means compressed records, and
 * 101, the older form, means plain counts and lengths. The helpers write to and read from memory
 * streams. packed writes records with no size checks, and failure turns the thrown exception into
 * its message, so each case can compare error texts. The last tests check that the reader's limits
 * and the writer's history_fits agree on each bound.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "framework/compressor.h"
#include "framework/exceptions.h"
#include "framework/limits.h"
#include "platform/com/memstream.h"
#include "zrv_client/history.h"

using ZRV::Bytes;
using ZRV::SignatureHistory;

namespace {

std::vector<std::uint8_t> written(const SignatureHistory& h) {
    auto s = com::create_memory_stream();
    ZRV::write_history(s.get(), h);
    // The bytes are reached through the concrete memory stream, because the interface pointer does
    // not expose them.
    return static_cast<com::MemoryStream*>(s.get())->bytes();
}

SignatureHistory read(std::vector<std::uint8_t> bytes) {
    auto s = com::create_memory_stream(std::move(bytes));
    return ZRV::read_history(s.get());
}

// Writes x as four little-endian bytes: 101 becomes 65 0 0 0.
void put(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The version-102 form of any history, written record by record without the
// writer's bounds, as a file from elsewhere may hold it.
std::vector<std::uint8_t> packed(const SignatureHistory& h) {
    // The 4-byte version is written uncompressed. The stream is then moved past it so the
    // compressed records follow it.
    auto s = com::create_memory_stream(std::vector<std::uint8_t>{102, 0, 0, 0});
    s->Seek(4, STREAM_SEEK_SET, nullptr);
    StreamCompressor out(s.get());
    for (const auto* list : {&h.history, &h.headers}) {
        // Each list is a value record holding its count, followed by one byte-string record per
        // blob. The history list comes before the headers.
        ZEM::write_value_record(out.stream(), static_cast<std::uint32_t>(list->size()));
        for (const Bytes& b : *list)
            ZEM::write_byte_string_record(out.stream(), b.data(), static_cast<std::uint32_t>(b.size()));
    }
    // Compressed data may still be held in out until flush, so the bytes are taken only after it.
    out.flush();
    return static_cast<com::MemoryStream*>(s.get())->bytes();
}

std::string failure(std::vector<std::uint8_t> bytes) {
    try {
        read(std::move(bytes));
    } catch (const std::exception& e) {
        return e.what();
    }
    // A read that throws nothing gives this text, so a case that should have failed shows up as a
    // mismatch.
    return "no failure";
}

TEST(SignatureHistory, RoundTripKeepsBothListsInOrder) {
    // An empty blob and a 5000-byte blob check both ends of the per-blob length.
    SignatureHistory h{{Bytes{1, 2, 3}, Bytes{}, Bytes(5000, 7)}, {Bytes{'h', 'd', 'r'}}};
    auto bytes = written(h);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{102, 0, 0, 0}));
    SignatureHistory back = read(bytes);
    EXPECT_EQ(back.history, h.history);
    EXPECT_EQ(back.headers, h.headers);
}

TEST(SignatureHistory, OldUncompressedFormIsRead) {
    std::vector<std::uint8_t> v;
    // Old form: version 101, a history count of 1, a length of 2 with bytes 'a' 'b', then a header
    // count of 0.
    put(v, 101);
    put(v, 1);
    put(v, 2);
    v.push_back('a');
    v.push_back('b');
    put(v, 0);
    SignatureHistory back = read(v);
    EXPECT_EQ(back.history, (std::vector<Bytes>{Bytes{'a', 'b'}}));
    EXPECT_TRUE(back.headers.empty());
}

TEST(SignatureHistory, DamagedRecordsFailWithTheirNames) {
    auto good = written(SignatureHistory{{Bytes{1, 2}}, {}});
    // A history whose first record is not a value record.
    std::vector<std::uint8_t> wrongId;
    {
        auto s = com::create_memory_stream(std::vector<std::uint8_t>{102, 0, 0, 0});
        s->Seek(4, STREAM_SEEK_SET, nullptr);
        StreamCompressor out(s.get());
        ZEM::write_byte_string_record(out.stream(), "x", 1);
        out.flush();
        wrongId = static_cast<com::MemoryStream*>(s.get())->bytes();
    }
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string expected;
    } cases[] = {
        {{102, 0, 0}, "ReadBytes eof"},
        {{100, 0, 0, 0}, "Unknown signature history version"},
        {std::vector<std::uint8_t>(good.begin(), good.end() - 3), "ReadBytes eof"},
        {wrongId, "ID mismatch"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.bytes), c.expected);
}

// A stream that was created but never written (a settings save writes none).
TEST(SignatureHistory, AnEmptyStreamIsAnEmptyHistory) {
    SignatureHistory h = read({});
    EXPECT_TRUE(h.history.empty());
    EXPECT_TRUE(h.headers.empty());
}

// Counts and lengths beyond what any save writes are refused before they
// cost memory; blobs of zeros compress so well that only the total can stop them.
TEST(SignatureHistory, ListsBeyondTheLimitsAreRefused) {
    std::vector<std::uint8_t> manyOld, hugeOld;
    put(manyOld, 101);
    // One entry over the count limit, with no entries following. It must be refused from the count
    // alone.
    put(manyOld, ZEM::limits::kMaxHistoryBlobs + 1);
    put(hugeOld, 101);
    put(hugeOld, 1);
    // A length one over the per-blob bound with no bytes after it, which is refused before reading
    // the bytes.
    put(hugeOld, ZEM::limits::kMaxHistoryBlobBytes + 1);
    SignatureHistory tooMuch;
    // One blob more than the total allows: the blobs together exceed kMaxHistoryTotalBytes,
    // although each blob is exactly at its own bound.
    std::size_t blobs = ZEM::limits::kMaxHistoryTotalBytes / ZEM::limits::kMaxHistoryBlobBytes + 1;
    tooMuch.history.assign(blobs, Bytes(ZEM::limits::kMaxHistoryBlobBytes, 0));
    std::vector<std::uint8_t> tooMuchPacked = packed(tooMuch);
    // The large blobs are freed once their packed form is built.
    tooMuch.history.clear();
    SignatureHistory oneTooLong{{Bytes(ZEM::limits::kMaxHistoryBlobBytes + 1, 0)}, {}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    } cases[] = {
        {"count", manyOld, "The signature history holds too many entries"},
        {"old blob", hugeOld, "The signature history is larger than any save writes"},
        {"compressed blob", packed(oneTooLong), "The record is larger than this reader accepts"},
        {"total", tooMuchPacked, "The record is larger than this reader accepts"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.bytes), c.expected) << c.name;
}

// What the writer writes the reader reads: a history at the bounds is written
// and read back whole; one past them is refused before a byte is written
// (a save would otherwise leave a document that opens without its status).
TEST(SignatureHistory, TheWriterHoldsTheReadersBounds) {
    using namespace ZEM::limits;
    // This many full-size blobs fit within the total, and the cases below add to it or stay at it.
    const std::size_t fullBlobs = kMaxHistoryTotalBytes / kMaxHistoryBlobBytes;
    struct Case {
        const char* name;
        std::function<SignatureHistory()> make;
        bool fits;
    } cases[] = {
        {"blobs up to the total",
         [&] {
             return SignatureHistory{{fullBlobs, Bytes(kMaxHistoryBlobBytes, 1)}, {}};
         },
         true},
        {"a header past the total",
         [&] {
             // A single header byte pushes past the total, so the total counts both lists
             // together.
             return SignatureHistory{{fullBlobs, Bytes(kMaxHistoryBlobBytes, 1)}, {Bytes{1}}};
         },
         false},
        {"a blob past its bound",
         [] {
             return SignatureHistory{{}, {Bytes(kMaxHistoryBlobBytes + 1, 1)}};
         },
         false},
        {"both lists at their count",
         [] {
             // Each list may hold kMaxHistoryBlobs entries at once, so the count limit applies to
             // each list on its own.
             return SignatureHistory{{kMaxHistoryBlobs, Bytes{}}, {kMaxHistoryBlobs, Bytes{}}};
         },
         true},
        {"a list past its count",
         [] {
             return SignatureHistory{{}, {kMaxHistoryBlobs + 1, Bytes{}}};
         },
         false},
    };
    for (const Case& c : cases) {
        SignatureHistory h = c.make();
        // history_fits sees only the blob lengths, so the check is built from the sizes alone.
        ZRV::HistorySizes sizes;
        for (const Bytes& b : h.history) sizes.history.push_back(b.size());
        for (const Bytes& b : h.headers) sizes.headers.push_back(b.size());
        EXPECT_EQ(ZRV::history_fits(sizes), c.fits) << c.name;
        auto s = com::create_memory_stream();
        if (!c.fits) {
            EXPECT_THROW(ZRV::write_history(s.get(), h), ZRV::HistoryTooLarge) << c.name;
            // A history that is refused leaves the stream with no bytes at all.
            EXPECT_TRUE(static_cast<com::MemoryStream*>(s.get())->bytes().empty()) << c.name;
            continue;
        }
        ZRV::write_history(s.get(), h);
        // Writing leaves the position at the end, so it is moved back to the start before reading.
        s->Seek(0, STREAM_SEEK_SET, nullptr);
        SignatureHistory back = ZRV::read_history(s.get());
        EXPECT_TRUE(back.history == h.history && back.headers == h.headers) << c.name;
    }
}

}  // namespace
