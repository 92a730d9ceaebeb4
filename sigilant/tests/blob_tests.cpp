// Both blob kinds answer SetData, GetDataSize and GetData alike; the tests
// run on each through the shared table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/sigblob.h"
#include "platform/sys/diag.h"
#include "sigilant/key_blob.h"

namespace Sigilant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Typed fixture with no state of its own: TYPED_TEST_SUITE runs each BlobData test once per type
// in BlobKinds, so both blob kinds must pass the same expectations for SetData, GetDataSize and
// GetData.
template <class Blob>
class BlobData : public ::testing::Test {};
using BlobKinds = ::testing::Types<ZEM::OpaqueSigBlob, OpaqueKeyBlobEx>;
TYPED_TEST_SUITE(BlobData, BlobKinds);

// GetData copies as much as fits and reports the count. With 5 bytes stored, a buffer of 3 gets 3,
// a buffer of 9 still gets only 5, and a buffer of 0 gets none.
TYPED_TEST(BlobData, CopiesInAndOut) {
    auto blob = com::make<TypeParam>();
    const std::uint8_t in[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(blob->SetData(in, 5), S_OK);
    int size = 0;
    ASSERT_EQ(blob->GetDataSize(&size), S_OK);
    EXPECT_EQ(size, 5);

    struct Case {
        int bufferSize, copied;
    } const cases[] = {{5, 5}, {3, 3}, {9, 5}, {0, 0}};
    for (const Case& c : cases) {
        std::uint8_t out[9] = {};
        int copied = -1;
        ASSERT_EQ(blob->GetData(out, c.bufferSize, &copied), S_OK);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(Bytes(out, out + copied), Bytes(in, in + copied));
        // out has 9 zeroed bytes and copied is at most 5, so out[copied] is always in range and
        // still zero unless GetData wrote past the count.
        EXPECT_EQ(out[copied], 0);  // nothing beyond what was copied
    }
}

// A null size pointer, a null buffer or a negative buffer size each give E_FAIL. A null count
// pointer is allowed, and the copy still happens.
TYPED_TEST(BlobData, RefusesNullOutPointersAndBuffers) {
    auto blob = com::make<TypeParam>();
    const std::uint8_t in[] = {7};
    blob->SetData(in, 1);
    EXPECT_EQ(blob->GetDataSize(nullptr), E_FAIL);
    int copied = 0;
    EXPECT_EQ(blob->GetData(nullptr, 1, &copied), E_FAIL);
    std::uint8_t out[1];
    EXPECT_EQ(blob->GetData(out, -1, &copied), E_FAIL);
    EXPECT_EQ(blob->GetData(out, 1, nullptr), S_OK);  // the count is optional
    EXPECT_EQ(out[0], 7);
}

// Each round first stores two bytes, then makes a SetData that fails: a negative count, or a null
// pointer with a nonzero count. The size then reads 0, not the earlier 2, so a failed SetData
// never leaves the old data behind.
TYPED_TEST(BlobData, ASizeTheVectorCannotTakeEmptiesIt) {
    auto blob = com::make<TypeParam>();
    const std::uint8_t in[] = {1, 2};
    int size = -1;
    for (auto [bytes, count] : {std::pair<const void*, int>{in, -1}, {nullptr, 2}}) {
        ASSERT_EQ(blob->SetData(in, 2), S_OK);
        EXPECT_EQ(blob->SetData(bytes, count), E_FAIL);
        blob->GetDataSize(&size);
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(blob->SetData(nullptr, 0), S_OK);  // empty is a size like any other
}

// A counted object that tells when it is gone.
class Counted final : public com::Object<IUnknown> {
public:
    // The object only holds the pointer, so the flag must outlive it; the destructor sets the
    // flag.
    explicit Counted(bool* gone) : gone_(gone) {}
    ~Counted() override { *gone_ = true; }

private:
    bool* gone_;
};

// SetSink takes its own reference, so the sink outlives the caller's pointer. A second SetSink
// releases the first sink, and SetSink(nullptr) releases the current one. GetSink accepts a null
// out pointer, and it returns S_OK with an empty pointer when no sink is set.
TEST(OpaqueSigBlob, SinkIsHeldAndReplaced) {
    bool firstGone = false, secondGone = false;
    auto blob = com::make<ZEM::OpaqueSigBlob>();
    {
        auto first = com::make<Counted>(&firstGone);
        ASSERT_EQ(blob->SetSink(first.get()), S_OK);
    }
    EXPECT_FALSE(firstGone);  // the blob keeps its own reference
    com::Ptr<IUnknown> got;
    ASSERT_EQ(blob->GetSink(got.put()), S_OK);
    ASSERT_TRUE(got);
    got.reset();
    EXPECT_EQ(blob->GetSink(nullptr), S_OK);
    {
        auto second = com::make<Counted>(&secondGone);
        blob->SetSink(second.get());
    }
    EXPECT_TRUE(firstGone);
    blob->SetSink(nullptr);
    EXPECT_TRUE(secondGone);
    ASSERT_EQ(blob->GetSink(got.put()), S_OK);
    EXPECT_FALSE(got);
}

TEST(OpaqueSigBlob, SinkIsReleasedWithTheBlob) {
    bool gone = false;
    {
        auto blob = com::make<ZEM::OpaqueSigBlob>();
        auto sink = com::make<Counted>(&gone);
        blob->SetSink(sink.get());
    }
    EXPECT_TRUE(gone);
}

// Text is stored as UTF-16 code units, low byte first: U+0041 gives 41 00, U+00E9 gives E9 00 and
// U+65E5 gives E5 65. Three bytes cannot be whole code units, so blob_text yields nothing. Empty
// data yields the empty text, and a null blob yields nothing.
TEST(OpaqueSigBlob, TextsAreUtf16LeAndOddCountsAreNoText) {
    auto blob = com::make<ZEM::OpaqueSigBlob>();
    ASSERT_EQ(ZEM::set_blob_text(blob.get(), u"A\u00e9\u65e5"), S_OK);
    EXPECT_EQ(blob->bytes(), (Bytes{0x41, 0x00, 0xE9, 0x00, 0xE5, 0x65}));
    EXPECT_EQ(ZEM::blob_text(blob.get()), u"A\u00e9\u65e5");
    const std::uint8_t odd[] = {0x41, 0x00, 0x42};
    blob->SetData(odd, 3);
    EXPECT_FALSE(ZEM::blob_text(blob.get()));
    blob->SetData(nullptr, 0);
    EXPECT_EQ(ZEM::blob_text(blob.get()), u"");
    EXPECT_FALSE(ZEM::blob_text(nullptr));
}

// The previous capture is put back before any ASSERT can leave the test, and only after the blob
// is gone. Because of this, exactly two lines are expected: one at creation and one at deletion,
// each with the address printed by %p.
TEST(OpaqueKeyBlobEx, TracesItsLifeToTheDebuggerOutput) {
    std::vector<std::u16string> lines;
    auto previous = sys::set_debug_output_capture([&](std::u16string_view t) { lines.emplace_back(t); });
    const void* address;
    {
        auto blob = com::make<OpaqueKeyBlobEx>();
        address = blob.get();
        ASSERT_EQ(blob->set_text(u"KeyID= k\n"), S_OK);
        EXPECT_EQ(blob->text(), u"KeyID= k\n");
        const std::uint8_t odd[] = {1};
        blob->SetData(odd, 1);
        EXPECT_FALSE(blob->text());
    }
    sys::set_debug_output_capture(previous);
    char at[32];
    std::snprintf(at, sizeof at, "%p", address);
    std::u16string a(at, at + std::char_traits<char>::length(at));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"Creating OpaqueKeyBlobEx at " + a + u"\n");
    EXPECT_EQ(lines[1], u"Deleting OpaqueKeyBlobEx at " + a + u"\n");
}

// QueryInterface answers only the key blob's own interface; asking for the signature blob
// interface gives E_NOINTERFACE.
TEST(OpaqueKeyBlobEx, AnswersItsInterfaceOnly) {
    auto blob = com::make<OpaqueKeyBlobEx>();
    com::Ptr<IOpaqueKeyBlobEx> key;
    EXPECT_EQ(blob->QueryInterface(IOpaqueKeyBlobEx::iid, key.put_void()), S_OK);
    com::Ptr<IOpaqueSigBlob> sig;
    EXPECT_EQ(blob->QueryInterface(IOpaqueSigBlob::iid, sig.put_void()), E_NOINTERFACE);
}

}  // namespace
}  // namespace Sigilant
