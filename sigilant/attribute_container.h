// AttributeContainer: the key/value text that every signature text, request
// text and key container of the signature extension is written in.
//
//   ContainerVersion= 1\n
//   Key= value\n            one line per entry, keys in UTF-16 code-unit order
//
// Keys hold no white space, "=", carriage return or line feed (the empty key
// is allowed); values hold no carriage return or line feed. Set and Parse
// throw AttributeException when a key or value breaks these rules. Parse
// reads text from outside (stored signatures, server answers): it costs time
// and memory in proportion to the text's length. Not locked: one thread at
// a time per container.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "framework/zem_string.h"

namespace Sigilant {

// A key or value broke the container's rules. Carries no text of its own.
class AttributeException : public std::exception {};

// The white space of keys and of Parse: ASCII tab to carriage return and
// blank, and Unicode's other white-space characters. One definition, so a
// key that Set accepts never splits when it is parsed back.
bool is_white_space(char16_t c);

class AttributeContainer {
public:
    static constexpr std::u16string_view kVersionKey = u"ContainerVersion";
    static constexpr std::u16string_view kVersion = u"1";

    // Inserts or replaces the entry; throws AttributeException.
    void Set(std::u16string_view key, std::u16string_view value);
    // The value, or the empty text when the key is absent.
    ZEM::String Get(std::u16string_view key) const;
    // True when the key has an entry (even an empty one).
    bool Has(std::u16string_view key) const { return entries_.count(std::u16string(key)) != 0; }
    // The version line, then every entry; each line ends with a line feed.
    ZEM::String Serialize() const;
    // Clears the container and reads every line of the text (the version
    // line included) as an entry. Throws AttributeException on a line that
    // breaks the rules; the container is then empty.
    void Parse(std::u16string_view text);

    const std::map<std::u16string, std::u16string>& Entries() const { return entries_; }

private:
    // std::u16string compares by unsigned code unit, the order the text lists keys in.
    std::map<std::u16string, std::u16string> entries_;
};

}  // namespace Sigilant
