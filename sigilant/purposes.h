// The signature purposes offered in the sign-document dialog: the file
// "SigPurposes.ini" in the host program's folder, one purpose per line in
// UTF-8, in the file's order.
//
// The file may come from anyone, so reading is bounded: each line keeps at
// most kMaxPurposeLineBytes bytes (the rest of the line is skipped, and a
// character cut in two is dropped), and reading stops before the next line
// once the line count (two per purpose, one per empty line) exceeds
// kMaxPurposeCount, so at most 500 purposes are read. Empty lines are
// skipped; a line ends at a line feed, a carriage return before it is no part
// of the purpose, and a UTF-8 byte-order mark at the start is skipped.
//
// A file that cannot be opened gives the built-in purposes "Authorship",
// "Review" and "Approval"; a file that opens but holds none gives an empty
// list. Nothing throws but std::bad_alloc. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Sigilant {

inline constexpr const char16_t* kPurposesFile = u"SigPurposes.ini";
inline constexpr std::size_t kMaxPurposeLineBytes = 100;
inline constexpr int kMaxPurposeCount = 999;

// `folder` ends with a separator (as Hxf::host_program_folder gives it).
std::vector<std::u16string> ReadPurposes(const std::u16string& folder);

}  // namespace Sigilant
