// Texts at the host's COM faces: BSTRs (the caller frees them) made from
// UTF-16 strings, and texts read from optional OLECHAR pointers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"

namespace plotara {

inline BSTR make_bstr(std::u16string_view s) {
    return SysAllocStringLen(s.data(), static_cast<std::uint32_t>(s.size()));
}
inline std::u16string text_of(const OLECHAR* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace plotara
