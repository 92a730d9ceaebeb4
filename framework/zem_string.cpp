/*
 * Implements the reference-counted UTF-16 representation behind ZEM::String and the String
 * operations on it. StringRep::create puts the object, its Header and the characters in one block.
 * String holds only the character pointer and reaches the header and the object at fixed offsets
 * before it, so it can also adopt a kind-9 representation made by another module. Copies share the
 * block by raising the atomic count. Each change to the text first passes through make_unique,
 * buffer, reserve or discard, so the units it writes belong to that string alone. The owner that
 * brings the count to zero destroys the object through Destroy.
 */
#include "framework/zem_string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/xmsg.h"
#include "platform/sys/codepage.h"

namespace ZEMString {

// The count takes the place of a plain 32-bit integer, so that
// representations of kind 9 made by other modules agree on the layout.
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free);
static_assert(sizeof(Header) == 24);
// The interface table pointer (8 bytes) plus the 24-byte Header makes 32. That is why chars() is
// this + 1 and object_of steps back sizeof(Header) + sizeof(void*) from the characters.
static_assert(sizeof(StringRep) == 32, "the characters must start 32 bytes into the block");

// Stops at the first difference or at a's terminator, then compares the units found there. For
// "ab" against "abc" it ends at a's zero against 'c' and gives false.
bool same_text(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

namespace {
// The floor applied by create, so a request for 1 unit (the empty text) still gets room for 8.
constexpr std::uint32_t kMinCapacity = 8;

// Returns the count after the change. The acq_rel ordering lets the thread that reaches zero see
// every other owner's writes before it destroys the object.
std::int32_t interlocked_add(Header& h, std::int32_t d) { return h.refs.fetch_add(d, std::memory_order_acq_rel) + d; }

// Acquire: when the count says the text is ours alone, the other owners'
// last reads of it happened before their releases, so we may change it.
std::int32_t count(const Header& h) { return h.refs.load(std::memory_order_acquire); }

// The first pointer of the shared empty representation is its interface table pointer. is_native
// compares other objects' first pointer against it.
const void* native_table() {
    const void* table;
    std::memcpy(&table, StringRep::empty(), sizeof table);
    return table;
}
}  // namespace

// Header is value-initialized, so narrow is null when no cache was ever built, and free(nullptr)
// does nothing.
StringRepBase::~StringRepBase() { std::free(h_.narrow); }

// create(3) raises the capacity to 8 and allocates 32 + 8*2 = 48 bytes. The bound below keeps 32 +
// capacity*2 under 2^31 bytes, so the largest accepted capacity is 1073741807.
StringRep* StringRep::create(std::uint32_t capacity) {
    capacity = std::max(capacity, kMinCapacity);
    if (capacity > (0x7FFFFFFFu - sizeof(StringRep)) / 2) throw std::bad_alloc();
    void* block = ::operator new(sizeof(StringRep) + static_cast<std::size_t>(capacity) * 2);
    // This is a placement new over the raw block. Destroy's delete this later hands the same block
    // to the class operator delete, which frees it with ::operator delete.
    auto* rep = new (block) StringRep();
    rep->h_.refs.store(1, std::memory_order_relaxed);
    rep->h_.capacity = capacity;
    rep->h_.length = 1;
    rep->chars()[0] = 0;
    return rep;
}

StringRep* StringRep::empty() {
    // Lives until the process ends: strings may still be released by other
    // exit handlers after this module's would have run.
    static StringRep* const rep = [] {
        // All nine units are zeroed. The length stays 1 as set by create.
        StringRep* r = create(9);
        std::memset(r->chars(), 0, 9 * sizeof(char16_t));
        return r;
    }();
    return rep;
}

// Only the first pointer of s is compared. The table is read once, on the first call.
bool StringRep::is_native(const IZEMString* s) {
    if (!s) return false;
    static const void* const table = native_table();
    const void* t;
    std::memcpy(&t, s, sizeof t);
    return t == table;
}

// All three identities give the same pointer, cast to IAutoZEMString, with a new reference that
// the caller must release.
HRESULT StringRep::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IUnknown::iid || riid == IZEMString::iid || riid == IAutoZEMString::iid) {
        *out = static_cast<IAutoZEMString*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG StringRep::AddRef() { return static_cast<ULONG>(interlocked_add(h_, 1)); }

// n is the count after the decrement. Only the caller that brings it to zero destroys, and the
// return value is that new count.
ULONG StringRep::Release() {
    std::int32_t n = interlocked_add(h_, -1);
    if (n == 0) Destroy();
    return static_cast<ULONG>(n);
}

// Refused while another owner shares the text, or when n units plus the terminator don't fit:
// capacity 8 takes at most 7 characters. A null BSTR gives the empty text. The narrow cache is
// marked stale but stays allocated.
HRESULT StringRep::SetText(BSTR text) {
    if (count(h_) >= 2) return E_FAIL;
    std::uint32_t n = SysStringLen(text);
    if (text && n >= h_.capacity) return E_FAIL;
    if (text) std::memcpy(chars(), text, static_cast<std::size_t>(n) * 2);
    chars()[n] = 0;
    h_.length = n + 1;
    h_.narrowValid = 0;
    return S_OK;
}

// Frees whatever *out held first, so the caller must pass null or a BSTR it owns. The empty text
// yields a null BSTR.
HRESULT StringRep::GetBSTR(BSTR* out) {
    if (!out) return E_FAIL;
    SysFreeString(*out);
    *out = h_.length < 2 ? nullptr : SysAllocStringLen(chars(), h_.length - 1);
    return S_OK;
}

HRESULT StringRep::IsEmpty(VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = h_.length < 2 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT StringRep::GetLength(int* out) {
    if (!out) return E_POINTER;
    *out = static_cast<int>(h_.length) - 1;
    return S_OK;
}

// A null other counts as equal to the empty text. Same-layout objects are compared unit by unit up
// to the terminator. Others are read through GetBSTR and compared as length-bounded views.
HRESULT StringRep::IsEqual(IZEMString* other, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    bool equal;
    if (other == this) {
        equal = true;
    } else if (!other) {
        equal = h_.length < 2;
    } else if (has_layout(other)) {
        equal = same_text(chars(), other->Chars());
    } else {
        BSTR b = nullptr;
        if (FAILED(other->GetBSTR(&b))) return E_FAIL;
        std::u16string_view mine(chars(), h_.length - 1), theirs = com::bstr_view(b);
        equal = mine == theirs;
        SysFreeString(b);
    }
    *out = equal ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT StringRep::IsShared(VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = count(h_) > 1 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Copies the terminator too. "abc" has length 4, so it needs 8 bytes.
HRESULT StringRep::CopyTo(int bufferBytes, void* buffer) {
    std::size_t bytes = static_cast<std::size_t>(h_.length) * 2;
    if (!buffer || bufferBytes < 0 || static_cast<std::size_t>(bufferBytes) < bytes) return E_FAIL;
    std::memcpy(buffer, chars(), bytes);
    return S_OK;
}

HRESULT StringRep::GetSize(int* chars, int* bytesPerChar) {
    if (!chars || !bytesPerChar) return E_POINTER;
    *chars = static_cast<int>(h_.length) - 1;
    *bytesPerChar = 2;
    return S_OK;
}

// Reports the capacity without the terminator: capacity 8 reports 7.
HRESULT StringRep::GetCapacity(int* out) {
    if (!out) return E_POINTER;
    *out = static_cast<int>(h_.capacity) - 1;
    return S_OK;
}

// n characters need n + 1 units. An allocation failure becomes E_OUTOFMEMORY rather than an
// exception crossing the interface. The new object has count 1, owned by the caller.
HRESULT StringRep::CreateNew(int n, IZEMString** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (n < 0) return E_INVALIDARG;
    try {
        *out = create(static_cast<std::uint32_t>(n) + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// VariantInit runs first, so *out needs no valid prior content. As in GetBSTR, the empty text
// gives a null bstrVal.
HRESULT StringRep::GetVariant(VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = h_.length < 2 ? nullptr : SysAllocStringLen(chars(), h_.length - 1);
    return S_OK;
}

// Runs ~StringRepBase, which frees the narrow cache, then the class operator delete frees the
// whole block.
void StringRep::Destroy() { delete this; }

}  // namespace ZEMString

namespace ZEM {

using ZEMString::Header;
using ZEMString::StringRep;

namespace {
std::size_t wlen(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The empty text shares the module's empty representation, with one more reference, instead of
// allocating. Other text gets capacity size + 1 (at least 8) and count 1. Sizes of 0x7FFFFFFF or
// more are refused, because the length must fit with its terminator.
char16_t* new_text(std::u16string_view text) {
    if (text.empty()) {
        StringRep* e = StringRep::empty();
        e->AddRef();
        return e->chars();
    }
    if (text.size() >= 0x7FFFFFFF) throw std::bad_alloc();
    auto n = static_cast<std::uint32_t>(text.size());
    StringRep* rep = StringRep::create(n + 1);
    std::memcpy(rep->chars(), text.data(), text.size() * 2);
    rep->chars()[n] = 0;
    rep->header().length = n + 1;
    return rep->chars();
}
}  // namespace

// rep must be laid out like StringRep, because String later finds the header by offset from the
// pointer returned here.
char16_t* String::take(IZEMString* rep) {
    rep->AddRef();
    return const_cast<char16_t*>(rep->Chars());
}

// Decrements through the header rather than through Release, so this also works on kind-9 objects
// of another module. Only the owner that takes the count from 1 to 0 destroys.
void String::release(char16_t* chars) {
    Header* h = ZEMString::header_of(chars);
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Our own representation deletes itself; another module's frees itself
    // with its own allocator through Destroy.
    ZEMString::object_of(chars)->Destroy();
}

String::String() noexcept : p_(take(StringRep::empty())) {}
String::String(const char16_t* text) : p_(new_text(text ? std::u16string_view(text, wlen(text)) : u"")) {}
String::String(std::u16string_view text) : p_(new_text(text)) {}

// A null text with any non-negative count gives the empty string.
String::String(const char16_t* text, std::int32_t maxCount) {
    if (maxCount < 0) throw xmsg("ZEM::String size too big");
    std::size_t n = 0;
    if (text)
        while (n < static_cast<std::size_t>(maxCount) && text[n]) ++n;
    p_ = new_text(std::u16string_view(text ? text : u"", n));
}

// The code treats need as counting the terminator: length is set to need, so "abc" gives need 4,
// and need below 2 means no characters.
String::String(const char* text, int codePageChoice) {
    unsigned cp = codePageChoice == 1 ? sys::CP_ACP : sys::CP_UTF8;
    if (!text) {
        p_ = take(StringRep::empty());
        return;
    }
    int need = sys::MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    if (need < 2) {
        p_ = take(StringRep::empty());
        return;
    }
    StringRep* rep = StringRep::create(static_cast<std::uint32_t>(need));
    sys::MultiByteToWideChar(cp, 0, text, -1, rep->chars(), need);
    rep->header().length = static_cast<std::uint32_t>(need);
    p_ = rep->chars();
}

String String::from_utf8(std::string_view text) { return String(sys::utf8_to_utf16(text)); }

// Same-layout objects are shared by reference. Two-byte characters are copied in with room for a
// terminator, and the length is recounted to the first zero. Any other width is copied as narrow
// text and widened from the ANSI code page. A failed query or copy, or a count of zero, gives the
// empty string.
String::String(IZEMString* other) {
    if (!other) {
        p_ = take(StringRep::empty());
        return;
    }
    if (StringRep::has_layout(other)) {
        p_ = take(other);
        return;
    }
    int chars = 0, size = 0;
    if (FAILED(other->GetSize(&chars, &size)) || chars <= 0) {
        p_ = take(StringRep::empty());
        return;
    }
    if (size == 2) {
        StringRep* rep = StringRep::create(static_cast<std::uint32_t>(chars) + 1);
        if (FAILED(other->CopyTo((chars + 1) * 2, rep->chars()))) {
            rep->Destroy();
            p_ = take(StringRep::empty());
            return;
        }
        rep->chars()[chars] = 0;
        rep->header().length = static_cast<std::uint32_t>(wlen(rep->chars())) + 1;
        p_ = rep->chars();
        return;
    }
    // chars * size + 1 zeroed bytes, so a zero always follows the copied bytes and strlen stops
    // inside the buffer.
    std::string narrow(static_cast<std::size_t>(chars) * static_cast<std::size_t>(std::max(size, 1)) + 1, '\0');
    if (FAILED(other->CopyTo(static_cast<int>(narrow.size()), narrow.data()))) {
        p_ = take(StringRep::empty());
        return;
    }
    narrow.resize(std::strlen(narrow.c_str()));
    p_ = new_text(sys::narrow_to_wide(sys::CP_ACP, narrow));
}

// Relaxed ordering is enough here: the source already holds a reference, so the object can't be
// destroyed meanwhile.
String::String(const String& o) noexcept : p_(o.p_) { header().refs.fetch_add(1, std::memory_order_relaxed); }
// The source is left on the empty representation with the reference take added, so its destructor
// still has a count to drop.
String::String(String&& o) noexcept : p_(take(StringRep::empty())) { std::swap(p_, o.p_); }
String::~String() { release(p_); }

// The new reference is taken before the old one is dropped; the old one goes when copy is
// destroyed.
String& String::operator=(const String& o) noexcept {
    if (p_ != o.p_) {
        String copy(o);
        std::swap(p_, copy.p_);
    }
    return *this;
}
// The old text moves into o and is released when o is destroyed.
String& String::operator=(String&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
}

bool String::shared() const { return ZEMString::count(header()) > 1; }

const char* String::narrow() const {
    // Every empty string of the module shares one representation, on any
    // thread: its cache is never filled.
    if (empty()) return "";
    Header& h = header();
    // The new copy is built before the old one is freed, so a failed allocation leaves the old
    // cache in place.
    if (!h.narrowValid || !h.narrow) {
        std::string a = sys::wide_to_narrow(sys::CP_THREAD_ACP, view());
        char* copy = static_cast<char*>(std::malloc(a.size() + 1));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, a.c_str(), a.size() + 1);
        std::free(h.narrow);
        h.narrow = copy;
        h.narrowValid = 1;
    }
    return h.narrow;
}

std::string String::utf8() const { return sys::utf16_to_utf8(view()); }

BSTR String::bstr() const { return empty() ? nullptr : SysAllocStringLen(p_, static_cast<std::uint32_t>(length())); }

VARIANT String::variant() const {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr();
    return v;
}

// The caller owns the returned reference.
IZEMString* String::interface_ref() const {
    IZEMString* r = rep();
    r->AddRef();
    return r;
}

void String::invalidate_narrow() {
    Header& h = header();
    if (h.narrow) {
        std::free(h.narrow);
        h.narrow = nullptr;
    }
    h.narrowValid = 0;
}

// Copies to a new block when another owner shares this one or when it is too small; the new
// capacity is max(current, minCapacity), and the length and text are kept. The cache is dropped on
// both paths because the caller is about to change the text.
void String::make_unique(std::uint32_t minCapacity) {
    Header& h = header();
    if (ZEMString::count(h) != 1 || h.capacity < minCapacity) {
        std::uint32_t cap = std::max(h.capacity, minCapacity);
        StringRep* rep = StringRep::create(cap);
        std::memcpy(rep->chars(), p_, static_cast<std::size_t>(h.length) * 2);
        rep->header().length = h.length;
        char16_t* old = std::exchange(p_, rep->chars());
        release(old);
    }
    invalidate_narrow();
}

// Reallocates unless the string is already unique with exactly this capacity. It keeps min(length,
// max(n, 1)) units and makes the last kept one the terminator, so "hello" (length 6) reserved to 3
// becomes "he".
void String::reserve(std::uint32_t n) {
    Header& h = header();
    if (ZEMString::count(h) == 1 && h.capacity == n) return;
    std::uint32_t cap = std::max(n, 8u);
    StringRep* rep = StringRep::create(cap);
    std::uint32_t keep = std::min(h.length, std::max(n, 1u));
    std::memcpy(rep->chars(), p_, static_cast<std::size_t>(keep) * 2);
    if (keep == 0) keep = 1;
    rep->chars()[keep - 1] = 0;
    rep->header().length = keep;
    char16_t* old = std::exchange(p_, rep->chars());
    release(old);
}

// Both paths start with length 1 and zeros at 0 and n. A caller that writes n characters without a
// terminator still ends at n in release_buffer.
char16_t* String::buffer(std::uint32_t n) {
    if (n >= 0x7FFFFFFF) throw std::bad_alloc();
    Header& h = header();
    if (ZEMString::count(h) != 1 || h.capacity < n + 1) {
        StringRep* rep = StringRep::create(n + 1);
        char16_t* old = std::exchange(p_, rep->chars());
        release(old);
    } else {
        invalidate_narrow();
    }
    header().length = 1;
    p_[0] = 0;
    p_[n] = 0;
    return p_;
}

// Scans to the first zero, never past capacity - 1, and writes a terminator there. After
// buffer(5), writing "ab" and a zero gives length 3.
void String::release_buffer() {
    Header& h = header();
    std::size_t n = 0;
    while (n + 1 < h.capacity && p_[n]) ++n;
    p_[n] = 0;
    h.length = static_cast<std::uint32_t>(n) + 1;
    h.narrowValid = 0;
}

// create leaves length 1, so the string becomes empty with capacity max(8, capacity).
void String::discard(std::uint32_t capacity) {
    StringRep* rep = StringRep::create(capacity);
    char16_t* old = std::exchange(p_, rep->chars());
    release(old);
}

// Example: "abcdef" (length 7, capacity 8) plus "xyz" needs 10 > 8, so make_unique is asked for
// max(8, 10 + 5) = 15.
String& String::append(std::u16string_view text) {
    if (text.empty()) return *this;
    std::uint32_t len = header().length;
    if (text.size() > 0x7FFFFFFFu - len) throw std::bad_alloc();
    std::uint32_t needed = len + static_cast<std::uint32_t>(text.size());
    // The text may live inside this very representation.
    std::u16string keep;
    // make_unique may move the text to a new block and release the old one, so such a view is
    // copied out first.
    if (text.data() >= p_ && text.data() < p_ + header().capacity) {
        keep.assign(text);
        text = keep;
    }
    std::uint32_t cap = header().capacity;
    std::uint32_t want = needed <= cap ? cap : std::max<std::uint32_t>(8, needed + needed / 2);
    make_unique(want);
    std::memcpy(p_ + len - 1, text.data(), text.size() * 2);
    p_[needed - 1] = 0;
    header().length = needed;
    return *this;
}

// A pos past the end is clamped and becomes an append, and count is cut to what remains: "abcdef"
// with replace(2, 10, "X") gives "abX". The result is built in a separate buffer, so with may be
// this same string.
String& String::replace(std::uint32_t pos, std::uint32_t count, const String& with) {
    std::uint32_t len = static_cast<std::uint32_t>(length());
    pos = std::min(pos, len);
    if (pos == len) return append(with);
    count = std::min(count, len - pos);
    std::u16string out;
    out.reserve(len - count + static_cast<std::size_t>(with.length()));
    out.append(view().substr(0, pos)).append(with.view()).append(view().substr(pos + count));
    std::uint32_t needed = static_cast<std::uint32_t>(out.size()) + 1;
    std::uint32_t cap = header().capacity;
    make_unique(needed <= cap ? cap : needed + needed / 2);
    std::memcpy(p_, out.data(), out.size() * 2);
    p_[out.size()] = 0;
    header().length = needed;
    return *this;
}

bool operator==(const String& a, const String& b) {
    // Both sides are laid out as ours: the same object, or the same text.
    return a.p_ == b.p_ || ZEMString::same_text(a.p_, b.p_);
}

// Reserves the full length plus terminator, so both appends fit without growing again.
String operator+(const String& a, std::u16string_view b) {
    String r;
    r.reserve(static_cast<std::uint32_t>(a.length() + b.size() + 1));
    r.append(a.view()).append(b);
    return r;
}
String operator+(std::u16string_view a, const String& b) {
    String r;
    r.reserve(static_cast<std::uint32_t>(a.size() + b.length() + 1));
    r.append(a).append(b.view());
    return r;
}
String operator+(const String& a, const String& b) { return a + b.view(); }

// Takes the address of this function itself, so the result is the module this code was linked
// into.
sys::HMODULE this_module() { return sys::module_from_address(reinterpret_cast<const void*>(&this_module)); }

namespace {
struct BrandPair {
    std::u16string_view token, name;
};
const std::vector<BrandPair>& brand_table() {
    // Longer tokens come before their prefixes.
    static const std::vector<BrandPair> table = {
        {u"PLOTAFORWINDOWS", u"Plotara"}, {u"PLOTA", u"Plotara"}, {u"ACQUIRA", u"Acquira"}, {u"OEM", u"Morvane"}};
    return table;
}
}  // namespace

// Tokens are replaced in table order. After each replacement the search resumes past the inserted
// name, so a name that contains its own token isn't replaced again. When nothing matched, the
// argument itself is returned, sharing its representation.
String apply_brand(const String& text) {
    std::u16string s(text.view());
    bool changed = false;
    for (const BrandPair& p : brand_table()) {
        for (std::size_t at = s.find(p.token); at != std::u16string::npos; at = s.find(p.token, at + p.name.size())) {
            s.replace(at, p.token.size(), p.name);
            changed = true;
        }
    }
    return changed ? String(s) : text;
}

// Looks the entry up in the application language. A failed lookup and an empty entry both give the
// empty string.
String String::load(sys::HMODULE module, std::uint32_t id, bool brand) {
    std::u16string_view text;
    if (!sys::find_string_resource(module, id, sys::application_language(), text) || text.empty()) return String();
    String s(text);
    return brand ? apply_brand(s) : s;
}

}  // namespace ZEM
