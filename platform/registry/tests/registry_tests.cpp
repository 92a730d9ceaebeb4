/*
 * Checks the reg functions against what registry.h promises, each test in a fresh temporary folder
 * whose user and machine subfolders the fixture names through environment variables, so both hive
 * files start absent. The fixture's create and open helpers record every handle they return, and
 * TearDown closes them before deleting the folder. The tests cover the table of result codes, the
 * two-call size protocol, case handling in names, where the hive files land, two forked processes
 * writing one hive, a hive the caller may not write, and damaged hive files that must give
 * ERROR_BADDB and stay byte for byte unchanged.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/unprivileged.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"

namespace {

namespace fs = std::filesystem;
using namespace reg;

// Lets any object's address be passed as the BYTE data argument.
const BYTE* bytes(const void* p) { return static_cast<const BYTE*>(p); }

// The size counts the terminator and is in bytes, so "abc" is stored as (3 + 1) * 2 = 8 bytes, the
// size the query test expects back.
LONG set_sz(HKEY k, const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(k, name, 0, REG_SZ, bytes(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
}
// Passes sizeof v as the size; REG_DWORD data is only accepted at 4 bytes.
LONG set_dword(HKEY k, const char16_t* name, DWORD v) {
    return RegSetValueExW(k, name, 0, REG_DWORD, bytes(&v), sizeof v);
}
// Returns a marker string instead of the text on an error or a non-REG_SZ type, so a failed
// EXPECT_EQ shows the error number or the type mismatch; the buffer holds 255 characters plus a
// terminator, and a longer value comes back as an ERROR_MORE_DATA marker.
std::u16string get_sz(HKEY k, const char16_t* name) {
    char16_t buf[256] = {};
    DWORD size = sizeof buf, type = 0;
    LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (e != ERROR_SUCCESS) return u"<error " + sys::utf8_to_utf16(std::to_string(e)) + u">";
    return type == REG_SZ ? std::u16string(buf) : u"<type>";
}
// Reads the whole file as raw bytes so a hive can be compared before and after calls that must not
// change it.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own user and machine folders.
class Registry : public ::testing::Test {
protected:
    // mkdtemp makes a unique directory; the hive folders under it are not created here, since the
    // first change makes them, and because the folder is looked up on each use of a predefined
    // root the new variables apply to the very next call.
    void SetUp() override {
        char tmpl[] = "/tmp/registry_tests.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("ZRV_HOME", (root_ / "user").c_str(), 1);
        setenv("ZRV_MACHINE_DIR", (root_ / "machine").c_str(), 1);
    }
    // Owner rights on the machine folder are restored first because one test makes it read-only,
    // which would stop remove_all; the error_code overloads keep a failed cleanup from throwing.
    void TearDown() override {
        for (HKEY k : open_) RegCloseKey(k);
        std::error_code ec;
        fs::permissions(root_ / "machine", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
        unsetenv("ZRV_HOME");
        unsetenv("ZRV_MACHINE_DIR");
    }
    // Uses EXPECT rather than ASSERT because ASSERT cannot return a value; on failure k stays null
    // and is still recorded, and closing it at teardown just gives ERROR_INVALID_HANDLE.
    HKEY create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr), ERROR_SUCCESS);
        open_.push_back(k);
        return k;
    }
    HKEY open(HKEY root, const char16_t* path, REGSAM sam) {
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, path, 0, sam, &k), ERROR_SUCCESS);
        open_.push_back(k);
        return k;
    }
    // The hive file names sit directly in the folders SetUp chose.
    fs::path user_hive() const { return root_ / "user" / "user-registry.db"; }
    fs::path machine_hive() const { return root_ / "machine" / "machine-registry.db"; }

    fs::path root_;
    std::vector<HKEY> open_;
};

// The cases run in order and share state: the 255-character subkey made by one case is the only
// subkey of sig when enumeration past index 0 is tried, "delete a leaf key" must come before
// "delete it again" and the deleted-handle case, and "Big" is written by one case and removed by a
// later one.
TEST_F(Registry, CallsGiveTheirWin32Results) {
    HKEY sig = create(HKEY_CURRENT_USER, u"Software\\Morvane\\ZRV\\5.3\\Sigilant");
    ASSERT_EQ(set_sz(sig, u"DefaultKeyID", u"key one"), ERROR_SUCCESS);
    // Two separate handles on the same key, one with only read rights and one with only write
    // rights, so each call's access check can be seen.
    HKEY ro = open(HKEY_CURRENT_USER, u"Software\\Morvane\\ZRV\\5.3\\Sigilant", KEY_READ);
    HKEY wo = open(HKEY_CURRENT_USER, u"Software\\Morvane\\ZRV\\5.3\\Sigilant", KEY_WRITE);
    HKEY gone = create(HKEY_CURRENT_USER, u"Software\\Gone");
    // Opened and closed at once, so the variable holds a handle value that is no longer valid.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    const std::u16string name255(255, u'n'), name256(256, u'n');
    // "Software\\" is 9 characters, then 255, a backslash and 255 more, making 520: over the
    // 512-character path limit although each name is within 255.
    const std::u16string long_path = u"Software\\" + std::u16string(255, u'a') + u"\\" + std::u16string(255, u'b');
    const std::vector<BYTE> mib(kMaxValueBytes), over_mib(kMaxValueBytes + 1);
    // size is shared by several query cases, and k receives any handle a case opens so the loop
    // can close it.
    DWORD dw = 0, size = sizeof dw;
    HKEY k = nullptr;
    char16_t name[8];
    DWORD cch = 8;

    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG result;
    };
    // The lowercase "software\\gone" in the leaf-delete case shows deletion matches names without
    // regard to case; the key with subkeys is refused with ERROR_ACCESS_DENIED rather than being
    // deleted recursively.
    const Case cases[] = {
        {"open a missing key", [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\None", 0, KEY_READ, &k); },
         ERROR_FILE_NOT_FOUND},
        {"query a missing value", [&] { return RegQueryValueExW(ro, u"None", nullptr, nullptr, nullptr, &size); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return RegDeleteValueW(sig, u"None"); }, ERROR_FILE_NOT_FOUND},
        {"set through a read-only handle", [&] { return set_dword(ro, u"X", 1); }, ERROR_ACCESS_DENIED},
        {"delete a value through a read-only handle", [&] { return RegDeleteValueW(ro, u"DefaultKeyID"); },
         ERROR_ACCESS_DENIED},
        {"create a subkey through a read-only handle",
         [&] { return RegCreateKeyExW(ro, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr); },
         ERROR_ACCESS_DENIED},
        {"query through a write-only handle",
         [&] { return RegQueryValueExW(wo, u"DefaultKeyID", nullptr, nullptr, nullptr, &size); }, ERROR_ACCESS_DENIED},
        {"enumerate subkeys through a write-only handle",
         [&] { return RegEnumKeyExW(wo, 0, name, &cch, nullptr, nullptr, nullptr, nullptr); }, ERROR_ACCESS_DENIED},
        {"set through a write-only handle", [&] { return set_dword(wo, u"Count", 3); }, ERROR_SUCCESS},
        {"use a closed handle", [&] { return set_dword(closed, u"X", 1); }, ERROR_INVALID_HANDLE},
        {"use a null handle", [&] { return RegCloseKey(nullptr); }, ERROR_INVALID_HANDLE},
        {"reserved argument set", [&] { return RegSetValueExW(sig, u"X", 1, REG_DWORD, bytes(&dw), 4); },
         ERROR_INVALID_PARAMETER},
        {"data without its size",
         [&] { return RegQueryValueExW(ro, u"DefaultKeyID", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), nullptr); },
         ERROR_INVALID_PARAMETER},
        {"key name of 255",
         [&] { return RegCreateKeyExW(sig, name255.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr); },
         ERROR_SUCCESS},
        {"key name of 256",
         [&] { return RegCreateKeyExW(sig, name256.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"key path over 512",
         [&] {
             return RegCreateKeyExW(HKEY_CURRENT_USER, long_path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k,
                                    nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"empty key name in a path",
         [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\\\Morvane", 0, KEY_READ, &k); },
         ERROR_INVALID_PARAMETER},
        {"value of 1 MiB", [&] { return RegSetValueExW(sig, u"Big", 0, REG_BINARY, mib.data(), kMaxValueBytes); },
         ERROR_SUCCESS},
        {"value over 1 MiB",
         [&] { return RegSetValueExW(sig, u"Big", 0, REG_BINARY, over_mib.data(), kMaxValueBytes + 1); },
         ERROR_INVALID_PARAMETER},
        {"REG_DWORD of 3 bytes", [&] { return RegSetValueExW(sig, u"X", 0, REG_DWORD, bytes(&dw), 3); },
         ERROR_INVALID_PARAMETER},
        {"unsupported type", [&] { return RegSetValueExW(sig, u"X", 0, 7, bytes(&dw), 4); }, ERROR_INVALID_PARAMETER},
        {"delete a key with subkeys", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Morvane"); },
         ERROR_ACCESS_DENIED},
        {"delete a leaf key", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u"software\\gone"); }, ERROR_SUCCESS},
        {"delete it again", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Gone"); }, ERROR_FILE_NOT_FOUND},
        {"use a handle of a deleted key", [&] { return set_dword(gone, u"X", 1); }, sys::ERROR_KEY_DELETED},
        {"enumerate past the end",
         [&] { return RegEnumKeyExW(sig, 1, name, &cch, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
        {"delete a value", [&] { return RegDeleteValueW(sig, u"Big"); }, ERROR_SUCCESS},
        {"close a predefined root", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS},
    };
    // k is reset before each case so only a handle made by that case is closed after it.
    for (const Case& c : cases) {
        k = nullptr;
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (k) RegCloseKey(k);
    }
    // After all cases the original value is intact, the 1 MiB value is gone, and the hive file
    // exists because changes were written.
    EXPECT_EQ(get_sz(ro, u"DefaultKeyID"), u"key one");
    EXPECT_EQ(RegQueryValueExW(ro, u"Big", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::exists(user_hive()));
}

TEST_F(Registry, QueryAsksForTheSizeThenFills) {
    HKEY k = create(HKEY_CURRENT_USER, u"Software\\Sizes");
    ASSERT_EQ(set_sz(k, u"Text", u"abc"), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(k, u"Number", 0x12345678), ERROR_SUCCESS);

    // type starts at 99 so a query that failed to write the type would show.
    DWORD type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 8u);  // three characters and the terminator
    // Four bytes is half of the 8 needed for "abc", so the call must give ERROR_MORE_DATA and
    // report 8.
    BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(k, u"Text", nullptr, &type, small, &size), sys::ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    // Exactly 8 bytes, the stored size, so the fill succeeds and carries the stored terminator.
    char16_t text[4];
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExW(k, u"Text", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"abc");

    DWORD v = 0;
    size = sizeof v;
    ASSERT_EQ(RegQueryValueExW(k, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 0x12345678u);

    char16_t name[4];
    DWORD cch = 4;  // "Text" needs 5 with its terminator
    size = 0;
    // Index 0 is "Text" because values enumerate in the order first set; with lpData null but
    // lpcbData given, the call would still report the data size.
    EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, &size), sys::ERROR_MORE_DATA);
    char16_t name5[5];
    cch = 5;
    // On success cch receives the name's length without the terminator (4) and size the data's
    // byte count (8).
    ASSERT_EQ(RegEnumValueW(k, 0, name5, &cch, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name5), u"Text");
    EXPECT_EQ(cch, 4u);
    EXPECT_EQ(size, 8u);
}

TEST_F(Registry, KeysAndValuesIgnoreCaseAndKeepTheirCase) {
    HKEY k = create(HKEY_CURRENT_USER, u"Software\\Morvane\\ZRV");
    DWORD disposition = 0;
    HKEY again = nullptr;
    // The same path spelled in other case finds the existing key, which the disposition confirms.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\morvane\\zrv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &again, &disposition),
              ERROR_SUCCESS);
    open_.push_back(again);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(set_sz(k, u"DefaultKeyID", u"first"), ERROR_SUCCESS);
    // A name differing only in case overwrites the same value, so the uppercase read below sees
    // "second".
    ASSERT_EQ(set_sz(again, u"defaultkeyid", u"second"), ERROR_SUCCESS);
    ASSERT_EQ(set_sz(k, u"Another", u"x"), ERROR_SUCCESS);
    EXPECT_EQ(get_sz(k, u"DEFAULTKEYID"), u"second");

    // Values list in the order first set, under the name first given.
    char16_t name[64];
    // cch is both the room given and the length received, so it is reset before each call.
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"DefaultKeyID");
    cch = 64;
    ASSERT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Another");

    // Subkeys list by name without regard to case, spelled as created.
    create(HKEY_CURRENT_USER, u"Software\\beta");
    create(HKEY_CURRENT_USER, u"Software\\Alpha");
    HKEY sw = open(HKEY_CURRENT_USER, u"software", KEY_READ);
    std::vector<std::u16string> names;
    // Enumerates until ERROR_NO_MORE_ITEMS, resetting cch each time and using the returned length
    // to build each name.
    for (DWORD i = 0;; ++i) {
        cch = 64;
        LONG e = RegEnumKeyExW(sw, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        names.emplace_back(name, cch);
    }
    // Compared without regard to case, a < b < m gives Alpha, beta, Morvane; an ordering by raw
    // code units would put both capitalised names before beta.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"Morvane"}));
}

TEST_F(Registry, HivesLiveInTheUserAndMachineFolders) {
    // With the suite's own user folder variable unset, the user hive goes under XDG_DATA_HOME in a
    // subfolder, as the path checked below shows.
    unsetenv("ZRV_HOME");
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    HKEY u = create(HKEY_CURRENT_USER, u"Software\\Morvane");
    EXPECT_EQ(set_dword(u, u"Flag", 1), ERROR_SUCCESS);
    // The variable can be removed before the check because the file was written by the set call
    // above.
    unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "zrv" / "user-registry.db"));

    HKEY m = create(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Microsoft\\Cryptography");
    EXPECT_EQ(set_dword(m, u"PrivKeyCacheMaxItems", 0), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(machine_hive()));
    // Reading a missing key of a hive that was never written does not make it.
    HKEY k = nullptr;
    // Points the user folder at a directory that does not exist; a failed open must not create it
    // or the hive.
    setenv("ZRV_HOME", (root_ / "never").c_str(), 1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_ALL_ACCESS, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(root_ / "never"));
}

// Each child exits with its count of failed writes, capped at 99 to stay below 100, which marks a
// failed key creation; _exit keeps the child from running the test framework's exit handling, and
// each child opens its own handle since handles do not cross fork().
TEST_F(Registry, TwoProcessesWritingOneHiveLoseNothing) {
    constexpr int kEach = 200;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            HKEY k = nullptr;
            int failures = 0;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                nullptr) != ERROR_SUCCESS)
                _exit(100);
            for (int i = 0; i < kEach; ++i) {
                // Names run p0-0 to p1-199 and each value is p * 1000 + i, so p1-5 must read back
                // as 1005.
                std::u16string name = sys::utf8_to_utf16("p" + std::to_string(p) + "-" + std::to_string(i));
                if (set_dword(k, name.c_str(), static_cast<DWORD>(p * 1000 + i)) != ERROR_SUCCESS) ++failures;
            }
            RegCloseKey(k);
            _exit(failures > 99 ? 99 : failures);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes in a child";
    }
    HKEY k = open(HKEY_CURRENT_USER, u"Software\\Race", KEY_READ);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kEach; ++i) {
            std::u16string name = sys::utf8_to_utf16("p" + std::to_string(p) + "-" + std::to_string(i));
            DWORD v = 0, size = sizeof v;
            ASSERT_EQ(RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(v, static_cast<DWORD>(p * 1000 + i));
        }
    char16_t name[16];
    DWORD cch = 16;
    // Index 400 being past the end shows the key holds exactly the 400 values written, none lost
    // or added.
    EXPECT_EQ(RegEnumValueW(k, 2 * kEach, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, AHiveTheUserMayNotWriteRefusesEveryChange) {
    const char16_t* path = u"Software\\Policies\\Microsoft\\Cryptography";
    HKEY k = create(HKEY_LOCAL_MACHINE, path);
    ASSERT_EQ(set_dword(k, u"PrivKeyCacheMaxItems", 10), ERROR_SUCCESS);
    RegCloseKey(k);
    // The only handle was just closed, so the list is emptied to keep teardown from closing it
    // again.
    open_.clear();
    std::string before = read_file(machine_hive());
    // Readable by all, writable by nobody (root aside).
    fs::permissions(machine_hive(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root_ / "machine", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // mkdtemp makes the folder owner-only; group and others get search rights so the unprivileged
    // process can reach the machine folder.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    bool skipped = false;
    // The lambda returns the name of the first step that behaved wrongly, or an empty string when
    // all did.
    std::string failure = reg_test::run_unprivileged(
        [&]() -> std::string {
            HKEY r = nullptr, w = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &r) != ERROR_SUCCESS) return "open to read";
            DWORD v = 99, size = sizeof v;
            if (RegQueryValueExW(r, u"PrivKeyCacheMaxItems", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) !=
                    ERROR_SUCCESS ||
                v != 10)
                return "read the value";
            // Even opening an existing key through create with full access is refused, since the
            // access asked for needs writing.
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &w, nullptr) !=
                ERROR_ACCESS_DENIED)
                return "create with full access";
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &w) != ERROR_ACCESS_DENIED)
                return "open to write";
            // The root handle has every right: only the file stops these.
            HKEY sub = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &sub,
                                nullptr) != ERROR_ACCESS_DENIED)
                return "create a key";
            if (set_dword(HKEY_LOCAL_MACHINE, u"Root", 0) != ERROR_ACCESS_DENIED) return "set a value";
            // Refused although the root handle has full rights, because deletion depends only on
            // whether the hive may be written.
            if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, path) != ERROR_ACCESS_DENIED) return "delete a key";
            RegCloseKey(r);
            return "";
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "running as root and cannot drop to an unprivileged user";
    EXPECT_EQ(failure, "");
    // The refused calls must have left the hive file unchanged.
    EXPECT_EQ(read_file(machine_hive()), before);
}

// Makes a hive, then a file in its place as the case says.
using Damage = std::function<void(const fs::path&)>;

// Replaces the file's contents with exactly the given bytes.
void write_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }
// Works on the file through SQLite directly, bypassing the registry, to build or alter a hive for
// a damage case.
void sqlite_exec(const fs::path& p, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(Registry, ADamagedHiveIsReportedAndLeftAsItIs) {
    struct Case {
        const char* what;
        Damage damage;
    };
    // Each damage runs on a valid hive just written; "another database" removes it and makes a new
    // file with an unrelated table, while the trigger and missing-table cases alter the hive's own
    // vals table.
    const Case cases[] = {
        {"text", [](const fs::path& p) { write_bytes(p, "DefaultKeyID=abc\n"); }},
        {"empty file", [](const fs::path& p) { write_bytes(p, ""); }},
        {"SQLite header then garbage",
         [](const fs::path& p) { write_bytes(p, std::string("SQLite format 3\0", 16) + std::string(4080, '\x5A')); }},
        {"another database",
         [](const fs::path& p) {
             fs::remove(p);
             sqlite_exec(p, "CREATE TABLE t(x)");
         }},
        {"a hive with a trigger added",
         [](const fs::path& p) {
             sqlite_exec(p, "CREATE TRIGGER t AFTER INSERT ON vals BEGIN DELETE FROM vals; END");
         }},
        {"a hive missing a table", [](const fs::path& p) { sqlite_exec(p, "DROP TABLE vals"); }},
    };
    std::u16string debug;
    // Captures debugger output into debug; the previous sink is put back after the loop.
    sys::TextSink previous = sys::set_debug_output_capture([&](std::u16string_view t) { debug += t; });
    for (const Case& c : cases) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(set_dword(k, u"V", 1), ERROR_SUCCESS);
        RegCloseKey(k);
        c.damage(user_hive());
        // The snapshot is taken after the damage so the comparison checks that the registry calls
        // changed nothing.
        std::string before = read_file(user_hive());
        debug.clear();

        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), sys::ERROR_BADDB) << c.what;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  sys::ERROR_BADDB)
            << c.what;
        // Open, create and set all give ERROR_BADDB, so reading and writing both check the hive
        // before using it.
        EXPECT_EQ(set_dword(HKEY_CURRENT_USER, u"V", 2), sys::ERROR_BADDB) << c.what;
        EXPECT_EQ(read_file(user_hive()), before) << c.what;
        // The debugger output must name the damaged hive's path.
        EXPECT_NE(debug.find(sys::utf8_to_utf16(user_hive().string())), std::u16string::npos) << c.what;
        // Removing the file lets the next case start from a fresh hive made by its first create.
        fs::remove(user_hive());
    }
    sys::set_debug_output_capture(previous);
    // The system message for ERROR_BADDB has the text and trailing CRLF Windows gives.
    EXPECT_EQ(sys::system_message(sys::ERROR_BADDB), u"The configuration registry database is corrupt.\r\n");
}

}  // namespace
