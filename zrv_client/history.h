// The signature history record kept in a ZRV document: the headers of every
// signature applied to it, and those of the save that wrote it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/com/storage.h"

namespace ZRV {

using Bytes = std::vector<std::uint8_t>;

struct SignatureHistory {
    std::vector<Bytes> history;  // earlier signatures (and the opened file's entries)
    std::vector<Bytes> headers;  // the signatures of the save that wrote the record
};

constexpr std::uint32_t kHistoryVersion = 102;
constexpr std::uint32_t kOldHistoryVersion = 101;

// What a reader takes of a history (the limits of framework/limits.h): each
// list at most kMaxHistoryBlobs entries, each blob at most
// kMaxHistoryBlobBytes, all blobs together at most kMaxHistoryTotalBytes.
// The reader applies it as it reads; the writer judges a whole history by it
// before it writes a byte, so that every history a save writes reads back.
class HistoryBudget {
public:
    // Whether a list may hold `count` entries.
    static bool list_fits(std::uint64_t count);
    // The most the next blob may hold.
    std::uint32_t room() const;
    // Counts a blob of `bytes` (at most room()).
    void spend(std::uint64_t bytes) { used_ += bytes; }

private:
    std::uint64_t used_ = 0;
};

class HistoryTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// The blob sizes of a history's two lists, for judging one before it is made.
struct HistorySizes {
    std::vector<std::uint64_t> history, headers;
};
// Whether a reader takes a history of these sizes.
bool history_fits(const HistorySizes& sizes);

// Version 102: the version word, then the two lists as compressed records.
// Throws HistoryTooLarge, before anything is written, for a history the
// reader would refuse; otherwise what the stream or the compressor throws.
void write_history(IStream* stream, const SignatureHistory& h);
// Reads version 102 or 101 (an empty stream is an empty history); throws
// std::exception ("ID mismatch", "Size mismatch", "ReadBytes eof", ...) for
// a damaged record and for another version, std::length_error for lists
// beyond the HistoryBudget.
SignatureHistory read_history(IStream* stream);

}  // namespace ZRV
