/*
 * Tests the two lock-bytes classes over real files in a fresh temporary directory. FileLockBytes
 * reads and writes through a file handle, and MemMappedLockBytes maps the file into memory. The
 * LockBytes fixture creates the directory and captures the boot log. In TearDown it restores the
 * log sink, removes any scripted UI driver and address-space probe, and deletes the directory. The
 * tests cover how storage modes become file-open arguments, sharing across processes, avoided
 * seeks, short reads, disk-full prompts, path normalisation, Stat, and region locks. They also
 * cover delete-on-release and how the mapping is sized, grown, cut back and torn down.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/lockbytes.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"
#include "platform/ui/driver.h"

using ZEM::FileLockBytes;
using ZEM::MemMappedLockBytes;
using ZEM::String;

namespace {

// Joins the two 32-bit halves into one 64-bit count of the FILETIME's 100-nanosecond ticks.
std::uint64_t ticks(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Splits on newlines. A trailing newline adds no empty last element, so "a\nb\n" gives two
// entries.
std::vector<std::u16string> lines_of(std::u16string_view text) {
    std::vector<std::u16string> out;
    while (!text.empty()) {
        std::size_t end = text.find(u'\n');
        out.emplace_back(text.substr(0, end));
        if (end == std::u16string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

class LockBytes : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so tmpl then holds the new directory's path.
        char tmpl[] = "/tmp/zrv-lockbytes-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        prevLog_ = sys::set_stderr_capture([this](std::u16string_view t) { log_ += t; });
    }
    void TearDown() override {
        sys::set_stderr_capture(prevLog_);
        // A test may install a driver or a probe; clearing both keeps later tests from seeing
        // them.
        ui::set_driver(nullptr);
        MemMappedLockBytes::set_address_space_probe(nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::string native(const std::string& name) const { return dir_ + "/" + name; }
    // The classes take UTF-16 paths, so the native UTF-8 path is converted.
    String path(const std::string& name) const { return String(sys::utf8_to_utf16(native(name))); }
    void put(const std::string& name, const std::string& content) const {
        // The temporary ofstream is closed at the end of the statement, so the file is complete
        // before the test goes on.
        std::ofstream(native(name), std::ios::binary) << content;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::uint64_t size_of(const std::string& name) const { return std::filesystem::file_size(native(name)); }

    std::string dir_;
    std::u16string log_;
    sys::TextSink prevLog_;
};

// Used when reopening a file for writing while others may still read it.
constexpr DWORD RW_DENY_WRITE = STGM_READWRITE | STGM_SHARE_DENY_WRITE;

TEST(FileOpenArgs, StorageModesMapToCreateFileArguments) {
    using namespace sys;
    // The rows show the mapping. Read-only gives GENERIC_READ, while write or read-write gives
    // GENERIC_READ | GENERIC_WRITE. The share flags allow what the mode does not deny. With create
    // and no STGM_CREATE the result is CREATE_NEW, STGM_CREATE gives CREATE_ALWAYS whatever create
    // says, and with neither an existing file is opened. Delete-on-release adds
    // FILE_FLAG_DELETE_ON_CLOSE only in the rows that create a file.
    struct Case {
        DWORD mode;
        bool create;
        DWORD access, share, creation, flags;
    } cases[] = {
        {STGM_READ | STGM_SHARE_DENY_NONE, false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0},
        {STGM_READ | STGM_SHARE_DENY_WRITE, false, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0},
        {STGM_READ | STGM_SHARE_DENY_READ, false, GENERIC_READ, 0, OPEN_EXISTING, 0},
        {STGM_READ | STGM_SHARE_EXCLUSIVE, false, GENERIC_READ, 0, OPEN_EXISTING, 0},
        {STGM_READ, false, GENERIC_READ, 0, OPEN_EXISTING, 0},  // no sharing bits: exclusive
        {STGM_WRITE | STGM_SHARE_DENY_NONE, false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
         OPEN_EXISTING, 0},
        {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0},
        {STGM_READWRITE | STGM_SHARE_DENY_WRITE | STGM_CREATE, false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
         CREATE_ALWAYS, 0},
        {STGM_READWRITE | STGM_CREATE | STGM_DELETEONRELEASE, true, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
         FILE_FLAG_DELETE_ON_CLOSE},
        {STGM_READWRITE | STGM_DELETEONRELEASE, true, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
         FILE_FLAG_DELETE_ON_CLOSE},
        {STGM_READWRITE | STGM_DELETEONRELEASE, false, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0},
    };
    // Rows are numbered from 1, so a failure names its row.
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        ZEM::FileOpenArgs a = ZEM::file_open_args(c.mode, c.create);
        EXPECT_EQ(a.access, c.access) << "case " << n;
        EXPECT_EQ(a.share, c.share) << "case " << n;
        EXPECT_EQ(a.creation, c.creation) << "case " << n;
        EXPECT_EQ(a.flags, c.flags) << "case " << n;
    }
}

TEST_F(LockBytes, DenyWriteLetsAnotherProcessReadButNotWrite) {
    put("shared.zemcht", "data");
    // The parent keeps the file open with deny-write. A forked child, which is a separate process,
    // tries two opens and sends the resulting codes back through the pipe.
    auto holder = com::make<FileLockBytes>(path("shared.zemcht"), STGM_READ | STGM_SHARE_DENY_WRITE, false);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Returns 0 when the open succeeds and the exception's code when it throws. An object made
        // on success is released at once.
        auto attempt = [&](DWORD mode) -> std::uint32_t {
            try {
                com::make<FileLockBytes>(path("shared.zemcht"), mode, false);
                return 0;
            } catch (const ZEM::XLockBytesCreate& e) {
                return e.code();
            }
        };
        std::uint32_t results[2] = {attempt(STGM_READ | STGM_SHARE_DENY_WRITE),
                                    attempt(STGM_READWRITE | STGM_SHARE_DENY_NONE)};
        (void)!write(fds[1], results, sizeof results);
        // _exit ends the child without running exit handlers or the test framework's teardown in
        // the copied process.
        _exit(0);
    }
    // Non-zero start values, so a short read cannot pass as two successful opens.
    std::uint32_t results[2] = {1, 1};
    ASSERT_EQ(read(fds[0], results, sizeof results), static_cast<ssize_t>(sizeof results));
    waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(results[0], 0u) << "a reader gets in";
    EXPECT_EQ(results[1], static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION))) << "a writer not";
}

TEST_F(LockBytes, CreateNewOnAnExistingFileThrowsWithTwoBootLogLines) {
    put("there.zemcht", "x");
    log_.clear();
    try {
        // create is true and there is no STGM_CREATE, which means CREATE_NEW, and that fails on an
        // existing file.
        com::make<FileLockBytes>(path("there.zemcht"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
        FAIL() << "no exception";
    } catch (const ZEM::XLockBytesCreate& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    }
    auto lines = lines_of(log_);
    ASSERT_EQ(lines.size(), 2u) << sys::utf16_to_utf8(log_);
    // The same line is logged twice, and the existing file is left untouched.
    for (const auto& l : lines) EXPECT_EQ(l, u"ZEMBOOTLOG: XZEM: The file exists.");
    EXPECT_EQ(get("there.zemcht"), "x");
}

TEST_F(LockBytes, ReadsAtTheRememberedPositionDoNotSeek) {
    auto lb = com::make<FileLockBytes>(path("seek.bin"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    ULONG n = 0;
    char buf[8];
    // Each step gives the number of seeks counted so far. A read or write starting where the
    // previous one ended needs none, and any other offset costs one. For example, the read at 0
    // after a write ending at 16 seeks, while the write at 16 after a read ending at 16 does not.
    struct Step {
        bool write;
        ULARGE_INTEGER offset;
        ULONG bytes;
        std::uint64_t seeksAfter;
    } steps[] = {
        {true, 0, 8, 0},   // a new handle is at 0
        {true, 8, 8, 0},   // right after the last write
        {false, 0, 4, 1},  // elsewhere: one seek
        {false, 4, 4, 1},  // continues the read
        {false, 8, 8, 1},
        {true, 16, 8, 1},  // a write where the read stopped
        {false, 2, 2, 2},
    };
    for (const Step& s : steps) {
        HRESULT hr = s.write ? lb->WriteAt(s.offset, "abcdefgh", s.bytes, &n) : lb->ReadAt(s.offset, buf, s.bytes, &n);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(n, s.bytes);
        EXPECT_EQ(lb->seek_count(), s.seeksAfter) << "at offset " << s.offset;
    }
    // The last read took two bytes from offset 2 of abcdefgh.
    EXPECT_EQ(std::string(buf, 2), "cd");
}

TEST_F(LockBytes, ReadingPastTheEndGivesNothingAndSucceeds) {
    put("short.bin", "12345");
    auto lb = com::make<FileLockBytes>(path("short.bin"), STGM_READ | STGM_SHARE_DENY_WRITE, false);
    char buf[16];
    ULONG n = 99;
    // From offset 3 of a five-byte file only two bytes remain. A start past the end reads zero
    // bytes and still returns S_OK.
    EXPECT_EQ(lb->ReadAt(3, buf, 16, &n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(lb->ReadAt(1000, buf, 16, &n), S_OK);
    EXPECT_EQ(n, 0u);
    // A null buffer is rejected, but a null count pointer is accepted.
    EXPECT_EQ(lb->ReadAt(0, nullptr, 1, &n), STG_E_INVALIDPOINTER);
    EXPECT_EQ(lb->WriteAt(0, "x", 1, &n), E_ACCESSDENIED) << "opened for reading";
    EXPECT_EQ(lb->ReadAt(0, buf, 5, nullptr), S_OK);
}

// Fails the first `failures` writes as a full disk, then writes for real.
FileLockBytes::WriteHook disk_full(int failures, int* calls) {
    // Each call increments *calls. The first `failures` calls report a full disk with nothing
    // written; later calls write to the file.
    return [failures, calls](sys::File& f, const void* data, DWORD bytes, DWORD* written) {
        if ((*calls)++ < failures) {
            *written = 0;
            sys::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        return f.write(data, bytes, written);
    };
}

TEST_F(LockBytes, AFullDiskAsksToRetryOrCancel) {
    auto lb = com::make<FileLockBytes>(path("full.bin"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    auto driver = std::make_shared<ui::ScriptedDriver>();
    // Each failed write shows one message box, answered from this script in order. The first write
    // fails, gets Retry, fails again and gets Cancel, so the hook runs twice and the disk-full
    // code comes back. The second write fails once, gets Retry, and then succeeds.
    driver->add(ui::script::message_box(u"Plotara", u"not enough space"), ui::script::answer(ui::IDRETRY));
    driver->add(ui::script::message_box(u"Plotara", u"not enough space"), ui::script::answer(ui::IDCANCEL));
    driver->add(ui::script::message_box(u"Plotara", u"not enough space"), ui::script::answer(ui::IDRETRY));
    ui::set_driver(driver);

    int calls = 0;
    lb->set_write_hook(disk_full(5, &calls));
    ULONG n = 7;
    // On failure the count is set to 0, not left at 7.
    EXPECT_EQ(lb->WriteAt(0, "abc", 3, &n), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(calls, 2) << "Retry wrote again, Cancel stopped";

    calls = 0;
    lb->set_write_hook(disk_full(1, &calls));
    EXPECT_EQ(lb->WriteAt(0, "abc", 3, &n), S_OK) << "Retry, then the disk had room";
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(calls, 2);
    // All three scripted answers were used.
    EXPECT_EQ(driver->pending_steps(), 0u);

    auto boxes = driver->message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.caption, u"Plotara");
        EXPECT_EQ(b.text, ZEM::kDiskFullText);
        // Each box offers Retry and Cancel, shows an exclamation icon and is task-modal.
        EXPECT_EQ(b.style, ui::MB_RETRYCANCEL | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL);
        EXPECT_TRUE(b.scripted);
    }
    // Releasing the object closes the file, so its content can be read back.
    lb.reset();
    EXPECT_EQ(get("full.bin"), "abc");
}

TEST_F(LockBytes, OtherWriteFailuresAreNotPrompted) {
    auto lb = com::make<FileLockBytes>(path("denied.bin"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    auto driver = std::make_shared<ui::ScriptedDriver>();
    ui::set_driver(driver);
    // Any error other than disk full is returned directly, without a prompt.
    lb->set_write_hook([](sys::File&, const void*, DWORD, DWORD* written) {
        *written = 0;
        sys::SetLastError(ERROR_WRITE_FAULT);
        return false;
    });
    EXPECT_EQ(lb->WriteAt(0, "abc", 3, nullptr), HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
    EXPECT_TRUE(driver->message_boxes().empty());
}

TEST_F(LockBytes, ThePathIsAbsoluteAndLowerCase) {
    std::filesystem::create_directories(native("Data Dir/Sub"));
    put("Data Dir/Run 7.ZEMCHT", "x");
    // The stored path resolves . and .. and is lowered as a whole, including the temporary
    // directory's part.
    std::u16string given = sys::utf8_to_utf16(native("Data Dir/./Sub/../Run 7.ZEMCHT"));
    std::u16string expected = sys::lower_case(sys::utf8_to_utf16(native("Data Dir/Run 7.ZEMCHT")));
    auto file = com::make<FileLockBytes>(String(given), STGM_READ | STGM_SHARE_DENY_NONE, false);
    EXPECT_EQ(file->path().view(), expected);
    auto mapped = com::make<MemMappedLockBytes>(String(given), STGM_READ | STGM_SHARE_DENY_NONE, false);
    EXPECT_EQ(mapped->path().view(), expected);
    EXPECT_NE(expected.find(u"/data dir/run 7.zemcht"), std::u16string::npos);
}

TEST_F(LockBytes, StatWithAndWithoutTheName) {
    put("Stat.Bin", "0123456789");
    const DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE;
    auto lb = com::make<FileLockBytes>(path("Stat.Bin"), mode, false);
    STATSTG st;
    // Filled with 0xCD so that the zero checks below show Stat cleared the record rather than
    // finding zero there already.
    std::memset(&st, 0xCD, sizeof st);
    ASSERT_EQ(lb->Stat(&st, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(std::u16string_view(st.pwcsName), lb->path().view());
    EXPECT_NE(std::u16string_view(st.pwcsName).find(u"stat.bin"), std::u16string_view::npos);
    // With STATFLAG_DEFAULT the name is allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(st.pwcsName);
    EXPECT_EQ(st.type, STGTY_LOCKBYTES);
    EXPECT_EQ(st.grfMode, mode);
    EXPECT_EQ(st.cbSize, 10u);
    EXPECT_EQ(st.grfLocksSupported, 0u) << "the record was zeroed";
    EXPECT_EQ(st.clsid, CLSID{});
    // Times are compared with now in FILETIME ticks: 20000000 ticks is 2 seconds ahead, and
    // 100000000 is 10 seconds back.
    std::uint64_t now = ticks(sys::filetime_from_unix(std::time(nullptr), 0));
    for (const FILETIME* t : {&st.mtime, &st.ctime, &st.atime}) {
        EXPECT_LT(ticks(*t), now + 20000000);
        EXPECT_GT(ticks(*t) + 100000000, now);
    }

    std::memset(&st, 0xCD, sizeof st);
    ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.cbSize, 10u);
    EXPECT_EQ(lb->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST_F(LockBytes, FileLockBytesRemainingCalls) {
    auto a = com::make<FileLockBytes>(path("calls.bin"), STGM_READWRITE | STGM_SHARE_DENY_NONE, true);
    // b opens the file that a created, which works because both allow full sharing.
    auto b = com::make<FileLockBytes>(path("calls.bin"), STGM_READWRITE | STGM_SHARE_DENY_NONE, false);
    EXPECT_EQ(a->WriteAt(0, "0123456789", 10, nullptr), S_OK);
    EXPECT_EQ(a->Flush(), S_OK);
    // SetSize cuts the ten bytes written to four, as the size on disk shows.
    EXPECT_EQ(a->SetSize(4), S_OK);
    EXPECT_EQ(size_of("calls.bin"), 4u);
    EXPECT_EQ(a->LockRegion(0, 4, LOCK_EXCLUSIVE), S_OK);
    // a's exclusive lock on 0 to 4 overlaps b's request starting at 2, so b gets a lock violation
    // until a unlocks.
    EXPECT_EQ(b->LockRegion(2, 4, LOCK_WRITE), HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(a->UnlockRegion(0, 4, LOCK_EXCLUSIVE), S_OK);
    EXPECT_EQ(b->LockRegion(2, 4, LOCK_WRITE), S_OK);
    // FileLockBytes has no mapping, so its mapped address is null. It reports lock-bytes class 0
    // and rejects a null out pointer.
    EXPECT_EQ(a->GetMappedAddress(), nullptr);
    DWORD id = 7;
    EXPECT_EQ(a->GetLockBytesClass(&id), S_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(a->GetLockBytesClass(nullptr), E_POINTER);
    EXPECT_EQ(a->Finish(), S_OK);
    // Both IZEMLockBytes and ILockBytes are reachable by QueryInterface.
    com::Ptr<IZEMLockBytes> z = a.query<IZEMLockBytes>();
    EXPECT_TRUE(z);
    EXPECT_TRUE(a.query<ILockBytes>());
}

TEST_F(LockBytes, DeleteOnReleaseRemovesTheFile) {
    const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE | STGM_DELETEONRELEASE;
    // STGM_CREATE creates the file even though create is false, and delete-on-release removes it
    // when the last reference goes.
    auto lb = com::make<FileLockBytes>(path("scratch.bin"), mode, false);
    EXPECT_TRUE(std::filesystem::exists(native("scratch.bin")));
    lb.reset();
    EXPECT_FALSE(std::filesystem::exists(native("scratch.bin")));
}

TEST_F(LockBytes, MappedFileIsCutToWhatWasWritten) {
    const std::uint64_t g = sys::allocation_granularity();
    auto lb = com::make<MemMappedLockBytes>(path("new.zemcht"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    // A new writable mapping starts at one allocation granule, and the file on disk is extended to
    // that length.
    EXPECT_EQ(lb->mapped_length(), g) << "a new file maps one granule";
    EXPECT_EQ(size_of("new.zemcht"), g);
    ULONG n = 0;
    ASSERT_EQ(lb->WriteAt(0, "0123456789", 10, &n), S_OK);
    EXPECT_EQ(n, 10u);
    // logical_size tracks the end of the written data, separately from the mapped length.
    EXPECT_EQ(lb->logical_size(), 10u);
    STATSTG st{};
    ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize, 10u) << "the logical size";
    EXPECT_EQ(lb->Flush(), S_OK);
    char buf[4];
    // Reads are bounded by the mapped length, not the logical size, so two bytes remain before g.
    ASSERT_EQ(lb->ReadAt(g - 2, buf, 4, &n), S_OK);
    EXPECT_EQ(n, 2u) << "cut at the mapped length";
    ASSERT_EQ(lb->ReadAt(g, buf, 4, &n), S_OK);
    EXPECT_EQ(n, 0u);
    // Release cuts the file back to its logical size of ten bytes.
    lb.reset();
    EXPECT_EQ(get("new.zemcht"), "0123456789");

    // Reopened, an existing file maps its size rounded up, and is cut back.
    auto again = com::make<MemMappedLockBytes>(path("new.zemcht"), RW_DENY_WRITE, false);
    // Ten bytes round up to one granule g.
    EXPECT_EQ(again->mapped_length(), g);
    ASSERT_EQ(again->ReadAt(0, buf, 4, &n), S_OK);
    EXPECT_EQ(std::string(buf, 4), "0123");
    again.reset();
    // Closing again cuts the file back to ten bytes.
    EXPECT_EQ(size_of("new.zemcht"), 10u);
}

TEST_F(LockBytes, WritingPastTheMappingNeedsSetSize) {
    const std::uint64_t g = sys::allocation_granularity();
    auto lb = com::make<MemMappedLockBytes>(path("grow.zemcht"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    ULONG n = 5;
    // A write whose end would pass the mapped length fails as a whole with STG_E_MEDIUMFULL and
    // writes nothing. An offset of ~0, whose end overflows, fails the same way.
    EXPECT_EQ(lb->WriteAt(g - 4, "abcdefgh", 8, &n), STG_E_MEDIUMFULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lb->WriteAt(~0ull, "a", 1, &n), STG_E_MEDIUMFULL);
    // SetSize maps exactly g + 100 bytes without rounding and sets the logical size to the same
    // value.
    ASSERT_EQ(lb->SetSize(g + 100), S_OK);
    EXPECT_EQ(lb->mapped_length(), g + 100);
    EXPECT_EQ(lb->logical_size(), g + 100);
    EXPECT_EQ(lb->WriteAt(g - 4, "abcdefgh", 8, &n), S_OK);
    EXPECT_EQ(n, 8u);
    lb.reset();
    EXPECT_EQ(size_of("grow.zemcht"), g + 100);
    EXPECT_EQ(get("grow.zemcht").substr(g - 4, 8), "abcdefgh");
}

TEST_F(LockBytes, TearingTheRegionDownIsLoggedStepByStep) {
    auto lb = com::make<MemMappedLockBytes>(path("log.zemcht"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    log_.clear();
    // SetSize tears down the current region before mapping the new size, and its log holds exactly
    // the teardown lines.
    ASSERT_EQ(lb->SetSize(1000), S_OK);
    auto lines = lines_of(log_);
    // Five lines in this order, each ending with a tick count. The fourth names the handle in
    // hexadecimal.
    const std::u16string_view steps[] = {u"ClearRegion() entered", u"FreeAddrSpace() entered",
                                         u"UnmapViewOfFile() entered", u"CloseHandle(0x", u"ClearRegion() exited"};
    ASSERT_EQ(lines.size(), 5u) << sys::utf16_to_utf8(log_);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::u16string& l = lines[i];
        EXPECT_EQ(l.rfind(u"ZEMBOOTLOG: " + std::u16string(steps[i]), 0), 0u) << sys::utf16_to_utf8(l);
        std::size_t at = l.find(u", tickCount=");
        ASSERT_NE(at, std::u16string::npos) << sys::utf16_to_utf8(l);
        // 12 is the length of ", tickCount=".
        std::string number = sys::utf16_to_utf8(l.substr(at + 12));
        ASSERT_FALSE(number.empty());
        EXPECT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << number;
        auto tick = static_cast<std::uint32_t>(std::stoul(number));
        // Tick counts may repeat but never decrease from one line to the next.
        if (i) {
            EXPECT_GE(tick, previous);
        }
        previous = tick;
    }
    EXPECT_NE(lines[3].find(u") entered, tickCount="), std::u16string::npos);

    // Release writes them again (the file is already at its logical size).
    log_.clear();
    lb.reset();
    EXPECT_EQ(lines_of(log_).size(), 5u) << sys::utf16_to_utf8(log_);
    // The 1000 bytes set earlier are both the logical and the file size, so release leaves them.
    EXPECT_EQ(size_of("log.zemcht"), 1000u);
}

// A probe that reports 3000 bytes of address space. Against it, a 900-byte file is accepted and a
// 1000-byte file is refused.
std::uint64_t small_address_space() { return 3000; }

TEST_F(LockBytes, AFileTooLargeForTheAddressSpaceIsRefusedAndFileLockBytesTakesOver) {
    MemMappedLockBytes::set_address_space_probe(&small_address_space);
    put("fits.bin", std::string(900, 'f'));
    EXPECT_NO_THROW(com::make<MemMappedLockBytes>(path("fits.bin"), STGM_READ | STGM_SHARE_DENY_WRITE, false));

    put("big.bin", std::string(1000, 'b'));
    com::Ptr<IZEMLockBytes> lb;
    try {
        lb = com::make<MemMappedLockBytes>(path("big.bin"), STGM_READ | STGM_SHARE_EXCLUSIVE, false);
        ADD_FAILURE() << "mapped a file above a third of the address space";
    } catch (const ZEM::XZEM& e) {
        // The refusal carries ERROR_NOT_ENOUGH_MEMORY as its code.
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
        // The refused object let go of the file: an exclusive open succeeds.
        lb = com::make<FileLockBytes>(path("big.bin"), STGM_READ | STGM_SHARE_EXCLUSIVE, false);
    }
    ASSERT_TRUE(lb);
    // Whichever object results, it is the file-based one, without a mapped address. It reads the
    // last four bytes at 996 normally.
    EXPECT_EQ(lb->GetMappedAddress(), nullptr);
    char buf[4];
    ULONG n = 0;
    ASSERT_EQ(lb->ReadAt(996, buf, 4, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "bbbb");
}

TEST_F(LockBytes, MappedFailuresThrowTheLastError) {
    try {
        // A missing file throws, and the exception's code comes from the last system error.
        com::make<MemMappedLockBytes>(path("missing.bin"), STGM_READ | STGM_SHARE_DENY_WRITE, false);
        ADD_FAILURE() << "opened a missing file";
    } catch (const ZEM::XZEM& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(LockBytes, TheViewKeepsItsStartWhenSetSizeAllows) {
    const std::uint64_t g = sys::allocation_granularity();
    auto lb = com::make<MemMappedLockBytes>(path("keep.zemcht"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true);
    std::string pattern(g, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
    // Fills exactly one granule, which is the whole initial mapping.
    ASSERT_EQ(lb->WriteAt(0, pattern.data(), static_cast<ULONG>(g), nullptr), S_OK);
    void* start = lb->GetMappedAddress();
    ASSERT_NE(start, nullptr);
    // The addresses after a writable view are kept free for it to grow into.
    EXPECT_EQ(lb->reserved_length(), g);

    // Growing by half a granule rebuilds the view at the same address, because the addresses after
    // it were reserved.
    ASSERT_EQ(lb->SetSize(g + g / 2), S_OK);
    EXPECT_EQ(lb->GetMappedAddress(), start) << "grown into the room kept for it";
    std::string back(g, '\0');
    ULONG n = 0;
    ASSERT_EQ(lb->ReadAt(0, back.data(), static_cast<ULONG>(g), &n), S_OK);
    EXPECT_EQ(back, pattern) << "the data survived the rebuild";
    EXPECT_EQ(std::memcmp(lb->GetMappedAddress(), pattern.data(), g), 0);

    void* grown = lb->GetMappedAddress();
    // Shrinking to a quarter granule keeps the start, and reads then stop after g / 4 bytes.
    ASSERT_EQ(lb->SetSize(g / 4), S_OK);
    EXPECT_EQ(lb->GetMappedAddress(), grown) << "a smaller view fits where the larger one was";
    ASSERT_EQ(lb->ReadAt(0, back.data(), static_cast<ULONG>(g), &n), S_OK);
    EXPECT_EQ(n, g / 4);
    EXPECT_EQ(back.substr(0, g / 4), pattern.substr(0, g / 4));
}

TEST_F(LockBytes, ReadOnlyMappingRefusesChanges) {
    put("ro.bin", "read only");
    auto lb = com::make<MemMappedLockBytes>(path("ro.bin"), STGM_READ | STGM_SHARE_DENY_WRITE, false);
    // A read-only mapping covers the file's exact size, here 9 bytes.
    EXPECT_EQ(lb->mapped_length(), 9u) << "not rounded: the file is not written";
    ULONG n = 0;
    char buf[16];
    ASSERT_EQ(lb->ReadAt(5, buf, 16, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "only");
    // Writing, resizing and region locks are refused with different codes, while Flush and Finish
    // still return S_OK.
    EXPECT_EQ(lb->WriteAt(0, "x", 1, &n), STG_E_ACCESSDENIED);
    EXPECT_EQ(lb->SetSize(100), E_FAIL);
    EXPECT_EQ(lb->LockRegion(0, 1, LOCK_WRITE), E_NOTIMPL);
    EXPECT_EQ(lb->UnlockRegion(0, 1, LOCK_WRITE), E_NOTIMPL);
    EXPECT_EQ(lb->Flush(), S_OK);
    EXPECT_EQ(lb->ReadAt(0, nullptr, 1, &n), STG_E_INVALIDPOINTER);
    EXPECT_EQ(lb->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
    DWORD id = 3;
    EXPECT_EQ(lb->GetLockBytesClass(&id), S_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(lb->Finish(), S_OK);
    lb.reset();
    EXPECT_EQ(get("ro.bin"), "read only");

    // An empty file has nothing to map and reads nothing.
    put("empty.bin", "");
    auto empty = com::make<MemMappedLockBytes>(path("empty.bin"), STGM_READ | STGM_SHARE_DENY_WRITE, false);
    // With zero bytes no view is made, so the mapped address is null and reads return zero bytes.
    EXPECT_EQ(empty->GetMappedAddress(), nullptr);
    ASSERT_EQ(empty->ReadAt(0, buf, 4, &n), S_OK);
    EXPECT_EQ(n, 0u);
}

}  // namespace
