#include "sigilant/hex_text.h"

#include "sigilant/attribute_container.h"

namespace Sigilant {

namespace {

int digit_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

std::u16string BytesToHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
        text.push_back(u' ');
    }
    return text;
}

namespace {

// Reads as HexToBytes does, handing each byte on; where the reading stopped.
template <class Take>
std::size_t read_hex(std::u16string_view text, Take&& take) {
    std::size_t pos = 0;
    for (;;) {
        while (pos < text.size() && is_white_space(text[pos])) ++pos;
        const std::size_t start = pos;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (int d; pos < text.size() && (d = digit_value(text[pos])) >= 0; ++pos, ++digits) {
            value = value * 16 + static_cast<unsigned>(d);
            if (value > 0xFFFFFFFFu) return start;  // does not fit: does not parse
        }
        if (digits == 0) return pos;
        take(static_cast<std::uint8_t>(value & 0xFF));
    }
}

}  // namespace

std::vector<std::uint8_t> HexToBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    // Text from our writer has three characters a byte; other text may have
    // more bytes, which the vector then grows for (never beyond half the length).
    bytes.reserve(text.size() / 3);
    read_hex(text, [&bytes](std::uint8_t b) { bytes.push_back(b); });
    return bytes;
}

bool IsWholeHexText(std::u16string_view text) {
    return read_hex(text, [](std::uint8_t) {}) == text.size();
}

}  // namespace Sigilant
