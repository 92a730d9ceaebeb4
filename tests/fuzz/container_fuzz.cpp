// Feeds arbitrary bytes to the signed-container scanner and to a reading
// view. Built as a libFuzzer target with clang (-DZRV_LIBFUZZER), and
// otherwise as a test that runs a fixed number of seeded mutations of a
// valid archive, so every test run fuzzes a little.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/com/compound.h"
#include "tests/fuzz/fuzz_main.h"
#include "zrv_client/container.h"

namespace {

// Copies the input into an in-memory ILockBytes that both readers share; an empty input writes
// nothing and leaves the bytes empty, and failing to create the bytes aborts the run.
com::Ptr<ILockBytes> bytes_of(const std::uint8_t* data, std::size_t size) {
    com::Ptr<ILockBytes> lb;
    if (FAILED(CreateILockBytesOnMemory(lb.put())) || !lb) std::abort();
    ULONG w = 0;
    if (size) lb->WriteAt(0, data, static_cast<ULONG>(size), &w);
    return lb;
}

// The scanner and the reading view each run in their own try, so an XZEM that refuses the scan
// still lets the view run on the same bytes; any other exception or crash fails the target.
void exercise(const std::uint8_t* data, std::size_t size) {
    auto raw = bytes_of(data, size);
    try {
        ZRV::TarFileIn::scan(raw.get());
    } catch (const ZEM::XZEM&) {
    }
    try {
        auto view = com::make<ZRV::MyLockBytes>(raw.get(), ZRV::MyLockBytes::Mode::Reading);
        STATSTG st{};
        view->Stat(&st, STATFLAG_NONAME);
        std::uint8_t buf[256];
        ULONG got = 0;
        // Starts 100 bytes before the stated end, or at 0 for sizes up to 100: a size of 3000
        // reads from offset 2900, so the read runs past the end.
        view->ReadAt(st.cbSize > 100 ? st.cbSize - 100 : 0, buf, sizeof buf, &got);
        int count = 0;
        view->GetSignatureCount(&count);
        for (int i = 0; i < count; ++i) {
            com::Ptr<IFileRange> r;
            // An index below the count the view itself reported must always yield ranges, so a
            // failure here aborts.
            if (FAILED(view->GetSignatureRanges(i, r.put()))) std::abort();
            FileRangeDescriptor* d = nullptr;
            r->GetRanges(&d);
            // Ranges are inclusive, so [10,19] reads 10 bytes, at most 4096 per range; clear()
            // resets the fail state a short read left, which would otherwise stop the next seekg.
            for (auto [first, last] : d->ranges) {
                d->stream->clear();
                d->stream->seekg(first);
                std::vector<char> part(static_cast<std::size_t>(std::min<std::int64_t>(last - first + 1, 4096)));
                d->stream->read(part.data(), static_cast<std::streamsize>(part.size()));
            }
            char sig[64];
            int copied = 0;
            view->GetSignatureData(i, nullptr, sizeof sig, sig, &copied);
        }
    } catch (const ZEM::XZEM&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {
// A valid two-signature archive to mutate.
std::vector<std::uint8_t> seed() {
    // Builds the archive from entries version.txt, a 3000-byte data.zemcht and two signatures,
    // writes the end, then copies the whole store out as the seed.
    com::Ptr<ILockBytes> lb;
    CreateILockBytesOnMemory(lb.put());
    ZRV::TarFileOut out(lb.get());
    out.begin_entry("version.txt", 0, 1);
    out.write("v\n", 2);
    out.finish_entry();
    out.begin_entry("data.zemcht", 0, 1);
    std::vector<std::uint8_t> doc(3000, 0x41);
    out.write(doc.data(), doc.size());
    out.finish_entry();
    for (int i = 0; i < 2; ++i) {
        out.begin_entry("Signature " + std::to_string(i) + " - X509-MSC - 0.1", 0, 1);
        out.write("signature text", 14);
        out.finish_entry();
    }
    out.write_end();
    STATSTG st{};
    lb->Stat(&st, STATFLAG_NONAME);
    std::vector<std::uint8_t> b(st.cbSize);
    ULONG got = 0;
    lb->ReadAt(0, b.data(), static_cast<ULONG>(b.size()), &got);
    return b;
}
}  // namespace

// The seed runs unmutated first, then the corpus, then each round edits a fresh copy of the seed
// one to four times.
int main(int argc, char** argv) {
    fuzz::Args args = fuzz::parse_args(argc, argv, 3000);
    int rounds = args.rounds;
    std::vector<std::uint8_t> base = seed();
    exercise(base.data(), base.size());
    fuzz::run_corpus(args);
    std::mt19937 rng(20261211);
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::uint8_t> b = base;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
                case 1: b.resize(rng() % (b.size() + 1)); break;
                case 2: {  // a header with a plausible but wrong size and a mended checksum
                    // Picks a 512-byte boundary; with 5120 bytes the pick can be 5120, which has
                    // no room for a header and is skipped.
                    std::size_t block = (rng() % (b.size() / 512 + 1)) * 512;
                    if (block + 512 > b.size()) break;
                    ZRV::make_tar_header(b.data() + block, rng() % 2 ? "data.zemcht" : "Signature 1 - PGP - 0.1",
                                         rng() % 5000000, 1);
                    break;
                }
                default: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng()));
            }
            // Stops editing an emptied archive, whose size would make the modulo in the next edit
            // divide by zero.
            if (b.empty()) break;
        }
        exercise(b.data(), b.size());
    }
    std::printf("%d mutated archives read without a crash\n", rounds);
    return 0;
}
#endif
