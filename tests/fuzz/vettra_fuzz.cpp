// Feeds arbitrary server bytes to the checklist's reply reading and its time
// parser. An input's first byte chooses the reader: even, the bytes are a
// reply stream, split into two receives where the upper bits say, and each
// line is read as a reply; odd, the rest is a UTF-16LE time text. Whatever
// the bytes: no line is longer than the bound, no reply text longer than its
// line, and a time either parses to a moment the date rules allow or says why.
// Built as a libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as
// a test that reads the corpus files it is given and then runs seeded mutations.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_main.h"
#include "vettra/connection.h"
#include "vettra/time_value.h"

using namespace Vettra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t* bytes = data + 1;
    const std::size_t count = size - 1;
    if ((data[0] & 1) == 0) {
        const std::size_t cut = count == 0 ? 0 : (data[0] >> 1) % (count + 1);
        LineBuffer lines;
        const bool whole = lines.feed(bytes, cut) && lines.feed(bytes + cut, count - cut);
        std::size_t units = 0;
        while (std::optional<std::u16string> line = lines.next_line()) {
            units += line->size() + 1;
            if (line->size() > count / 2) std::abort();
            const Reply r = read_reply(*line);
            if (r.text.size() > line->size()) std::abort();
        }
        if (units > count / 2 || (!whole && count / 2 <= kMaxLineUnits)) std::abort();
        return 0;
    }
    std::u16string text;
    for (std::size_t i = 0; i + 1 < count; i += 2) text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    TimeValue t;
    if (t.parse(text)) {
        // 1970-01-01 to 2037-12-31 23:59:59 (or 2038-01-01 01:01:01), give or
        // take a zone of up to 25 hours and a day 31 that runs into the next month.
        constexpr std::int64_t kZone = 25 * 3600, kLast = 2145920461 + 3 * 86400;
        if (t.utc() < -kZone || t.utc() > kLast + kZone) std::abort();
    } else if (t.text().empty()) {
        std::abort();
    }
    return 0;
}

#ifndef ZRV_LIBFUZZER

int main(int argc, char** argv) {
    using fuzz::utf16_seed;
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 3000),
                            {utf16_seed(0, u"hello\n214 zrv-authd running\n207 2008-02-21T10:10:58Z\n"),
                             utf16_seed(2 | 40, u"508 {unknown user}\r\n  208 1 registered\n"),
                             utf16_seed(1, u"2008-02-21T10:10:58Z"), utf16_seed(3, u"20080221T101058+1300"),
                             utf16_seed(5, u" 2008-02-21 t 1:2:3.45 -05:30")},
                            20261212, fuzz::one_of_units(u"0123456789-+:.,TZz \n"), "replies and time texts");
}
#endif
