// The hex text of binary values in signature texts: each byte as two
// lower-case hexadecimal digits and one blank ("00 ab " for 0x00, 0xAB).
//
// HexToBytes reads text from outside (stored signatures and certificates):
// its memory and time grow with the text's length only. Nothing throws but
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Sigilant {

// n bytes give 3n characters ending in a blank.
std::u16string BytesToHex(const std::uint8_t* bytes, std::size_t count);
inline std::u16string BytesToHex(const std::vector<std::uint8_t>& bytes) {
    return BytesToHex(bytes.data(), bytes.size());
}

// Reads white-space-separated hexadecimal numbers until the first one that
// does not parse and appends the low byte of each. A number is a run of
// hexadecimal digits (either case) whose value fits 32 bits; the reading
// stops at anything else, so "12zz" gives the one byte 0x12.
std::vector<std::uint8_t> HexToBytes(std::u16string_view text);
// Whether HexToBytes reads all of the text: nothing but white space and
// such numbers. A stored signature's hex must be, or text beyond what was
// signed could ride along unnoticed.
bool IsWholeHexText(std::u16string_view text);

}  // namespace Sigilant
