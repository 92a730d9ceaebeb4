// BSTR: a length-prefixed, zero-terminated UTF-16 text. The 32-bit byte
// count sits immediately in front of the characters; a null BSTR is the
// empty text.
#pragma once

#include <cstdint>
#include <string_view>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t chars);  // text may be null: zero-filled
void SysFreeString(BSTR b);
std::uint32_t SysStringLen(BSTR b);      // characters, without the terminator
std::uint32_t SysStringByteLen(BSTR b);  // bytes, without the terminator

namespace com {
inline std::u16string_view bstr_view(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view t) : b_(SysAllocStringLen(t.data(), static_cast<std::uint32_t>(t.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    BSTR* put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    BSTR detach() {
        BSTR b = b_;
        b_ = nullptr;
        return b;
    }
    std::u16string_view view() const { return bstr_view(b_); }

private:
    BSTR b_ = nullptr;
};
}  // namespace com
