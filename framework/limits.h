// The largest things the suite reads from a file. Every file may come from
// someone else, so each stored record is bounded by what its format can hold
// and by what a save of this suite can produce; a reader refuses anything
// larger before it allocates for it. The README lists these same numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZEM::limits {

// Signed containers. A signature entry holds a signature header and its
// signature; the format allows 1,048,576 bytes for the first and one less for
// the others. A save writes one entry per signature provider, so a container
// with more entries than this was not written by this suite.
constexpr std::uint64_t kMaxSignatureEntryBytes = 1048576;
constexpr std::size_t kMaxSignatureEntries = 64;
// The embedded document: its size field is read as at most 2^31 - 1 bytes.
constexpr std::uint64_t kMaxContainerDocumentBytes = 2147483647;

// Signature history stored in a document: each blob is one signature entry's
// data at most; the list grows by one entry per signature ever applied, and
// all blobs together may not exceed the total.
constexpr std::uint32_t kMaxHistoryBlobBytes = static_cast<std::uint32_t>(kMaxSignatureEntryBytes);
constexpr std::uint32_t kMaxHistoryBlobs = 65536;
constexpr std::uint64_t kMaxHistoryTotalBytes = 64u << 20;

// A stored audit log, as UTF-16 code units of its XML text (the compressed
// form) or as bytes (the legacy form).
constexpr std::size_t kMaxAuditLogChars = 64u << 20;
constexpr std::size_t kMaxAuditLogBytes = 2 * kMaxAuditLogChars;

// One host stream of a document read into memory (a stream is never larger
// than its file, so this costs at most the file's size); as large as a
// signed container's document may be, so that what the host saves it opens.
constexpr std::size_t kMaxHostStreamBytes = 0x7FFFFFFF;

// A required-information template (a lab's form page, read whole and parsed).
constexpr std::uintmax_t kMaxTemplateBytes = 4u << 20;

}  // namespace ZEM::limits
