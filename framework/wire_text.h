// Texts from the authorization server arrive as UTF-16LE bytes, cut
// anywhere by the network: whole code units are taken and an odd last byte
// waits for the next receive. Kept apart from network.h so that readers of
// replies need not see the socket headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Network {

class Utf16Receiver {
public:
    // Appends the whole units of `bytes` (after a waiting byte) to `text`.
    void append(const std::uint8_t* bytes, std::size_t count, std::u16string& text) {
        std::size_t i = 0;
        if (odd_ && count > 0) {
            text += static_cast<char16_t>(*odd_ | (bytes[0] << 8));
            odd_.reset();
            i = 1;
        }
        for (; i + 1 < count; i += 2) text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (i < count) odd_ = bytes[i];
    }
    void reset() { odd_.reset(); }

private:
    std::optional<std::uint8_t> odd_;
};

}  // namespace Network
