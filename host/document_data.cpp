#include "host/document_data.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/sys/codepage.h"

namespace plotara {

namespace {
constexpr std::string_view kFirstLine = "Plotara document";
constexpr std::size_t kMaxBlocks = 1u << 20;

// Titles are kept on one line: backslash, line feed and carriage return are escaped.
std::string escape(const std::u16string& title) {
    std::string s = sys::utf16_to_utf8(title), r;
    for (char c : s) {
        if (c == '\\') r += "\\\\";
        else if (c == '\n') r += "\\n";
        else if (c == '\r') r += "\\r";
        else r += c;
    }
    return r;
}

std::u16string unescape(std::string_view s) {
    std::string r;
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
}  // namespace

DocumentData DocumentData::fresh(std::size_t channelCount) {
    DocumentData d;
    for (std::size_t i = 0; i < channelCount; ++i)
        d.channels.push_back({u"Channel " + sys::utf8_to_utf16(std::to_string(i + 1)), true});
    return d;
}

std::string DocumentData::serialize() const {
    std::ostringstream out;
    out.precision(17);
    out << kFirstLine << "\nspeed=" << speed << "\n";
    for (const Channel& c : channels) out << "channel=" << (c.enabled ? 1 : 0) << "," << escape(c.title) << "\n";
    for (const auto& b : blocks) {
        out << "block=";
        for (std::size_t i = 0; i < b.size(); ++i) out << (i ? "," : "") << b[i];
        out << "\n";
    }
    return out.str();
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
            if (v.empty() || *stop || !std::isfinite(s) || s <= 0) return error = "bad speed \"" + v + "\"", std::nullopt;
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
