// What a fuzz target's own main does when it is built without libFuzzer (the
// test build): every corpus file named on the command line goes through the
// target once, then the target runs its seeded mutations. Arguments:
//   TARGET [ROUNDS] [FILE_OR_FOLDER ...]
// A folder stands for every file in it, in name order.
#pragma once

#ifndef ZRV_LIBFUZZER

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

struct Args {
    int rounds;
    std::vector<std::filesystem::path> files;
};

inline Args parse_args(int argc, char** argv, int defaultRounds) {
    Args a{defaultRounds, {}};
    int i = 1;
    if (i < argc && std::all_of(argv[i], argv[i] + std::char_traits<char>::length(argv[i]),
                                [](char c) { return c >= '0' && c <= '9'; }) && argv[i][0])
        a.rounds = std::atoi(argv[i++]);
    for (; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            std::vector<std::filesystem::path> inside;
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) inside.push_back(e.path());
            std::sort(inside.begin(), inside.end());
            a.files.insert(a.files.end(), inside.begin(), inside.end());
        } else {
            a.files.push_back(p);
        }
    }
    return a;
}

// Runs every corpus file; a file that cannot be read ends the run.
inline void run_corpus(const Args& a) {
    for (const auto& p : a.files) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read the corpus file %s\n", p.c_str());
            std::exit(2);
        }
        std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    if (!a.files.empty()) std::printf("%zu corpus files read without a crash\n", a.files.size());
}

using Bytes = std::vector<std::uint8_t>;

// A seed: the mode byte that chooses the reader, then `text` in UTF-16LE.
inline Bytes utf16_seed(std::uint8_t mode, std::u16string_view text) {
    Bytes b{mode};
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}
// Writes a byte at a position of the input: what the format turns on.
using Special = std::function<void(Bytes&, std::size_t at, std::mt19937& rng)>;

// One to four random edits of an input whose first byte chooses the reader
// and stays: a random byte, a cut, a flipped bit, an inserted byte, or
// `special` at a random position.
inline void mutate_keeping_mode(Bytes& b, std::mt19937& rng, const Special& special) {
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        if (b.size() < 2) {
            b.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        std::size_t at = 1 + rng() % (b.size() - 1);
        switch (rng() % 5) {
            case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: b.resize(1 + rng() % b.size()); break;
            case 2: special(b, at, rng); break;
            case 3: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            default: b.insert(b.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
        }
    }
}

// A special edit that writes one of `bytes` (a zero-terminated list).
inline Special one_of_bytes(const char* bytes) {
    return [bytes](Bytes& b, std::size_t at, std::mt19937& rng) {
        b[at] = static_cast<std::uint8_t>(bytes[rng() % std::char_traits<char>::length(bytes)]);
    };
}

// A special edit that writes one of `units` as a whole UTF-16LE unit, for
// texts that start after the mode byte (units at odd offsets).
inline Special one_of_units(const char16_t* units) {
    return [units](Bytes& b, std::size_t at, std::mt19937& rng) {
        char16_t c = units[rng() % std::char_traits<char16_t>::length(units)];
        at |= 1;
        if (at + 1 >= b.size()) return;
        b[at] = static_cast<std::uint8_t>(c & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(c >> 8);
    };
}

// The test build's run: each seed once, the corpus, then `args.rounds`
// mutations of the seeds in turn; says how many were read without a crash.
inline int run_seeded(const Args& args, const std::vector<Bytes>& seeds, unsigned rngSeed, const Special& special,
                      const char* what) {
    for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    run_corpus(args);
    std::mt19937 rng(rngSeed);
    for (int r = 0; r < args.rounds; ++r) {
        Bytes b = seeds[static_cast<std::size_t>(r) % seeds.size()];
        mutate_keeping_mode(b, rng, special);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("%d mutated %s read or refused without a crash\n", args.rounds, what);
    return 0;
}

}  // namespace fuzz

#endif
