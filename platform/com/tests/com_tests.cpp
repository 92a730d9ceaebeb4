/*
 * Unit checks for the basic object-model helpers: GUID text forms, parsing, ordering and hashing;
 * Object's QueryInterface and reference counting through a probe object; Ptr copy, move, put and
 * adopt semantics; BSTR length prefixes; VARIANT copying of texts and interface pointers; and the
 * in-memory stream's reading, writing, seeking, sizing, cloning and CopyTo. Probe records its own
 * destruction through a caller-owned flag, so each test can prove that releasing the last
 * reference deleted the object.
 */
#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/memstream.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace {

// Its text is the same as ISequentialStream's IID; it serves only as a known value to format and
// parse.
constexpr GUID kSample = make_guid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");

TEST(Guid, TextForms) {
    EXPECT_EQ(com::guid_registry_text(kSample), u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    EXPECT_EQ(com::guid_identifier_text(kSample), u"_0C733A30-2A1C-11CE-ADE5-00AA0044773D_");
    EXPECT_EQ(com::guid_registry_text(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesBothFormsAndRejectsOthers) {
    struct Case {
        const char16_t* text;
        bool ok;
    } cases[] = {
        {u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}", true},
        {u"_0c733a30-2a1c-11ce-ade5-00aa0044773d_", true},
        {u"0C733A30-2A1C-11CE-ADE5-00AA0044773D", true},
        {u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D_", false},
        {u"{0C733A30-2A1C-11CE-ADE5-00AA0044773G}", false},
        {u"{0C733A30+2A1C-11CE-ADE5-00AA0044773D}", false},
        {u"{0C733A30-2A1C-11CE-ADE5-00AA0044773}", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        GUID g{};
        // Only the first character goes into the failure message, which is enough to identify the
        // case because the cases differ from their neighbours early on.
        EXPECT_EQ(com::guid_from_text(c.text, g), c.ok) << std::string(c.text, c.text + 1);
        if (c.ok) {
            EXPECT_EQ(g, kSample);
        }
    }
}

TEST(Guid, OrderingIsStrictAndHashable) {
    GUID a = kSample, b = kSample;
    // Raising only the last byte makes b greater than a, which shows that the ordering reaches
    // Data4 and that the hash covers it.
    b.Data4[7]++;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_NE(std::hash<GUID>{}(a), std::hash<GUID>{}(b));
}

// Test-only interface with a made-up IID, used to check queries across unrelated interface
// branches.
struct IProbe : IUnknown {
    static constexpr IID iid = make_guid("11111111-2222-3333-4444-555555555555");
    using base = IUnknown;
    virtual int Value() = 0;
};

// Implements IStream, and through it ISequentialStream, alongside IProbe; every stream method
// returns E_NOTIMPL because only identity and reference counting are under test.
class Probe final : public com::Object<IStream, IProbe> {
public:
    explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
    // Setting the caller's flag lets a test observe that the final Release deleted the object.
    ~Probe() override { *destroyed_ = true; }
    int Value() override { return 42; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    bool* destroyed_;
};

TEST(Object, QueryInterfaceWalksInterfaceBasesAndCountsReferences) {
    bool destroyed = false;
    {
        auto p = com::make<Probe>(&destroyed);
        EXPECT_EQ(p->ref_count(), 1u);
        // Starting with a non-null value proves that a failed query writes null into out.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(p->QueryInterface(ILockBytes::iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(p->QueryInterface(IUnknown::iid, nullptr), E_POINTER);

        // Building a Ptr from a raw pointer adds a reference of its own, and the temporary
        // Ptr<IStream> releases it at the end of this statement, so only seq's reference is left
        // from this line.
        com::Ptr<ISequentialStream> seq = com::Ptr<IStream>(p.get()).query<ISequentialStream>();
        ASSERT_TRUE(seq);
        com::Ptr<IProbe> probe = seq.query<IProbe>();
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->Value(), 42);
        com::Ptr<IUnknown> u1 = probe.query<IUnknown>(), u2 = seq.query<IUnknown>();
        EXPECT_EQ(u1.get(), u2.get()) << "IUnknown identity";
        // p, seq, probe, u1 and u2 each hold one reference, 5 in all; the temporary from above is
        // already gone.
        EXPECT_EQ(p->ref_count(), 5u);
    }
    EXPECT_TRUE(destroyed);
}

TEST(Ptr, CopyMovePutAndAdopt) {
    bool destroyed = false;
    auto* raw = new Probe(&destroyed);
    {
        // adopt takes over the reference the object was created with, without adding one, so the
        // count is 1 and the copy into b makes it 2.
        auto a = com::Ptr<IProbe>::adopt(raw);
        com::Ptr<IProbe> b = a;
        EXPECT_EQ(raw->ref_count(), 2u);
        // A move transfers the reference, so the count stays at 2 and b is left empty.
        com::Ptr<IProbe> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(raw->ref_count(), 2u);
        // put releases what c held and returns its now-null slot, so only a's reference remains.
        IProbe** slot = c.put();
        EXPECT_EQ(*slot, nullptr);
        EXPECT_EQ(raw->ref_count(), 1u);
    }
    EXPECT_TRUE(destroyed);
}

TEST(Bstr, LengthPrefixAndNull) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    // The 32-bit word just before the characters holds the length in bytes: 3 characters give 6.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(b)[-1], 6u);
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    // A null source allocates a string of that length filled with zeros.
    BSTR z = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(z), 2u);
    EXPECT_EQ(z[0], 0);
    SysFreeString(z);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);

    BSTR e = SysAllocStringLen(u"x\0y", 3);  // embedded zero kept
    EXPECT_EQ(com::bstr_view(e), std::u16string_view(u"x\0y", 3));
    SysFreeString(e);
}

TEST(Variant, CopyDuplicatesTextsAndReferences) {
    bool destroyed = false;
    // VariantInit sets VT_EMPTY, so the later VariantCopy and VariantClear find nothing stale to
    // free.
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"hello");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(com::bstr_view(b.bstrVal), u"hello");
    VariantClear(&a);
    EXPECT_EQ(a.vt, VT_EMPTY);

    auto* probe = new Probe(&destroyed);
    a.vt = VT_UNKNOWN;
    // The cast through IStream picks one of Probe's two IUnknown bases; converting straight from
    // Probe* would be ambiguous.
    a.punkVal = static_cast<IStream*>(probe);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);  // also frees b's text
    // The initial reference from new plus the one VariantCopy added for b; clearing a drops to 1
    // and clearing b deletes the probe.
    EXPECT_EQ(probe->ref_count(), 2u);
    VariantClear(&a);
    EXPECT_FALSE(destroyed);
    VariantClear(&b);
    EXPECT_TRUE(destroyed);
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
    auto s = com::make<com::MemoryStream>();
    ULONG n = 0;
    ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    ULARGE_INTEGER pos = 0;
    ASSERT_EQ(s->Seek(-5, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 6u);
    char buf[16] = {};
    ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(s->Read(buf, 4, &n), S_OK);
    EXPECT_EQ(n, 0u) << "reading at the end gives nothing";

    // A negative absolute position is refused.
    EXPECT_NE(s->Seek(-1, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(s->position(), 11u) << "a refused seek leaves the position";

    // Seeking past the end (11) is allowed; the write at 20 then grows the stream to 21 bytes and
    // zero-fills bytes 11 to 19.
    ASSERT_EQ(s->Seek(20, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("!", 1, nullptr), S_OK);
    EXPECT_EQ(s->bytes().size(), 21u);
    EXPECT_EQ(s->bytes()[15], 0) << "a gap is zero-filled";

    ASSERT_EQ(s->SetSize(5), S_OK);
    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize, 5u);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(st.grfMode & 3, static_cast<DWORD>(STGM_READWRITE));
}

TEST(MemoryStream, CloneSharesBytesAndCopyToMovesThem) {
    auto s = com::make<com::MemoryStream>();
    s->Write("abcdef", 6, nullptr);
    com::Ptr<IStream> clone;
    // The clone shares the bytes but keeps its own position, so a write through s shows up in the
    // clone's size (7) while the clone reads from where it itself stands.
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    clone->Seek(0, STREAM_SEEK_SET, nullptr);
    char c = 0;
    clone->Read(&c, 1, nullptr);
    EXPECT_EQ(c, 'a');
    s->Write("g", 1, nullptr);
    STATSTG st{};
    clone->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize, 7u);

    auto target = com::make<com::MemoryStream>();
    ULARGE_INTEGER r = 0, w = 0;
    // The clone stands at 1 after reading 'a', so 100 is capped by the 6 remaining bytes,
    // "bcdefg".
    ASSERT_EQ(clone->CopyTo(target.get(), 100, &r, &w), S_OK);
    EXPECT_EQ(r, 6u);
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(std::string(target->bytes().begin(), target->bytes().end()), "bcdefg");
}

}  // namespace
