/*
 * Answers INI lookups by reading the whole file again on each call, with nothing cached. read_text
 * decodes the bytes into UTF-16. lookup scans the lines for the wanted section and key. The two
 * public functions turn the text found into a number or a string, or return the caller's fallback.
 */
#include "platform/sys/profile.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/sys/codepage.h"

namespace sys {
namespace {

// Only ASCII letters are folded, so names with other letters match only when their case is equal,
// for example "Ä" and "ä" differ.
std::u16string lower(std::u16string_view s) {
    std::u16string r(s);
    for (char16_t& c : r)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return r;
}

// A '\r' is stripped only at the end, which lets files with CRLF line ends match like LF files.
std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

std::optional<std::u16string> read_text(const char16_t* file) {
    if (!file) return std::nullopt;
    std::ifstream in(utf16_to_utf8(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // UTF-16LE with its byte-order mark. An odd trailing byte is dropped by the division: 7 bytes
    // give (7 - 2) / 2 = 2 code units.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string w((bytes.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                         (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        return w;
    }
    // After a UTF-8 byte-order mark is removed, the bytes are converted through narrow_to_wide
    // with CP_ACP.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return narrow_to_wide(CP_ACP, bytes);
}

std::optional<std::u16string> lookup(const char16_t* section, const char16_t* key, const char16_t* file) {
    auto text = read_text(file);
    // A file that cannot be read, or a null section or key, gives nullopt, so the public functions
    // return the fallback.
    if (!text || !section || !key) return std::nullopt;
    std::u16string wantSection = lower(section), wantKey = lower(key);
    bool inSection = false;
    std::u16string_view all(*text);
    while (!all.empty()) {
        auto nl = all.find(u'\n');
        std::u16string_view line = trim(all.substr(0, nl));
        all = nl == std::u16string_view::npos ? std::u16string_view() : all.substr(nl + 1);
        if (line.empty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            auto close = line.find(u']');
            // A header without ']' or with another name clears inSection, so the key lines after
            // it are ignored until a matching header appears. A repeated matching header turns it
            // on again.
            inSection = close != std::u16string_view::npos && lower(trim(line.substr(1, close - 1))) == wantSection;
            continue;
        }
        auto eq = line.find(u'=');
        if (!inSection || eq == std::u16string_view::npos) continue;
        // The first matching key in file order wins, and later duplicates are never looked at. The
        // value is returned trimmed.
        if (lower(trim(line.substr(0, eq))) == wantKey) return std::u16string(trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

}  // namespace

unsigned GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int fallback, const char16_t* file) {
    auto value = lookup(section, key, file);
    // A negative fallback wraps on the cast: -1 comes back as 0xFFFFFFFF.
    if (!value) return static_cast<unsigned>(fallback);
    std::u16string_view v = trim(*value);
    if (!v.empty() && v.front() == u'-') return 0;
    if (!v.empty() && v.front() == u'+') v.remove_prefix(1);
    unsigned long long n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + static_cast<unsigned>(c - u'0');
        // Clamping at each step keeps n at or below 0xFFFFFFFF * 10 + 9, so the 64-bit value
        // cannot overflow. "99999999999" gives 4294967295.
        if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
    }
    return static_cast<unsigned>(n);
}

std::u16string GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* fallback,
                                        const char16_t* file) {
    auto value = lookup(section, key, file);
    // A null fallback gives an empty string.
    return value ? *value : std::u16string(fallback ? fallback : u"");
}

bool file_exists(const char16_t* path) {
    if (!path) return false;
    struct stat st {};
    // S_ISREG makes a folder or a device count as absent.
    return ::stat(utf16_to_utf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace sys
