/*
 * Keeps key/value entries in a map sorted by key, writes them as "key= value" lines after a
 * version line, and reads such lines back. Set and Parse share one key check, one value check and
 * one white-space definition, so a key that Set accepts is read back whole. Parse treats the
 * version line like any other entry.
 */
#include "sigilant/attribute_container.h"

#include <utility>

namespace Sigilant {

namespace {

bool key_allowed(std::u16string_view key) {
    for (char16_t c : key)
        if (c == u'=' || is_white_space(c)) return false;  // line breaks are white space
    return true;
}

bool value_allowed(std::u16string_view value) { return value.find_first_of(u"\r\n") == std::u16string_view::npos; }

}  // namespace

bool is_white_space(char16_t c) {
    // Below 0x21, only the blank and tab through carriage return (0x09 to 0x0D) count as white
    // space.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (char16_t s : {u'\u0085', u'\u00a0', u'\u1680', u'\u2028', u'\u2029', u'\u202f', u'\u205f', u'\u3000'})
        if (c == s) return true;
    return false;
}

void AttributeContainer::Set(std::u16string_view key, std::u16string_view value) {
    // Both checks run before anything changes, so a refused pair leaves the container as it was.
    if (!key_allowed(key) || !value_allowed(value)) throw AttributeException();
    entries_.insert_or_assign(std::u16string(key), std::u16string(value));
}

ZEM::String AttributeContainer::Get(std::u16string_view key) const {
    auto it = entries_.find(std::u16string(key));
    return it == entries_.end() ? ZEM::String() : ZEM::String(std::u16string_view(it->second));
}

ZEM::String AttributeContainer::Serialize() const {
    std::u16string text;
    auto line = [&text](std::u16string_view key, std::u16string_view value) {
        // Parse skips white space before a value, so it drops the blank after "=" again.
        text.append(key).append(u"= ").append(value).push_back(u'\n');
    };
    line(kVersionKey, kVersion);
    for (const auto& [key, value] : entries_) line(key, value);
    return ZEM::String(std::u16string_view(text));
}

void AttributeContainer::Parse(std::u16string_view text) {
    // Cleared first, so after a throw the container is empty rather than holding older entries.
    entries_.clear();
    // Read into a fresh map so that a refused text leaves nothing half-read behind.
    std::map<std::u16string, std::u16string> read;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a line feed is still read, and a final line feed does not add an
        // empty line. An empty line between others becomes the empty key with an empty value.
        std::size_t end = text.find(u'\n', pos);
        if (end == std::u16string_view::npos) end = text.size();
        std::u16string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        std::size_t k = 0;
        while (k < line.size() && is_white_space(line[k])) ++k;
        std::size_t kEnd = k;
        while (kEnd < line.size() && !is_white_space(line[kEnd])) ++kEnd;
        std::u16string_view key = line.substr(k, kEnd - k);
        if (!key.empty() && key.back() == u'=') key.remove_suffix(1);

        std::size_t v = kEnd, vEnd = line.size();
        while (v < vEnd && is_white_space(line[v])) ++v;
        while (vEnd > v && is_white_space(line[vEnd - 1])) --vEnd;
        std::u16string_view value = line.substr(v, vEnd - v);

        if (!key_allowed(key) || !value_allowed(value)) throw AttributeException();
        // When a key is repeated, the value from the last line wins.
        read.insert_or_assign(std::u16string(key), std::u16string(value));
    }
    entries_ = std::move(read);
}

}  // namespace Sigilant
