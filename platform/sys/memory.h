// Memory for large buffers. Touching a fresh 4 KiB page costs the system a
// page fault, which in a virtual machine takes several microseconds: for a
// buffer of hundreds of MiB the faults cost more than filling it. Backed by
// 2 MiB pages the same buffer takes a five-hundredth of them.
#pragma once

#include <cstddef>
#include <string>

namespace sys {

// Asks the system to back the whole 2 MiB pages inside [p, p + n) with
// large pages when they are first touched. A range holding none, or a system
// without them, is left as it is; nothing fails.
void prefer_large_pages(void* p, std::size_t n) noexcept;

// Room for n units in `s`, taken before anything touches it, advised as
// above when it is large (at least 4 MiB).
template <class Char>
void reserve_large(std::basic_string<Char>& s, std::size_t n) {
    s.reserve(n);
    const std::size_t bytes = s.capacity() * sizeof(Char);
    if (bytes >= (std::size_t{4} << 20)) prefer_large_pages(s.data(), bytes);
}

}  // namespace sys
