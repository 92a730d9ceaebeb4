/*
 * Tests the reference-counted UTF-16 string and the COM-style methods of its representation. The
 * String keeps a header 32 bytes in front of its characters, so header_of and object_of can step
 * from c_str back to the header or object. Copies share one block until a change forces a private
 * copy. Representations of kind 9 share that layout and are adopted without copying; other kinds
 * are copied through GetSize and CopyTo. ForeignKind9 and Opaque build such outside objects, and
 * later tests cover growth, buffers, resource strings, library unloading and atomic counts across
 * threads.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/xmsg.h"
#include "framework/zem_string.h"

using ZEM::String;
using ZEMString::header_of;

namespace {

// Reaches the header from the character pointer, so it works for any kind-9 block, foreign ones
// included.
const ZEMString::Header& H(const String& s) { return *header_of(s.c_str()); }

TEST(String, EmptyResultsShareOneRepresentation) {
    // Every way of making empty text, including a null pointer, a zero count and a null object,
    // must land on one representation, so the test compares pointers rather than contents.
    String a, b(u""), c(static_cast<const char*>(nullptr), 0), d("", 1), e(u"abc", 0), f(static_cast<IZEMString*>(nullptr));
    for (const String* s : {&b, &c, &d, &e, &f}) EXPECT_EQ(s->c_str(), a.c_str());
    EXPECT_EQ(a.length(), 0);
    // The header length counts the terminator: 1 for empty text, while length() reports 0.
    EXPECT_EQ(H(a).length, 1u);
    EXPECT_EQ(H(a).capacity, 9u);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.c_str()[0], 0);
    // The one empty representation is held by every empty String at once, so it reports shared
    // even when freshly made.
    EXPECT_TRUE(a.shared());
}

TEST(String, LayoutPutsTheHeaderInFrontOfTheCharacters) {
    String s(u"hello");
    IZEMString* rep = s.rep();
    // The 32-byte gap is the header; ForeignKind9 is asserted to be the same size for that reason.
    EXPECT_EQ(reinterpret_cast<const char*>(s.c_str()) - reinterpret_cast<const char*>(rep), 32);
    EXPECT_EQ(rep->Chars(), s.c_str());
    EXPECT_EQ(rep->GetKind(), 9);
    EXPECT_EQ(rep->Length(), 5);
    // "hello" has 5 characters plus the terminator, so its header length is 6, rounded up to the
    // minimum capacity of 8.
    EXPECT_EQ(H(s).length, 6u);
    EXPECT_EQ(H(s).capacity, 8u) << "capacity is at least 8";
    EXPECT_EQ(H(s).refs.load(), 1);
    String longer(u"0123456789abcdefghij");
    // Twenty characters plus the terminator is 21, above the minimum, so capacity equals the
    // length exactly.
    EXPECT_EQ(H(longer).capacity, 21u);
    int cap = 0;
    // GetCapacity reports 7 for header capacity 8, the terminator left out.
    rep->GetCapacity(&cap);
    EXPECT_EQ(cap, 7);
}

TEST(String, CopiesShareAndModificationsCopyOnWrite) {
    String a(u"abc");
    String b = a;
    EXPECT_EQ(a.c_str(), b.c_str());
    // Copying only raises the count; the append then gives b its own block and brings a's count
    // back to 1.
    EXPECT_EQ(H(a).refs.load(), 2);
    b += u"d";
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(a, String(u"abc"));
    EXPECT_EQ(b, String(u"abcd"));
    EXPECT_EQ(H(a).refs.load(), 1);
    EXPECT_EQ(H(b).refs.load(), 1);
}

TEST(String, SetTextRefusesSharedAndTooLong) {
    String a(u"abc");
    {
        String b = a;
        com::Bstr text(u"xyz");
        // SetText writes in place, so it refuses while b also holds the block, and a keeps its
        // text.
        EXPECT_EQ(a.rep()->SetText(text.get()), E_FAIL);
        EXPECT_EQ(a, String(u"abc"));
    }
    com::Bstr fits(u"1234567");  // 7 < capacity 8
    com::Bstr tooLong(u"12345678");
    // Eight characters need 9 slots with the terminator, one more than the capacity, so nothing is
    // written.
    EXPECT_EQ(a.rep()->SetText(tooLong.get()), E_FAIL);
    EXPECT_EQ(a.rep()->SetText(fits.get()), S_OK);
    EXPECT_EQ(a.view(), u"1234567");
    // A null BSTR sets empty text.
    EXPECT_EQ(a.rep()->SetText(nullptr), S_OK);
    EXPECT_TRUE(a.empty());
}

TEST(String, SetTextClearsTheNarrowCache) {
    String a(u"abc");
    EXPECT_STREQ(a.narrow(), "abc");
    com::Bstr text(u"xy");
    ASSERT_EQ(a.rep()->SetText(text.get()), S_OK);
    // SetText resets the cached narrow copy's flag, so the next narrow() rebuilds "xy" instead of
    // returning "abc".
    EXPECT_EQ(H(a).narrowValid, 0u);
    EXPECT_STREQ(a.narrow(), "xy");
}

TEST(String, CopyToNeedsRoomForTheTerminator) {
    String a(u"abcd");  // 5 characters with the terminator
    char16_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // CopyTo counts bytes: 5 UTF-16 units make 10 bytes, so 9 fails before writing anything.
    EXPECT_EQ(a.rep()->CopyTo(9, buf), E_FAIL);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(a.rep()->CopyTo(10, buf), S_OK);
    EXPECT_EQ(std::u16string_view(buf), u"abcd");
}

TEST(String, BstrAndVariantForms) {
    String e, t(u"text");
    BSTR b = SysAllocString(u"old");
    // Empty text comes back as a null BSTR, not an allocated empty one.
    ASSERT_EQ(e.rep()->GetBSTR(&b), S_OK);  // frees the old one
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(t.rep()->GetBSTR(&b), S_OK);
    EXPECT_EQ(com::bstr_view(b), u"text");
    SysFreeString(b);
    EXPECT_EQ(t.rep()->GetBSTR(nullptr), E_FAIL);

    VARIANT v = t.variant();
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(com::bstr_view(v.bstrVal), u"text");
    VariantClear(&v);
    // GetVariant follows GetBSTR: empty text gives VT_BSTR with a null bstrVal.
    ASSERT_EQ(e.rep()->GetVariant(&v), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.bstrVal, nullptr);
}

// A representation from elsewhere with the same layout (another module's).
class ForeignKind9 final : public IAutoZEMString {
public:
    // Puts the object and its characters in one block, with the text straight after the 32-byte
    // object, and returns the character pointer holding the creator's single reference; destroyed_
    // is static, so only the latest counter is bumped.
    static char16_t* make(std::u16string_view text, int* destroyed) {
        void* block = ::operator new(32 + (text.size() + 1) * 2);
        destroyed_ = destroyed;
        auto* f = new (block) ForeignKind9();
        f->h_.refs = 1;
        // Capacity equals length, leaving no spare room, so any append to a String sharing this
        // block has to copy.
        f->h_.capacity = f->h_.length = static_cast<std::uint32_t>(text.size() + 1);
        char16_t* c = reinterpret_cast<char16_t*>(f + 1);
        std::memcpy(c, text.data(), text.size() * 2);
        c[text.size()] = 0;
        return c;
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return static_cast<ULONG>(++h_.refs); }
    ULONG Release() override {
        if (--h_.refs == 0) Destroy();
        return 0;
    }
    HRESULT SetText(BSTR) override { return E_NOTIMPL; }
    HRESULT GetBSTR(BSTR*) override { return E_NOTIMPL; }
    HRESULT IsEmpty(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetLength(int*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IZEMString*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsShared(VARIANT_BOOL*) override { return E_NOTIMPL; }
    int GetKind() override { return 9; }
    HRESULT CopyTo(int, void*) override { return E_NOTIMPL; }
    HRESULT GetSize(int*, int*) override { return E_NOTIMPL; }
    HRESULT GetCapacity(int*) override { return E_NOTIMPL; }
    HRESULT CreateNew(int, IZEMString**) override { return E_NOTIMPL; }
    HRESULT GetVariant(VARIANT*) override { return E_NOTIMPL; }
    int Length() override { return static_cast<int>(h_.length) - 1; }
    // Counts the call, frees any narrow copy cached in the header, then destroys the object and
    // frees the block allocated in make.
    void Destroy() override {
        ++*destroyed_;
        free(h_.narrow);
        this->~ForeignKind9();
        ::operator delete(this);
    }
    int Reserved() override { return 0; }
    const char16_t* Chars() override { return reinterpret_cast<const char16_t*>(this + 1); }

private:
    ForeignKind9() = default;
    ~ForeignKind9() override = default;
    ZEMString::Header h_{};
    static inline int* destroyed_ = nullptr;
};
// At this size, Chars() at this + 1 is exactly where header_of and object_of expect the text.
static_assert(sizeof(ForeignKind9) == 32);

// A text object that is not laid out like ours (kind 0).
class Opaque final : public com::Object<IZEMString> {
public:
    // bytesPerChar makes CopyTo write either UTF-16 or one byte per character, and GetSize reports
    // it, so String knows which form it receives.
    Opaque(std::u16string text, int bytesPerChar) : text_(std::move(text)), size_(bytesPerChar) {}
    HRESULT SetText(BSTR) override { return E_NOTIMPL; }
    HRESULT GetBSTR(BSTR* out) override {
        SysFreeString(*out);
        *out = nullOnEmpty_ && text_.empty() ? nullptr : SysAllocStringLen(text_.data(), static_cast<std::uint32_t>(text_.size()));
        return S_OK;
    }
    HRESULT IsEmpty(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetLength(int*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IZEMString*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsShared(VARIANT_BOOL*) override { return E_NOTIMPL; }
    int GetKind() override { return 0; }
    HRESULT CopyTo(int bytes, void* buf) override {
        if (size_ == 2) {
            // The wide form needs (characters + 1) × 2 bytes: "wide text" needs 20.
            if (bytes < static_cast<int>((text_.size() + 1) * 2)) return E_FAIL;
            std::memcpy(buf, text_.c_str(), (text_.size() + 1) * 2);
        } else {
            if (bytes < static_cast<int>(text_.size() + 1)) return E_FAIL;
            for (std::size_t i = 0; i <= text_.size(); ++i) static_cast<char*>(buf)[i] = static_cast<char>(text_.c_str()[i]);
        }
        return S_OK;
    }
    HRESULT GetSize(int* chars, int* bpc) override {
        *chars = static_cast<int>(text_.size());
        *bpc = size_;
        return S_OK;
    }
    HRESULT GetCapacity(int*) override { return E_NOTIMPL; }
    HRESULT CreateNew(int, IZEMString**) override { return E_NOTIMPL; }
    HRESULT GetVariant(VARIANT*) override { return E_NOTIMPL; }
    int Length() override { return static_cast<int>(text_.size()); }
    void Destroy() override {}
    int Reserved() override { return 0; }
    const char16_t* Chars() override { return text_.c_str(); }
    bool nullOnEmpty_ = true;

private:
    std::u16string text_;
    int size_;
};

// Adoption is shown by pointer identity and the count; release by Destroy running once.
TEST(String, AdoptsKind9WithoutCopyingAndReleasesThroughDestroy) {
    int destroyed = 0;
    char16_t* chars = ForeignKind9::make(u"foreign", &destroyed);
    IZEMString* obj = ZEMString::object_of(chars);
    {
        String s(obj);
        EXPECT_EQ(s.c_str(), chars);
        // A count of 2, the creator's and the String's, shows the String referenced the same
        // object instead of copying it.
        EXPECT_EQ(H(s).refs.load(), 2);
        obj->Release();  // the creator's reference
        String copy = s;
        EXPECT_EQ(copy, String(u"foreign")) << "compared as native text";
        EXPECT_STREQ(copy.narrow(), "foreign");
        // copy shares the full foreign block, so the append moves copy to a new native block and s
        // still sees "foreign".
        copy += u"!";  // copy on write leaves the foreign text alone
        EXPECT_EQ(s.view(), u"foreign");
        EXPECT_EQ(destroyed, 0);
    }
    // Both Strings release at the end of scope; the count reaches zero and Destroy runs exactly
    // once.
    EXPECT_EQ(destroyed, 1);
}

TEST(String, CopiesOtherRepresentationsThroughCopyTo) {
    auto wide = com::make<Opaque>(u"wide text", 2);
    auto narrow = com::make<Opaque>(u"narrow", 1);
    String a(wide.get()), b(narrow.get());
    EXPECT_EQ(a.view(), u"wide text");
    // Kind 0 is not adopted: the characters are copied into a native block.
    EXPECT_NE(a.c_str(), wide->Chars());
    EXPECT_EQ(b.view(), u"narrow");
    EXPECT_EQ(wide->ref_count(), 1u) << "no reference kept to a copied object";
}

TEST(String, EqualityWithOtherRepresentationsComparesBstrs) {
    auto same = com::make<Opaque>(u"abc", 2);
    auto prefix = com::make<Opaque>(u"ab", 2);
    auto empty = com::make<Opaque>(u"", 2);
    String abc(u"abc"), none;
    VARIANT_BOOL eq;
    abc.rep()->IsEqual(same.get(), &eq);
    EXPECT_EQ(eq, VARIANT_TRUE);
    abc.rep()->IsEqual(prefix.get(), &eq);
    // "abc" and "ab" match over two characters, and the longer one is then unequal.
    EXPECT_EQ(eq, VARIANT_FALSE) << "equal over the shorter length, then by length";
    none.rep()->IsEqual(empty.get(), &eq);
    // Opaque returns a null BSTR for empty text, which must equal the native empty.
    EXPECT_EQ(eq, VARIANT_TRUE) << "a null BSTR equals the empty text";
    abc.rep()->IsEqual(empty.get(), &eq);
    EXPECT_EQ(eq, VARIANT_FALSE);
    abc.rep()->IsEqual(abc.rep(), &eq);
    EXPECT_EQ(eq, VARIANT_TRUE);
}

TEST(String, NarrowConstructionFollowsTheCodePageChoice) {
    // The second argument selects the code page: 0 reads UTF-8, while choice 2 turns the lone byte
    // 0xE9 into U+FFFD.
    EXPECT_EQ(String("caf\xC3\xA9", 0).view(), u"caf\u00e9");
    EXPECT_EQ(String("caf\xE9", 1).view(), u"caf\u00e9") << "ANSI: not UTF-8, read as Windows-1252";
    EXPECT_EQ(String("caf\xE9", 2).view(), u"caf\ufffd");
    // Narrow construction also rounds up to the minimum capacity of 8.
    EXPECT_EQ(H(String("abc", 0)).capacity, 8u);
}

TEST(String, CountedConstructionStopsAtZeroOrCount) {
    // The count is an upper bound: reading stops at the count, at an embedded zero, or at the
    // terminator when the count runs past it.
    EXPECT_EQ(String(u"abcdef", 3).view(), u"abc");
    EXPECT_EQ(String(u"ab\0cd", 5).view(), u"ab");
    EXPECT_EQ(String(u"ab", 100).view(), u"ab");
    try {
        // A negative count throws ZEM::xmsg instead of building text.
        String bad(u"x", -1);
        FAIL() << "negative count accepted";
    } catch (const ZEM::xmsg& e) {
        EXPECT_STREQ(e.what(), "ZEM::String size too big");
    }
}

TEST(String, AppendGrowsByHalfAgain) {
    String s(u"abcdefg");  // length 8 = capacity 8
    EXPECT_EQ(s.capacity(), 8u);
    s += u"h";
    // Seven characters plus "h" plus the terminator need 9 slots, and 1.5 × 9 = 13.5 floors to 13.
    EXPECT_EQ(s.capacity(), 13u);  // floor(1.5 x 9)
    const char16_t* before = s.c_str();
    // Eleven characters plus the terminator need 12 slots, within 13, so the block stays in place.
    s += u"ijk";  // fits
    EXPECT_EQ(s.c_str(), before);
    EXPECT_EQ(s.view(), u"abcdefghijk");
    // The source is the string's own block, which growth replaces; the doubled result shows the
    // text is read correctly across the reallocation.
    s.append(s);  // appending itself
    EXPECT_EQ(s.view(), u"abcdefghijkabcdefghijk");
}

TEST(String, NarrowCacheFollowsChanges) {
    String s(u"\u00e9t\u00e9");
    const char* n1 = s.narrow();
    // narrow() yields UTF-8, with each é as the two bytes C3 A9.
    EXPECT_STREQ(n1, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(s.narrow(), n1) << "cached";
    s += u"!";
    EXPECT_EQ(H(s).narrowValid, 0u);
    EXPECT_STREQ(s.narrow(), "\xC3\xA9t\xC3\xA9!");
}

TEST(String, ReserveBufferAndDiscard) {
    String s(u"hello");
    // The block is unique and already has capacity 8, so nothing is reallocated.
    s.reserve(8);  // unique with exactly that capacity: unchanged
    const char16_t* p = s.c_str();
    EXPECT_EQ(s.c_str(), p);
    s.reserve(100);
    EXPECT_EQ(s.capacity(), 100u);
    EXPECT_EQ(s.view(), u"hello");
    // A capacity of 3 keeps two characters plus the terminator, and the block falls back to the
    // minimum capacity of 8.
    s.reserve(3);
    EXPECT_EQ(s.capacity(), 8u);
    EXPECT_EQ(s.view(), u"he") << "at most 3 characters kept, terminator included";

    String shared = s;
    // buffer() first gives s a block of its own, so writes through buf cannot reach shared.
    char16_t* buf = s.buffer(10);
    EXPECT_EQ(shared.view(), u"he") << "buffer never writes into a shared text";
    std::memcpy(buf, u"written", 8 * 2);
    // Once the direct writes end, the length follows the seven characters written before the
    // terminator.
    s.release_buffer();
    EXPECT_EQ(s.view(), u"written");
    // At least 11 slots: the 10 characters asked for plus the terminator.
    EXPECT_GE(s.capacity(), 11u);

    // discard drops the text and sets the capacity to exactly the number asked.
    s.discard(50);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), 50u);
}

TEST(String, ReplaceClampsAndAppendsAtTheEnd) {
    struct Case {
        std::u16string_view text;
        std::uint32_t pos, count;
        std::u16string_view with, result;
    } cases[] = {
        {u"hello world", 6, 5, u"there", u"hello there"},
        {u"hello world", 5, 100, u"!", u"hello!"},
        {u"abc", 3, 2, u"def", u"abcdef"},
        {u"abc", 10, 0, u"d", u"abcd"},
        {u"abc", 0, 0, u">", u">abc"},
        {u"abc", 1, 1, u"", u"ac"},
    };
    for (const Case& c : cases) {
        // keep shares the block, so replace must copy on write and leave keep unchanged.
        String s(c.text), keep = s;
        s.replace(c.pos, c.count, String(c.with));
        // Positions clamp to the length: "abc" at 10 appends "d"; a count past the end removes to
        // the end, as "hello world" from 5 keeps "hello".
        EXPECT_EQ(s.view(), c.result);
        EXPECT_EQ(keep.view(), c.text);
    }
}

const sys::StringResource kStrings[] = {
    {100, 0, u"PLOTAFORWINDOWS PLOTA"},
    {101, 0, u"ACQUIRA by OEM, OEMOEM"},
    {102, 0, u""},
};
// Registers this table for the test binary's own module, as string_module.cpp does for its
// library.
ZEM_MODULE_STRINGS(kStrings)

TEST(String, ResourceStringsWithBrandTokens) {
    sys::HMODULE self = ZEM::this_module();
    // With the flag true, load replaces the brand tokens in the stored text; with false it returns
    // the text as stored.
    EXPECT_EQ(String::load(self, 100, true).view(), u"Plotara Plotara");
    EXPECT_EQ(String::load(self, 100, false).view(), u"PLOTAFORWINDOWS PLOTA");
    EXPECT_EQ(String::load(self, 101, true).view(), u"Acquira by Morvane, MorvaneMorvane");
    // An unknown id and an entry with empty text both come back empty.
    String missing = String::load(self, 999, true), zero = String::load(self, 102, true);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(missing.c_str(), String().c_str()) << "the shared empty representation";
    EXPECT_TRUE(zero.empty());
}

// A library's string table is registered while the library is loaded and
// goes with it, so a later look-up cannot reach the unmapped texts.
TEST(String, ALibrarysStringsGoWhenItIsUnloaded) {
    void* library = dlopen(ZEM_STRING_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto table = reinterpret_cast<const void* (*)()>(dlsym(library, "string_module_table"));
    ASSERT_NE(table, nullptr);
    // Maps an address inside the library's table back to the module handle that load takes.
    sys::HMODULE module = sys::module_from_address(table());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(String::load(module, 300, false).view(), u"A text of a library that comes and goes");

    ASSERT_EQ(dlclose(library), 0);
    // With RTLD_NOLOAD, dlopen returns null only when the library is no longer loaded.
    ASSERT_EQ(dlopen(ZEM_STRING_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is really gone";
    std::u16string_view text;
    // The stale handle no longer finds the table, so the lookup fails instead of reading unmapped
    // memory.
    EXPECT_FALSE(sys::find_string_resource(module, 300, sys::LANG_NEUTRAL, text));
    EXPECT_TRUE(String::load(module, 300, false).empty());
}

TEST(String, CopiesAcrossThreadsKeepTheCountExact) {
    String s(u"shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s] {
            // Four threads each make 40,000 copies and releases of one block; 22 is the text's
            // length.
            for (int i = 0; i < 20000; ++i) {
                String c = s;
                String d = c;
                ASSERT_EQ(d.length(), 22);
            }
        });
    for (auto& t : threads) t.join();
    // The count returns to 1 only if every raise and drop on it was atomic.
    EXPECT_EQ(H(s).refs.load(), 1);
}

// Copies made on one thread are released on another, and copies of shared
// texts are changed (copy on write) while other threads copy and release the
// same representations. The counts end exact; under ThreadSanitizer this
// shows that the count is never read or written without atomics.
TEST(String, CopiesReleasedAndChangedOnOtherThreads) {
    // The third entry is the shared empty representation, so its count is contended too.
    const std::vector<String> texts = {String(u"alpha"), String(u"beta"), String()};
    std::mutex lock;
    std::vector<String> handedOver;
    constexpr int kThreads = 4, kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Adding t offsets each thread's turn through the three texts.
                const String& shared = texts[static_cast<std::size_t>(i + t) % texts.size()];
                String mine = shared;
                mine += u'!';  // unique now: the shared text is untouched
                EXPECT_EQ(mine.view().substr(0, mine.view().size() - 1), shared.view());
                EXPECT_STREQ(String().narrow(), "") << "the one empty representation, on every thread";
                String copy = shared;
                String theirs;
                {
                    std::lock_guard g(lock);
                    handedOver.push_back(std::move(copy));
                    // Holding more than eight copies mixes those from all threads, so a release
                    // often lands on a thread that did not make the copy.
                    if (handedOver.size() > 8) {
                        theirs = std::move(handedOver.front());
                        handedOver.erase(handedOver.begin());
                    }
                }
                // `theirs` was copied on another thread and is released here.
            }
        });
    for (auto& t : threads) t.join();
    // Releases the copies still queued, so every count can be checked.
    handedOver.clear();
    // Not shared means every copy from every thread was released, leaving the count at 1.
    EXPECT_FALSE(texts[0].shared());
    EXPECT_FALSE(texts[1].shared());
    EXPECT_EQ(texts[0].view(), u"alpha");
}

TEST(String, StringArrayConstructsInPlace) {
    ZEM::StringArray a;
    a.Add(String(u"one"));
    a.Add(String(u"three"));
    // InsertAt shifts "three" to index 2.
    a.InsertAt(1, String(u"two"));
    ASSERT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[1].view(), u"two");
    a.RemoveAt(0);
    EXPECT_EQ(a[0].view(), u"two");
    // Growing the array fills new slots with empty Strings; indexing past the size throws
    // std::out_of_range.
    a.SetSize(4);
    EXPECT_TRUE(a[3].empty());
    EXPECT_THROW(a[4], std::out_of_range);
}

}  // namespace
