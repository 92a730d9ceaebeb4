#include "sigilant/purposes.h"

#include <fstream>
#include <string_view>

#include "platform/sys/codepage.h"

namespace Sigilant {
namespace {

// Drops a UTF-8 sequence that the byte limit cut in two, so that the cut
// never turns into a replacement character.
void drop_cut_character(std::string& line) {
    std::size_t start = line.size();
    while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(line[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (line.size() - (start - 1) < length) line.resize(start - 1);
}

}  // namespace

std::vector<std::u16string> ReadPurposes(const std::u16string& folder) {
    std::ifstream in(sys::utf16_to_utf8(folder + kPurposesFile), std::ios::binary);
    if (!in) return {u"Authorship", u"Review", u"Approval"};

    std::vector<std::u16string> purposes;
    std::streambuf* bytes = in.rdbuf();
    char bom[3] = {};
    if (bytes->sgetn(bom, 3) != 3 || std::string_view(bom, 3) != "\xEF\xBB\xBF") bytes->pubseekpos(0);
    int count = 0;
    while (count <= kMaxPurposeCount) {
        std::string line;
        bool cut = false, ended = false;
        for (;;) {
            const int c = bytes->sbumpc();
            if (c == std::char_traits<char>::eof()) break;
            ended = true;
            if (c == '\n') break;
            if (line.size() < kMaxPurposeLineBytes + 1)
                line.push_back(static_cast<char>(c));
            else
                cut = true;
        }
        if (!ended) break;  // the end of the file
        // One byte more than the limit was kept, so that a carriage return
        // ending a full-length line is still recognised as the line's end.
        if (!line.empty() && line.back() == '\r' && !cut) line.pop_back();
        if (line.size() > kMaxPurposeLineBytes) {
            line.resize(kMaxPurposeLineBytes);
            drop_cut_character(line);
        }
        if (line.empty()) {
            count += 1;
            continue;
        }
        count += 2;
        purposes.push_back(sys::utf8_to_utf16(line));
    }
    return purposes;
}

}  // namespace Sigilant
