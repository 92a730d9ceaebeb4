/*
 * Tests the File, FileMapping and address-space layer against a real file system. It covers path
 * normalisation, creation dispositions and their last errors, share-mode conflicts within one
 * process and across processes, I/O and seeking, byte-range locks, delete-on-close, mappings with
 * their views, and reservations. The Files fixture gives each test a fresh folder under /tmp,
 * removed afterwards. Its helpers read and write files there directly, bypassing sys::File.
 * Table-driven tests name the failing case in their messages.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"

namespace {

using sys::File;
using sys::FileMapping;

constexpr DWORD R = sys::GENERIC_READ;
constexpr DWORD W = sys::GENERIC_WRITE;
constexpr DWORD RW = R | W;
constexpr DWORD SR = sys::FILE_SHARE_READ;
constexpr DWORD SW = sys::FILE_SHARE_WRITE;

// Joins the two FILETIME halves into one 64-bit tick count, with the high word above bit 31.
std::uint64_t ticks(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp swaps the XXXXXX for a unique suffix and creates the folder. A failure here
        // stops the test before it runs.
        char tmpl[] = "/tmp/zrv-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all also clears whatever a failed test left behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // native gives the UTF-8 path for std streams and filesystem calls, and path gives the UTF-16
    // form that the sys functions take.
    std::string native(const std::string& name) const { return dir_ + "/" + name; }
    std::u16string path(const std::string& name) const { return sys::utf8_to_utf16(native(name)); }
    void put(const std::string& name, const std::string& content) const {
        std::ofstream(native(name), std::ios::binary) << content;
    }
    // Returns the whole content, or an empty string when the file cannot be opened.
    std::string get(const std::string& name) const {
        std::ifstream in(native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(native(name)); }

    std::string dir_;
};

// Normalising is textual. ".." at the root stays at the root, "." and doubled slashes go, and a
// trailing slash is kept. A relative path is joined to the working folder without doubling the
// slash when that folder is "/". The length limit applies to the result: 259 characters plus the
// terminator pass, 260 fail. "/x/../" plus 258 letters is 264 characters in but 259 out, so it
// passes.
TEST(FullPath, NormalisesAsTextAndLimitsTheLength) {
    char* cwd = getcwd(nullptr, 0);
    std::u16string here = sys::utf8_to_utf16(cwd);
    std::free(cwd);
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"/a/b/../c", u"/a/c"},
        {u"/a/./b//c/", u"/a/b/c/"},
        {u"/../..", u"/"},
        {u"/a/..", u"/"},
        {u"/a/b/.", u"/a/b"},
        {u"rel/x", (here == u"/" ? u"" : here) + u"/rel/x"},
        {u".", here},
        {u"/" + std::u16string(258, u'a'), u"/" + std::u16string(258, u'a')},  // 259 characters and the zero
        {u"/x/../" + std::u16string(258, u'b'), u"/" + std::u16string(258, u'b')},
    };
    for (const Case& c : cases) {
        auto got = sys::full_path(c.in);
        ASSERT_TRUE(got.has_value()) << sys::utf16_to_utf8(c.in);
        EXPECT_EQ(*got, c.out) << sys::utf16_to_utf8(c.in);
    }
    struct Bad {
        std::u16string in;
        DWORD error;
    } bad[] = {
        {u"", ERROR_INVALID_NAME},
        {std::u16string(u"/a\0b", 4), ERROR_INVALID_NAME},
        {u"/" + std::u16string(259, u'a'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Bad& b : bad) {
        // Clearing first proves that full_path set the error itself.
        sys::SetLastError(0);
        EXPECT_FALSE(sys::full_path(b.in).has_value());
        EXPECT_EQ(sys::GetLastError(), b.error);
    }
}

TEST_F(Files, OnDiskNameIsTheStoredNameOfTheLastComponent) {
    put("Report.ZemCht", "x");
    std::filesystem::create_directory(native("Sub Dir"));
    EXPECT_EQ(sys::on_disk_name(path("Report.ZemCht")), u"Report.ZemCht");
    // A trailing slash on a folder is dropped from the returned name.
    EXPECT_EQ(sys::on_disk_name(path("Sub Dir/")), u"Sub Dir");
    sys::SetLastError(0);
    EXPECT_FALSE(sys::on_disk_name(path("missing.bin")).has_value());
    EXPECT_EQ(sys::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(LowerCase, FollowsTheUnicodeTables) {
    // Covers Latin-1 and Greek letters, 'ß' kept as it is, and a supplementary letter written as a
    // surrogate pair (U+10400 to U+10428).
    EXPECT_EQ(sys::lower_case(u"/Tmp/\u00c4\u00d6/Stra\u00dfe/\u03a3\u0391/\U00010400.ZEM"),
              u"/tmp/\u00e4\u00f6/stra\u00dfe/\u03c3\u03b1/\U00010428.zem");
    EXPECT_EQ(sys::lower_case(std::u16string(1, char16_t(0xD801))), std::u16string(1, char16_t(0xD801)))
        << "a lone surrogate stays";
}

TEST(FileTime, CountsHundredsOfNanosecondsFrom1601) {
    FILETIME t = sys::filetime_from_unix(0, 0);
    EXPECT_EQ(ticks(t), 116444736000000000ull);
    // One second adds 10,000,000 ticks. The second argument of 250 adds 2, so parts of a tick are
    // dropped.
    EXPECT_EQ(ticks(sys::filetime_from_unix(1, 250)), 116444736000000000ull + 10000000 + 2);
}

// Each case uses a new file, f0 to f9. An existing file holds "abc", 3 bytes. The last error is
// seeded with 12345 so that an expected 0 shows the open wrote it. ~0u marks cases whose error is
// not checked. The CREATE_ALWAYS and OPEN_ALWAYS opens succeed with ERROR_ALREADY_EXISTS when the
// file was there and with 0 when it was not. Case numbers in messages start at 1.
TEST_F(Files, CreationDispositions) {
    struct Case {
        DWORD creation;
        bool exists;
        bool ok;
        DWORD error;  // the last error afterwards (checked when not ~0)
        int sizeAfter;  // -1: no file
    } cases[] = {
        {sys::CREATE_NEW, true, false, ERROR_FILE_EXISTS, 3},
        {sys::CREATE_NEW, false, true, ~0u, 0},
        {sys::CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        {sys::CREATE_ALWAYS, false, true, 0, 0},
        {sys::OPEN_EXISTING, true, true, ~0u, 3},
        {sys::OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
        {sys::OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 3},
        {sys::OPEN_ALWAYS, false, true, 0, 0},
        {sys::TRUNCATE_EXISTING, true, true, ~0u, 0},
        {sys::TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "f" + std::to_string(n++);
        if (c.exists) put(name, "abc");
        sys::SetLastError(12345);
        File f = File::open(path(name), RW, 0, c.creation);
        EXPECT_EQ(f.valid(), c.ok) << "case " << n;
        if (c.error != ~0u) {
            EXPECT_EQ(sys::GetLastError(), c.error) << "case " << n;
        }
        f.close();
        if (c.sizeAfter < 0)
            EXPECT_FALSE(exists(name)) << "case " << n;
        else
            EXPECT_EQ(get(name).size(), static_cast<std::size_t>(c.sizeAfter)) << "case " << n;
    }

    // A missing folder on the way gives ERROR_PATH_NOT_FOUND, unlike a missing last component.
    EXPECT_FALSE(File::open(path("no/such/file"), R, 0, sys::OPEN_EXISTING).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder cannot be opened as a file even with the widest sharing.
    EXPECT_FALSE(File::open(sys::utf8_to_utf16(dir_), R, SR | SW, sys::OPEN_EXISTING).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_ACCESS_DENIED) << "a folder is no file";
    put("t", "abc");
    // TRUNCATE_EXISTING needs write access. Disposition 9 is refused the same way.
    EXPECT_FALSE(File::open(path("t"), R, 0, sys::TRUNCATE_EXISTING).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(File::open(path("t"), R, 0, 9).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(File::open(u"", R, 0, sys::OPEN_EXISTING).valid());
}

// A second open must both be allowed by the first's share mode and allow the first's access. For
// example, a first RW open meeting a second that shares only reading is a violation. Opens without
// data access never conflict.
TEST_F(Files, SharingFollowsTheAccessAndShareModesOfBothOpens) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool ok;
    } cases[] = {
        {R, SR, R, SR, true},             // readers that keep writers out
        {R, SR, RW, SR | SW, false},      // the first denies writing
        {R, SR | SW, RW, SR | SW, true},
        {RW, SR | SW, R, SR, false},      // the second would deny the first's writing
        {RW, 0, R, SR | SW, false},       // exclusive
        {R, SW, R, SR | SW, false},       // the first denies reading
        {W, SR | SW, R, SW, true},        // denying reading meets no reader
        {R, SR, 0, 0, true},              // no data access: no conflict either way
        {0, 0, RW, 0, true},
    };
    put("s", "abc");
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        File first = File::open(path("s"), c.access1, c.share1, sys::OPEN_EXISTING);
        ASSERT_TRUE(first.valid()) << "case " << n;
        sys::SetLastError(0);
        File second = File::open(path("s"), c.access2, c.share2, sys::OPEN_EXISTING);
        EXPECT_EQ(second.valid(), c.ok) << "case " << n;
        if (!c.ok) {
            EXPECT_EQ(sys::GetLastError(), ERROR_SHARING_VIOLATION) << "case " << n;
        }
        // Closing the first lets the second in.
        first.close();
        second.close();
        // The temporary File closes at the end of the statement, so each case starts with no open
        // handles on "s".
        EXPECT_TRUE(File::open(path("s"), c.access2, c.share2, sys::OPEN_EXISTING).valid()) << "case " << n;
    }
}

// Sharing is checked before CREATE_ALWAYS truncates, so a refused open leaves "abc" in place.
TEST_F(Files, CreateAlwaysRefusedBySharingLeavesTheContent) {
    put("keep", "abc");
    File reader = File::open(path("keep"), R, SR, sys::OPEN_EXISTING);
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(File::open(path("keep"), RW, SR | SW, sys::CREATE_ALWAYS).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(get("keep"), "abc");
}

// Opens `p` in a child process; its result: 0 or the last error.
DWORD open_in_child(const std::u16string& p, DWORD access, DWORD share) {
    // The child ends with _exit, so no atexit handlers or static destructors of the parent's copy
    // run. Only the low 8 bits of the error survive the exit status, and 0xFF stands for an
    // abnormal end.
    pid_t pid = fork();
    if (pid == 0) {
        File f = File::open(p, access, share, sys::OPEN_EXISTING);
        _exit(f.valid() ? 0 : static_cast<int>(sys::GetLastError() & 0xFF));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0xFFu;
}

// The share records are seen by other processes. The inner block closes the reader before the
// third child tries to write.
TEST_F(Files, SharingHoldsAcrossProcesses) {
    put("p", "abc");
    {
        File reader = File::open(path("p"), R, SR, sys::OPEN_EXISTING);
        ASSERT_TRUE(reader.valid());
        EXPECT_EQ(open_in_child(path("p"), R, SR), 0u) << "another reader";
        EXPECT_EQ(open_in_child(path("p"), RW, SR | SW), ERROR_SHARING_VIOLATION) << "a writer";
    }
    EXPECT_EQ(open_in_child(path("p"), RW, SR | SW), 0u) << "after the reader closed";

    // The other way round: a child holds the file exclusively until told.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
        File f = File::open(path("p"), RW, 0, sys::OPEN_EXISTING);
        char c = f.valid() ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(File::open(path("p"), R, SR | SW, sys::OPEN_EXISTING).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_SHARING_VIOLATION);
    (void)!write(toChild[1], &c, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // The parent has reaped the child with waitpid, so the child's exclusive open no longer blocks
    // anyone.
    EXPECT_TRUE(File::open(path("p"), R, SR | SW, sys::OPEN_EXISTING).valid()) << "the child's records went with it";
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST_F(Files, ReadWriteSeekAndSize) {
    File f = File::open(path("rw"), RW, 0, sys::CREATE_NEW);
    ASSERT_TRUE(f.valid());
    DWORD done = 0;
    ASSERT_TRUE(f.write("hello world", 11, &done));
    EXPECT_EQ(done, 11u);
    ULARGE_INTEGER pos = 0;
    // Seeking -5 from the end of the 11 bytes gives position 6, where "world" starts.
    ASSERT_TRUE(f.seek(-5, sys::FILE_END, &pos));
    EXPECT_EQ(pos, 6u);
    char buf[16] = {};
    ASSERT_TRUE(f.read(buf, 16, &done));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    ASSERT_TRUE(f.read(buf, 16, &done)) << "at the end";
    EXPECT_EQ(done, 0u);
    // Seeking past the end is allowed, and reading there gives 0 bytes with success.
    ASSERT_TRUE(f.seek(100, sys::FILE_BEGIN, nullptr));
    ASSERT_TRUE(f.read(buf, 16, &done)) << "past the end";
    EXPECT_EQ(done, 0u);
    // A negative resulting position is refused, and so is the unknown origin 7.
    EXPECT_FALSE(f.seek(-1, sys::FILE_BEGIN, nullptr));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(f.seek(0, 7, nullptr));
    ASSERT_TRUE(f.seek(5, sys::FILE_BEGIN, nullptr));
    // Setting the end at 5 truncates the file to "hello".
    ASSERT_TRUE(f.set_end());
    ULARGE_INTEGER size = 0;
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(f.begin_flush());
    EXPECT_TRUE(f.flush());
    EXPECT_FALSE(f.read(nullptr, 1, &done));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    f.close();
    EXPECT_EQ(get("rw"), "hello");

    File ro = File::open(path("rw"), R, SR, sys::OPEN_EXISTING);
    ASSERT_TRUE(ro.valid());
    // Each call runs in order while the array is initialised. The error check that follows sees
    // the last one, begin_flush.
    struct Denied {
        const char* what;
        bool ok;
    } denied[] = {
        {"write", ro.write("x", 1, &done)},
        {"set_end", ro.set_end()},
        {"flush", ro.flush()},
        {"begin_flush", ro.begin_flush()},
    };
    for (const Denied& d : denied) EXPECT_FALSE(d.ok) << d.what;
    EXPECT_EQ(sys::GetLastError(), ERROR_ACCESS_DENIED);
    ro.close();  // it keeps writers out
    // The write-only handle is refused reads with ERROR_ACCESS_DENIED.
    File wo = File::open(path("rw"), W, SR, sys::OPEN_EXISTING);
    ASSERT_TRUE(wo.valid());
    EXPECT_FALSE(wo.read(buf, 1, &done));
    EXPECT_EQ(sys::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, EveryCallOnAClosedHandleFails) {
    File f;
    DWORD done;
    char b[1] = {};
    ULARGE_INTEGER u;
    FILETIME t;
    // The calls run in array order, so the error checked afterwards is the one close set.
    bool results[] = {f.read(b, 1, &done), f.write(b, 1, &done), f.seek(0, sys::FILE_BEGIN, nullptr),
                      f.set_end(),         f.flush(),            f.begin_flush(),  f.size(&u),
                      f.times(&t, &t, &t), f.lock(0, 1),         f.unlock(0, 1),
                      f.close()};
    for (bool r : results) {
        EXPECT_FALSE(r);
    }
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FileMapping::create(f, sys::PAGE_READONLY, 0).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
    FileMapping m;
    EXPECT_EQ(m.map_view(sys::FILE_MAP_READ, 0, 0, nullptr), nullptr);
    EXPECT_FALSE(m.close());
    int local = 0;
    EXPECT_FALSE(sys::unmap_view(nullptr));
    // A stack address is neither a view nor a reservation. flush_view and free_address_space fail
    // on it and leave its value untouched.
    EXPECT_FALSE(sys::unmap_view(&local));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(sys::flush_view(&local, 4));
    EXPECT_FALSE(sys::free_address_space(&local));
    EXPECT_EQ(local, 0);
}

TEST_F(Files, TimesAreFileTimesOfNow) {
    File f = File::open(path("t"), RW, 0, sys::CREATE_NEW);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.write("x", 1, nullptr));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(f.times(&c, &a, &w));
    std::uint64_t now = ticks(sys::filetime_from_unix(std::time(nullptr), 0));
    for (const FILETIME* t : {&c, &a, &w}) {
        // A tick is 100 ns, so 20,000,000 ticks is 2 seconds and 100,000,000 is 10: each time must
        // lie between ten seconds before now and two seconds after.
        EXPECT_LT(ticks(*t), now + 20000000) << "within two seconds";
        EXPECT_GT(ticks(*t) + 100000000, now) << "within ten seconds";
    }
    // Null pointers for unwanted times are accepted.
    EXPECT_TRUE(f.times(nullptr, nullptr, &w));
}

TEST_F(Files, ByteRangeLocks) {
    put("l", "0123456789");
    File a = File::open(path("l"), RW, SR | SW, sys::OPEN_EXISTING);
    File b = File::open(path("l"), RW, SR | SW, sys::OPEN_EXISTING);
    ASSERT_TRUE(a.valid() && b.valid());
    ASSERT_TRUE(a.lock(0, 10));
    // Bytes 5..14 overlap a's lock on 0..9. Bytes 10..14 only touch it and succeed, even past the
    // file's 10 bytes.
    EXPECT_FALSE(b.lock(5, 10));
    EXPECT_EQ(sys::GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(b.lock(10, 5)) << "beyond the end, next to the other lock";
    EXPECT_FALSE(a.lock(2, 2)) << "a handle cannot lock its own range twice";
    EXPECT_EQ(sys::GetLastError(), ERROR_LOCK_VIOLATION);
    // An unlock must name exactly a range that was locked, so half of the 0..9 lock is refused.
    EXPECT_FALSE(a.unlock(0, 5));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_NOT_LOCKED);
    EXPECT_TRUE(a.unlock(0, 10));
    EXPECT_TRUE(b.lock(0, 10));
    EXPECT_TRUE(a.lock(3, 0)) << "zero length locks nothing";
    // A range that reaches RESERVED_LOCK_BASE is refused. Starting one below it with length 2
    // covers the base, length 1 stops short. An offset of ~0 plus 2 cannot be represented, so it
    // is refused too.
    EXPECT_FALSE(a.lock(sys::RESERVED_LOCK_BASE - 1, 2));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(a.lock(~0ull, 2));
    EXPECT_TRUE(a.lock(sys::RESERVED_LOCK_BASE - 1, 1));
    // The sharing records are untouched by the locks.
    EXPECT_FALSE(File::open(path("l"), R, SR, sys::OPEN_EXISTING).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_SHARING_VIOLATION);
    a.close();
    EXPECT_TRUE(b.lock(sys::RESERVED_LOCK_BASE - 1, 1)) << "closing released the locks";
}

TEST_F(Files, DeleteOnCloseRemovesTheFile) {
    File f = File::open(path("tmp"), RW, 0, sys::CREATE_NEW, sys::FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(exists("tmp"));
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(exists("tmp"));
}

TEST_F(Files, MappingsAndViews) {
    // g is the allocation granularity. View offsets must be multiples of it.
    const std::size_t g = sys::allocation_granularity();
    File f = File::open(path("m"), RW, 0, sys::CREATE_NEW);
    ASSERT_TRUE(f.valid());
    // A mapping of size 0 takes the file's size, and an empty file has none to map.
    EXPECT_FALSE(FileMapping::create(f, sys::PAGE_READWRITE, 0).valid()) << "an empty file";
    EXPECT_EQ(sys::GetLastError(), ERROR_FILE_INVALID);
    // 0x40 is a protection value that create refuses.
    EXPECT_FALSE(FileMapping::create(f, 0x40, 10).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FileMapping::create(f, sys::PAGE_READONLY, 10).valid()) << "read-only cannot extend";
    EXPECT_EQ(sys::GetLastError(), ERROR_ACCESS_DENIED);

    FileMapping m = FileMapping::create(f, sys::PAGE_READWRITE, 2 * g + 100);
    ASSERT_TRUE(m.valid());
    ULARGE_INTEGER size = 0;
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 2 * g + 100) << "the mapping extended the file";
    auto* v = static_cast<char*>(m.map_view(sys::FILE_MAP_WRITE, 0, 0, nullptr));
    ASSERT_NE(v, nullptr);
    // Data written through the view is read back by File::read after flush_view.
    std::memcpy(v + g + 7, "xyz", 3);
    EXPECT_TRUE(sys::flush_view(v + g + 7, 3));
    char buf[3];
    ASSERT_TRUE(f.seek(static_cast<LARGE_INTEGER>(g + 7), sys::FILE_BEGIN, nullptr));
    ASSERT_TRUE(f.read(buf, 3, nullptr));
    EXPECT_EQ(std::string(buf, 3), "xyz");

    // A view further in, and the offset rules.
    auto* second = static_cast<char*>(m.map_view(sys::FILE_MAP_READ, g, g, nullptr));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second + 7, 3), "xyz");
    EXPECT_TRUE(sys::unmap_view(second));
    // The offset 100 is no multiple of g. A length of 3g reaches past the mapping's 2g + 100.
    EXPECT_EQ(m.map_view(sys::FILE_MAP_READ, 100, 0, nullptr), nullptr);
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(m.map_view(sys::FILE_MAP_READ, 0, 3 * g, nullptr), nullptr);

    // The same start again when it is free.
    ASSERT_TRUE(sys::unmap_view(v));
    EXPECT_FALSE(sys::unmap_view(v)) << "already gone";
    // After unmapping, the same address can be asked for and is given back.
    auto* again = static_cast<char*>(m.map_view(sys::FILE_MAP_WRITE, 0, 0, v));
    ASSERT_EQ(again, v);
    // The view outlives the handles.
    ASSERT_TRUE(m.close());
    ASSERT_TRUE(f.close());
    EXPECT_EQ(std::string(again + g + 7, 3), "xyz");
    EXPECT_TRUE(sys::unmap_view(again));

    // A view at the start of a reservation takes its front; the rest stays reserved.
    {
        File f2 = File::open(path("m"), R, SR | SW, sys::OPEN_EXISTING);
        FileMapping m2 = FileMapping::create(f2, sys::PAGE_READONLY, 0);
        ASSERT_TRUE(m2.valid());
        // Reserves 6g and places a g-long view at its front. Afterwards the front counts as a view
        // and the rest stays reserved, to be freed from place + g.
        auto* place = static_cast<char*>(sys::reserve_address_space(nullptr, 6 * g));
        ASSERT_NE(place, nullptr);
        auto* view = static_cast<char*>(m2.map_view(sys::FILE_MAP_READ, g, g, place));
        ASSERT_EQ(view, place);
        EXPECT_EQ(std::string(view + 7, 3), "xyz");
        EXPECT_FALSE(sys::free_address_space(place)) << "now a view";
        EXPECT_EQ(sys::reserve_address_space(place + g, g), nullptr) << "still reserved after the view";
        EXPECT_TRUE(sys::unmap_view(view));
        EXPECT_TRUE(sys::free_address_space(place + g));
    }

    File ro = File::open(path("m"), R, SR, sys::OPEN_EXISTING);
    // A read-only handle allows only read-only mappings and views, each refused otherwise with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(FileMapping::create(ro, sys::PAGE_READWRITE, 0).valid());
    EXPECT_EQ(sys::GetLastError(), ERROR_ACCESS_DENIED);
    FileMapping rm = FileMapping::create(ro, sys::PAGE_READONLY, 0);
    ASSERT_TRUE(rm.valid());
    // Size 0 took the file's current size, 2g + 100.
    EXPECT_EQ(rm.size(), 2 * g + 100);
    EXPECT_EQ(rm.map_view(sys::FILE_MAP_WRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(sys::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(AddressSpace, GranularityIsSixtyFourKilobytesAndWholePages) {
    // The granularity is 64 KiB and a whole number of pages.
    EXPECT_EQ(sys::allocation_granularity(), 65536u);
    EXPECT_EQ(sys::allocation_granularity() % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
}

TEST(AddressSpace, AvailableIsTheLimitLessWhatIsMapped) {
    const std::uint64_t range = std::uint64_t{1} << 47;
    std::uint64_t available = sys::available_address_space();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, range);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    if (old.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "an address-space limit is already in force";
    // With a limit of what is mapped now plus 1 GiB, about 1 GiB is left.
    std::uint64_t used = range - available;
    const std::uint64_t gib = std::uint64_t{1} << 30;
    rlimit lower = old;
    lower.rlim_cur = used + gib;
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < lower.rlim_cur) GTEST_SKIP() << "hard limit too low";
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
    std::uint64_t limited = sys::available_address_space();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_LE(limited, gib + (std::uint64_t{64} << 20));
    EXPECT_GE(limited, gib - (std::uint64_t{64} << 20));
}

TEST(AddressSpace, ReservationsKeepTheirRangeUntilFreed) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = sys::reserve_address_space(nullptr, 3 * page);
    ASSERT_NE(p, nullptr);
    // A reservation that overlaps a live one is refused with ERROR_INVALID_ADDRESS.
    EXPECT_EQ(sys::reserve_address_space(static_cast<char*>(p) + page, page), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(sys::unmap_view(p)) << "a reservation is no view";
    ASSERT_TRUE(sys::free_address_space(p));
    // A second free of the same reservation fails, and after it the range can be reserved again at
    // the same address.
    EXPECT_FALSE(sys::free_address_space(p));
    void* q = sys::reserve_address_space(p, page);
    EXPECT_EQ(q, p) << "free again";
    EXPECT_TRUE(sys::free_address_space(q));
    // A size of 0 is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(sys::reserve_address_space(nullptr, 0), nullptr);
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
