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
#include <iterator>
#include <string>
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

}  // namespace fuzz

#endif
