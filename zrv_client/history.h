// The signature history record kept in a ZRV document: the headers of every
// signature applied to it, and those of the save that wrote it.
#pragma once

#include <cstdint>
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

// Version 102: the version word, then the two lists as compressed records.
// Throws what the stream or the compressor throws.
void write_history(IStream* stream, const SignatureHistory& h);
// Reads version 102 or 101 (an empty stream is an empty history); throws
// std::exception ("ID mismatch", "Size mismatch", "ReadBytes eof", ...) for
// a damaged record and for another version, std::length_error for lists
// larger than the limits of framework/limits.h.
SignatureHistory read_history(IStream* stream);

}  // namespace ZRV
