// Feeds arbitrary text to the hex reader of the signature extension. An
// input's first byte, modulo 2, chooses how the rest becomes text:
//   0  UTF-16LE, as stored in signature texts
//   1  one character per byte, so that digits and blanks come up often
// What is read must stay within half the text's length plus one byte, and
// must come back unchanged through the writer and the reader. Built as a
// libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as a test that
// reads the corpus files it is given and then runs seeded mutations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sigilant/hex_text.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::u16string as_text(const std::uint8_t* data, std::size_t size, bool wide) {
    std::u16string text;
    if (wide)
        for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    else
        text.assign(data, data + size);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::u16string text = as_text(data + 1, size - 1, data[0] % 2 == 0);
    Bytes bytes = Sigilant::HexToBytes(text);
    if (bytes.size() > text.size() / 2 + 1) std::abort();
    if (Sigilant::HexToBytes(Sigilant::BytesToHex(bytes)) != bytes) std::abort();
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

Bytes seed(std::uint8_t mode, const std::u16string& text) {
    Bytes b{mode};
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        if (mode == 0) b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}


}  // namespace

int main(int argc, char** argv) {
    Bytes all;
    for (int i = 0; i < 64; ++i) all.push_back(static_cast<std::uint8_t>(i * 4 + 3));
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 3000),
                            {seed(0, Sigilant::BytesToHex(all)), seed(1, Sigilant::BytesToHex(all))}, 20261213,
                            fuzz::one_of_bytes("0123456789abcdefABCDEF \t\nxz-"), "hex texts");
}
#endif
