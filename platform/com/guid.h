// GUID: the 128-bit identifier of classes and interfaces, with ordering, the
// registry text form "{...}" and the identifier form "_..._" (used where
// braces are not allowed, for example in configuration key names).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding; std::hash below relies on this when it
// reads the struct as two 8-byte halves.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
    // Fields are compared in declaration order and Data1 as a number. Because the text forms print
    // each field as fixed-width upper-case hex, this order matches comparing the registry texts.
    friend constexpr bool operator<(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
        return false;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace com::detail {
// Any character that is not a hex digit gives -1, and callers test for a negative result.
constexpr int hexval(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
// A bad digit reaches the throw. During constant evaluation that is a compile error; at run time
// it throws a const char*. Example: hexfield("1F", 2) gives 1 * 16 + 15 = 31.
constexpr std::uint64_t hexfield(const char* s, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        int d = hexval(s[i]);
        if (d < 0) throw "bad hex digit in GUID literal";
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}
}  // namespace com::detail

// Compile-time GUID from "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
constexpr GUID make_guid(const char (&s)[37]) {
    using com::detail::hexfield;
    // The dashes sit at 8, 13, 18 and 23, which gives the groups 8-4-4-4-12; s[36] is the
    // terminating null.
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID literal";
    GUID g{static_cast<std::uint32_t>(hexfield(s, 8)),
           static_cast<std::uint16_t>(hexfield(s + 9, 4)),
           static_cast<std::uint16_t>(hexfield(s + 14, 4)),
           {}};
    // The fourth group, at 19 to 22, fills Data4[0] and Data4[1].
    g.Data4[0] = static_cast<std::uint8_t>(hexfield(s + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hexfield(s + 21, 2));
    // The last group of 12 digits starts at 24 and fills Data4[2] to Data4[7], two digits per
    // byte.
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(hexfield(s + 24 + 2 * i, 2));
    return g;
}

namespace com {
// "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
std::u16string guid_registry_text(const GUID& g);
// "_%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X_"
std::u16string guid_identifier_text(const GUID& g);
// Accepts either form (and the bare 36-character form); false when the text is not a GUID.
bool guid_from_text(std::u16string_view text, GUID& out);
}  // namespace com

template <>
struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        // The second half is multiplied by an odd constant before the XOR, so swapping the two
        // halves usually changes the hash.
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
