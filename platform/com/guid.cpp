/*
 * Converts a GUID to its two 38-character text forms and parses text back. Both forms share one
 * formatter that differs only in the outer characters. Parsing checks every character itself
 * before passing the bare 36 characters to make_guid, so make_guid never throws from here.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace com {
namespace {
std::u16string format(const GUID& g, char open, char close) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%c%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%c", open,
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], close);
    // The text is always 38 characters: one delimiter, 32 hex digits, four dashes and one
    // delimiter. Taking exactly 38 bytes leaves out snprintf's terminating null.
    return std::u16string(buf, buf + 38);
}
}  // namespace

std::u16string guid_registry_text(const GUID& g) { return format(g, '{', '}'); }
std::u16string guid_identifier_text(const GUID& g) { return format(g, '_', '_'); }

bool guid_from_text(std::u16string_view t, GUID& out) {
    if (t.size() == 38) {
        bool braces = t.front() == u'{' && t.back() == u'}';
        bool unders = t.front() == u'_' && t.back() == u'_';
        // Both ends must match one form, so mixed text such as "{...}_" is rejected.
        if (!braces && !unders) return false;
        t = t.substr(1, 36);
    }
    if (t.size() != 36) return false;
    char s[37];
    for (int i = 0; i < 36; ++i) {
        char16_t c = t[static_cast<std::size_t>(i)];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Units above 0x7F are rejected before the narrowing cast, so a unit like 0x0130 cannot
        // truncate to an ASCII hex digit.
        if (dash ? c != u'-' : (c > 0x7F || detail::hexval(static_cast<char>(c)) < 0)) return false;
        s[i] = static_cast<char>(c);
    }
    s[36] = 0;
    out = make_guid(s);
    return true;
}
}  // namespace com
