// The server's line framing: UTF-16LE text without a byte-order mark, each
// line ended by a single line feed. A LineReader takes the bytes of one
// connection as they arrive and hands out whole lines as UTF-8; it never holds
// more than one line's worth of units plus the bytes of one feed, so a client
// cannot make it grow without bound. Nothing here throws except std::bad_alloc.
// One reader belongs to one connection and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Authd {

class LineReader {
public:
    enum class Status {
        Line,      // a line was taken (without its line feed)
        NeedMore,  // no complete line yet
        TooLong,   // more than the limit of units without a line feed; the reader is spent;
                   // the line is the start of the text (at most 256 units), for the record
        BadText,   // a complete line holding an unpaired surrogate; the line is given with
                   // each such unit as U+FFFD, for the record only
    };

    explicit LineReader(std::size_t maxUnits) : maxUnits_(maxUnits) {}

    void feed(const std::uint8_t* data, std::size_t size);
    // Takes the next line, converted to UTF-8, into `line`.
    Status next(std::string& line);
    // True when nothing of a started line is held.
    bool empty() const { return pending_.empty(); }

private:
    std::size_t maxUnits_;
    std::vector<std::uint8_t> pending_;
    std::size_t scanned_ = 0;  // bytes of pending_ already searched for a line feed
    bool spent_ = false;
};

// Converts UTF-16 units to UTF-8; false on an unpaired surrogate, which
// is written as U+FFFD.
bool utf16_to_utf8(const char16_t* units, std::size_t count, std::string& out);
// One line on the wire: `text` (UTF-8; a malformed byte becomes U+FFFD) as
// UTF-16LE followed by a line feed.
std::string encode_line(std::string_view text);
// The same, appended to `out`.
void append_line(std::string_view text, std::string& out);
// The UTF-16LE bytes of UTF-8 text, without a line feed.
std::string utf8_to_utf16le(std::string_view text);

}  // namespace Authd
