// Feeding the signed byte ranges of a document to its MD5 and SHA-1 hashes,
// as signing and verification both do: one read of the file, the two hashes
// computed side by side (SHA-1 on the calling thread, MD5 on a helper
// thread), so that the pair costs about as much as the slower one alone.
//
// Ranges are (first, last) offsets, last inclusive, read in order. Seeking
// to a range's start on a stream that is not good, or a stream that is not
// good after all ranges (one ended early), throws XZEM "Error reading file"
// (code 0xA0048210). `cancelled`, when given, is asked before every piece;
// true ends the work with false returned and the hashes half fed.
//
// The hashes may not be used by anyone else during the call.
#pragma once

#include <functional>

#include "interfaces/signature.h"
#include "sigilant/hashes.h"

namespace Sigilant {

// The largest piece read from the stream at once.
inline constexpr std::size_t kHashPiece = 10240;

bool HashRanges(const FileRangeDescriptor& ranges, MD5Hash& md5, SHA1Hash& sha1,
                const std::function<bool()>& cancelled = {});

}  // namespace Sigilant
