/*
 * Converts between UTF-16 and narrow text in UTF-8 or Windows-1252. decode_utf8 is the only UTF-8
 * reader: utf8_to_utf16 turns its failures into U+FFFD, and is_valid_utf8 stops at the first one.
 * narrow_to_wide picks a decoder by code page, trying UTF-8 first for unknown pages. The
 * Win32-shaped calls convert the whole input into a string, then either report its size or copy it
 * into the caller's buffer.
 */
#include "platform/sys/codepage.h"

#include <cstring>

#include "platform/sys/errors.h"
#include "platform/sys/memory.h"

namespace sys {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 and
// advances i past what was consumed (one byte on error).
long decode_utf8(std::string_view s, std::size_t& i) {
    // Reads byte k as unsigned so the lead-byte masks work on chars with the high bit set.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte's top bits give the number of continuation bytes: 110xxxxx one, 1110xxxx two,
    // 11110xxx three. A stray continuation byte, or 0xF8 and above, is an error.
    int extra;
    long cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return -1;
    }
    // The sequence needs bytes i through i+extra, so a sequence cut off at the end of the input
    // fails here.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char t = b(i + static_cast<std::size_t>(k));
        // Every failure consumes only the lead byte, so the bytes after it are decoded afresh: E2
        // 41 gives U+FFFD, then 'A'.
        if ((t & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (t & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. Example: C0 80 builds 0, below
    // kMin[1] = 0x80, so it fails.
    static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Indexed by the byte minus 0x80, for bytes 0x80 to 0x9F only; every other byte keeps its value as
// a UTF-16 unit.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    reserve_large(out, s.size());  // never more units than bytes
    for (std::size_t i = 0; i < s.size();) {
        long cp = decode_utf8(s, i);
        if (cp < 0)
            out.push_back(kReplacement);
        else if (cp < 0x10000)
            out.push_back(static_cast<char16_t>(cp));
        else {
            // Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D and
            // its low ten bits, 0x200, give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (decode_utf8(s, i) < 0) return false;
    return true;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    // Only a lower bound, since each unit at or above 0x80 writes two to four bytes.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned long cp = s[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x1F600, and the low unit is skipped.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string cp1252_to_utf16(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        out[i] = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
    }
    return out;
}

std::u16string narrow_to_wide(unsigned codePage, std::string_view s) {
    switch (codePage) {
        case CP_UTF8: return utf8_to_utf16(s);
        case CP_WINDOWS_1252: return cp1252_to_utf16(s);
        // Pure ASCII is valid UTF-8 and takes the UTF-8 path. A lone byte E9 is not valid, so the
        // whole string goes through 1252 and that byte becomes U+00E9.
        default: return is_valid_utf8(s) ? utf8_to_utf16(s) : cp1252_to_utf16(s);
    }
}

std::string wide_to_narrow(unsigned codePage, std::u16string_view s) {
    if (codePage != CP_WINDOWS_1252) return utf16_to_utf8(s);
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        // These units have the same value in Windows-1252. Any other unit is searched for in the
        // table and becomes '?' when it is absent.
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char r = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == c) r = static_cast<char>(0x80 + k);
        out.push_back(r);
    }
    return out;
}

int MultiByteToWideChar(unsigned codePage, std::uint32_t, const char* src, int srcLen, char16_t* dst, int dstLen) {
    if (!src || srcLen < -1 || dstLen < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted, so "ab" converts three bytes and the result is three
    // units.
    std::string_view in(src, srcLen == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen));
    std::u16string w = narrow_to_wide(codePage, in);
    // A size query: dst is not touched.
    if (dstLen == 0) return static_cast<int>(w.size());
    if (w.size() > static_cast<std::size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Copies two bytes for each char16_t unit.
    std::memcpy(dst, w.data(), w.size() * 2);
    return static_cast<int>(w.size());
}

int WideCharToMultiByte(unsigned codePage, std::uint32_t, const char16_t* src, int srcLen, char* dst, int dstLen) {
    if (!src || srcLen < -1 || dstLen < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = 0;
    if (srcLen == -1) {
        while (src[n]) ++n;
        // Counts the terminating zero so that it is converted too.
        ++n;
    } else {
        n = static_cast<std::size_t>(srcLen);
    }
    std::string a = wide_to_narrow(codePage, std::u16string_view(src, n));
    if (dstLen == 0) return static_cast<int>(a.size());
    if (a.size() > static_cast<std::size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, a.data(), a.size());
    return static_cast<int>(a.size());
}

}  // namespace sys
