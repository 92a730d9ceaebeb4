// The suite's headers come first: <fcntl.h> defines LOCK_WRITE as a macro,
// which would clash with the lock type of the same name.
#include "platform/com/compound.h"
#include "platform/com/guid.h"
#include "platform/com/memstream.h"
#include "platform/sys/codepage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using com::Ptr;
using Bytes = std::vector<std::uint8_t>;

// Converts names to UTF-8 for failure messages and traces.
std::string u8(std::u16string_view s) { return sys::utf16_to_utf8(s); }
// A null name, as STATFLAG_NONAME gives, compares as the empty string.
std::u16string name_of(const STATSTG& st) { return st.pwcsName ? st.pwcsName : u""; }

// Deterministic xorshift32 bytes, taking each byte from the low 8 bits of the state; seed *
// 2654435761 + 1 spreads nearby seeds apart and keeps seed 0 from giving the all-zero state, which
// xorshift can never leave.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// 64-bit FNV-1a, the same function the olefile script computes, so both sides' hashes can be
// compared as hex text.
std::uint64_t fnv1a(const Bytes& d) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (auto b : d) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// What the round trips write: streams on both sides of the 4096-byte cutoff
// between small and large streams, an empty one, names beyond ASCII and the
// longest name allowed, and a sub-storage.
struct Item {
    const char16_t* storage;  // null: the root
    const char16_t* name;
    std::size_t size;
    std::uint32_t seed;
};
// item_index looks items up by name alone, so every name here must be unique across both storages.
const Item kItems[] = {
    {nullptr, u"Empty", 0, 1},
    {nullptr, u"Small", 100, 2},
    {nullptr, u"JustBelowCutoff", 4095, 3},
    {nullptr, u"AtCutoff", 4096, 4},
    {nullptr, u"Big", 100 * 1024, 5},
    {nullptr, u"Größe Ωμέγα 数据", 5000, 6},
    {nullptr, u"Emoji \U0001F600", 10, 7},
    {nullptr, u"ThirtyOneUnitsLong_abcdefghijkl", 777, 8},
    {u"Sub", u"Inner", 2048, 9},
    {u"Sub", u"InnerBig", 9000, 10},
};
constexpr CLSID kRootClass = make_guid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
constexpr CLSID kSubClass = make_guid("01234567-89AB-CDEF-0123-456789ABCDEF");

// Returns 0 after recording a failure, so the caller can carry on rather than index out of range.
int item_index(std::u16string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(kItems)); ++i)
        if (name == kItems[i].name) return i;
    ADD_FAILURE() << "no item " << u8(name);
    return 0;
}

// STGM_READ on its own is refused here with STG_E_INVALIDFLAG, as ArgumentsAreChecked shows;
// creating needs write access.
Ptr<IStorage> create_on(ILockBytes* bytes) {
    Ptr<IStorage> stg;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put()),
              S_OK);
    return stg;
}

// When result is given, the caller judges the code itself, which lets refusal tests use this
// helper; otherwise opening must succeed.
Ptr<IStorage> open_on(ILockBytes* bytes, HRESULT* result = nullptr) {
    Ptr<IStorage> stg;
    HRESULT hr = StgOpenStorageOnILockBytes(bytes, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.put());
    if (result)
        *result = hr;
    else
        EXPECT_EQ(hr, S_OK);
    return stg;
}

// Writes every item the way a host might: a placeholder head first and the
// real head after seeking back; some streams are written at the same time
// (one straight through, the others held until it is done).
void write_items(IStorage* root) {
    // The first kHead bytes go out as zeros and are overwritten with the real data once the rest
    // is written.
    constexpr std::size_t kHead = 16;
    Ptr<IStorage> sub;
    struct Open {
        Ptr<IStream> stream;
        Bytes data;
        std::size_t written = 0;
    };
    // Streams still being written, by item index; items in done are skipped by the final loop.
    std::map<int, Open> open;
    std::set<int> done;

    // Creates Sub on the first item that lives in it and sets its class once; all later Sub items
    // reuse it.
    auto begin = [&](int i) {
        const Item& it = kItems[i];
        IStorage* parent = root;
        if (it.storage) {
            if (!sub) {
                ASSERT_EQ(root->CreateStorage(it.storage, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                              sub.put()),
                          S_OK);
                ASSERT_EQ(sub->SetClass(kSubClass), S_OK);
            }
            parent = sub.get();
        }
        Open& o = open[i];
        o.data = pattern(it.size, it.seed);
        ASSERT_EQ(parent->CreateStream(it.name, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       o.stream.put()),
                  S_OK)
            << u8(it.name);
    };
    // Writes chunks of at most 1000 bytes and never lets a chunk cross the kHead boundary: from 0
    // up to 50000 the first chunk is clipped to 16 zero bytes, the next covers data bytes 16 to
    // 1015, and so on.
    auto write_to = [&](int i, std::size_t upto) {
        Open& o = open.at(i);
        Bytes zeros(kHead, 0);
        while (o.written < upto) {
            std::size_t n = std::min<std::size_t>(1000, upto - o.written);
            const std::uint8_t* src = o.written < kHead ? zeros.data() : o.data.data() + o.written;
            if (o.written < kHead) n = std::min(n, kHead - o.written);
            ULONG put = 0;
            ASSERT_EQ(o.stream->Write(src, static_cast<ULONG>(n), &put), S_OK);
            ASSERT_EQ(put, n);
            o.written += n;
        }
    };
    // head is min(16, size), so the empty item rewrites nothing; pos starts at 1 so the check
    // proves Seek actually wrote it, and the seek to the end shows that rewriting the head did not
    // grow the stream.
    auto end = [&](int i) {
        Open& o = open.at(i);
        write_to(i, o.data.size());
        std::size_t head = std::min(kHead, o.data.size());
        ULARGE_INTEGER pos = 1;
        ASSERT_EQ(o.stream->Seek(0, STREAM_SEEK_SET, &pos), S_OK);
        EXPECT_EQ(pos, 0u);
        ULONG put = 0;
        ASSERT_EQ(o.stream->Write(o.data.data(), static_cast<ULONG>(head), &put), S_OK);
        ASSERT_EQ(o.stream->Seek(0, STREAM_SEEK_END, &pos), S_OK);
        EXPECT_EQ(pos, o.data.size());
        STATSTG st{};
        ASSERT_EQ(o.stream->Stat(&st, STATFLAG_DEFAULT), S_OK);
        EXPECT_EQ(st.type, DWORD{STGTY_STREAM});
        EXPECT_EQ(st.cbSize, o.data.size());
        EXPECT_EQ(name_of(st), kItems[i].name);
        // STATFLAG_DEFAULT returns an allocated name, which the receiver frees.
        CoTaskMemFree(st.pwcsName);
        open.erase(i);
        done.insert(i);
    };

    // Big gets 50000 bytes and stays open; Greek is begun and ended while Big is open; Small gets
    // 40 bytes (16 zeros and 24 data) before Big is finished.
    int big = item_index(u"Big"), greek = item_index(u"Größe Ωμέγα 数据"), small = item_index(u"Small");
    begin(big);
    write_to(big, 50000);
    begin(greek);  // while Big is open: held, then written once Big is done
    end(greek);
    begin(small);  // held, then continues straight through after Big
    write_to(small, 40);
    end(big);
    end(small);
    // Every item not yet done goes in kItems order, which creates Sub when Inner comes up.
    for (int i = 0; i < static_cast<int>(std::size(kItems)); ++i) {
        if (done.count(i)) continue;
        begin(i);
        end(i);
    }
    ASSERT_EQ(root->SetClass(kRootClass), S_OK);
}

// An odd chunk size makes the reads seldom end on a power-of-two boundary.
Bytes read_all(IStream* s, ULONG chunk = 999) {
    Bytes out, buf(chunk);
    for (;;) {
        ULONG got = 0;
        HRESULT hr = s->Read(buf.data(), chunk, &got);
        EXPECT_EQ(hr, S_OK);
        // Stopping on failure as well as on a zero-byte read keeps a broken stream from looping
        // forever.
        if (FAILED(hr) || got == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

// A compound file of all items in memory.
Ptr<com::MemoryLockBytes> written_items() {
    // The storage is committed and then released when the function returns; the returned lock
    // bytes holds the finished file.
    auto bytes = com::create_memory_lock_bytes();
    Ptr<IStorage> stg = create_on(bytes.get());
    write_items(stg.get());
    EXPECT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    return bytes;
}

struct Listed {
    DWORD type;
    ULARGE_INTEGER size;
    CLSID clsid;
    friend bool operator==(const Listed&, const Listed&) = default;
};
using Listing = std::vector<std::pair<std::u16string, Listed>>;

// Fetches in batches of 3, where S_OK means all 3 were filled: the root's 9 elements (8 streams
// and Sub) come as three full batches, and a fourth call returns S_FALSE, which ends the loop.
Listing list(IStorage* stg) {
    Ptr<IEnumSTATSTG> e;
    EXPECT_EQ(stg->EnumElements(0, nullptr, 0, e.put()), S_OK);
    Listing out;
    if (!e) return out;
    STATSTG st[3];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = e->Next(3, st, &got);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
        // Checks the rule that S_OK comes only with a full batch and a short batch only with
        // another code.
        EXPECT_EQ(hr == S_OK, got == 3);
        for (ULONG i = 0; i < got; ++i) {
            out.push_back({st[i].pwcsName ? st[i].pwcsName : u"", {st[i].type, st[i].cbSize, st[i].clsid}});
            CoTaskMemFree(st[i].pwcsName);
        }
        if (hr != S_OK) break;
    }
    return out;
}

// For the root, each root stream is listed, plus one storage entry for Sub with size 0 and
// kSubClass; the map collapses Sub's two items into that single key. Streams carry the null class.
std::map<std::u16string, Listed> expected_listing(const char16_t* storage) {
    std::map<std::u16string, Listed> out;
    for (const Item& it : kItems) {
        if (storage ? (it.storage && std::u16string_view(it.storage) == storage) : !it.storage)
            out[it.name] = {STGTY_STREAM, it.size, GUID_NULL};
        else if (!storage && it.storage)
            out[it.storage] = {STGTY_STORAGE, 0, kSubClass};
    }
    return out;
}

// After every test, every libgsf object is gone again.
class CompoundFile : public ::testing::Test {
protected:
    // Every object the compound layer created during the test must have been released by now.
    void TearDown() override { EXPECT_EQ(com::live_compound_objects(), 0u); }
};

TEST_F(CompoundFile, StreamsReadBackByteForByte) {
    auto bytes = written_items();
    Ptr<IStorage> root = open_on(bytes.get());
    ASSERT_TRUE(root);
    Ptr<IStorage> sub;
    // Opened once and reused for both items inside Sub.
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
    for (const Item& it : kItems) {
        SCOPED_TRACE(u8(it.name));
        IStorage* parent = it.storage ? sub.get() : root.get();
        Ptr<IStream> s;
        ASSERT_EQ(parent->OpenStream(it.name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
        STATSTG st{};
        ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
        EXPECT_EQ(st.type, DWORD{STGTY_STREAM});
        EXPECT_EQ(st.cbSize, it.size);
        EXPECT_EQ(name_of(st), it.name);
        CoTaskMemFree(st.pwcsName);
        Bytes want = pattern(it.size, it.seed);
        EXPECT_TRUE(read_all(s.get()) == want);
        // Seek back into the middle, and past the end (which reads nothing).
        if (it.size > 20) {
            ULARGE_INTEGER pos = 0;
            ASSERT_EQ(s->Seek(static_cast<LARGE_INTEGER>(it.size / 2), STREAM_SEEK_SET, &pos), S_OK);
            std::uint8_t ten[10];
            ULONG got = 0;
            ASSERT_EQ(s->Read(ten, 10, &got), S_OK);
            ASSERT_EQ(got, 10u);
            EXPECT_EQ(0, std::memcmp(ten, want.data() + it.size / 2, 10));
        }
        // A seek 5 bytes past the end succeeds, and got starts at 7 to prove that the empty read
        // sets it to 0.
        ASSERT_EQ(s->Seek(5, STREAM_SEEK_END, nullptr), S_OK);
        std::uint8_t one;
        ULONG got = 7;
        EXPECT_EQ(s->Read(&one, 1, &got), S_OK);
        EXPECT_EQ(got, 0u);
    }
    STATSTG st{};
    ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, DWORD{STGTY_STORAGE});
    EXPECT_EQ(st.clsid, kRootClass);
    CoTaskMemFree(st.pwcsName);
    ASSERT_EQ(sub->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(name_of(st), u"Sub");
    EXPECT_EQ(st.clsid, kSubClass);
    CoTaskMemFree(st.pwcsName);
}

TEST_F(CompoundFile, EnumElementsListsWhatWasWrittenInAStableOrder) {
    auto bytes = com::create_memory_lock_bytes();
    {
        // The storage being written lists its elements too.
        Ptr<IStorage> stg = create_on(bytes.get());
        write_items(stg.get());
        Listing before = list(stg.get());
        // Before the commit, only the set of elements is compared; order is checked after
        // reopening.
        EXPECT_EQ(std::map(before.begin(), before.end()), expected_listing(nullptr));
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    Ptr<IStorage> root = open_on(bytes.get());
    ASSERT_TRUE(root);
    Listing first = list(root.get());
    EXPECT_EQ(first.size(), expected_listing(nullptr).size());
    EXPECT_EQ(std::map(first.begin(), first.end()), expected_listing(nullptr));
    // A second listing must come out in the same order as the first.
    EXPECT_EQ(list(root.get()), first);
    Ptr<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
    Listing inner = list(sub.get());
    EXPECT_EQ(std::map(inner.begin(), inner.end()), expected_listing(u"Sub"));

    // Skip, Reset and Clone walk the same list.
    Ptr<IEnumSTATSTG> e, copy;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.put()), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    // The clone starts where e stands after skipping 2, so its first element is the third in the
    // list.
    ASSERT_EQ(e->Clone(copy.put()), S_OK);
    STATSTG st{};
    ASSERT_EQ(copy->Next(1, &st, nullptr), S_OK);
    EXPECT_EQ(name_of(st), first[2].first);
    CoTaskMemFree(st.pwcsName);
    // Skipping past the end returns S_FALSE and leaves e at the end, so the next Next fetches
    // nothing.
    EXPECT_EQ(e->Skip(1000), S_FALSE);
    ULONG got = 9;
    EXPECT_EQ(e->Next(1, &st, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, &st, nullptr), S_OK);
    EXPECT_EQ(name_of(st), first[0].first);
    CoTaskMemFree(st.pwcsName);
    // A count above 1 with a null fetched pointer is refused.
    EXPECT_EQ(e->Next(2, &st, nullptr), STG_E_INVALIDPOINTER);
}

// A lock bytes on a file, for what other tools read.
class FileLockBytes final : public com::Object<ILockBytes> {
public:
    explicit FileLockBytes(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    bool ok() const { return fd_ >= 0; }

    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override {
        ssize_t n = ::pread(fd_, pv, cb, static_cast<off_t>(offset));
        // A failed pread returns -1, which is reported as 0 bytes read.
        if (pcbRead) *pcbRead = n > 0 ? static_cast<ULONG>(n) : 0;
        return n < 0 ? STG_E_READFAULT : S_OK;
    }
    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override {
        ssize_t n = ::pwrite(fd_, pv, cb, static_cast<off_t>(offset));
        if (pcbWritten) *pcbWritten = n > 0 ? static_cast<ULONG>(n) : 0;
        // A short write counts as a failure, with the bytes that did land still reported.
        return n == static_cast<ssize_t>(cb) ? S_OK : STG_E_WRITEFAULT;
    }
    HRESULT Flush() override { return ::fdatasync(fd_) == 0 ? S_OK : STG_E_WRITEFAULT; }
    HRESULT SetSize(ULARGE_INTEGER cb) override {
        return ::ftruncate(fd_, static_cast<off_t>(cb)) == 0 ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        struct stat sb{};
        if (::fstat(fd_, &sb) != 0) return STG_E_ACCESSDENIED;
        // Zeroing the record leaves pwcsName null, so the caller has nothing to free.
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_LOCKBYTES;
        stat->cbSize = static_cast<ULARGE_INTEGER>(sb.st_size);
        return S_OK;
    }

protected:
    // Protected, so the object can only be deleted by its final Release.
    ~FileLockBytes() override {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// mkdtemp fills in the XXXXXX of the template in place; path stays empty on failure, which the
// test checks, and remove_all cleans up whatever was written.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "compound_tests.XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Returns the first interpreter that can import olefile, or an empty string, which fails the test
// with its message.
std::string olefile_python() {
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        std::string probe = std::string(py) + " -c 'import olefile' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return py;
    }
    return {};
}

// Collects the command's standard output; a nonzero exit status fails the check.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(::pclose(p), 0) << command;
    }
    return out;
}

std::string clsid_text(const CLSID& id) {
    if (id == GUID_NULL) return "";
    std::u16string t = com::guid_registry_text(id);
    // Drops the first and last characters, the braces of the registry form.
    return u8(t.substr(1, t.size() - 2));
}

TEST_F(CompoundFile, OlefileReadsWhatWeWrote) {
    std::string python = olefile_python();
    ASSERT_FALSE(python.empty()) << "python3-olefile is needed for this cross-check";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = (dir.path / "data.zemcht").string();
    {
        auto fileBytes = com::make<FileLockBytes>(file);
        ASSERT_TRUE(fileBytes->ok());
        Ptr<IStorage> stg = create_on(fileBytes.get());
        write_items(stg.get());
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    // The same document written into memory comes out byte for byte the same.
    std::ifstream in(file, std::ios::binary);
    Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file written through FileLockBytes matches, byte for byte, the file written into memory,
    // so the output does not depend on which lock bytes carries it.
    EXPECT_TRUE(onDisk == written_items()->bytes());

    std::string script = (dir.path / "list.py").string();
    std::ofstream(script) << R"(import olefile, sys
def fnv(d):
    h = 0xcbf29ce484222325
    for b in d:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h
o = olefile.OleFileIO(sys.argv[1])
out = ['root\t' + o.root.clsid]
for path in o.listdir(streams=True, storages=True):
    name = '/'.join(path)
    if o.get_type(path) == olefile.STGTY_STORAGE:
        out.append('storage\t%s\t%s' % (name, o.getclsid(path)))
    else:
        d = o.openstream(path).read()
        out.append('stream\t%s\t%d\t%d\t%016x' % (name, o.get_size(path), len(d), fnv(d)))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";
    std::string output = run(python + " '" + script + "' '" + file + "'");

    // Multisets, because olefile's listing order is not being checked.
    std::multiset<std::string> got, want;
    for (std::size_t at = 0, nl; (nl = output.find('\n', at)) != std::string::npos; at = nl + 1)
        got.insert(output.substr(at, nl - at));
    want.insert("root\t" + clsid_text(kRootClass));
    want.insert("storage\tSub\t" + clsid_text(kSubClass));
    for (const Item& it : kItems) {
        std::string path = it.storage ? u8(it.storage) + "/" + u8(it.name) : u8(it.name);
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx",
                      static_cast<unsigned long long>(fnv1a(pattern(it.size, it.seed))));
        // The size appears twice: once as olefile's directory size and once as the length it
        // actually read.
        want.insert("stream\t" + path + "\t" + std::to_string(it.size) + "\t" + std::to_string(it.size) + "\t" + hash);
    }
    EXPECT_EQ(got, want) << output;
}

TEST_F(CompoundFile, NamesAreCheckedAndFoundWithoutRegardToCase) {
    auto bytes = com::create_memory_lock_bytes();
    {
        Ptr<IStorage> stg = create_on(bytes.get());
        ASSERT_TRUE(stg);
        // The cases show the rules: a name must be 1 to 31 units; '/', '\\', ':' and '!' are
        // refused, as is a lone surrogate; a leading control character is allowed; and "SMALL"
        // collides with "Small" without regard to case.
        const DWORD mode = STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE;
        struct Case {
            const char16_t* name;
            HRESULT expected;
        } cases[] = {
            {u"Small", S_OK},
            {u"SMALL", STG_E_FILEALREADYEXISTS},
            {u"", STG_E_INVALIDNAME},
            {u"ThirtyTwoUnitsLong_abcdefghijklm", STG_E_INVALIDNAME},
            {u"ThirtyOneUnitsLong_abcdefghijkl", S_OK},
            {u"a/b", STG_E_INVALIDNAME},
            {u"a\\b", STG_E_INVALIDNAME},
            {u"a:b", STG_E_INVALIDNAME},
            {u"a!b", STG_E_INVALIDNAME},
            {u"lone \xD800 surrogate", STG_E_INVALIDNAME},
            {u"\x05SummaryInformation", S_OK},
            {nullptr, STG_E_INVALIDPOINTER},
        };
        for (const Case& c : cases) {
            Ptr<IStream> s;
            EXPECT_EQ(stg->CreateStream(c.name, mode, 0, 0, s.put()), c.expected) << (c.name ? u8(c.name) : "null");
            // An interface comes back exactly when the call succeeds.
            EXPECT_EQ(s == nullptr, FAILED(c.expected));
        }
        Ptr<IStorage> sub;
        // "small" clashes with the stream "Small": streams and storages share one namespace,
        // without regard to case.
        EXPECT_EQ(stg->CreateStorage(u"small", mode, 0, 0, sub.put()), STG_E_FILEALREADYEXISTS);
        EXPECT_EQ(stg->CreateStorage(u"Sub", mode, 0, 0, sub.put()), S_OK);
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    Ptr<IStorage> stg = open_on(bytes.get());
    ASSERT_TRUE(stg);
    struct Case {
        const char16_t* name;
        bool storage;
        HRESULT expected;
        const char16_t* stored;
    } cases[] = {
        {u"Small", false, S_OK, u"Small"},
        {u"sMaLl", false, S_OK, u"Small"},
        {u"\x05summaryinformation", false, S_OK, u"\x05SummaryInformation"},
        {u"Missing", false, STG_E_FILENOTFOUND, nullptr},
        {u"Sub", false, STG_E_FILENOTFOUND, nullptr},
        {u"Small", true, STG_E_FILENOTFOUND, nullptr},
        {u"SUB", true, S_OK, u"Sub"},
        {u"ThirtyTwoUnitsLong_abcdefghijklm", false, STG_E_INVALIDNAME, nullptr},
        {nullptr, false, STG_E_INVALIDPOINTER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? u8(c.name) : "null");
        STATSTG st{};
        if (c.storage) {
            Ptr<IStorage> sub;
            ASSERT_EQ(stg->OpenStorage(c.name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()),
                      c.expected);
            if (!sub) continue;
            ASSERT_EQ(sub->Stat(&st, STATFLAG_DEFAULT), S_OK);
        } else {
            Ptr<IStream> s;
            ASSERT_EQ(stg->OpenStream(c.name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), c.expected);
            if (!s) continue;
            ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
        }
        // Stat reports the name as stored, not as it was asked for.
        EXPECT_EQ(name_of(st), c.stored);
        CoTaskMemFree(st.pwcsName);
    }
}

TEST_F(CompoundFile, NotACompoundFileIsRefused) {
    auto valid = written_items()->bytes();
    // The first 8 bytes of a valid file; inputs without all 8 are refused with
    // STG_E_FILEALREADYEXISTS, and inputs with them but a bad rest with STG_E_INVALIDHEADER.
    const Bytes signature(valid.begin(), valid.begin() + 8);
    auto with_signature = [&](Bytes rest) {
        rest.insert(rest.begin(), signature.begin(), signature.end());
        return rest;
    };
    Bytes text;
    // Repeats the sentence until the text reaches at least 2000 bytes.
    for (const char* p = "This is not a compound file. "; text.size() < 2000; p = "This is not a compound file. ")
        text.insert(text.end(), p, p + std::strlen(p));
    Bytes noise = pattern(4096, 42);
    noise[0] = 0;
    struct Case {
        const char* what;
        Bytes bytes;
        HRESULT expected;
    } cases[] = {
        {"empty", {}, STG_E_FILEALREADYEXISTS},
        {"seven bytes of the signature", Bytes(signature.begin(), signature.begin() + 7), STG_E_FILEALREADYEXISTS},
        {"text", text, STG_E_FILEALREADYEXISTS},
        {"noise", noise, STG_E_FILEALREADYEXISTS},
        {"the signature alone", signature, STG_E_INVALIDHEADER},
        {"the signature, then zeros", with_signature(Bytes(4096, 0)), STG_E_INVALIDHEADER},
        {"the signature, then noise", with_signature(pattern(8192, 7)), STG_E_INVALIDHEADER},
        {"a header without the rest", Bytes(valid.begin(), valid.begin() + 512), STG_E_INVALIDHEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = com::create_memory_lock_bytes(c.bytes);
        HRESULT hr = S_OK;
        Ptr<IStorage> stg = open_on(bytes.get(), &hr);
        EXPECT_EQ(hr, c.expected);
        EXPECT_FALSE(stg);
        // A refused open must not keep a reference to the lock bytes.
        EXPECT_EQ(bytes->ref_count(), 1u);
    }
    // An empty lock bytes made the ordinary way.
    Ptr<ILockBytes> empty;
    ASSERT_EQ(CreateILockBytesOnMemory(empty.put()), S_OK);
    HRESULT hr = S_OK;
    EXPECT_FALSE(open_on(empty.get(), &hr));
    // An empty lock bytes from CreateILockBytesOnMemory is refused with the same code as the empty
    // case above.
    EXPECT_EQ(hr, STG_E_FILEALREADYEXISTS);
}

// Reads everything reachable; returns false when some call gave a code that
// does not belong to storage.
bool walk(IStorage* stg, std::size_t& budget, int depth = 0) {
    // A code counts as belonging to storage if it succeeded or has FACILITY_STORAGE.
    auto storage_code = [](HRESULT hr) { return SUCCEEDED(hr) || HRESULT_FACILITY(hr) == FACILITY_STORAGE; };
    Ptr<IEnumSTATSTG> e;
    HRESULT hr = stg->EnumElements(0, nullptr, 0, e.put());
    if (FAILED(hr)) return storage_code(hr);
    STATSTG st{};
    ULONG got = 0;
    bool good = true;
    // Stops at the first result other than S_OK with exactly one element.
    while (e->Next(1, &st, &got) == S_OK && got == 1) {
        std::u16string name = st.pwcsName ? st.pwcsName : u"";
        CoTaskMemFree(st.pwcsName);
        // Recursion stops at depth 8, so a damaged directory cannot nest storages without end.
        if (st.type == STGTY_STORAGE && depth < 8) {
            Ptr<IStorage> sub;
            hr = stg->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put());
            good = good && storage_code(hr);
            // The recursive walk comes before && so it still runs after an earlier failure.
            if (sub) good = walk(sub.get(), budget, depth + 1) && good;
        } else if (st.type == STGTY_STREAM) {
            Ptr<IStream> s;
            hr = stg->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
            good = good && storage_code(hr);
            std::uint8_t buf[65536];
            while (s && budget) {
                ULONG n = 0;
                hr = s->Read(buf, sizeof buf, &n);
                good = good && storage_code(hr);
                if (FAILED(hr) || n == 0) break;
                // The budget, shared by all streams, caps the total bytes read, and subtracting
                // min(budget, n) keeps it from wrapping below zero.
                budget -= std::min<std::size_t>(budget, n);
            }
        }
    }
    return good;
}

// With a fixed seed each run repeats the same 300 damages, cycling through truncation, header
// bytes and the last 4096 bytes.
TEST_F(CompoundFile, DamagedFilesNeverCrash) {
    const Bytes valid = written_items()->bytes();
    std::uint32_t x = 12345;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    int opened = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = valid;
        switch (round % 3) {
            // 8 + next() % (size - 8) keeps between 8 and size - 1 bytes, so the 8-byte signature
            // survives.
            case 0: damaged.resize(8 + next() % (valid.size() - 8)); break;
            case 1:  // the header
                for (int i = 0, n = 1 + next() % 8; i < n; ++i)
                    damaged[8 + next() % 504] = static_cast<std::uint8_t>(next());
                break;
            case 2:  // the tables and the directory, which libgsf writes last
                for (int i = 0, n = 1 + next() % 8; i < n; ++i)
                    damaged[valid.size() - 1 - next() % 4096] = static_cast<std::uint8_t>(next());
                break;
        }
        auto bytes = com::create_memory_lock_bytes(std::move(damaged));
        HRESULT hr = S_OK;
        Ptr<IStorage> stg = open_on(bytes.get(), &hr);
        if (!stg) {
            ++refused;
            // A refusal must give one of the two codes seen in NotACompoundFileIsRefused.
            EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_FILEALREADYEXISTS) << std::hex << hr;
            continue;
        }
        ++opened;
        std::size_t budget = 4 << 20;
        EXPECT_TRUE(walk(stg.get(), budget)) << "round " << round;
        stg.reset();
        // With the storage released, nothing may still hold the lock bytes.
        EXPECT_EQ(bytes->ref_count(), 1u) << "round " << round;
    }
    // Both outcomes must occur, so the damage exercises opening as well as refusal.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(CompoundFile, ReadOnlyStorageRefusesChanges) {
    auto bytes = written_items();
    Ptr<IStorage> denied;
    // Opening existing lock bytes for writing is refused; only read-only opens are accepted.
    EXPECT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                         denied.put()),
              STG_E_ACCESSDENIED);
    EXPECT_FALSE(denied);
    Ptr<IStorage> stg = open_on(bytes.get());
    ASSERT_TRUE(stg);
    Ptr<IStream> s;
    Ptr<IStorage> sub;
    EXPECT_EQ(stg->CreateStream(u"New", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->CreateStorage(u"New", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.put()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->DestroyElement(u"Small"), STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->RenameElement(u"Small", u"Other"), STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->SetClass(kRootClass), STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->SetStateBits(1, 1), STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->SetElementTimes(u"Small", nullptr, nullptr, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->OpenStream(u"Small", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()),
              STG_E_ACCESSDENIED);
    ASSERT_EQ(stg->OpenStream(u"Small", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    ULONG put = 5;
    EXPECT_EQ(s->Write("x", 1, &put), STG_E_ACCESSDENIED);
    // put starts at 5 to prove the refused write sets it to 0.
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(s->SetSize(3), STG_E_ACCESSDENIED);
    // A clone keeps its own position.
    ASSERT_EQ(s->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
    Ptr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    Bytes want = pattern(100, 2);
    // The clone starts at s's position 10 and reads the remaining 90 bytes without moving s, which
    // then reads the same 90.
    EXPECT_TRUE(read_all(clone.get()) == Bytes(want.begin() + 10, want.end()));
    EXPECT_TRUE(read_all(s.get()) == Bytes(want.begin() + 10, want.end()));
    // CopyTo hands the rest on.
    auto target = com::create_memory_stream();
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read = 0, written = 0;
    // 1000 is capped by the stream's length, so 100 bytes move.
    ASSERT_EQ(s->CopyTo(target.get(), 1000, &read, &written), S_OK);
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(written, 100u);
}

TEST_F(CompoundFile, SeekPastTheEndAndGrowingFillWithZeros) {
    auto bytes = com::create_memory_lock_bytes();
    const char16_t* names[] = {u"First", u"Second"};  // written through, and held in memory
    {
        Ptr<IStorage> stg = create_on(bytes.get());
        ASSERT_TRUE(stg);
        Ptr<IStream> streams[2];
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(stg->CreateStream(names[i], STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                        streams[i].put()),
                      S_OK);
        for (auto& s : streams) {
            ASSERT_EQ(s->Write("head", 4, nullptr), S_OK);
            // Writing "tail" at 5000 after 4 bytes leaves bytes 4 to 4999 as zeros, and
            // SetSize(9000) grows the stream with zeros as well.
            ASSERT_EQ(s->Seek(5000, STREAM_SEEK_SET, nullptr), S_OK);
            ASSERT_EQ(s->Write("tail", 4, nullptr), S_OK);
            ASSERT_EQ(s->SetSize(9000), S_OK);
            // Growing is allowed and shrinking is refused.
            EXPECT_EQ(s->SetSize(100), STG_E_INVALIDFUNCTION);
            ULONG got = 3;
            char c;
            // The stream was created write-only, so reading is refused and got is set to 0.
            EXPECT_EQ(s->Read(&c, 1, &got), STG_E_ACCESSDENIED);
            EXPECT_EQ(got, 0u);
            STATSTG st{};
            ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
            EXPECT_EQ(st.cbSize, 9000u);
            EXPECT_EQ(st.pwcsName, nullptr);
        }
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
        // Commit has written both; the streams are finished.
        EXPECT_EQ(streams[1]->Write("more", 4, nullptr), STG_E_REVERTED);
        Ptr<IStream> late;
        // After a commit the storage takes no new streams; a second commit still succeeds.
        EXPECT_EQ(stg->CreateStream(u"Late", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, late.put()),
                  STG_E_ACCESSDENIED);
        EXPECT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    // 9000 zeros with "head" at 0 and "tail" at 5000, the same for both streams.
    Bytes want(9000, 0);
    std::memcpy(want.data(), "head", 4);
    std::memcpy(want.data() + 5000, "tail", 4);
    Ptr<IStorage> stg = open_on(bytes.get());
    ASSERT_TRUE(stg);
    for (const char16_t* name : names) {
        Ptr<IStream> s;
        ASSERT_EQ(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
        EXPECT_TRUE(read_all(s.get(), 4096) == want) << u8(name);
    }
}

TEST_F(CompoundFile, CommitReplacesLongerContentAndReleaseWithoutCommitWritesNothingMore) {
    // The lock bytes starts out holding 1 MiB of noise; creating with STGM_CREATE must replace it,
    // leaving a smaller file that equals a fresh one.
    auto bytes = com::create_memory_lock_bytes(pattern(1 << 20, 3));
    {
        Ptr<IStorage> stg = create_on(bytes.get());
        write_items(stg.get());
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_LT(bytes->bytes().size(), std::size_t{1} << 20);
    EXPECT_TRUE(bytes->bytes() == written_items()->bytes());

    auto scratch = com::create_memory_lock_bytes();
    Ptr<IStorage> stg = create_on(scratch.get());
    Ptr<IStream> kept;
    {
        Ptr<IStream> s;
        ASSERT_EQ(stg->CreateStream(u"Big", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
        Bytes big = pattern(50000, 1);
        ASSERT_EQ(s->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), S_OK);
        // Straight through to the lock bytes, not held in memory until Commit.
        EXPECT_GE(scratch->bytes().size(), big.size());
    }
    ASSERT_EQ(stg->CreateStream(u"Kept", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, kept.put()), S_OK);
    // Taken after Kept was created, to show that releasing the root without a commit writes
    // nothing more.
    Bytes before = scratch->bytes();
    stg.reset();
    // Releasing the root reverts every stream still open from it.
    EXPECT_EQ(kept->Write("late", 4, nullptr), STG_E_REVERTED);
    kept.reset();
    EXPECT_TRUE(scratch->bytes() == before);
    HRESULT hr = S_OK;
    // Without a commit, the header was never written, so the bytes do not open as a compound file.
    EXPECT_FALSE(open_on(scratch.get(), &hr));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(scratch->ref_count(), 1u);
}

TEST_F(CompoundFile, ReleasingTheLastReferenceFreesEverything) {
    auto bytes = com::create_memory_lock_bytes();
    {
        Ptr<IStorage> stg = create_on(bytes.get());
        // The root holds its own reference to the lock bytes.
        EXPECT_GT(bytes->ref_count(), 1u);
        Ptr<IStorage> sub;
        ASSERT_EQ(stg->CreateStorage(u"Sub", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.put()), S_OK);
        Ptr<IStream> a, b;
        ASSERT_EQ(sub->CreateStream(u"A", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, a.put()), S_OK);
        ASSERT_EQ(stg->CreateStream(u"B", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, b.put()), S_OK);
        ASSERT_EQ(b->Write("bb", 2, nullptr), S_OK);
        stg.reset();  // the others outlive the root, which gives the document up
        EXPECT_EQ(a->Write("a", 1, nullptr), STG_E_REVERTED);
        Ptr<IStream> c;
        EXPECT_EQ(sub->CreateStream(u"C", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, c.put()),
                  STG_E_REVERTED);
        EXPECT_EQ(sub->Commit(STGC_DEFAULT), STG_E_REVERTED);
    }
    // Once the children are released too, nothing holds the lock bytes.
    EXPECT_EQ(bytes->ref_count(), 1u);

    auto full = written_items();
    EXPECT_EQ(full->ref_count(), 1u);
    Ptr<IStream> s;
    {
        // This scope releases the root and Sub but leaves s open.
        Ptr<IStorage> stg = open_on(full.get());
        Ptr<IStorage> sub;
        ASSERT_EQ(stg->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
        ASSERT_EQ(sub->OpenStream(u"InnerBig", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    }
    // The stream outlives its storages and still reads.
    EXPECT_TRUE(read_all(s.get()) == pattern(9000, 10));
    // The open stream alone keeps the lock bytes referenced.
    EXPECT_GT(full->ref_count(), 1u);
    s.reset();
    EXPECT_EQ(full->ref_count(), 1u);
}

TEST_F(CompoundFile, StreamsOfOneFileReadFromSeveralThreads) {
    auto bytes = written_items();
    Ptr<IStorage> stg = open_on(bytes.get());
    ASSERT_TRUE(stg);
    Ptr<IStorage> sub;
    ASSERT_EQ(stg->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
    struct Job {
        IStorage* parent;
        const char16_t* name;
        Bytes want;
        int mismatches = 0;
    } jobs[] = {{stg.get(), u"Big", pattern(100 * 1024, 5)}, {sub.get(), u"InnerBig", pattern(9000, 10)}};
    std::vector<std::thread> threads;
    for (Job& j : jobs)
        threads.emplace_back([&j] {
            for (int i = 0; i < 20; ++i) {
                Ptr<IStream> s;
                // Each thread opens and reads its stream 20 times, in 4000-byte chunks, from its
                // own storage of the same file.
                if (j.parent->OpenStream(j.name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()) != S_OK ||
                    read_all(s.get(), 4000) != j.want)
                    ++j.mismatches;
            }
        });
    for (auto& t : threads) t.join();
    for (const Job& j : jobs) EXPECT_EQ(j.mismatches, 0) << u8(j.name);
}

TEST_F(CompoundFile, ArgumentsAreChecked) {
    auto bytes = com::create_memory_lock_bytes();
    Ptr<IStorage> stg;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(nullptr, STGM_READWRITE, 0, stg.put()), STG_E_INVALIDPOINTER);
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_READWRITE, 0, nullptr), STG_E_INVALIDPOINTER);
    // Creating needs write access; STGM_READ alone is an invalid flag.
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_READ, 0, stg.put()), STG_E_INVALIDFLAG);
    EXPECT_EQ(StgOpenStorageOnILockBytes(nullptr, nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_INVALIDPOINTER);
    char16_t name[] = u"Small";
    char16_t* exclude[] = {name, nullptr};
    auto full = written_items();
    // A non-empty exclude list is refused, while a list holding only its null terminator is
    // accepted.
    EXPECT_EQ(StgOpenStorageOnILockBytes(full.get(), nullptr, STGM_READ, exclude, 0, stg.put()),
              STG_E_INVALIDFUNCTION);
    char16_t* none[] = {nullptr};
    EXPECT_EQ(StgOpenStorageOnILockBytes(full.get(), nullptr, STGM_READ, none, 0, stg.put()), S_OK);
    EXPECT_EQ(CreateILockBytesOnMemory(nullptr), E_POINTER);
}

// Reading empty gives 0 bytes; a write at 10 grows the bytes to 14 and zero-fills 0 to 9; a read
// at 12 gets the last 2; SetSize both truncates (to 11) and grows with zeros (to 13).
TEST(MemoryLockBytes, GrowsReadsAndReportsItsSize) {
    Ptr<ILockBytes> lb;
    ASSERT_EQ(CreateILockBytesOnMemory(lb.put()), S_OK);
    std::uint8_t buf[8];
    ULONG n = 99;
    EXPECT_EQ(lb->ReadAt(0, buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(lb->WriteAt(10, "abcd", 4, &n), S_OK);
    EXPECT_EQ(n, 4u);
    STATSTG st{};
    ASSERT_EQ(lb->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, DWORD{STGTY_LOCKBYTES});
    EXPECT_EQ(st.cbSize, 14u);
    CoTaskMemFree(st.pwcsName);
    Bytes all;
    ASSERT_EQ(com::read_lock_bytes(lb.get(), all), S_OK);
    EXPECT_EQ(all, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'}));
    EXPECT_EQ(lb->ReadAt(12, buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(lb->ReadAt(100, buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(lb->SetSize(11), S_OK);
    ASSERT_EQ(com::read_lock_bytes(lb.get(), all), S_OK);
    EXPECT_EQ(all, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'}));
    ASSERT_EQ(lb->SetSize(13), S_OK);
    ASSERT_EQ(com::read_lock_bytes(lb.get(), all), S_OK);
    EXPECT_EQ(all.size(), 13u);
    EXPECT_EQ(all[12], 0);
    // Any end past kMaxSize is refused with STG_E_MEDIUMFULL, and nothing is written.
    EXPECT_EQ(lb->WriteAt(com::MemoryLockBytes::kMaxSize, "x", 1, &n), STG_E_MEDIUMFULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lb->SetSize(com::MemoryLockBytes::kMaxSize + 1), STG_E_MEDIUMFULL);
    // Region locking is not offered.
    EXPECT_EQ(lb->LockRegion(0, 1, LOCK_EXCLUSIVE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(lb->UnlockRegion(0, 1, LOCK_EXCLUSIVE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(lb->Flush(), S_OK);
    EXPECT_EQ(lb->ReadAt(0, nullptr, 1, &n), STG_E_INVALIDPOINTER);
}

}  // namespace

// Both the storage and a stream created in it answer IStorageLockBytes, and GetLockBytes returns
// the very lock bytes the storage was created on.
TEST_F(CompoundFile, StreamsBeingWrittenNameTheirLockBytes) {
    auto bytes = com::create_memory_lock_bytes();
    com::Ptr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                                           storage.put()),
              S_OK);
    com::Ptr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(u"A", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, stream.put()), S_OK);
    for (IUnknown* object : {static_cast<IUnknown*>(stream.get()), static_cast<IUnknown*>(storage.get())}) {
        com::Ptr<IStorageLockBytes> origin;
        // put_void hands QueryInterface a void** slot for the result.
        ASSERT_EQ(object->QueryInterface(IStorageLockBytes::iid, origin.put_void()), S_OK);
        com::Ptr<ILockBytes> found;
        ASSERT_EQ(origin->GetLockBytes(found.put()), S_OK);
        EXPECT_EQ(found.get(), static_cast<ILockBytes*>(bytes.get()));
    }
}
