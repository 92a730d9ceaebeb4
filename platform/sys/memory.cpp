#include "platform/sys/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace sys {

void prefer_large_pages(void* p, std::size_t n) noexcept {
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    if (!p || n < kLarge || start > UINTPTR_MAX - n) return;
    const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t end = (start + n) & ~(kLarge - 1);
    if (first >= end) return;
    // Advice only: a kernel without transparent large pages refuses it, and
    // the buffer works the same with small ones.
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace sys
