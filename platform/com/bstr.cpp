/*
 * Each BSTR is one malloc block holding a 32-bit byte count, then the characters, then a zero
 * terminator. The BSTR points just past the count, so prefix steps back one 32-bit word to reach
 * the count, and SysFreeString frees from there.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::uint32_t* prefix(BSTR b) { return reinterpret_cast<std::uint32_t*>(b) - 1; }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t chars) {
    std::size_t bytes = static_cast<std::size_t>(chars) * 2;
    // A byte count above the limit gives null. Otherwise, for 3 characters, bytes is 6 and the
    // block is 4 + 6 + 2 = 12 bytes.
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + bytes + 2));
    if (!block) return nullptr;
    block[0] = static_cast<std::uint32_t>(bytes);
    auto* chars_out = reinterpret_cast<OLECHAR*>(block + 1);
    if (text)
        std::memcpy(chars_out, text, bytes);
    else
        std::memset(chars_out, 0, bytes);
    chars_out[chars] = 0;
    return chars_out;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR b) {
    if (b) std::free(prefix(b));
}

std::uint32_t SysStringByteLen(BSTR b) { return b ? *prefix(b) : 0; }
std::uint32_t SysStringLen(BSTR b) { return SysStringByteLen(b) / 2; }
