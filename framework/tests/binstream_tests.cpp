/*
 * Tests the binary storage streams and the compressed record stream against an in-memory IStream.
 * ProbeStream forwards to a memory stream, counts the reads, writes and seeks that reach it, and
 * can refuse Stat, Read or Write, or shorten a write, so each test can check both the bytes
 * produced and how much stream traffic a step cost. The helpers build little-endian expectations,
 * capture what a writer leaves behind, and turn a thrown error into its code or message. The last
 * test hands a compressed stream to Python's zlib to prove that it inflates without an
 * end-of-stream marker.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/binstream.h"
#include "framework/compressor.h"
#include "framework/exceptions.h"
#include "platform/com/memstream.h"

using ZEM::String;
using Bytes = std::vector<std::uint8_t>;
// A bound no test record reaches.
constexpr std::size_t kAnySize = SIZE_MAX;

namespace {

// A memory stream that counts the calls that reach it and can be told to
// refuse some of them.
class ProbeStream final : public com::Object<IStream> {
public:
    // The inner memory stream holds the actual bytes; every call this probe passes on goes to it.
    explicit ProbeStream(Bytes initial = {}) : inner_(com::make<com::MemoryStream>(std::move(initial))) {}

    // Only Read, Write and Seek are counted, and calls() sums just these three.
    int reads = 0, writes = 0, seeks = 0;
    bool failStat = false, failRead = false, failWrite = false, shortWrite = false;
    // Stat reports this mode in place of the inner stream's, which lets a test present a read-only
    // stream.
    DWORD mode = STGM_READWRITE;

    const Bytes& bytes() const { return inner_->bytes(); }

    HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
        ++reads;
        if (failRead) return STG_E_READFAULT;
        return inner_->Read(pv, cb, got);
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* done) override {
        ++writes;
        if (failWrite) return STG_E_WRITEFAULT;
        // A short write hands one byte fewer to the inner stream for any nonzero count, so the
        // count written comes back smaller than the count asked for.
        return inner_->Write(pv, shortWrite && cb ? cb - 1 : cb, done);
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        ++seeks;
        return inner_->Seek(move, origin, at);
    }
    HRESULT SetSize(ULARGE_INTEGER n) override { return inner_->SetSize(n); }
    HRESULT CopyTo(IStream* t, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
        return inner_->CopyTo(t, cb, r, w);
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* st, DWORD flags) override {
        if (failStat) return STG_E_ACCESSDENIED;
        HRESULT hr = inner_->Stat(st, flags);
        // The mode is overwritten after the inner Stat whatever that call returned.
        st->grfMode = mode;
        return hr;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    int calls() const { return reads + writes + seeks; }

private:
    com::Ptr<com::MemoryStream> inner_;
};

// Each value becomes four bytes, low first: 0x01020304 gives 04 03 02 01.
Bytes le32(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// These bytes read as the 32-bit value 0x5515AAAA, the header a writer emits; the version test
// reads it as version 21.
const Bytes kHeader = {0xAA, 0xAA, 0x15, 0x55};

// What a storage writer leaves in a fresh stream.
Bytes written_by(const std::function<void(ZEM::BinOStream&)>& write) {
    auto s = com::make<ProbeStream>();
    {
        StorageBinOStreamLite out(s.get());
        write(out);
        EXPECT_EQ(out.state(), ZEM::kStreamGood);
    }
    return s->bytes();
}

// Gives 0 when nothing is thrown; only XZEM is caught, so any other exception still fails the
// test.
std::uint32_t code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ZEM::XZEM& e) {
        return e.code();
    }
    return 0;
}

// An empty text means nothing was thrown.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// A writer puts the 4-byte header first, and a reader consumes it, so position 4 is where the
// first value starts.
TEST(BinStream, WriterStartsWithHeaderAndReaderTakesItsVersion) {
    auto s = com::make<ProbeStream>(written_by([](ZEM::BinOStream& o) { o.write_u32(7); }));
    EXPECT_EQ(s->bytes(), kHeader + le32({7}));
    StorageBinIStreamLite in(s.get());
    EXPECT_EQ(in.version(), 21u);
    EXPECT_EQ(in.position(), 4);
    EXPECT_EQ(in.read_u32(), 7u);
}

TEST(BinStream, HeaderPatternDecidesVersion) {
    struct Case {
        Bytes stream;
        std::uint32_t version;
        std::uint32_t firstValue;  // the first 32-bit value after the header, if any
    } cases[] = {
        {le32({0x5515AAAA, 11}), 21, 11},
        {le32({0x5509AAAA, 12}), 9, 12},
        {le32({0x12345678, 13}), 1, 0x12345678},  // no header: read from the first byte
        {le32({0x5515AAAB, 14}), 1, 0x5515AAAB},
        {le32({0x5415AAAA, 15}), 1, 0x5415AAAA},
    };
    // Header 0x5509AAAA reads as version 9; the cases with one byte changed miss the pattern, so
    // version is 1 and the first word is read back as data.
    for (const Case& c : cases) {
        auto s = com::make<ProbeStream>(c.stream);
        StorageBinIStreamLite in(s.get());
        EXPECT_EQ(in.version(), c.version) << std::hex << c.firstValue;
        EXPECT_EQ(in.read_u32(), c.firstValue);
        EXPECT_TRUE(in.good());
    }
}

TEST(BinStream, EveryWidthRoundTripsLittleEndian) {
    struct Case {
        const char* name;
        std::function<void(ZEM::BinOStream&)> write;
        Bytes bytes;
        std::function<bool(ZEM::BinIStream&)> readsBack;
    } cases[] = {
        {"u8", [](auto& o) { o.write_u8(0xA5); }, {0xA5}, [](auto& i) { return i.read_u8() == 0xA5; }},
        {"u16", [](auto& o) { o.write_u16(0xBEEF); }, {0xEF, 0xBE}, [](auto& i) { return i.read_u16() == 0xBEEF; }},
        {"u32", [](auto& o) { o.write_u32(0x01020304); }, {4, 3, 2, 1},
         [](auto& i) { return i.read_u32() == 0x01020304; }},
        {"i32", [](auto& o) { o.write_i32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}, [](auto& i) { return i.read_i32() == -2; }},
        {"u64", [](auto& o) { o.write_u64(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1},
         [](auto& i) { return i.read_u64() == 0x0102030405060708; }},
        {"float", [](auto& o) { o.write_float(1.5f); }, {0, 0, 0xC0, 0x3F}, [](auto& i) { return i.read_float() == 1.5f; }},
        {"double", [](auto& o) { o.write_double(-2.0); }, {0, 0, 0, 0, 0, 0, 0, 0xC0},
         [](auto& i) { return i.read_double() == -2.0; }},
        {"bytes", [](auto& o) { o.write_bytes("xyz", 3); }, {'x', 'y', 'z'},
         [](auto& i) {
             char b[3];
             return i.read_bytes(b, 3) && std::memcmp(b, "xyz", 3) == 0;
         }},
        // The COM faces forward to the same encodings.
        {"WriteShort/ReadWord", [](auto& o) { o.WriteShort(0x1234); }, {0x34, 0x12},
         [](auto& i) {
             std::uint16_t v = 0;
             return i.ReadWord(&v) == S_OK && v == 0x1234;
         }},
        {"WriteLong/ReadSignedLong", [](auto& o) { o.WriteLong(0xFFFFFFFD); }, {0xFD, 0xFF, 0xFF, 0xFF},
         [](auto& i) {
             std::int32_t v = 0;
             return i.ReadSignedLong(&v) == S_OK && v == -3;
         }},
        {"WriteDouble/ReadDouble", [](auto& o) { o.WriteDouble(0.25); }, {0, 0, 0, 0, 0, 0, 0xD0, 0x3F},
         [](auto& i) {
             double v = 0;
             return i.ReadDouble(&v) == S_OK && v == 0.25;
         }},
        {"WriteLongLong/ReadQWord", [](auto& o) { o.WriteLongLong(~0ull - 1); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](auto& i) {
             std::uint64_t v = 0;
             return i.ReadQWord(&v) == S_OK && v == ~0ull - 1;
         }},
    };
    // A position equal to the stored size shows the reader consumed exactly the header plus the
    // encoded value.
    for (const Case& c : cases) {
        Bytes stored = written_by(c.write);
        EXPECT_EQ(stored, kHeader + c.bytes) << c.name;
        auto s = com::make<ProbeStream>(stored);
        StorageBinIStreamLite in(s.get());
        EXPECT_TRUE(c.readsBack(in)) << c.name;
        EXPECT_EQ(in.position(), static_cast<std::int64_t>(stored.size())) << c.name;
    }
}

// The expected encoding is a wide marker, a count that includes the terminator, a check that is
// the negated count (1 gives 0xFFFFFFFF, 3 gives 0xFFFFFFFD), and then UTF-16LE characters ending
// in a zero character.
TEST(BinStream, StringsAreWrittenAsUtf16WithCountAndCheck) {
    struct Case {
        std::u16string text;
        Bytes encoded;
    } cases[] = {
        {u"", le32({0x80000001, 1, 0xFFFFFFFF}) + Bytes{0, 0}},
        {u"A\u20AC", le32({0x80000001, 3, 0xFFFFFFFD}) + Bytes{'A', 0, 0xAC, 0x20, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes stored = written_by([&](ZEM::BinOStream& o) { o.write_string(String(c.text)); });
        EXPECT_EQ(stored, kHeader + c.encoded);
        auto s = com::make<ProbeStream>(stored);
        StorageBinIStreamLite in(s.get());
        EXPECT_EQ(in.read_string(), c.text);
        EXPECT_TRUE(in.good());
    }
}

TEST(BinStream, StoredStringsInEveryForm) {
    struct Case {
        const char* name;
        Bytes stream;
        std::u16string text;
    } cases[] = {
        {"narrow, ANSI code page", le32({0x5515AAAA, 0, 5, 0xFFFFFFFB}) + Bytes{'c', 'a', 'f', 0xE9, 0},
         u"caf\u00E9"},
        {"narrow UTF-8", le32({0x5515AAAA, 7, 3, 0xFFFFFFFD}) + Bytes{0xC3, 0xA9, 0}, u"\u00E9"},
        {"narrow, no terminator", le32({0x5515AAAA, 0, 3, 0xFFFFFFFD}) + text_bytes("abc"), u"abc"},
        {"wide, no terminator", le32({0x5515AAAA, 0x80000001, 2, 0xFFFFFFFE}) + Bytes{'h', 0, 'i', 0}, u"hi"},
        {"wide, count 0", le32({0x5515AAAA, 0x80000001, 0, 0}), u""},
        {"old form", le32({4}) + text_bytes("old!"), u"old!"},
        {"old form, 1252", le32({0x5509AAAA, 2}) + Bytes{0xFC, 0}, u"\u00FC"},
        {"old form at the limit", le32({64000}) + Bytes(64000, 'x'), std::u16string(64000, u'x')},
    };
    // The word before the count selects the form shown in each case's name; a terminator may be
    // missing, and the old form is just a length followed by bytes, with 64000 accepted.
    for (const Case& c : cases) {
        auto s = com::make<ProbeStream>(c.stream);
        StorageBinIStreamLite in(s.get());
        EXPECT_EQ(in.read_string(), c.text) << c.name;
        EXPECT_TRUE(in.good()) << c.name;
    }
}

TEST(BinStream, CorruptStoredStringsThrow) {
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"check value off by one", le32({0x5515AAAA, 0x80000001, 3, 0xFFFFFFFE}) + Bytes(6, 0)},
        {"count 0, check 1", le32({0x5515AAAA, 0x80000001, 0, 1})},
        {"old length over 64000", le32({64001}) + Bytes(64001, 'x')},
        {"old length huge", le32({0x5501AAAA, 0x7FFFFFFF})},
    };
    // A check that is not the negated count, or an old-form length above 64000, gives one and the
    // same error code.
    for (const Case& c : cases) {
        auto s = com::make<ProbeStream>(c.stream);
        StorageBinIStreamLite in(s.get());
        EXPECT_EQ(code_of([&] { in.read_string(); }), 0xA0048203u) << c.name;
    }
    // Through the interface the code comes back as the result.
    auto s = com::make<ProbeStream>(cases[0].stream);
    StorageBinIStreamLite in(s.get());
    IZEMString* text = nullptr;
    EXPECT_EQ(static_cast<std::uint32_t>(in.ReadString(&text)), 0xA0048203u);
    EXPECT_EQ(String(text), u"");
    text->Release();
}

// Only two of the nine promised characters are present, so the read runs short.
TEST(BinStream, FailedReadLeavesEmptyStringAndStateSticks) {
    // The count promises more characters than the stream holds.
    auto s = com::make<ProbeStream>(le32({0x5515AAAA, 0x80000001, 9, 0xFFFFFFF7}) + Bytes{'a', 0, 'b', 0});
    StorageBinIStreamLite in(s.get());
    String text(u"previous");
    // The failed read assigns an empty string and does not leave the previous text in place.
    text = in.read_string();
    EXPECT_EQ(text, u"");
    EXPECT_EQ(in.state(), ZEM::kStreamShort);
    std::uint32_t v = 99;
    // Once short, the state sticks: later reads fail and zero their output, and seeks are refused.
    EXPECT_EQ(in.ReadLong(&v), E_FAIL);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(in.GetState(), E_FAIL);
    EXPECT_FALSE(in.seek(0));
    EXPECT_EQ(in.state(), ZEM::kStreamShort);

    // A reader given a stream too short for the header comes up short too.
    auto tiny = com::make<ProbeStream>(Bytes{1, 2});
    StorageBinIStreamLite none(tiny.get());
    EXPECT_EQ(none.state(), ZEM::kStreamShort);
}

TEST(BinStream, RefusedStreamsSetTheState) {
    struct Case {
        const char* name;
        std::function<void(ProbeStream&)> arrange;
        std::uint32_t state;
        int writesAfter;  // IStream writes once the writer is done with the stream
    } cases[] = {
        {"Stat refused", [](ProbeStream& p) { p.failStat = true; }, ZEM::kStreamNoFlush, 0},
        {"read-only stream", [](ProbeStream& p) { p.mode = STGM_READ; }, ZEM::kStreamShort, 0},
        {"Write refused", [](ProbeStream& p) { p.failWrite = true; }, ZEM::kStreamNoFlush, 1},
        {"short Write", [](ProbeStream& p) { p.shortWrite = true; }, ZEM::kStreamNoFlush, 1},
    };
    // A refused Stat or a read-only mode fails before any Write reaches the stream, while a
    // refused or short Write fails after exactly one attempt; in every case the later WriteLong
    // and Reset fail too.
    for (const Case& c : cases) {
        auto s = com::make<ProbeStream>();
        c.arrange(*s);
        {
            StorageBinOStreamLite out(s.get());
            out.write_u32(1);
            EXPECT_EQ(out.Flush(), E_FAIL) << c.name;
            EXPECT_EQ(out.state(), c.state) << c.name;
            EXPECT_EQ(out.WriteLong(2), E_FAIL) << c.name;
            EXPECT_EQ(out.Reset(), E_FAIL) << c.name;
        }
        EXPECT_EQ(s->writes, c.writesAfter) << c.name;
    }
}

// Seeks and rewrites that stay within the writer's buffer must cause no stream calls until flush.
TEST(BinStream, SeeksInsideTheBufferCostNoIo) {
    auto s = com::make<ProbeStream>();
    {
        StorageBinOStreamLite out(s.get());
        int before = s->calls();
        // The header plus 25 values ends at offset 104, so seeking to 8 overwrites the value for
        // i=1.
        for (std::uint32_t i = 0; i < 25; ++i) out.write_u32(i);  // up to offset 104
        ASSERT_TRUE(out.seek(8));
        out.write_u32(0xDDDDDDDD);
        EXPECT_EQ(out.position(), 12);
        ASSERT_TRUE(out.seek(104));  // back to the highest offset written
        out.write_u32(0xEEEEEEEE);
        EXPECT_EQ(s->calls(), before);
        // The flush sends the whole 108-byte buffer out in a single write.
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(s->writes, 1);
        EXPECT_EQ(s->bytes().size(), 108u);
        // After the flush the buffer no longer holds offset 4, so the seek reaches the stream, and
        // the value for i=0 is overwritten in place.
        ASSERT_TRUE(out.seek(4));  // the buffer was written out: now the stream moves
        EXPECT_GT(s->seeks, 0);
        out.write_u32(0xCCCCCCCC);
    }
    Bytes expect = kHeader + le32({0xCCCCCCCC, 0xDDDDDDDD});
    for (std::uint32_t i = 2; i < 25; ++i) expect = expect + le32({i});
    expect = expect + le32({0xEEEEEEEE});
    EXPECT_EQ(s->bytes(), expect);

    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    // The first read fills the reader's buffer; seeks to 104 and to 8 stay inside it and cost no
    // reads or seeks, while 2000 lies beyond it and costs one seek.
    StorageBinIStreamLite in(s.get());
    EXPECT_EQ(in.read_u32(), 0xCCCCCCCCu);
    int reads = s->reads, seeks = s->seeks;
    ASSERT_TRUE(in.seek(104));
    EXPECT_EQ(in.read_u32(), 0xEEEEEEEEu);
    ASSERT_TRUE(in.seek(8));
    EXPECT_EQ(in.read_u32(), 0xDDDDDDDDu);
    EXPECT_EQ(s->reads, reads);
    EXPECT_EQ(s->seeks, seeks);
    ASSERT_TRUE(in.seek(2000));  // beyond what was read: the stream moves
    EXPECT_EQ(s->seeks, seeks + 1);
}

// On destruction a reader seeks the stream back to just after what it consumed: the header plus
// one value, offset 8.
TEST(BinStream, ReaderGivesUnreadBytesBackWhenDone) {
    auto s = com::make<ProbeStream>(le32({0x5515AAAA, 1, 2, 3}));
    {
        StorageBinIStreamLite in(s.get());
        in.read_u32();
    }
    ULARGE_INTEGER at = 0;
    s->Seek(0, STREAM_SEEK_CUR, &at);
    EXPECT_EQ(at, 8u);
}

TEST(BinStream, ResetEmptiesTheStream) {
    auto s = com::make<ProbeStream>();
    int told = 0;
    {
        StorageBinOStreamLite out(s.get());
        // 3000 bytes overflow the buffer, so a reset must empty both the stream and the buffer.
        out.write_bytes(std::string(3000, 'a').data(), 3000);  // partly written out, partly buffered
        out.set_reset_observer([&] { ++told; });
        EXPECT_EQ(out.Reset(), S_OK);
        EXPECT_TRUE(s->bytes().empty());
        EXPECT_EQ(out.position(), 0);
        out.write_u16(0x4241);
        // The observer was called by the first reset only; the final bytes show that nothing from
        // before the second reset survives and that no header is written again.
        out.Reset();  // the observer was forgotten after the first reset
        out.write_u16(0x4443);
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(s->bytes(), (Bytes{0x43, 0x44}));
}

// The unsupported slots answer E_NOTIMPL, the position after a fresh writer's header is 4, and a
// query for the input interface is refused.
TEST(BinStream, UnsupportedOperationsDoNothing) {
    auto s = com::make<ProbeStream>();
    StorageBinOStreamLite out(s.get());
    IBinOutStream* o = &out;
    EXPECT_EQ(o->Unsupported1(), E_NOTIMPL);
    EXPECT_EQ(o->Unsupported7(), E_NOTIMPL);
    ULONG at = 0;
    EXPECT_EQ(o->GetPosition(&at), S_OK);
    EXPECT_EQ(at, 4u);
    void* same = nullptr;
    EXPECT_EQ(o->QueryInterface(IBinOutStream::iid, &same), S_OK);
    EXPECT_EQ(same, o);
    EXPECT_EQ(o->QueryInterface(IBinInStream::iid, &same), E_NOINTERFACE);
}

// ---- the compressed record stream ----

namespace {

// One record of each kind: a 32-bit value, a wide string and a byte string holding zero bytes.
void write_sample(std::ostream& out) {
    ZEM::write_value_record(out, 0xC0FFEE);
    ZEM::write_wide_string_record(out, u"D\u00FCsseldorf \u65E5\u672C");
    ZEM::write_byte_string_record(out, "\x00\x01\x02", 3);
}

Bytes records_sample() {
    std::ostringstream raw;
    write_sample(raw);
    std::string r = raw.str();
    return Bytes(r.begin(), r.end());
}

// Each part is written and then flushed, so each becomes its own segment; the compressor is
// destroyed before the stream is rewound for reading.
com::Ptr<ProbeStream> compressed(const std::vector<Bytes>& flushes) {
    auto s = com::make<ProbeStream>();
    {
        StreamCompressor c(s.get());
        for (const Bytes& part : flushes) {
            c.stream().write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
            c.flush();
        }
    }
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    return s;
}

}  // namespace

// Value record: tag, size 4, value. String records: tag, an inner tag with size 4, the count (13
// characters or 3 bytes), the byte count (26 or 3), then the data with no terminator.
TEST(StreamCompressor, RecordLayout) {
    Bytes text = {'D', 0, 0xFC, 0, 's', 0, 's', 0, 'e', 0, 'l', 0, 'd', 0, 'o', 0, 'r', 0, 'f', 0, ' ', 0, 0xE5, 0x65, 0x2C, 0x67};
    Bytes expect = le32({0x00010001, 4, 0xC0FFEE}) + le32({0x00010003, 0x00010001, 4, 13, 26}) + text +
                   le32({0x00010004, 0x00010001, 4, 3, 3}) + Bytes{0, 1, 2};
    EXPECT_EQ(records_sample(), expect);
}

// Flushing with nothing written must not touch the stream at all.
TEST(StreamCompressor, EmptyFlushWritesNothing) {
    auto s = com::make<ProbeStream>();
    {
        StreamCompressor c(s.get());
        c.flush();
        c.flush();
    }
    EXPECT_EQ(s->writes, 0);
    EXPECT_TRUE(s->bytes().empty());
}

// Each flush costs one write, and the first write opens with a zlib header whose two bytes form a
// multiple of 31, as zlib requires.
TEST(StreamCompressor, EachFlushIsAPartialFlushSegment) {
    auto s = com::make<ProbeStream>();
    StreamCompressor c(s.get());
    write_sample(c.stream());
    c.flush();
    Bytes first = s->bytes();
    ZEM::write_wide_string_record(c.stream(), u"second");
    c.flush();
    Bytes both = s->bytes();
    EXPECT_EQ(s->writes, 2);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], 0x78);  // one zlib header: deflate, 32K window
    EXPECT_EQ((first[0] * 256 + first[1]) % 31, 0);
    ASSERT_GT(both.size(), first.size());

    // The first segment inflates without anything after it.
    auto one = com::make<ProbeStream>(first);
    StreamDecompressor d1(one.get());
    EXPECT_EQ(d1.read_value(), 0xC0FFEEu);

    auto whole = com::make<ProbeStream>(both);
    StreamDecompressor d(whole.get());
    EXPECT_EQ(d.read_value(), 0xC0FFEEu);
    EXPECT_EQ(d.read_wide_string(kAnySize), u"D\u00FCsseldorf \u65E5\u672C");
    EXPECT_EQ(d.read_byte_string(kAnySize), (Bytes{0, 1, 2}));
    EXPECT_EQ(d.read_wide_string(kAnySize), u"second");
}

TEST(StreamCompressor, LargeRecordsSpanManyReadChunks) {
    // 300000 varied characters, 600000 bytes, so a single record needs many reads of compressed
    // input.
    std::u16string text(300000, u'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(u'a' + (i * 7919) % 26);
    auto s = com::make<ProbeStream>();
    {
        StreamCompressor c(s.get());
        ZEM::write_wide_string_record(c.stream(), text);
    }  // the destructor's flush
    auto in = com::make<ProbeStream>(s->bytes());
    StreamDecompressor d(in.get());
    EXPECT_EQ(d.read_wide_string(kAnySize), text);
}

// A few kilobytes of input may stand for gigabytes of output: only what is
// asked for may be inflated.
TEST(StreamCompressor, InflatesOnlyWhatIsAskedFor) {
    // 64 MiB of zeros shrink to under 256 KiB; buffered() staying 0 shows the reader inflated
    // nothing beyond what each read asked for.
    auto s = com::make<ProbeStream>();
    {
        StreamCompressor c(s.get());
        ZEM::write_value_record(c.stream(), 7);
        std::string zeros(64u << 20, '\0');
        c.stream().write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    ASSERT_LT(s->bytes().size(), 256u << 10);
    auto in = com::make<ProbeStream>(s->bytes());
    StreamDecompressor d(in.get());
    EXPECT_EQ(d.read_value(), 7u);
    EXPECT_EQ(d.buffered(), 0u);
    std::vector<std::uint8_t> some(100000, 0xFF);
    d.read_bytes(some.data(), some.size());
    EXPECT_EQ(some, std::vector<std::uint8_t>(100000, 0));
    EXPECT_EQ(d.buffered(), 0u);
}

// Asking for 16 bytes when only 12 exist throws the end-of-data exception with its own text and
// code.
TEST(StreamCompressor, ReadingPastTheEnd) {
    auto s = compressed({le32({1, 2, 3})});
    StreamDecompressor d(s.get());
    std::uint8_t b[16];
    try {
        d.read_bytes(b, sizeof b);
        FAIL() << "read beyond the data";
    } catch (const ZEM::StreamCompressorEOFException& e) {
        EXPECT_STREQ(e.what(), "ReadBytes eof");
        EXPECT_EQ(e.code(), 0xA0048210u);
    }
}

TEST(StreamCompressor, Failures) {
    struct Case {
        const char* name;
        Bytes stored;  // record bytes, compressed before reading
        std::function<void(StreamDecompressor&)> read;
        std::string failure;
    } cases[] = {
        {"value tag", le32({0x00010002, 4, 1}), [](auto& d) { d.read_value(); }, "ID mismatch"},
        {"value size", le32({0x00010001, 8, 1}), [](auto& d) { d.read_value(); }, "Size mismatch"},
        {"wide tag", le32({0x00010004, 0x00010001, 4, 1, 2, 0}), [](auto& d) { d.read_wide_string(kAnySize); }, "ID mismatch"},
        {"wide inner tag", le32({0x00010003, 0x00010003, 4, 1, 2, 0}), [](auto& d) { d.read_wide_string(kAnySize); },
         "ID mismatch"},
        {"wide byte count", le32({0x00010003, 0x00010001, 4, 1, 1, 0}), [](auto& d) { d.read_wide_string(kAnySize); },
         "Size mismatch"},
        {"bytes tag", le32({0x00010003, 0x00010001, 4, 1, 1, 0}), [](auto& d) { d.read_byte_string(kAnySize); },
         "ID mismatch"},
        {"bytes count", le32({0x00010004, 0x00010001, 4, 2, 3, 0}), [](auto& d) { d.read_byte_string(kAnySize); },
         "Size mismatch"},
        {"huge count, little data", le32({0x00010004, 0x00010001, 4, 0x7FFFFFFF, 0x7FFFFFFF, 0}),
         [](auto& d) { d.read_byte_string(kAnySize); }, "ReadBytes eof"},
        {"bytes over the reader's bound", le32({0x00010004, 0x00010001, 4, 3, 3, 0}),
         [](auto& d) { d.read_byte_string(2); }, "The record is larger than this reader accepts"},
        {"text over the reader's bound", le32({0x00010003, 0x00010001, 4, 3, 6, 0, 0}),
         [](auto& d) { d.read_wide_string(2); }, "The record is larger than this reader accepts"},
    };
    // Each case compresses record bytes with a wrong tag, a size that disagrees with the count, or
    // a count above the reader's bound; a huge count over little data ends in end-of-data instead
    // of a large allocation.
    for (const Case& c : cases) {
        auto s = compressed({c.stored});
        StreamDecompressor d(s.get());
        EXPECT_EQ(failure_of([&] { c.read(d); }), c.failure) << c.name;
    }

    // Input that is not a zlib stream, a refused Read and a refused Write each throw their own
    // message.
    auto garbage = com::make<ProbeStream>(text_bytes("this is not a zlib stream"));
    StreamDecompressor bad(garbage.get());
    EXPECT_EQ(failure_of([&] { bad.read_value(); }), "Decompress failed");

    auto unreadable = compressed({records_sample()});
    unreadable->failRead = true;
    StreamDecompressor refused(unreadable.get());
    EXPECT_EQ(failure_of([&] { refused.read_value(); }), "Read failed");

    auto unwritable = com::make<ProbeStream>();
    unwritable->failWrite = true;
    StreamCompressor c(unwritable.get());
    write_sample(c.stream());
    EXPECT_EQ(failure_of([&] { c.flush(); }), "Write failed");
}

TEST(StreamCompressor, ZlibItselfInflatesTheStream) {
    // Three flushes and no finish, so the data ends without a final block.
    auto s = compressed({records_sample(), le32({5, 6, 7}), Bytes(5000, 0x41)});
    Bytes expect = records_sample() + le32({5, 6, 7}) + Bytes(5000, 0x41);

    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/zrv-zlib-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl, packed = dir / "packed", plain = dir / "plain";
    std::ofstream(packed, std::ios::binary)
        .write(reinterpret_cast<const char*>(s->bytes().data()), static_cast<std::streamsize>(s->bytes().size()));
    // Never finished: zlib sees no end of stream, only the bytes so far.
    std::string cmd = "/usr/bin/python3 -c \"import sys, zlib; d = zlib.decompressobj(); "
                      "out = d.decompress(open(sys.argv[1], 'rb').read()); "
                      "sys.exit(3) if d.eof else open(sys.argv[2], 'wb').write(out)\" " +
                      packed.string() + " " + plain.string();
    // The script exits 3 when zlib sees an end of stream, so only an unfinished stream that
    // inflates to the expected bytes passes.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream got(plain, std::ios::binary);
    Bytes inflated((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inflated, expect);
    fs::remove_all(dir);
}
