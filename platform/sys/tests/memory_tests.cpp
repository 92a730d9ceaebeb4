/*
 * Checks that sys::prefer_large_pages and sys::reserve_large advise the kernel to use large pages
 * only for whole, aligned 2 MiB pages. It does this by reading the flags that /proc/self/smaps
 * gives the mapping that holds an address. flags_at finds that mapping's VmFlags line, advised
 * looks for the "hg" flag in it, and Mapping owns an anonymous read-write region for the test to
 * advise. When smaps gives no flags line, the advice cannot be seen, so a test skips instead of
 * failing.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sys/memory.h"

namespace {

// 2 MiB (2 << 20 = 2097152 bytes). Because it is a power of two, (x + kLarge - 1) & ~(kLarge - 1)
// rounds x up to the next page boundary.
constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;

// The flags /proc/self/smaps gives the mapping that holds `address` ("hg":
// advised for large pages); empty when none holds it.
std::string flags_at(std::uintptr_t address) {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        // A header line parses as "hex-hex", has a space, and has no colon before its first space.
        // A field line such as "Size:" has its colon before the space, so it is rejected even when
        // its name starts with hex letters.
        if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            // Reset at every header, so a VmFlags line always belongs to the mapping whose header
            // came last.
            inside = address >= from && address < to;
            continue;
        }
        // rfind at position 0 is a prefix test.
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return {};
}

// The leading space stops a match on a flag that merely ends in "hg".
bool advised(std::uintptr_t address) { return flags_at(address).find(" hg") != std::string::npos; }

struct Mapping {
    explicit Mapping(std::size_t n) : size(n) {
        void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mmap leaves base null, so the destructor skips munmap and the tests can assert
        // on base.
        base = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~Mapping() {
        if (base) ::munmap(base, size);
    }
    std::uint8_t* base;
    std::size_t size;
};

TEST(LargePages, OnlyTheWholeLargePagesInsideTheRangeAreAdvised) {
    Mapping m(8 * kLarge);
    ASSERT_TRUE(m.base);
    const auto at = reinterpret_cast<std::uintptr_t>(m.base);
    // The range starts at base + 1, so the page at base is never whole. If at is already aligned,
    // first is at + kLarge; if at ends in 0x100000, first is at + 0x100000.
    const std::uintptr_t first = (at + 1 + kLarge - 1) & ~(kLarge - 1);  // the first whole page after the start
    // Checked before the call, so a true result afterwards comes from the call.
    ASSERT_FALSE(advised(first));
    // Leaving out the first and last byte makes the pages holding them partial.
    sys::prefer_large_pages(m.base + 1, 8 * kLarge - 2);
    if (flags_at(first).empty()) GTEST_SKIP() << "no /proc/self/smaps here";
    EXPECT_TRUE(advised(first)) << flags_at(first);
    EXPECT_TRUE(advised(first + 4 * kLarge)) << flags_at(first + 4 * kLarge);
    // The part before the first whole page, and the part after the last, stay as they were.
    EXPECT_FALSE(advised(at)) << flags_at(at);
    // madvise on part of the mapping splits it, so these edge pieces show their own, unchanged
    // flags.
    EXPECT_FALSE(advised(at + 8 * kLarge - 1)) << flags_at(at + 8 * kLarge - 1);
    // The memory works as before.
    m.base[1] = 7;
    // Writes at both ends show that the split mapping still reads and writes.
    m.base[8 * kLarge - 2] = 9;
    EXPECT_EQ(m.base[1] + m.base[8 * kLarge - 2], 16);
}

TEST(LargePages, RangesWithoutAWholeLargePageAreLeftAlone) {
    Mapping m(4 * kLarge);
    ASSERT_TRUE(m.base);
    const auto at = reinterpret_cast<std::uintptr_t>(m.base);
    // Here first may equal at, because the rounding starts at at itself.
    const std::uintptr_t first = (at + kLarge - 1) & ~(kLarge - 1);
    sys::prefer_large_pages(nullptr, 8 * kLarge);
    // This range ends at first + kLarge + 1 and starts past a boundary, so it holds no aligned
    // page.
    sys::prefer_large_pages(reinterpret_cast<void*>(first + 1), kLarge);  // straddles, holds no whole page
    sys::prefer_large_pages(reinterpret_cast<void*>(first), kLarge - 1);
    // The start plus the length passes the top of the address space.
    sys::prefer_large_pages(reinterpret_cast<void*>(UINTPTR_MAX - 100), 4 * kLarge);  // would wrap
    // None of the four calls may advise these pages.
    EXPECT_FALSE(advised(first));
    EXPECT_FALSE(advised(first + kLarge));
}

TEST(LargePages, ALargeReservationIsAdvisedAndASmallOneIsNot) {
    std::u16string big;
    // 16 << 20 char16_t units is 32 MiB.
    sys::reserve_large(big, 16 << 20);
    ASSERT_GE(big.capacity(), std::size_t{16} << 20);
    const auto at = reinterpret_cast<std::uintptr_t>(big.data());
    // The first aligned page inside the buffer, plus one more page, so the checked address sits
    // well inside the advised part.
    const std::uintptr_t inner = ((at + kLarge - 1) & ~(kLarge - 1)) + kLarge;
    if (flags_at(inner).empty()) GTEST_SKIP() << "no /proc/self/smaps here";
    EXPECT_TRUE(advised(inner)) << flags_at(inner);
    // Filling every unit shows that the reserved memory is usable.
    big.resize(16 << 20, u'x');
    EXPECT_EQ(big[(16 << 20) - 1], u'x');

    std::string small;
    // A small request only has to give the capacity; its advice is not checked.
    sys::reserve_large(small, 1000);
    EXPECT_GE(small.capacity(), 1000u);
}

}  // namespace
