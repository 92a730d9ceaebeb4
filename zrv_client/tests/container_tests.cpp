/*
 * Tests the signed container, a TAR archive that MyLockBytes writes in Writing mode and reads back
 * in Reading mode. The archive holds a version entry, the document as data.zemcht, and one entry
 * per signature. MemLockBytes keeps the raw bytes in memory. make_archive writes a byte pattern
 * out of order and signs it with FakeSigner. The tests check the archive with outside tar and
 * python3 tools, the header bytes and signed ranges, refused layouts, the rule that only zeros
 * follow the end blocks, failure paths, flushing, the size and entry bounds, and diagnostics.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "framework/lockbytes.h"
#include "platform/com/compound.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "tests/doubles/fake_signer.h"
#include "zrv_client/container.h"

namespace fs = std::filesystem;
using ZRV::MyLockBytes;

namespace {
using test_doubles::Blob;
using test_doubles::FakeSigner;
using test_doubles::digest;
using test_doubles::read_ranges;

// Lock bytes in memory, for writing and reading archives in tests.
class MemLockBytes final : public com::Object<ILockBytes> {
public:
    MemLockBytes() = default;
    explicit MemLockBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    HRESULT ReadAt(ULARGE_INTEGER off, void* pv, ULONG cb, ULONG* read) override {
        // Reads are clamped and a read past the end gives 0 bytes with S_OK. For example, with 100
        // bytes, reading 50 at offset 80 returns 20.
        ULONG n = off >= bytes.size() ? 0 : static_cast<ULONG>(std::min<std::uint64_t>(cb, bytes.size() - off));
        if (n) std::memcpy(pv, bytes.data() + off, n);
        if (read) *read = n;
        return S_OK;
    }
    HRESULT WriteAt(ULARGE_INTEGER off, const void* pv, ULONG cb, ULONG* written) override {
        // A write past the end grows the vector first; any gap is filled with zeros.
        if (off + cb > bytes.size()) bytes.resize(off + cb);
        std::memcpy(bytes.data() + off, pv, cb);
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Flush() override {
        // Records the size at every flush, so tests can tell when flushing happened and how large
        // the file was then.
        flushedSizes.push_back(bytes.size());
        return flushResult;
    }
    HRESULT SetSize(ULARGE_INTEGER cb) override {
        bytes.resize(cb);
        return S_OK;
    }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        // Only the type and the size are filled in; every other field stays zero.
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_LOCKBYTES;
        st->cbSize = bytes.size();
        return S_OK;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> flushedSizes;  // the size at each Flush
    HRESULT flushResult = S_OK;
};

com::Ptr<IOpaqueSigBlob> header_blob(const std::string& text) {
    auto b = com::make<Blob>();
    b->SetData(text.data(), static_cast<int>(text.size()));
    return b;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Byte i is (i * 7 + 3) mod 256, the same formula the Python check rebuilds from scratch.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// Writes `data` through a writing view and finishes it with `signatures`.
std::vector<std::uint8_t> make_archive(const std::vector<std::uint8_t>& data, int signatures,
                                       FakeSigner* signer = nullptr) {
    auto raw = com::make<MemLockBytes>();
    auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
    // The host writes out of order and sizes the file first.
    view->SetSize(data.size());
    // For 5000 bytes, half is 2500: bytes 2500 to 4999 are written before 0 to 2499.
    std::size_t half = data.size() / 2;
    ULONG w = 0;
    view->WriteAt(half, data.data() + half, static_cast<ULONG>(data.size() - half), &w);
    view->WriteAt(0, data.data(), static_cast<ULONG>(half), &w);
    // The local signer is used only when none is passed, and it stays alive until Finish returns.
    auto own = com::make<FakeSigner>();
    for (int i = 0; i < signatures; ++i)
        view->AddSignatureRequest(signer ? signer : own.get(), nullptr,
                                  header_blob("Header " + std::to_string(i) + "\nSignature begins next line:\n").get());
    EXPECT_EQ(view->Finish(), S_OK);
    // After Finish the raw bytes are the whole archive, end blocks included.
    return raw->bytes;
}

struct TempFile {
    explicit TempFile(const std::vector<std::uint8_t>& bytes) {
        // The static counter keeps several temporary files in one process apart.
        path = fs::temp_directory_path() / ("zrv-container-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".sigcht");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { fs::remove(path); }
    fs::path path;
    static inline int n = 0;
};

std::string run(const std::string& cmd) {
    std::string out;
    // Collects the command's standard output; the commands send their errors there with 2>&1.
    // Returns an empty string if the command cannot be started.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Container, ToolsNobodyHereWroteReadTheArchive) {
    auto data = pattern(5000);
    auto bytes = make_archive(data, 2);
    TempFile f(bytes);
    // GNU tar's verbose listing shows the owner and group names, the 5000-byte size and each entry
    // name.
    std::string listing = run("tar tvf '" + f.path.string() + "' 2>&1");
    EXPECT_NE(listing.find("ZEMZRV/ZEM"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 5000 "), std::string::npos) << listing;
    for (const char* name : {"version.txt", "data.zemcht", "Signature 0 - X509-MSC - 0.1", "Signature 1 - X509-MSC - 0.1"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    std::string py = run("python3 -c \"import tarfile,sys; t=tarfile.open(sys.argv[1]); "
                         "print([(m.name,m.size,oct(m.mode),m.uid,m.gid,m.uname,m.gname) for m in t]); "
                         "print(t.extractfile('data.zemcht').read()==bytes((i*7+3)%256 for i in range(5000)))\" '" +
                         f.path.string() + "' 2>&1");
    // The tuple lists name, size, mode, user id, group id, user name and group name, all as the
    // header stores them.
    EXPECT_NE(py.find("('data.zemcht', 5000, '0o100666', 1006, 513, 'ZEMZRV', 'ZEM')"), std::string::npos) << py;
    EXPECT_NE(py.find("True"), std::string::npos) << py;
}

TEST(Container, EmbeddedCompoundFileExtractedByTarOpensInOlefile) {
    auto raw = com::make<MemLockBytes>();
    {
        // A compound file is created on top of the writing view, so its bytes become data.zemcht.
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        com::Ptr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(view.get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                                               storage.put()),
                  S_OK);
        for (const char16_t* name : {u"PlotaraDocument", u"Status"}) {
            com::Ptr<IStream> s;
            ASSERT_EQ(storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put()), S_OK);
            auto data = pattern(10000);
            s->Write(data.data(), static_cast<ULONG>(data.size()), nullptr);
        }
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        // The storage is committed and released before signing, so all of its writes are in place
        // when Finish reads the document.
        storage.reset();
        auto signer = com::make<FakeSigner>();
        view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\nSignature begins next line:\n").get());
        ASSERT_EQ(view->Finish(), S_OK);
    }
    TempFile f(raw->bytes);
    fs::path dir = f.path.parent_path() / ("zrv-extract-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string out = run("tar xf '" + f.path.string() + "' -C '" + dir.string() +
                          "' data.zemcht 2>&1 && /usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                          "print(sorted(o.listdir()), o.get_size('Status'))\" '" +
                          (dir / "data.zemcht").string() + "' 2>&1");
    // The folder is removed before the check, so a failure leaves nothing behind.
    fs::remove_all(dir);
    EXPECT_NE(out.find("[['PlotaraDocument'], ['Status']] 10000"), std::string::npos) << out;
}

TEST(Container, MappedAndPlainRawFilesBothCarryTheArchive) {
    auto data = pattern(300000);  // well past the first mapped granule
    // Both raw backends, mapped and plain, are written and then read back through the same view
    // code.
    for (bool mapped : {true, false}) {
        fs::path file = fs::temp_directory_path() / ("zrv-raw-" + std::to_string(getpid()) + (mapped ? "-m" : "-p") + ".sigcht");
        ZEM::String path(file.u16string());
        DWORD create = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE;
        {
            com::Ptr<ILockBytes> raw;
            if (mapped)
                raw = com::Ptr<ILockBytes>::adopt(new ZEM::MemMappedLockBytes(path, create, true));
            else
                raw = com::Ptr<ILockBytes>::adopt(new ZEM::FileLockBytes(path, create, true));
            auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
            ULONG w = 0;
            ASSERT_EQ(view->WriteAt(0, data.data(), static_cast<ULONG>(data.size()), &w), S_OK);
            auto signer = com::make<FakeSigner>();
            view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\n").get());
            ASSERT_EQ(view->Finish(), S_OK) << (mapped ? "mapped" : "plain");
        }
        {
            DWORD read = STGM_READ | STGM_SHARE_DENY_WRITE;
            com::Ptr<ILockBytes> raw;
            if (mapped)
                raw = com::Ptr<ILockBytes>::adopt(new ZEM::MemMappedLockBytes(path, read, false));
            else
                raw = com::Ptr<ILockBytes>::adopt(new ZEM::FileLockBytes(path, read, false));
            auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
            STATSTG st{};
            view->Stat(&st, STATFLAG_NONAME);
            EXPECT_EQ(st.cbSize, data.size());
            std::vector<std::uint8_t> back(data.size());
            ULONG got = 0;
            view->ReadAt(0, back.data(), static_cast<ULONG>(back.size()), &got);
            EXPECT_EQ(back, data);
        }
        EXPECT_EQ(fs::file_size(file) % 512, 0u) << "the mapped file is cut back to the archive";
        fs::remove(file);
    }
}

TEST(Container, HeaderFieldsByteForByte) {
    std::uint8_t h[512];
    // The arguments are name, size and modification time. Traced: 5000 in octal is 11610, and
    // 0x65000000 in octal is 14500000000.
    ZRV::make_tar_header(h, "data.zemcht", 5000, 0x65000000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 12), std::string("data.zemcht\0", 12));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 100, 8), std::string("0100666\0", 8));
    // Standard TAR offsets: user id at 108 (octal 1756 = 1006) and group id at 116 (octal 1001 =
    // 513).
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 108, 8), std::string("0001756\0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 116, 8), std::string("0001001\0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 124, 12), std::string("00000011610\0", 12));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 136, 12), std::string("14500000000\0", 12));
    EXPECT_EQ(h[156], '0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 257, 8), std::string("ustar  \0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 265, 7), std::string("ZEMZRV\0", 7));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 297, 4), std::string("ZEM\0", 4));
    std::uint8_t copy[512];
    std::memcpy(copy, h, 512);
    // The checksum is the byte sum with its own eight bytes taken as spaces, stored as seven octal
    // digits and a NUL.
    std::memset(copy + 148, ' ', 8);
    unsigned sum = 0;
    for (std::uint8_t b : copy) sum += b;
    char expect[8];
    std::snprintf(expect, sizeof expect, "%07o", sum);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 148, 8), std::string(expect, 8));
}

TEST(Container, ReadingViewShowsTheDocumentAndTheSignedRangesVerify) {
    auto data = pattern(70000);
    auto bytes = make_archive(data, 2);
    // 3000 zero bytes after the end blocks must still be accepted.
    bytes.resize(bytes.size() + 3000, 0);  // zeros after the end are padding
    auto raw = com::make<MemLockBytes>(bytes);
    auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
    STATSTG st{};
    ASSERT_EQ(view->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize, 70000u);
    std::vector<std::uint8_t> back(70000);
    ULONG got = 0;
    view->ReadAt(0, back.data(), 70000, &got);
    EXPECT_EQ(back, data);
    int count = 0;
    EXPECT_EQ(view->GetSignatureCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        com::Ptr<IFileRange> r;
        ASSERT_EQ(view->GetSignatureRanges(i, r.put()), S_OK);
        FileRangeDescriptor* d = nullptr;
        r->GetRanges(&d);
        ASSERT_EQ(d->ranges.size(), 3u);
        // h is the signature entry's header offset, found from where the middle range starts. The
        // first range ends at h + 123 and the last runs from h + 155 to h + 511, the end of the
        // header block. The bytes from the size field at 124 up to the checksum at 148 are covered
        // only where the middle range covers them.
        std::int64_t h = d->ranges[1].first - 135;
        EXPECT_EQ(d->ranges[0], (std::pair<std::int64_t, std::int64_t>{0, h + 123}));
        EXPECT_EQ(d->ranges[2], (std::pair<std::int64_t, std::int64_t>{h + 155, h + 511}));
        // Verifying: the verification ranges, then the header text at the
        // start of the entry data, give the bytes that were signed.
        std::vector<char> entry(4096);
        int n = 0;
        com::Ptr<IZEMString> name;
        view->GetSignatureData(i, name.put(), 4096, entry.data(), &n);
        EXPECT_EQ(ZEM::String(name.get()).view(), i == 0 ? u"Signature 0 - X509-MSC - 0.1" : u"Signature 1 - X509-MSC - 0.1");
        std::string stored(entry.data(), static_cast<std::size_t>(n));
        std::string header = "Header " + std::to_string(i) + "\nSignature begins next line:\n";
        ASSERT_EQ(stored.substr(0, header.size()), header);
        // The stored data is the header text followed by the digest of the ranges' bytes with the
        // header text appended.
        EXPECT_EQ(stored.substr(header.size()), digest(read_ranges(r.get()) + header)) << "signature " << i;
    }
    com::Ptr<IFileRange> none;
    // Past the last signature, ranges give E_FAIL while the info call gives S_FALSE.
    EXPECT_EQ(view->GetSignatureRanges(2, none.put()), E_FAIL);
    EXPECT_EQ(view->GetSignatureInfo(5, nullptr, nullptr), S_FALSE);
}

// The ranges' stream reads small pieces through its buffer and large ones
// straight into the reader's memory; seeks and the end of the bytes hold in
// either way, in any order.
TEST(Container, RangeStreamReadsAnySizeFromAnyPlace) {
    const auto bytes = pattern(300000);
    auto raw = com::make<MemLockBytes>(bytes);
    auto ranges = com::make<ZRV::FileRange>(raw.get());
    FileRangeDescriptor* d = nullptr;
    ASSERT_EQ(ranges->GetRanges(&d), S_OK);
    std::istream& in = *d->stream;
    struct Step {
        std::int64_t seek;  // -1: read on from where the last read ended
        std::size_t count;
    };
    // Reads of many sizes, some just under, at and over 65536. Traced: seeking to 299990 and
    // reading 8 leaves at 299998, so the next read of 100000 gets only 2 bytes.
    const Step steps[] = {{0, 10},     {-1, 70000},  {-1, 5},        {-1, 65536}, {100, 200000}, {-1, 1},
                          {299990, 8}, {-1, 100000}, {12345, 65535}, {-1, 65537}, {70000, 10},   {0, 300000}};
    std::uint64_t at = 0;
    for (const Step& s : steps) {
        // A short read sets the stream's fail flags, which must be cleared before the next seek
        // and read.
        in.clear();
        if (s.seek >= 0) {
            in.seekg(s.seek);
            at = static_cast<std::uint64_t>(s.seek);
        }
        std::vector<char> got(s.count);
        in.read(got.data(), static_cast<std::streamsize>(s.count));
        const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(s.count, bytes.size() - at));
        ASSERT_EQ(static_cast<std::size_t>(in.gcount()), expected) << "at " << at << ", " << s.count << " bytes";
        EXPECT_EQ(std::memcmp(got.data(), bytes.data() + at, expected), 0)
            << "at " << at << ", " << s.count << " bytes";
        at += expected;
    }
}

// Rewrites the header at `offset` with a new name and size (checksum mended).
void rewrite_header(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& name, std::uint64_t size) {
    // make_tar_header recomputes the checksum, so the checksum stays valid and only the intended
    // change remains.
    ZRV::make_tar_header(bytes.data() + offset, name, size, 0);
}

std::size_t header_of(const std::vector<std::uint8_t>& bytes, int entry) {
    auto raw = com::make<MemLockBytes>(bytes);
    // scan lists the archive's entries with their header offsets; at throws if the entry does not
    // exist.
    return static_cast<std::size_t>(ZRV::TarFileIn::scan(raw.get()).at(static_cast<std::size_t>(entry)).header);
}

// Entry 0 is the version, 1 the document, and 2 and 3 the signatures. Every damaged copy must be
// refused with the same code and text.
TEST(Container, ReadingRejectsLayoutFaults) {
    auto good = make_archive(pattern(1000), 2);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"short file", [](auto& b) { b.resize(300); }},
        {"posix magic", [](auto& b) { std::memcpy(b.data() + 257, "ustar\0", 6); }},
        {"bad checksum", [](auto& b) { b[0] ^= 1; }},
        {"first entry renamed", [](auto& b) { rewrite_header(b, 0, "version.dat", 200); }},
        {"entry 3 numbered 3", [](auto& b) { rewrite_header(b, header_of(b, 3), "Signature 3 - X509-MSC - 0.1", 40); }},
        {"second signature of 1048576 bytes",
         [](auto& b) { rewrite_header(b, header_of(b, 3), "Signature 1 - X509-MSC - 0.1", 1048576); }},
        {"empty document", [](auto& b) { rewrite_header(b, header_of(b, 1), "data.zemcht", 0); }},
        {"document past the end", [](auto& b) { rewrite_header(b, header_of(b, 1), "data.zemcht", 077777777); }},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        auto raw = com::make<MemLockBytes>(bytes);
        try {
            com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const ZEM::XZEM& e) {
            EXPECT_EQ(e.code(), 0xA0048210u) << c.what;
            EXPECT_NE(e.description().utf8().find("Not a valid ZRV file"), std::string::npos) << c.what;
        }
    }
}

TEST(Container, AcceptsPgpNames) {
    // The one signature, entry 2, is renamed to a PGP entry and given 80 bytes.
    auto bytes = make_archive(pattern(600), 1);
    // The entry's data (header text and digest) fits in its first block, so
    // the end blocks still follow the shortened entry.
    rewrite_header(bytes, header_of(bytes, 2), "Signature 0 - PGP - 0.1", 80);
    auto raw = com::make<MemLockBytes>(bytes);
    auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
    int count = 0;
    view->GetSignatureCount(&count);
    EXPECT_EQ(count, 1);
    int held = 0;
    // The third output of the info call is the entry's data size, here the 80 bytes set above.
    view->GetSignatureInfo(0, nullptr, &held);
    EXPECT_EQ(held, 80);
}

// A container ends as the writer ends it: its last entry, two zero blocks,
// then zero bytes only. Whatever else follows is what other TAR readers see
// and this reader did not check, so it is refused; every case here opened
// as a valid signed file before.
TEST(Container, NothingButZerosFollowsTheEndBlocks) {
    const auto good = make_archive(pattern(3000), 1);
    // The writer ends with two zero blocks, so they start 1024 bytes before the end.
    const std::size_t endBlocks = good.size() - 1024;
    const auto other = pattern(700);  // another document, hidden after the end
    auto posix_entry = [&](std::vector<std::uint8_t>& b) {
        // A POSIX (ustar) header in place of the end blocks, as another
        // archiver appends one: magic "ustar", a zero byte, version "00".
        b.resize(endBlocks);
        std::uint8_t block[512];
        ZRV::make_tar_header(block, "data.zemcht", other.size(), 0);
        const char posixMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
        std::memcpy(block + 257, posixMagic, sizeof posixMagic);
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (std::uint8_t c : block) sum += c;
        // Six octal digits and a NUL. Byte 155 keeps the space set by memset above.
        std::snprintf(reinterpret_cast<char*>(block + 148), 8, "%06o", sum);
        b.insert(b.end(), block, block + 512);
        b.insert(b.end(), other.begin(), other.end());
        // Pads the hidden data to a whole block, then adds two end blocks. For 700 bytes: (512 -
        // 188) % 512 = 324 zeros, then 1024.
        b.resize(b.size() + (512 - other.size() % 512) % 512 + 1024, 0);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool accepted;
    } cases[] = {
        {"as written", [](auto&) {}, true},
        {"zeros after the end blocks, not a whole block", [](auto& b) { b.resize(b.size() + 10240 + 100, 0); }, true},
        {"a POSIX entry in place of the end blocks", posix_entry, false},
        {"an entry of the suite's format after the end blocks",
         [](auto& b) {
             std::uint8_t block[512];
             ZRV::make_tar_header(block, "data.zemcht", 1, 0);
             b.insert(b.end(), block, block + 512);
             b.resize(b.size() + 512 + 1024, 0);
         },
         false},
        {"text appended",
         [](auto& b) {
             b.insert(b.end(), {'m', 'o', 'r', 'e', '\n'});
         },
         false},
        {"a byte past the first piece of a long zero tail",
         [](auto& b) {
             // The zero tail runs past its first checked piece; a nonzero byte near the very end
             // must still be found.
             b.resize(b.size() + ZRV::TarFileIn::kTailPiece + 5000, 0);
             b[b.size() - 10] = 1;
         },
         false},
        {"one end block only", [](auto& b) { b.resize(b.size() - 512); }, false},
        {"the first end block not zero", [&](auto& b) { b[endBlocks + 300] = 1; }, false},
        {"a zeroed header with its data after it", [](auto& b) { std::memset(b.data() + header_of(b, 2), 0, 512); },
         false},
    };
    // Each changed copy is either opened or refused with the code and text of a trailing entry, as
    // the case's flag demands.
    for (const Case& c : cases) {
        auto bytes = good;
        c.change(bytes);
        auto raw = com::make<MemLockBytes>(bytes);
        try {
            com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
            EXPECT_TRUE(c.accepted) << "accepted: " << c.what;
        } catch (const ZEM::XZEM& e) {
            EXPECT_FALSE(c.accepted) << "refused: " << c.what << ": " << e.description().utf8();
            EXPECT_EQ(e.code(), 0xA0048210u) << c.what;
            EXPECT_EQ(e.description().view(),
                      u"Not a valid ZRV file: something other than the archive's end follows its last entry.")
                << c.what;
        }
    }
    // What the refusal keeps out of sight: GNU tar extracts the hidden
    // document as data.zemcht, over the signed one.
    auto hidden = good;
    // The same hidden-entry archive that was refused above is now given to GNU tar.
    posix_entry(hidden);
    TempFile f(hidden);
    const fs::path dir = f.path.parent_path() / ("zrv-hidden-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string tar = run("tar xf '" + f.path.string() + "' -C '" + dir.string() + "' 2>&1");
    std::ifstream in(dir / "data.zemcht", std::ios::binary);
    const std::vector<std::uint8_t> extracted{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    fs::remove_all(dir);
    // tar extracts the later entry over the earlier one, so the hidden document replaces the
    // signed one.
    EXPECT_EQ(extracted, other) << tar;
}

TEST(Container, FinishFailsWithoutRequestsOrWhenSigningFails) {
    auto raw = com::make<MemLockBytes>();
    auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
    ULONG w = 0;
    view->WriteAt(0, "x", 1, &w);
    // With nothing to sign, Finish throws SigningFailed rather than returning a code.
    try {
        view->Finish();
        ADD_FAILURE();
    } catch (const ZRV::SigningFailed& e) {
        EXPECT_EQ(e.description().view(), u"Signing error: no signature requests were found for this document.");
    }
    // The signer lives on the stack, so it holds a reference of its own and the view's references
    // never bring its count to zero.
    FakeSigner failing;
    failing.AddRef();
    failing.fail = true;
    auto raw2 = com::make<MemLockBytes>();
    auto view2 = com::make<MyLockBytes>(raw2.get(), MyLockBytes::Mode::Writing);
    view2->WriteAt(0, "x", 1, &w);
    view2->AddSignatureRequest(&failing, nullptr, header_blob("h\n").get());
    try {
        view2->Finish();
        ADD_FAILURE();
    } catch (const ZRV::SigningFailed& e) {
        EXPECT_NE(e.description().utf8().find("The file save was aborted.  Possible reasons"), std::string::npos);
    }
}

// The document's commit does not wait for the disk: the whole file is
// flushed once, when it is complete, and a flush that fails fails the save.
TEST(Container, ASignedFileIsFlushedWhenItIsComplete) {
    // Runs once with a flush that succeeds and once with a write fault.
    for (HRESULT result : {S_OK, STG_E_WRITEFAULT}) {
        auto raw = com::make<MemLockBytes>();
        raw->flushResult = result;
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        ULONG w = 0;
        view->WriteAt(0, "document", 8, &w);
        // A flush before Finish answers S_OK without reaching the raw bytes.
        EXPECT_EQ(view->Flush(), S_OK);
        EXPECT_TRUE(raw->flushedSizes.empty());
        auto signer = com::make<FakeSigner>();
        view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\n").get());
        if (FAILED(result)) {
            try {
                view->Finish();
                ADD_FAILURE() << "a failed flush was not reported";
            } catch (const ZEM::XZEM& e) {
                // The text, then the failure's own on a line of its own.
                EXPECT_EQ(e.description().view().rfind(u"The signed file could not be completed.\n", 0), 0u)
                    << e.description().utf8();
            }
            // A failed Finish leaves no finished file, so the checks below are skipped.
            continue;
        }
        ASSERT_EQ(view->Finish(), S_OK);
        ASSERT_EQ(raw->flushedSizes.size(), 1u);
        // The single flush happens at the full archive size.
        EXPECT_EQ(raw->flushedSizes[0], raw->bytes.size());
        EXPECT_EQ(view->Flush(), S_OK);  // once finished, as any file
        EXPECT_EQ(raw->flushedSizes.size(), 2u);
    }
}

// A provider whose answers cannot be read must fail the save, never leave a
// signature entry without its signature in a file reported as saved.
TEST(Container, FinishFailsWhenTheProviderCannotBeRead) {
    struct Case {
        const char* what;
        std::function<void(FakeSigner&)> set;
        const char* text;
    } cases[] = {
        {"maximum size", [](FakeSigner& s) { s.failMaxSize = true; }, "The file save was aborted.  Possible reasons"},
        {"signature blob", [](FakeSigner& s) { s.unreadableSignature = true; },
         "The file save was aborted: the signature could not be read"},
    };
    for (const Case& c : cases) {
        auto signer = com::make<FakeSigner>();
        c.set(*signer);
        auto raw = com::make<MemLockBytes>();
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        ULONG w = 0;
        view->WriteAt(0, "x", 1, &w);
        view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\n").get());
        try {
            view->Finish();
            ADD_FAILURE() << "finished: " << c.what;
        } catch (const ZRV::SigningFailed& e) {
            EXPECT_NE(e.description().utf8().find(c.text), std::string::npos) << c.what << ": " << e.description().utf8();
        }
    }
}

// Readers refuse documents over 2^31 - 1 bytes, so the writer must too. The
// file is sparse: only its last byte is written.
TEST(Container, FinishRefusesADocumentNoReaderAccepts) {
    fs::path file = fs::temp_directory_path() / ("zrv-huge-" + std::to_string(getpid()) + ".sigcht");
    ZEM::String path(file.u16string());
    {
        auto raw = com::Ptr<ILockBytes>::adopt(
            new ZEM::FileLockBytes(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, true));
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        ULONG w = 0;
        // Writing one byte at kMaxDataSize makes the document kMaxDataSize + 1 bytes.
        ASSERT_EQ(view->WriteAt(ZRV::kMaxDataSize, "x", 1, &w), S_OK);
        auto signer = com::make<FakeSigner>();
        view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\n").get());
        try {
            view->Finish();
            ADD_FAILURE() << "a document of 2^31 bytes was signed";
        } catch (const ZEM::XZEM& e) {
            EXPECT_NE(e.description().utf8().find("too large for a signed file"), std::string::npos);
        }
    }
    fs::remove(file);
}

// No save writes more signature entries than readers accept; a file with
// more is refused at the first entry past the bound.
TEST(Container, SignatureEntriesAreBounded) {
    constexpr std::size_t kMax = ZEM::limits::kMaxSignatureEntries;
    {
        auto raw = com::make<MemLockBytes>();
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        auto signer = com::make<FakeSigner>();
        for (std::size_t i = 0; i < kMax; ++i)
            ASSERT_EQ(view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\n").get()), S_OK);
        // Requests up to the bound are accepted; one more gives E_FAIL.
        EXPECT_EQ(view->AddSignatureRequest(signer.get(), nullptr, header_blob("h\n").get()), E_FAIL);
    }
    auto bytes = make_archive(pattern(600), static_cast<int>(kMax));
    {
        auto raw = com::make<MemLockBytes>(bytes);
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
        int count = 0;
        view->GetSignatureCount(&count);
        EXPECT_EQ(count, static_cast<int>(kMax));
    }
    // One more entry, well formed, where the end blocks were.
    bytes.resize(bytes.size() - 1024);
    std::uint8_t block[512];
    ZRV::make_tar_header(block, "Signature " + std::to_string(kMax) + " - X509-MSC - 0.1", 3, 0);
    bytes.insert(bytes.end(), block, block + 512);
    bytes.resize(bytes.size() + 512 + 1024, 0);
    auto raw = com::make<MemLockBytes>(bytes);
    try {
        com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
        ADD_FAILURE() << "accepted " << kMax + 1 << " signatures";
    } catch (const ZEM::XZEM& e) {
        EXPECT_NE(e.description().utf8().find("more signatures than a save writes"), std::string::npos);
    }
}

TEST(Container, WritingViewOffsetsAndDiagnostics) {
    std::u16string debug;
    // Captures debug output and restores the previous capture afterwards, so other tests see their
    // own output.
    auto prev = sys::set_debug_output_capture([&](std::u16string_view t) { debug += t; });
    {
        auto raw = com::make<MemLockBytes>();
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        // The document begins on a block boundary, after at least the first header and the version
        // entry's data.
        EXPECT_EQ(view->data_start() % 512, 0u);
        EXPECT_GE(view->data_start(), 1024u);
        // The version text is the first entry's data and starts right after its 512-byte header.
        std::string version(reinterpret_cast<char*>(raw->bytes.data()) + 512, 200);
        EXPECT_EQ(version.rfind("Morvane Ltd\nhttps://www.morvane.com/zrv\nFile Type: Plotara Document\n"
                                "File Subtype: ZRV/FDA21CFRPart11\nZRV Version: 9.0\n"
                                "Required version of Plotara: 9.0\nFile creation started :",
                                0),
                  0u);
        ULONG w = 0;
        view->WriteAt(10, "abc", 3, &w);
        // Offsets through the view are relative to data_start.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(raw->bytes.data()) + view->data_start() + 10, 3), "abc");
        DWORD cls = 1;
        EXPECT_EQ(view->GetLockBytesClass(&cls), S_OK);
        EXPECT_EQ(view->GetMappedAddress(), nullptr);
        int n = -1;
        EXPECT_EQ(view->GetRequestCount(&n), S_OK);
        EXPECT_EQ(n, 0);
        // A null output gives E_FAIL.
        EXPECT_EQ(view->GetRequestCount(nullptr), E_FAIL);
    }
    sys::set_debug_output_capture(prev);
    EXPECT_EQ(debug.rfind(u"Creating TarLockBytes at 0x", 0), 0u) << sys::utf16_to_utf8(debug);
    // The deletion line appears only because the view is destroyed at the end of the scope above.
    EXPECT_NE(debug.find(u"\nDeleting TarLockBytes at 0x"), std::u16string::npos);
}

}  // namespace
