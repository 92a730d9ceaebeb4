/*
 * Wide-character text formatting. WOStream turns each value into text, pads it to the pending
 * width, passes it to write and calls value_done once per value. StringStreamBuf writes into a ZEM
 * String in place and reads back from a separate get position. OFormatStream collects values as
 * numbered arguments and substitutes them for %n placeholders, then sends the whole text to its
 * target. escape_xml and cdata_section make text safe inside XML.
 */
#include "framework/format.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/sys/codepage.h"

namespace ZEM {

// ---- WOStream -------------------------------------------------------------

WOStream& WOStream::padded(std::u16string_view s) {
    // Pads on the left with fill_: width 5 and "42" give three fill characters, then "42". The
    // width then resets, so it applies to one value only.
    if (width_ > 0 && static_cast<std::size_t>(width_) > s.size()) {
        std::u16string pad(static_cast<std::size_t>(width_) - s.size(), fill_);
        write(pad.data(), pad.size());
    }
    write(s.data(), s.size());
    width_ = 0;
    value_done();
    return *this;
}

WOStream& WOStream::operator<<(std::u16string_view s) { return padded(s); }

WOStream& WOStream::operator<<(const char* s) {
    // Narrow text is converted from the ANSI code page; a null pointer writes an empty value.
    return padded(sys::narrow_to_wide(sys::CP_ACP, s ? std::string_view(s) : std::string_view()));
}

WOStream& WOStream::integer(long long v, bool isSigned, unsigned long long raw) {
    char buf[72];
    char* end;
    if (base_ != 10) {
        // Other bases show the value's bits, as the C++ streams do.
        unsigned long long u = isSigned ? static_cast<unsigned long long>(v) : (raw ? raw : static_cast<unsigned long long>(v));
        end = std::to_chars(buf, buf + sizeof buf, u, base_).ptr;
    } else if (isSigned) {
        end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    } else {
        unsigned long long u = raw ? raw : static_cast<unsigned long long>(v);
        end = std::to_chars(buf, buf + sizeof buf, u).ptr;
    }
    std::u16string w(buf, end);
    // to_chars writes lowercase letters, so uppercase affects only digits above 9.
    if (upper_)
        for (char16_t& c : w)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return padded(w);
}

WOStream& WOStream::operator<<(double v) {
    char buf[512];
    // precision_ counts digits after the point in fixed notation and significant digits otherwise;
    // longer output is cut to 511 characters.
    int n = std::snprintf(buf, sizeof buf, fixed_ ? "%.*f" : "%.*g", precision_, v);
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    return padded(std::u16string(buf, buf + n));
}

WOStream& WOStream::operator<<(const void* p) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%p", p);
    return padded(std::u16string(buf, buf + (n > 0 ? n : 0)));
}

WOStream& hex(WOStream& s) {
    s.set_base(16);
    return s;
}
WOStream& dec(WOStream& s) {
    s.set_base(10);
    return s;
}
WOStream& uppercase(WOStream& s) {
    s.set_uppercase(true);
    return s;
}
WOStream& nouppercase(WOStream& s) {
    s.set_uppercase(false);
    return s;
}
WOStream& fixed(WOStream& s) {
    s.set_fixed(true);
    return s;
}

// ---- StringStreamBuf ------------------------------------------------------

StringStreamBuf::StringStreamBuf(std::uint32_t initialCapacity) { text_.reserve(initialCapacity); }

void StringStreamBuf::write(const char16_t* s, std::size_t n) {
    if (n == 0) return;
    constexpr std::uint64_t kMax = INT32_MAX;
    std::uint64_t end = static_cast<std::uint64_t>(put_) + n;
    if (end + 1 > kMax) throw std::length_error("ZEM::StringStreamBuf: text too long");
    std::uint32_t cap = text_.capacity();
    // A shared string is always reserved again before writing, so the memcpy below never writes
    // into text another String still uses. At least 8 spare characters are kept beyond the
    // terminator, and capacity doubles until they fit.
    if (text_.shared() || cap < end + 1 || cap - (end + 1) < 8) {
        std::uint64_t want = cap;
        while (want < end + 1 + 8) want *= 2;
        text_.reserve(static_cast<std::uint32_t>(std::min(want, kMax)));
    }
    // reserve() made the representation unique; write in place.
    char16_t* p = text_.p_;
    std::memcpy(p + put_, s, n * 2);
    put_ = static_cast<std::uint32_t>(end);
    ZEMString::Header& h = text_.header();
    // The length only grows, so writing after a seek back overwrites characters without cutting
    // off the rest.
    if (put_ + 1 > h.length) {
        p[put_] = 0;
        h.length = put_ + 1;
    }
    h.narrowValid = 0;
}

int StringStreamBuf::peek() const {
    // Returns -1 at the end of the text, so characters never look like end-of-data.
    return get_ < static_cast<std::uint32_t>(text_.length()) ? text_[get_] : -1;
}

int StringStreamBuf::get() {
    int c = peek();
    if (c >= 0) ++get_;
    return c;
}

bool StringStreamBuf::putback(char16_t c) {
    // Only the character just read can be put back.
    if (get_ == 0 || text_[get_ - 1] != c) return false;
    --get_;
    return true;
}

// Both positions move together; a position past the length fails and changes nothing.
bool StringStreamBuf::seek(std::uint32_t pos) {
    if (pos > static_cast<std::uint32_t>(text_.length())) return false;
    put_ = get_ = pos;
    return true;
}

void StringStreamBuf::clear() {
    text_ = String();
    put_ = get_ = 0;
}

// ---- OFormatStream --------------------------------------------------------

OFormatStream::OFormatStream(WOStream& target, std::u16string_view format) : target_(target), format_(format) {
    const std::size_t n = format_.size();
    // "%1 of %2" yields places {0, 2, 1} and {6, 8, 2} and two arguments. "%%" is skipped but
    // noted for write_literal. A number of 0, too large, over nine digits or beyond the place
    // limit stays plain text.
    for (std::size_t i = format_.find(u'%'); i != std::u16string::npos && i < n; i = format_.find(u'%', i)) {
        if (i + 1 < n && format_[i + 1] == u'%') {
            escapedPercent_ = true;
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        long number = 0;
        while (j < n && format_[j] >= u'0' && format_[j] <= u'9' && j - i <= 9) number = number * 10 + (format_[j++] - u'0');
        if (number < 1 || number > kMaxPlaceholders || placeCount_ == kMaxPlaceholders) {
            ++i;  // plain text
            continue;
        }
        // One backslash after the digits is swallowed, so "%1\2" puts a literal 2 right after
        // argument 1.
        if (j < n && format_[j] == u'\\') ++j;
        places_[placeCount_++] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), static_cast<int>(number)};
        if (number > argCount_) argCount_ = static_cast<int>(number);
        i = j;
    }
    // Without placeholders the format goes out at once, and later values are ignored.
    if (placeCount_ == 0) {
        done_ = true;
        target_ << std::u16string_view(format_);
    }
}

void OFormatStream::write(const char16_t* s, std::size_t n) { args_.append(s, n); }

void OFormatStream::value_done() {
    if (done_) return;
    ++received_;
    // Arguments are numbered from 1 in the order values arrive. The text is assembled when the
    // highest number used has arrived, so "%1 %1" needs one value.
    argStart_[received_] = argEnd_;
    argLength_[received_] = static_cast<std::uint32_t>(args_.size()) - argEnd_;
    argEnd_ = static_cast<std::uint32_t>(args_.size());
    if (received_ == argCount_) assemble();
}

void OFormatStream::write_literal(std::u16string_view piece, std::u16string& out) const {
    if (!escapedPercent_) {
        out.append(piece);
        return;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) {
        out.push_back(piece[i]);
        // "%%" collapses to "%" only when the scan saw one; otherwise literals are copied
        // unchanged.
        if (piece[i] == u'%' && i + 1 < piece.size() && piece[i + 1] == u'%') ++i;
    }
}

void OFormatStream::assemble() {
    std::u16string out;
    out.reserve(format_.size() + args_.size());
    std::uint32_t from = 0;
    for (int k = 0; k < placeCount_; ++k) {
        const Placeholder& p = places_[k];
        write_literal(std::u16string_view(format_).substr(from, p.begin - from), out);
        out.append(args_, argStart_[p.number], argLength_[p.number]);
        from = p.end;
    }
    write_literal(std::u16string_view(format_).substr(from), out);
    done_ = true;
    // The assembled text goes through the target's own padding as one value.
    target_ << std::u16string_view(out);
}

std::u16string escape_xml(std::u16string_view text) {
    std::u16string r;
    r.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
            case u'&': r += u"&amp;"; break;
            case u'<': r += u"&lt;"; break;
            case u'>': r += u"&gt;"; break;
            case u'"': r += u"&quot;"; break;
            case u'\'': r += u"&apos;"; break;
            default: r += c;
        }
    }
    return r;
}

std::u16string cdata_section(std::u16string_view text) {
    std::u16string r = u"<![CDATA[";
    r.reserve(text.size() + 12);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>": the section ends after "a]]", and a new
        // one starts with ">".
        if (text.substr(i, 3) == u"]]>") {
            r += u"]]]]><![CDATA[>";
            i += 2;
        } else {
            r += text[i];
        }
    }
    return r + u"]]>";
}

}  // namespace ZEM
