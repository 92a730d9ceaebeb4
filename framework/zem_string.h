// ZEM::String: the suite's string. A single pointer to the characters of a
// reference-counted, copy-on-write UTF-16 representation that is also an
// IZEMString object, so texts cross module and interface boundaries without
// copying. The header sits in front of the characters:
//
//   [interface table][narrow cache][cache valid][count][capacity][length][chars...]
//
// length counts the terminating zero (the empty text has length 1) and the
// capacity is never below 8. Every module has one shared empty
// representation that all empty strings point at.
//
// Threads: the count is atomic, so strings may be copied and released on
// any thread; a modification makes the representation unique first, so it
// never touches text another thread can see. The narrow cache is not
// locked: don't ask for the narrow text of one non-empty representation on
// two threads at once. Allocation failure throws std::bad_alloc.
#pragma once

#include <atomic>
#include <compare>
#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/visibility.h"
#include "interfaces/izemstring.h"
#include "platform/sys/module.h"

namespace ZEMString {

// The fixed header in front of the characters. Any representation of kind 9
// has it, whichever module created it.
struct Header {
    char* narrow;           // narrow copy of the text, or null
    std::uint32_t narrowValid;  // 1 while `narrow` matches the text
    std::atomic<std::int32_t> refs;  // read and changed only atomically
    std::uint32_t capacity; // characters that fit, terminator included
    std::uint32_t length;   // characters in use, terminator included
};

// Wide-text comparison of two zero-terminated texts.
bool same_text(const char16_t* a, const char16_t* b);

inline Header* header_of(const char16_t* chars) {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(const_cast<char16_t*>(chars)) - sizeof(Header));
}
inline IZEMString* object_of(const char16_t* chars) {
    return reinterpret_cast<IZEMString*>(reinterpret_cast<char*>(const_cast<char16_t*>(chars)) - sizeof(Header) -
                                         sizeof(void*));
}

// Holds the narrow cache and frees it with the representation.
class StringRepBase : public IAutoZEMString {
protected:
    ~StringRepBase() override;
    Header h_{};
};

class StringRep final : public StringRepBase {
public:
    // A new empty representation with count 1 and capacity max(8, capacity).
    static StringRep* create(std::uint32_t capacity);
    // The module's shared empty representation (capacity 9).
    static StringRep* empty();
    // True when `s` uses this module's StringRep interface table.
    static bool is_native(const IZEMString* s);
    // True for any representation laid out like this one (native or kind 9).
    static bool has_layout(IZEMString* s) { return is_native(s) || s->GetKind() == ZEM_STRING_KIND; }

    char16_t* chars() { return reinterpret_cast<char16_t*>(this + 1); }
    Header& header() { return h_; }

    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetText(BSTR text) override;
    HRESULT GetBSTR(BSTR* out) override;
    HRESULT IsEmpty(VARIANT_BOOL* out) override;
    HRESULT GetLength(int* out) override;
    HRESULT IsEqual(IZEMString* other, VARIANT_BOOL* out) override;
    HRESULT IsShared(VARIANT_BOOL* out) override;
    int GetKind() override { return ZEM_STRING_KIND; }
    HRESULT CopyTo(int bufferBytes, void* buffer) override;
    HRESULT GetSize(int* chars, int* bytesPerChar) override;
    HRESULT GetCapacity(int* out) override;
    HRESULT CreateNew(int chars, IZEMString** out) override;
    HRESULT GetVariant(VARIANT* out) override;
    int Length() override { return static_cast<int>(h_.length) - 1; }
    void Destroy() override;
    int Reserved() override { return 0; }
    const char16_t* Chars() override { return chars(); }

    static void operator delete(void* p) { ::operator delete(p); }

private:
    StringRep() = default;
    ~StringRep() override = default;
};

}  // namespace ZEMString

namespace ZEM {

class String {
public:
    String() noexcept;
    String(const char16_t* text);
    // Copies up to the first zero or `maxCount` characters; a negative count
    // throws xmsg "ZEM::String size too big".
    String(const char16_t* text, std::int32_t maxCount);
    String(std::u16string_view text);
    // Narrow text: code page choice 1 is the ANSI code page, anything else UTF-8.
    String(const char* text, int codePageChoice);
    // Adopts (native or kind 9) or copies any IZEMString; null gives the empty string.
    explicit String(IZEMString* other);
    String(const String& o) noexcept;
    String(String&& o) noexcept;
    ~String();
    String& operator=(const String& o) noexcept;
    String& operator=(String&& o) noexcept;

    static String from_utf8(std::string_view text);
    // Entry `id` of the module's string table; with `brand`, the brand tokens
    // are replaced. A missing string is the empty string.
    static String load(sys::HMODULE module, std::uint32_t id, bool brand);

    const char16_t* c_str() const { return p_; }
    std::u16string_view view() const { return {p_, static_cast<std::size_t>(length())}; }
    operator std::u16string_view() const { return view(); }
    int length() const { return static_cast<int>(header().length) - 1; }
    bool empty() const { return header().length < 2; }
    std::uint32_t capacity() const { return header().capacity; }
    bool shared() const;
    char16_t operator[](std::size_t i) const { return p_[i]; }

    // Narrow (ANSI code page) copy, cached in the representation until the
    // next change. Valid while this string is alive and unchanged.
    const char* narrow() const;
    std::string utf8() const;
    BSTR bstr() const;      // a new BSTR, null for the empty text
    VARIANT variant() const;  // VT_BSTR
    // The representation as an interface: a new reference, or none (rep()).
    IZEMString* interface_ref() const;
    IZEMString* rep() const { return ZEMString::object_of(p_); }

    void reserve(std::uint32_t capacity);
    // Discards the text and hands out a unique buffer for n characters
    // (plus terminator); call release_buffer when it has been written.
    char16_t* buffer(std::uint32_t n);
    void release_buffer();
    // Drops the text and takes a new empty representation of that capacity.
    void discard(std::uint32_t capacity);

    String& append(std::u16string_view text);
    String& operator+=(std::u16string_view text) { return append(text); }
    String& operator+=(char16_t c) { return append(std::u16string_view(&c, 1)); }
    // Removes `count` characters at `pos` (clamped) and inserts `with` there.
    String& replace(std::uint32_t pos, std::uint32_t count, const String& with);

    friend bool operator==(const String& a, const String& b);
    friend std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.utf8(); }
    friend bool operator==(const String& a, std::u16string_view b) { return a.view() == b; }
    friend bool operator==(const String& a, const char16_t* b) { return a.view() == std::u16string_view(b); }

private:
    friend class StringStreamBuf;
    ZEMString::Header& header() const { return *ZEMString::header_of(p_); }
    void make_unique(std::uint32_t minCapacity);
    void invalidate_narrow();
    static char16_t* take(IZEMString* rep);  // AddRef and return its characters
    static void release(char16_t* chars);

    char16_t* p_;
};

String operator+(const String& a, std::u16string_view b);
String operator+(std::u16string_view a, const String& b);
String operator+(const String& a, const String& b);

// A growable array of strings, constructed and destroyed in place.
template <class T>
class CArrayCtor {
public:
    int GetSize() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    T& operator[](int i) { return items_.at(static_cast<std::size_t>(i)); }
    const T& operator[](int i) const { return items_.at(static_cast<std::size_t>(i)); }
    int Add(T v) {
        items_.push_back(std::move(v));
        return GetSize() - 1;
    }
    void InsertAt(int i, T v) { items_.insert(items_.begin() + i, std::move(v)); }
    void RemoveAt(int i, int count = 1) { items_.erase(items_.begin() + i, items_.begin() + i + count); }
    void RemoveAll() { items_.clear(); }
    void SetSize(int n) { items_.resize(static_cast<std::size_t>(n)); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<T> items_;
};

using StringArray = CArrayCtor<String>;

// Replaces the brand tokens ("PLOTAFORWINDOWS", "PLOTA", "ACQUIRA", "OEM")
// with the names in force.
String apply_brand(const String& text);

// The module (program or library) this code was linked into.
sys::HMODULE this_module();

}  // namespace ZEM

namespace ZEM {

// Keeps a module's string table registered while the module is loaded: the
// table is registered when the module's statics are constructed and removed
// when they are destroyed, which for a library is when it is unloaded.
class ModuleStrings {
public:
    template <std::size_t N>
    explicit ModuleStrings(const sys::StringResource (&table)[N]) : module_(sys::module_from_address(table)) {
        sys::register_string_table(module_, table, N);
    }
    ~ModuleStrings() { sys::unregister_string_table(module_); }
    ModuleStrings(const ModuleStrings&) = delete;
    ModuleStrings& operator=(const ModuleStrings&) = delete;

private:
    sys::HMODULE module_;
};

}  // namespace ZEM

// Registers a module's string table for as long as the module is loaded:
//   static const sys::StringResource kStrings[] = {{265, 0, u"..."}, ...};
//   ZEM_MODULE_STRINGS(kStrings);
#define ZEM_MODULE_STRINGS(table)                                                                                      \
    namespace {                                                                                                        \
    const ::ZEM::ModuleStrings zem_module_strings(table);                                                              \
    }
