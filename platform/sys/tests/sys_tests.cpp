/*
 * Tests the Win32-shaped system layer: code page conversion, system error texts, the per-thread
 * last error, module handles and string resources, stderr and debug-output capture, local time
 * offsets, loading libraries by name, and a mutex that tracks its holder. Tests that change
 * process-wide state reset it before their checks or at their end: the TZ variable, the capture
 * callbacks and the registered string table. The Win32-style calls report failure through
 * SetLastError, so a test reads GetLastError right after the failing call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sys/clock.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"
#include "platform/sys/module.h"
#include "platform/sys/owned_mutex.h"

namespace {

TEST(CodePage, Utf8RoundTripIncludingSurrogatePairs) {
    // Covers one-, two-, three- and four-byte UTF-8 forms; the last non-ASCII character is a
    // surrogate pair, two units in UTF-16.
    std::u16string w = u"A\u00e9\u20ac\U0001F600z";
    std::string n = sys::utf16_to_utf8(w);
    EXPECT_EQ(n, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(sys::utf8_to_utf16(n), w);
    EXPECT_TRUE(sys::is_valid_utf8(n));
}

TEST(CodePage, InvalidInputNeverFails) {
    struct Case {
        std::string narrow;
        unsigned cp;
        std::u16string wide;
    } cases[] = {
        {"caf\xE9", sys::CP_ACP, u"caf\u00e9"},        // not UTF-8: read as Windows-1252
        {"\x80 \x93q\x94", sys::CP_ACP, u"\u20ac \u201cq\u201d"},
        {"caf\xC3\xA9", sys::CP_ACP, u"caf\u00e9"},    // valid UTF-8 stays UTF-8
        {"caf\xE9", sys::CP_UTF8, u"caf\ufffd"},       // strict UTF-8 replaces
        {"\xF0\x9F\x98", sys::CP_UTF8, u"\ufffd\ufffd\ufffd"},  // truncated sequence
        {"\xC0\x80", sys::CP_UTF8, u"\ufffd\ufffd"},   // overlong form
        {"\xED\xA0\x80", sys::CP_UTF8, u"\ufffd\ufffd\ufffd"},  // encoded surrogate
    };
    // Under CP_UTF8, a broken or overlong sequence gives one U+FFFD for each byte, so the
    // three-byte cases yield three.
    for (const Case& c : cases) EXPECT_EQ(sys::narrow_to_wide(c.cp, c.narrow), c.wide) << c.narrow;
    // A lone surrogate is encoded as the UTF-8 form of U+FFFD.
    EXPECT_EQ(sys::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
    // A character with no Windows-1252 byte becomes '?'.
    EXPECT_EQ(sys::wide_to_narrow(sys::CP_WINDOWS_1252, u"\u20ac\u00e9\u4e00"), "\x80\xE9?");
}

TEST(CodePage, Win32ShapedConversionsReportSizesAndShortBuffers) {
    // A length of -1 means the input is null-terminated; the count includes the terminator, so
    // "abc" needs 4 and "" needs 1.
    EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, 0, "abc", -1, nullptr, 0), 4) << "terminator counted";
    EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, 0, "", -1, nullptr, 0), 1);
    char16_t small[2];
    // Cleared first, so the check below sees this call's error code.
    sys::SetLastError(0);
    // Two units cannot hold 4, so the call returns 0 instead of writing a truncated string.
    EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(sys::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char out[8];
    // 3 is the two bytes of é plus the terminator.
    EXPECT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, 0, u"\u00e9", -1, out, 8), 3);
    EXPECT_STREQ(out, "\xC3\xA9");
    // A null source gives 0.
    EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
}

TEST(Errors, SystemTextsEndWithLineBreakAndUnknownIsEmpty) {
    // Win32 numbers and HRESULTs cast to DWORD are both looked up; each text ends in "\r\n", and
    // an unknown code gives an empty string.
    EXPECT_EQ(sys::system_message(ERROR_ACCESS_DENIED), u"Access is denied.\r\n");
    EXPECT_EQ(sys::system_message(static_cast<DWORD>(E_FAIL)), u"Unspecified error\r\n");
    EXPECT_EQ(sys::system_message(static_cast<DWORD>(STG_E_MEDIUMFULL)),
              u"There is insufficient disk space to complete operation.\r\n");
    EXPECT_EQ(sys::system_message(0x12345678), u"");

    char16_t buf[8];
    // A text that does not fit in the buffer gives 0, not a truncated copy.
    EXPECT_EQ(sys::FormatMessageW(sys::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf, 8, nullptr),
              0u)
        << "text longer than the buffer";
    char16_t big[510];
    // On success the call returns a character count, 40 for this text.
    EXPECT_EQ(sys::FormatMessageW(sys::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, big, 510, nullptr),
              40u);
}

TEST(Errors, ErrnoMapsToWin32NumbersAndLastErrorIsPerThread) {
    EXPECT_EQ(sys::win32_from_errno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sys::win32_from_errno(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(sys::win32_from_errno(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(sys::win32_from_errno(EEXIST), ERROR_FILE_EXISTS);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    // Zero maps to S_OK rather than to a failure HRESULT.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    sys::SetLastError(ERROR_DISK_FULL);
    // A fresh thread sees 0 while this thread keeps ERROR_DISK_FULL, so the last error is per
    // thread.
    std::thread([] { EXPECT_EQ(sys::GetLastError(), 0u); }).join();
    EXPECT_EQ(sys::GetLastError(), ERROR_DISK_FULL);
}

// Id 7 exists in the neutral language and in 0x0407; id 9 exists only in 0x040C.
const sys::StringResource kTable[] = {
    {7, sys::LANG_NEUTRAL, u"neutral seven"},
    {7, 0x0407, u"sieben"},
    {9, 0x040C, u"neuf"},
};

TEST(Module, StringResourcesPreferTheApplicationLanguage) {
    sys::HMODULE self = sys::module_from_address(&kTable);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, sys::GetModuleHandleW(nullptr)) << "the test program is the main module";
    sys::register_string_table(self, kTable, 3);
    std::u16string_view t;
    // Lookup tries the exact language, then the neutral entry, then any language. An unknown id or
    // module fails.
    ASSERT_TRUE(sys::find_string_resource(self, 7, 0x0407, t));
    EXPECT_EQ(t, u"sieben");
    ASSERT_TRUE(sys::find_string_resource(self, 7, 0x0409, t));
    EXPECT_EQ(t, u"neutral seven");
    ASSERT_TRUE(sys::find_string_resource(self, 9, 0x0409, t));
    EXPECT_EQ(t, u"neuf") << "any language as a last resort";
    EXPECT_FALSE(sys::find_string_resource(self, 8, 0x0409, t));
    EXPECT_FALSE(sys::find_string_resource(reinterpret_cast<sys::HMODULE>(0x10), 7, 0, t));
    sys::unregister_string_table(self);
    // After unregistering, even an exact match is no longer found.
    EXPECT_FALSE(sys::find_string_resource(self, 7, 0x0407, t));
}

TEST(Module, LibrariesAreFoundByName) {
    // The address of GetLastError lies in the library, a different module from the test program.
    sys::HMODULE lib = sys::module_from_address(reinterpret_cast<const void*>(&sys::GetLastError));
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(lib, sys::GetModuleHandleW(nullptr));
    EXPECT_EQ(sys::GetModuleHandleW(u"libzrvsys.so"), lib);
    EXPECT_EQ(sys::GetModuleHandleW(u"no-such-library.so"), nullptr);
    EXPECT_NE(sys::module_file_name(lib).find(u"libzrvsys.so"), std::u16string::npos);
}

TEST(Diag, CapturesStderrAndDebugOutput) {
    std::u16string err, dbg;
    // Each setter returns the previous callback so that it can be put back.
    auto prevErr = sys::set_stderr_capture([&](std::u16string_view t) { err += t; });
    auto prevDbg = sys::set_debug_output_capture([&](std::u16string_view t) { dbg += t; });
    sys::write_stderr(u"line one\n");
    sys::OutputDebugStringW(u"debug \u00e9\n");
    // A null string adds nothing to the captured text.
    sys::OutputDebugStringW(nullptr);
    sys::set_stderr_capture(prevErr);
    sys::set_debug_output_capture(prevDbg);
    EXPECT_EQ(err, u"line one\n");
    EXPECT_EQ(dbg, u"debug \u00e9\n");
}

TEST(Clock, LocalTimeSeparatesDaylightFromTheStandardOffset) {
    // tzset makes the new TZ take effect for local_time; it is called again after unsetenv.
    setenv("TZ", "America/New_York", 1);
    tzset();
    sys::LocalTime summer = sys::local_time(1720000000);  // 2024-07-03
    sys::LocalTime winter = sys::local_time(1705000000);  // 2024-01-11
    unsetenv("TZ");
    tzset();
    // An offset of 0 in New York summer means the zone could not be loaded.
    if (summer.tm.tm_gmtoff == 0) GTEST_SKIP() << "no zone data installed";
    EXPECT_EQ(summer.tm.tm_isdst, 1);
    // Summer has DST, yet the standard offset is -18000 seconds (UTC-5) in both seasons, separate
    // from the daylight offset.
    EXPECT_EQ(summer.standardOffset, -18000);
    EXPECT_EQ(winter.standardOffset, -18000);
}

// Libraries and procedures found by name; a library already loaded is the
// module it already is.
TEST(Module, LibrariesAndProceduresByName) {
    // libc is already loaded, so loading it by name returns the same handle that GetModuleHandleW
    // finds.
    sys::HMODULE libc = sys::LoadLibraryW(u"libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(libc, sys::GetModuleHandleW(u"libc.so.6"));
    // The procedure address is cast to strlen's signature before it is called.
    auto length = reinterpret_cast<std::size_t (*)(const char*)>(sys::GetProcAddress(libc, "strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(sys::GetProcAddress(libc, "no_such_procedure"), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_PROC_NOT_FOUND);
    // Balances the LoadLibraryW above.
    EXPECT_TRUE(sys::FreeLibrary(libc));

    EXPECT_EQ(sys::LoadLibraryW(u"libno-such-library.so"), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MOD_NOT_FOUND);
    int local = 0;
    // The address of a local is not a module handle.
    EXPECT_EQ(sys::GetProcAddress(&local, "strlen"), nullptr) << "not a module";
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The mutex knows its holder: held on the locking thread only, and not
// after unlocking or while a condition variable waits.
TEST(OwnedMutex, KnowsWhichThreadHoldsIt) {
    sys::OwnedMutex m;
    EXPECT_FALSE(m.held());
    {
        std::unique_lock g(m);
        EXPECT_TRUE(m.held());
        bool elsewhere = true;
        // Another thread must see held() as false while this thread has the lock.
        std::thread([&] { elsewhere = m.held(); }).join();
        EXPECT_FALSE(elsewhere);
        std::condition_variable_any cv;
        bool otherHeldIt = false, done = false;
        std::thread other([&] {
            // Blocks until cv.wait below releases m.
            std::lock_guard h(m);  // gets in only while this thread waits
            otherHeldIt = m.held();
            done = true;
            cv.notify_all();
        });
        // The wait gives up m and takes it back before returning; the predicate guards against
        // spurious wakeups.
        cv.wait(g, [&] { return done; });
        other.join();
        EXPECT_TRUE(otherHeldIt);
        EXPECT_TRUE(m.held()) << "held again after the wait";
    }
    EXPECT_FALSE(m.held());
    // try_lock on a free mutex succeeds and records this thread as holder.
    EXPECT_TRUE(m.try_lock());
    EXPECT_TRUE(m.held());
    m.unlock();
#ifndef NDEBUG
    // In debug builds, assert_held ends the process when the mutex is not held.
    EXPECT_DEATH(m.assert_held(), "the lock must be held");
#endif
}

}  // namespace
