#include "host/document_data.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sys/codepage.h"
#include "platform/sys/memory.h"

namespace plotara {

namespace {
constexpr std::string_view kFirstLine = "Plotara document";
constexpr std::size_t kMaxBlocks = 1u << 20;

// Titles are kept on one line: backslash, line feed and carriage return are
// escaped. A title is usually plain ASCII (and may be hundreds of MiB long),
// so that case is narrowed and escaped in one pass, eight units at a time;
// any other title goes through UTF-8 first.
std::string escape_utf8(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            r += "\\\\";
        else if (c == '\n')
            r += "\\n";
        else if (c == '\r')
            r += "\\r";
        else
            r += c;
    }
    return r;
}

bool all_ascii(std::u16string_view s) {
    std::size_t i = 0;
    char16_t high = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 8 <= s.size(); i += 8)
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    alignas(16) char16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    for (char16_t c : lanes) high |= c;
#endif
    for (; i < s.size(); ++i) high |= s[i];
    return high < 0x80;
}

bool all_ascii(std::string_view s) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= s.size(); i += 16)
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    if (_mm_movemask_epi8(acc)) return false;
#endif
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// ASCII units to escaped bytes; `out` has room for 2 * n. Returns the bytes written.
std::size_t narrow_escaped(const char16_t* in, std::size_t n, char* out) {
    char* o = out;
    auto one = [&o](char16_t c) {
        switch (c) {
            case u'\\':
                *o++ = '\\';
                *o++ = '\\';
                break;
            case u'\n':
                *o++ = '\\';
                *o++ = 'n';
                break;
            case u'\r':
                *o++ = '\\';
                *o++ = 'r';
                break;
            default: *o++ = static_cast<char>(c);
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi16('\\'), lf = _mm_set1_epi16('\n'), cr = _mm_set1_epi16('\r');
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, backslash), _mm_cmpeq_epi16(v, lf)),
                                       _mm_cmpeq_epi16(v, cr));
        if (_mm_movemask_epi8(special)) {
            for (std::size_t k = i; k < i + 8; ++k) one(in[k]);
            continue;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
        o += 8;
    }
#endif
    for (; i < n; ++i) one(in[i]);
    return static_cast<std::size_t>(o - out);
}

// Escaped bytes back to the text (a backslash takes the byte after it: "n"
// and "r" stand for line feed and carriage return; a last lone backslash
// stays), then from UTF-8.
std::u16string unescape(std::string_view s) {
    if (!all_ascii(s)) {
        std::string r;
        r.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                char n = s[++i];
                r += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
            } else {
                r += s[i];
            }
        }
        return sys::utf8_to_utf16(r);
    }
    // ASCII: each byte is one unit, and escapes only shorten the text.
    std::u16string out;
    sys::reserve_large(out, s.size());
    out.resize(s.size());
    char16_t* o = out.data();
    std::size_t i = 0;
    auto token = [&] {
        char c = s[i++];
        if (c == '\\' && i < s.size()) {
            char n = s[i++];
            c = n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        }
        *o++ = static_cast<char16_t>(c);
    };
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\'), zero = _mm_setzero_si128();
    while (i + 16 <= s.size()) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash))) {
            for (std::size_t end = i + 16; i < end;) token();
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        o += 16;
        i += 16;
    }
#endif
    while (i < s.size()) token();
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// Gathers the file form into pieces for a sink. Two buffers take turns, so
// a piece stays as it is until the sink has been called with the next one
// (and while the writer lives): a sink may still be writing it meanwhile.
class PieceWriter {
public:
    explicit PieceWriter(const std::function<bool(std::string_view)>& sink)
        : sink_(sink),
          buffers_{std::make_unique<char[]>(DocumentData::kPieceBytes),
                   std::make_unique<char[]>(DocumentData::kPieceBytes)},
          buffer_(buffers_[0].get()) {}
    bool put(std::string_view text) {
        while (!text.empty()) {
            if (used_ == DocumentData::kPieceBytes && !flush()) return false;
            std::size_t n = std::min(text.size(), DocumentData::kPieceBytes - used_);
            std::memcpy(buffer_ + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
        return true;
    }
    bool put_title(std::u16string_view title) {
        while (!title.empty()) {
            // Each unit takes at most two bytes.
            if (DocumentData::kPieceBytes - used_ < 16 && !flush()) return false;
            std::size_t n = std::min(title.size(), (DocumentData::kPieceBytes - used_) / 2);
            // A part is looked at just before it is narrowed, while it is in
            // the cache. From the first part that is not ASCII on, the rest
            // goes through UTF-8: the unit before it is ASCII, so no pair of
            // surrogates is split.
            if (!all_ascii(title.substr(0, n))) return put(escape_utf8(sys::utf16_to_utf8(title)));
            used_ += narrow_escaped(title.data(), n, buffer_ + used_);
            title.remove_prefix(n);
        }
        return true;
    }
    bool flush() {
        if (used_ == 0) return true;
        bool ok = sink_(std::string_view(buffer_, used_));
        used_ = 0;
        current_ ^= 1;
        buffer_ = buffers_[current_].get();
        return ok;
    }

private:
    const std::function<bool(std::string_view)>& sink_;
    std::unique_ptr<char[]> buffers_[2];
    int current_ = 0;
    char* buffer_;  // buffers_[current_]
    std::size_t used_ = 0;
};

bool parse_u32(std::string_view s, std::uint32_t& v) {
    if (s.empty() || s.size() > 10) return false;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    v = static_cast<std::uint32_t>(n);
    return true;
}

// The file form of `d`, through `w`.
bool write_all(const DocumentData& d, PieceWriter& w) {
    std::ostringstream head;
    head.precision(17);
    head << kFirstLine << "\nspeed=" << d.speed << "\n";
    if (!w.put(head.str())) return false;
    for (const Channel& c : d.channels)
        if (!w.put(c.enabled ? "channel=1," : "channel=0,") || !w.put_title(c.title) || !w.put("\n")) return false;
    std::string line;
    for (const auto& b : d.blocks) {
        line = "block=";
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i) line += ',';
            line += std::to_string(b[i]);
        }
        line += '\n';
        if (!w.put(line)) return false;
    }
    return w.flush();
}

}  // namespace

DocumentData DocumentData::fresh(std::size_t channelCount) {
    DocumentData d;
    for (std::size_t i = 0; i < channelCount; ++i)
        d.channels.push_back({u"Channel " + sys::utf8_to_utf16(std::to_string(i + 1)), true});
    return d;
}

std::string DocumentData::serialize() const {
    std::string out;
    serialize_to([&out](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

bool DocumentData::serialize_to(const std::function<bool(std::string_view)>& sink) const {
    PieceWriter w(sink);
    return write_all(*this, w);
}

bool DocumentData::serialize_ahead_to(const std::function<bool(std::string_view)>& sink) const {
    // One piece is handed over at a time, and `piece` holds it until the
    // calling thread has written it: only then does the maker's next hand-over
    // return, so the writer never reuses a buffer that is still being written.
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::string_view> piece;
    bool made = false, refused = false;
    std::exception_ptr failure;
    const std::function<bool(std::string_view)> hand = [&](std::string_view next) {
        std::unique_lock g(lock);
        changed.wait(g, [&] { return !piece || refused; });
        if (refused) return false;
        piece = next;
        changed.notify_all();
        return true;
    };
    PieceWriter w(hand);  // outlives the maker: the last piece is written after it has finished
    std::thread maker;
    try {
        maker = std::thread([&] {
            try {
                write_all(*this, w);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard g(lock);
            made = true;
            changed.notify_all();
        });
    } catch (const std::system_error&) {
        return serialize_to(sink);
    }
    bool ok = true;
    std::exception_ptr sinkFailure;  // the maker is stopped and joined before it goes on
    for (;;) {
        std::string_view next;
        {
            std::unique_lock g(lock);
            changed.wait(g, [&] { return piece || made; });
            if (!piece) break;
            next = *piece;
        }
        try {
            ok = sink(next);
        } catch (...) {
            sinkFailure = std::current_exception();
            ok = false;
        }
        std::lock_guard g(lock);
        piece.reset();
        refused = !ok;
        changed.notify_all();
        if (!ok) break;
    }
    maker.join();
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    if (failure) std::rethrow_exception(failure);
    return ok;
}

std::optional<DocumentData> DocumentData::parse(std::string_view text, std::string& error) {
    DocumentData d;
    std::size_t pos = 0, lineNo = 0;
    bool sawChannels = false;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (lineNo == 1) {
            if (line != kFirstLine) return error = "it does not start with \"Plotara document\"", std::nullopt;
            continue;
        }
        if (line.empty()) continue;
        std::size_t eq = line.find('=');
        std::string_view key = line.substr(0, eq), value = eq == std::string_view::npos ? "" : line.substr(eq + 1);
        if (key == "speed") {
            std::string v(value);
            char* stop = nullptr;
            double s = std::strtod(v.c_str(), &stop);
            if (v.empty() || *stop || !std::isfinite(s) || s <= 0)
                return error = "bad speed \"" + v + "\"", std::nullopt;
            d.speed = s;
        } else if (key == "channel") {
            if (d.channels.size() >= kMaxChannels) return error = "too many channels", std::nullopt;
            if (value.size() < 2 || (value[0] != '0' && value[0] != '1') || value[1] != ',')
                return error = "bad channel line " + std::to_string(lineNo), std::nullopt;
            d.channels.push_back({unescape(value.substr(2)), value[0] == '1'});
            sawChannels = true;
        } else if (key == "block") {
            if (d.blocks.size() >= kMaxBlocks) return error = "too many blocks", std::nullopt;
            std::vector<std::uint32_t> counts;
            std::size_t p = 0;
            while (p <= value.size()) {
                std::size_t comma = value.find(',', p);
                if (comma == std::string_view::npos) comma = value.size();
                std::uint32_t n = 0;
                if (!parse_u32(value.substr(p, comma - p), n))
                    return error = "bad block line " + std::to_string(lineNo), std::nullopt;
                counts.push_back(n);
                p = comma + 1;
            }
            d.blocks.push_back(std::move(counts));
        }
        // Unknown keys come from newer hosts and are skipped.
    }
    if (lineNo == 0) return error = "it is empty", std::nullopt;
    if (!sawChannels) d.channels = fresh().channels;
    return d;
}

std::uint64_t DocumentData::total_samples() const {
    std::uint64_t n = 0;
    for (const auto& b : blocks)
        for (auto c : b) n += c;
    return n;
}

}  // namespace plotara
