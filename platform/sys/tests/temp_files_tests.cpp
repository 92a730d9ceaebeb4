/*
 * Tests the temp-file calls. GetTempPathW gives an existing directory ending in '/', and when the
 * buffer is too small it returns the room needed and writes nothing. GetTempFileNameW with number
 * 0 creates distinct empty files named from the first three characters of the prefix, four hex
 * digits and ".tmp". A number that is given only forms the name. Failures set a last-error code,
 * and a TempFile removes its file when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"
#include "platform/sys/temp_files.h"

namespace {

namespace fs = std::filesystem;

// The calls work in UTF-16, so the text is converted to UTF-8 before std::filesystem sees it.
fs::path to_path(const char16_t* s) { return fs::path(sys::utf16_to_utf8(s)); }

TEST(TempFiles, TempPathEndsInSeparatorAndAsksForRoomWhenTooSmall) {
    char16_t buffer[sys::MAX_PATH];
    DWORD n = sys::GetTempPathW(sys::MAX_PATH, buffer);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(buffer[n - 1], u'/');
    EXPECT_TRUE(fs::is_directory(to_path(buffer)));
    char16_t small[2] = {u'x', u'y'};
    // A 2-character buffer cannot hold the path, so the call returns n + 1, which is the room with
    // the terminator; n itself excludes it. small[0] still reading 'x' shows nothing was written.
    EXPECT_EQ(sys::GetTempPathW(2, small), n + 1);
    EXPECT_EQ(small[0], u'x');
}

TEST(TempFiles, UniqueNamesAreNewEmptyFilesWithThePrefix) {
    char16_t folder[sys::MAX_PATH], a[sys::MAX_PATH], b[sys::MAX_PATH];
    sys::GetTempPathW(sys::MAX_PATH, folder);
    // The prefix is seven characters but only three reach the name, as the size check below shows:
    // 3 + 4 + 4 = 11.
    std::uint32_t na = sys::GetTempFileNameW(folder, u"xmlLONG", 0, a);
    std::uint32_t nb = sys::GetTempFileNameW(folder, u"xmlLONG", 0, b);
    ASSERT_NE(na, 0u);
    ASSERT_NE(nb, 0u);
    EXPECT_NE(std::u16string(a), std::u16string(b));
    for (const char16_t* p : {a, b}) {
        fs::path path = to_path(p);
        EXPECT_TRUE(fs::exists(path) && fs::file_size(path) == 0) << path;
        std::string name = path.filename().string();
        EXPECT_EQ(name.substr(0, 3), "xml");
        EXPECT_EQ(name.size(), 3u + 4u + 4u) << name;  // prefix, four hex digits, ".tmp"
        EXPECT_EQ(name.substr(7), ".tmp");
        EXPECT_TRUE(sys::DeleteFileW(p));
        EXPECT_FALSE(fs::exists(path));
    }
    // The file was already deleted in the loop, so a second delete must fail with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(sys::DeleteFileW(a));
    EXPECT_EQ(sys::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(TempFiles, FailuresSayWhy) {
    char16_t out[sys::MAX_PATH];
    EXPECT_EQ(sys::GetTempFileNameW(u"/nonexistent-zrv-folder/", u"PTP", 0, out), 0u);
    EXPECT_EQ(sys::GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder name of 300 characters is expected to be refused as too long rather than as
    // missing.
    std::u16string deep(300, u'd');
    EXPECT_EQ(sys::GetTempFileNameW(deep.c_str(), u"PTP", 0, out), 0u);
    EXPECT_EQ(sys::GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // A given number only forms the name.
    EXPECT_EQ(sys::GetTempFileNameW(u"/nonexistent-zrv-folder", u"CHT", 0x1A2B, out), 0x1A2Bu);
    // The folder had no trailing '/', so one is inserted, and 0x1A2B is written as upper-case hex
    // "1A2B".
    EXPECT_EQ(std::u16string(out), u"/nonexistent-zrv-folder/CHT1A2B.tmp");
}

TEST(TempFiles, TempFileGoesWithItsOwner) {
    std::u16string path;
    {
        sys::TempFile t(u"PTP");
        ASSERT_TRUE(t.made());
        path = t.path();
        EXPECT_TRUE(fs::exists(sys::utf16_to_utf8(path)));
    }
    EXPECT_FALSE(fs::exists(sys::utf16_to_utf8(path)));
}

}  // namespace
