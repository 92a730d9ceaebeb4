/*
 * Converts between the wire's UTF-16LE lines and UTF-8 strings. LineReader::feed appends received
 * bytes to pending_, and next searches them two bytes at a time for a line feed unit. It resumes
 * where the last search stopped through scanned_, then decodes the line and erases it together
 * with its feed. Both directions go through one UTF-16 decoder (decode_utf16, given a function
 * that reads unit i) and one UTF-8 decoder (append_utf16le). Once a line goes over the limit the
 * reader is spent: feed discards input and next keeps returning TooLong.
 */
#include "authserver/wire.h"

#include <algorithm>

namespace Authd {

void LineReader::feed(const std::uint8_t* data, std::size_t size) {
    // A spent reader has already dropped what it held, and dropping new bytes too keeps it from
    // growing.
    if (spent_) return;
    pending_.insert(pending_.end(), data, data + size);
}

namespace {
// How much of an over-long line is kept for the record.
constexpr std::size_t kExcerptUnits = 256;

// Declared ahead so that next can use it before its definition further down.
bool utf16le_to_utf8(const std::uint8_t* bytes, std::size_t units, std::string& out);

std::string excerpt(const std::vector<std::uint8_t>& bytes) {
    // Half the bytes, rounded down, capped at 256 units; an odd trailing byte is left out.
    std::size_t units = std::min(bytes.size() / 2, kExcerptUnits);
    std::u16string text(units, u'\0');
    // Low byte first: bytes 5B 00 give the unit 0x005B.
    for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::string out;
    // The validity result is ignored; an unpaired surrogate in the excerpt simply becomes U+FFFD.
    utf16_to_utf8(text.data(), text.size(), out);
    return out;
}
}  // namespace

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    if (spent_) return Status::TooLong;
    // Only whole units are searched; an odd last byte waits for its partner.
    std::size_t wholeBytes = pending_.size() & ~std::size_t{1};
    // Starting at scanned_ means each byte is searched once, however many feeds a line arrives in.
    // scanned_ stays even because it is set from wholeBytes or reset to 0.
    for (std::size_t at = scanned_; at < wholeBytes; at += 2) {
        // The feed must sit at an even offset, so an 0A byte that is the high half of another unit
        // is not taken for it.
        if (pending_[at] != 0x0A || pending_[at + 1] != 0x00) continue;
        std::size_t units = at / 2;
        // units counts the line without its feed, so a line of exactly maxUnits_ units passes.
        if (units > maxUnits_) {
            line = excerpt(pending_);
            spent_ = true;
            pending_.clear();
            return Status::TooLong;
        }
        bool valid = utf16le_to_utf8(pending_.data(), units, line);
        // Erasing the line and its two feed bytes leaves any later lines at the front; scanned_
        // goes back to 0 because the offsets have moved.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at + 2));
        scanned_ = 0;
        // A bad line is removed too, so the next call reads the line after it.
        return valid ? Status::Line : Status::BadText;
    }
    scanned_ = wholeBytes;
    // No feed has arrived, but more units than the limit are already held; the line can only end
    // up too long, so it is refused now rather than after more bytes arrive.
    if (wholeBytes / 2 > maxUnits_) {
        line = excerpt(pending_);
        spent_ = true;
        pending_.clear();
        // Also gives back the buffer's capacity, which may be close to the limit, since a spent
        // reader holds nothing again.
        pending_.shrink_to_fit();
        return Status::TooLong;
    }
    return Status::NeedMore;
}

namespace {

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by its range; for example, U+00F6 gives C3
// B6 and U+1F600 gives F0 9F 98 80.
void append_utf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_unit(char16_t u, std::string& out) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
}

// `unit(i)` gives the i-th of `count` UTF-16 units.
template <class UnitAt>
bool decode_utf16(UnitAt unit, std::size_t count, std::string& out) {
    // One byte per unit is only a lower bound; longer characters make the string grow as needed.
    out.reserve(out.size() + count);
    bool valid = true;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c = unit(i);
        // A high surrogate pairs only with a low one right after it within the count; for example,
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            valid = false;
        }
        append_utf8(c, out);
    }
    return valid;
}

// Straight from the received bytes, without a copy as units first.
bool utf16le_to_utf8(const std::uint8_t* bytes, std::size_t units, std::string& out) {
    return decode_utf16(
        [bytes](std::size_t i) { return static_cast<std::uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); }, units,
        out);
}

}  // namespace

bool utf16_to_utf8(const char16_t* units, std::size_t count, std::string& out) {
    return decode_utf16([units](std::size_t i) { return static_cast<std::uint32_t>(units[i]); }, count, out);
}

namespace {

// Any byte that does not start a complete, well-formed sequence gives one U+FFFD, and decoding
// resumes at the byte after it.
void append_utf16le(std::string_view text, std::string& out) {
    // Each input byte yields at most one unit of two bytes, a four-byte sequence gives two units,
    // and two more bytes are left for a line feed.
    out.reserve(out.size() + text.size() * 2 + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes: 0 for ASCII, 1 for 110xxxxx, 2 for
        // 1110xxxx, 3 for 11110xxx, and -1 for any byte that cannot start a sequence.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        std::uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must fit in the text; a lead byte at the end, like the C3 in "b\xc3",
        // fails here.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (n & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // For example, C0 AF decodes to 0x2F, below the two-byte minimum of 0x80, so it is
        // refused; AF alone is then refused as well, giving two U+FFFD.
        if (ok && (c < kMin[extra < 0 ? 0 : extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
        if (!ok) {
            append_unit(u'\uFFFD', out);
            // Only the lead byte is skipped, so each byte after it is judged again on its own.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // Split into a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, whose top 10 bits
            // (0x3D) give D83D and whose low 10 bits (0x200) give DE00.
            append_unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), out);
            append_unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), out);
        } else {
            append_unit(static_cast<char16_t>(c), out);
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
}

}  // namespace

std::string utf8_to_utf16le(std::string_view text) {
    std::string out;
    append_utf16le(text, out);
    return out;
}

void append_line(std::string_view text, std::string& out) {
    append_utf16le(text, out);
    // The line feed as one UTF-16LE unit, 0A then 00.
    out += '\x0A';
    out += '\x00';
}

std::string encode_line(std::string_view text) {
    std::string out;
    append_line(text, out);
    return out;
}

}  // namespace Authd
