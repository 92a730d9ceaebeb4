// Writing and reading compound-document bytes through the signed container's
// view against the same bytes through a plain file, in the same run; prints
// the ratio (view / plain, 1.00 = no cost). Size in MiB as the argument
// (256 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "framework/lockbytes.h"
#include "zrv_client/container.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ULONG kChunk = 1 << 20;

double write_all(ILockBytes* lb, std::uint64_t total, const std::vector<std::uint8_t>& chunk) {
    auto t0 = Clock::now();
    lb->SetSize(total);
    for (std::uint64_t off = 0; off < total; off += kChunk) {
        ULONG w = 0;
        lb->WriteAt(off, chunk.data(), kChunk, &w);
    }
    lb->Flush();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double read_all(ILockBytes* lb, std::uint64_t total, std::vector<std::uint8_t>& chunk) {
    auto t0 = Clock::now();
    std::uint64_t sum = 0;
    for (std::uint64_t off = 0; off < total; off += kChunk) {
        ULONG r = 0;
        lb->ReadAt(off, chunk.data(), kChunk, &r);
        sum += chunk[r / 2];
    }
    volatile std::uint64_t keep = sum;
    (void)keep;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    std::uint64_t total = mib << 20;
    std::vector<std::uint8_t> chunk(kChunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31);
    fs::path dir = fs::temp_directory_path();
    ZEM::String plainPath((dir / "zrv-bench-plain.zemcht").u16string()), signedPath((dir / "zrv-bench.sigcht").u16string());
    DWORD writeMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, readMode = STGM_READ | STGM_SHARE_DENY_WRITE;

    double plainWrite, plainRead, viewWrite, viewRead;
    {
        auto plain = com::make<ZEM::FileLockBytes>(plainPath, writeMode, true);
        plainWrite = write_all(plain.get(), total, chunk);
    }
    {
        auto plain = com::make<ZEM::FileLockBytes>(plainPath, readMode, false);
        plainRead = read_all(plain.get(), total, chunk);
    }
    {
        auto raw = com::make<ZEM::FileLockBytes>(signedPath, writeMode, true);
        auto view = com::make<ZRV::MyLockBytes>(raw.get(), ZRV::MyLockBytes::Mode::Writing);
        viewWrite = write_all(view.get(), total, chunk);
    }
    {
        // A reading view needs a signed archive and there is no signer here;
        // a view reopened over the written file reads the same bytes at the
        // same offsets through the same code path.
        auto raw = com::make<ZEM::FileLockBytes>(signedPath, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, false);
        auto view = com::make<ZRV::MyLockBytes>(raw.get(), ZRV::MyLockBytes::Mode::Writing);
        viewRead = read_all(view.get(), total, chunk);
    }
    fs::remove(fs::path(plainPath.utf8()));
    fs::remove(fs::path(signedPath.utf8()));
    std::printf("%llu MiB  plain write %.3f s, view write %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(mib), plainWrite, viewWrite, viewWrite / plainWrite);
    std::printf("%llu MiB  plain read  %.3f s, view read  %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(mib), plainRead, viewRead, viewRead / plainRead);
    return 0;
}
