// What a host document holds of its own: channels, the sampling speed and
// the recorded data blocks, kept in the document file as text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotara {

struct Channel {
    std::u16string title;
    bool enabled = true;
};

struct DocumentData {
    static constexpr std::size_t kDefaultChannels = 4;
    static constexpr std::size_t kMaxChannels = 256;

    double speed = 1000.0;  // samples per second
    std::vector<Channel> channels;
    // Recorded blocks: the sample count of each channel.
    std::vector<std::vector<std::uint32_t>> blocks;

    // A new document's channels: "Channel 1" ... "Channel n".
    static DocumentData fresh(std::size_t channelCount = kDefaultChannels);

    // The file form: a first line "Plotara document", then one "key=value" line each.
    std::string serialize() const;
    // The same bytes handed to `sink` in pieces of at most kPieceBytes, so that
    // a large document is never held twice; false as soon as the sink returns
    // false.
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    bool serialize_to(const std::function<bool(std::string_view)>& sink) const;
    // The same pieces, handed to `sink` on the calling thread while the next
    // one is made on a thread of its own: writing a piece and making the next
    // share the two cores. The document must not change meanwhile. Without a
    // thread to be had it works as serialize_to; what making a piece throws
    // (std::bad_alloc) is thrown here.
    bool serialize_ahead_to(const std::function<bool(std::string_view)>& sink) const;
    // Null, with the reason, when the text is not a document's.
    static std::optional<DocumentData> parse(std::string_view text, std::string& error);

    std::uint64_t total_samples() const;
};

}  // namespace plotara
