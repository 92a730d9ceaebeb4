// Wide output streams over ZEM::String and the positional formatter.
//
// ZEM::OStringStream writes straight into a ZEM::String. ZEM::OFormatStream
// takes a format text with placeholders %1 to %20 ("%%" is a percent sign, a
// backslash right after the digits ends a placeholder, so %1\5 is argument 1
// followed by "5"); every value inserted becomes the next argument, and the
// finished text is written to the target once the highest-numbered argument
// has arrived:
//
//     ZEM::OFormatStringStream f(u"%1 keys were loaded.");
//     f << 5;            // f.str() == u"5 keys were loaded."
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/zem_string.h"

namespace ZEM {

// Base of the wide output streams: value formatting with a small state
// (number base, width, fill, precision). Width applies to the next value only.
class WOStream {
public:
    virtual ~WOStream() = default;

    WOStream& operator<<(std::u16string_view s);
    WOStream& operator<<(const String& s) { return *this << s.view(); }
    WOStream& operator<<(const char16_t* s) { return *this << std::u16string_view(s ? s : u""); }
    WOStream& operator<<(char16_t c) { return *this << std::u16string_view(&c, 1); }
    // Narrow text in the ANSI code page.
    WOStream& operator<<(const char* s);
    WOStream& operator<<(const std::string& s) { return *this << s.c_str(); }
    WOStream& operator<<(bool v) { return integer(v ? 1 : 0, false); }
    WOStream& operator<<(short v) { return integer(v, true); }
    WOStream& operator<<(unsigned short v) { return integer(v, false); }
    WOStream& operator<<(int v) { return integer(v, true); }
    WOStream& operator<<(unsigned v) { return integer(v, false); }
    WOStream& operator<<(long v) { return integer(v, true); }
    WOStream& operator<<(unsigned long v) { return integer(v, false); }
    WOStream& operator<<(long long v) { return integer(v, true); }
    WOStream& operator<<(unsigned long long v) { return integer(static_cast<long long>(v), false, v); }
    WOStream& operator<<(double v);
    WOStream& operator<<(float v) { return *this << static_cast<double>(v); }
    WOStream& operator<<(const void* p);
    WOStream& operator<<(WOStream& (*manip)(WOStream&)) { return manip(*this); }

    void set_base(int base) { base_ = base; }
    void set_uppercase(bool on) { upper_ = on; }
    void set_width(int w) { width_ = w; }
    void set_fill(char16_t c) { fill_ = c; }
    void set_precision(int p) { precision_ = p; }
    void set_fixed(bool on) { fixed_ = on; }

protected:
    // Receives formatted characters.
    virtual void write(const char16_t* s, std::size_t n) = 0;
    // Called once after each complete value (not after manipulators).
    virtual void value_done() {}

private:
    WOStream& integer(long long v, bool isSigned, unsigned long long raw = 0);
    WOStream& padded(std::u16string_view s);

    int base_ = 10;
    bool upper_ = false;
    bool fixed_ = false;
    int width_ = 0;
    int precision_ = 6;
    char16_t fill_ = u' ';
};

WOStream& hex(WOStream& s);
WOStream& dec(WOStream& s);
WOStream& uppercase(WOStream& s);
WOStream& nouppercase(WOStream& s);
WOStream& fixed(WOStream& s);

struct SetW {
    int n;
};
struct SetFill {
    char16_t c;
};
struct SetPrecision {
    int n;
};
inline SetW setw(int n) { return {n}; }
inline SetFill setfill(char16_t c) { return {c}; }
inline SetPrecision setprecision(int n) { return {n}; }
inline WOStream& operator<<(WOStream& s, SetW m) {
    s.set_width(m.n);
    return s;
}
inline WOStream& operator<<(WOStream& s, SetFill m) {
    s.set_fill(m.c);
    return s;
}
inline WOStream& operator<<(WOStream& s, SetPrecision m) {
    s.set_precision(m.n);
    return s;
}

// A stream buffer that writes straight into a ZEM::String. It grows by
// doubling, supports reading back what was written, putting back one
// character and seeking within the written text.
class StringStreamBuf {
public:
    explicit StringStreamBuf(std::uint32_t initialCapacity = 64);
    void write(const char16_t* s, std::size_t n);
    // Reading back from the get position: next character or -1 at the end.
    int peek() const;
    int get();
    bool putback(char16_t c);
    // Moves the put position (and the get position) within the text.
    bool seek(std::uint32_t pos);
    std::uint32_t tell() const { return put_; }
    const String& str() const { return text_; }
    void clear();

private:
    String text_;
    std::uint32_t put_ = 0;
    std::uint32_t get_ = 0;
};

class OStringStream : public WOStream {
public:
    OStringStream() = default;
    String str() const { return buf_.str(); }
    StringStreamBuf& rdbuf() { return buf_; }

protected:
    void write(const char16_t* s, std::size_t n) override { buf_.write(s, n); }

private:
    StringStreamBuf buf_;
};

class OFormatStream : public WOStream {
public:
    static constexpr int kMaxPlaceholders = 20;
    OFormatStream(WOStream& target, std::u16string_view format);
    // True once every argument the format names has been inserted.
    bool complete() const { return done_; }
    int argument_count() const { return argCount_; }

protected:
    void write(const char16_t* s, std::size_t n) override;
    void value_done() override;

private:
    struct Placeholder {
        std::uint32_t begin, end;  // the "%n" text (and its backslash) in the format
        int number;
    };
    void assemble();
    void write_literal(std::u16string_view piece, std::u16string& out) const;

    WOStream& target_;
    std::u16string format_;
    Placeholder places_[kMaxPlaceholders];
    int placeCount_ = 0;
    int argCount_ = 0;
    bool escapedPercent_ = false;
    bool done_ = false;
    std::u16string args_;
    std::uint32_t argStart_[kMaxPlaceholders + 1] = {};
    std::uint32_t argLength_[kMaxPlaceholders + 1] = {};
    int received_ = 0;
    std::uint32_t argEnd_ = 0;
};

namespace detail {
struct FormatOutput {
    OStringStream out;
};
}  // namespace detail

class OFormatStringStream : private detail::FormatOutput, public OFormatStream {
public:
    explicit OFormatStringStream(std::u16string_view format) : OFormatStream(out, format) {}
    String str() const { return out.str(); }
};

// One-line formatting: format(u"%1 of %2", a, b).
template <class... Args>
String format(std::u16string_view fmt, const Args&... args) {
    OFormatStringStream f(fmt);
    ((void)(f << args), ...);
    return f.str();
}

// The five-entity escaping of "&", "<", ">", the double quote and the
// apostrophe: text that an XML parser reads back unchanged, in content and
// in attribute values alike.
std::u16string escape_xml(std::u16string_view text);

// Text as CDATA: "<![CDATA[" text "]]>", with every "]]>" inside split across
// two sections so that outside text can never end the section early.
std::u16string cdata_section(std::u16string_view text);

}  // namespace ZEM
