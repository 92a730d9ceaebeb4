// The key-cache policy library as an installer uses it: loaded, its
// registration entry called, against a machine registry of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/unprivileged.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"

namespace {

namespace fs = std::filesystem;
using namespace reg;

// The same key and value names the library uses, so the tests read and write exactly what it
// checks.
constexpr char16_t kPolicy[] = u"Software\\Policies\\Microsoft\\Cryptography";
constexpr char16_t kMaxItems[] = u"PrivKeyCacheMaxItems";
constexpr char16_t kPurge[] = u"PrivKeyCachePurgeIntervalSeconds";

// The whole file as bytes; an absent file reads as empty, which the first case of the value test
// relies on.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a command printed (both streams) and its exit status.
struct Ran {
    int code;
    std::string out;
};
Ran run(const std::string& command) {
    Ran r{-1, ""};
    // Stderr is joined to stdout so the expected messages are found whichever stream the tool
    // writes to.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(p);
    // -1 when the command could not be started or did not exit normally.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class Enrolla : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zrv-enrolla-test-XXXXXX";
        // A fresh directory per test, so each test starts with a machine registry of its own.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // The next line points ZRV_MACHINE_DIR at a subdirectory, where hive() finds the registry
        // file; processes started by the tests inherit it.
        dir_ = pattern;
        ::setenv("ZRV_MACHINE_DIR", (dir_ / "machine").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        // The read-only test takes write access from this directory; it is given back first so
        // remove_all can delete it, and errors are ignored.
        fs::permissions(dir_ / "machine", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    // Static because the lambda handed to run_unprivileged captures nothing; a failed load and a
    // missing entry both give E_UNEXPECTED, and the library is unloaded after the call.
    static HRESULT register_policy() {
        sys::HMODULE library = sys::LoadLibraryW(sys::utf8_to_utf16(ENROLLA_LIBRARY).c_str());
        if (!library) return E_UNEXPECTED;
        auto entry = reinterpret_cast<HRESULT (*)()>(sys::GetProcAddress(library, "DllRegisterServer"));
        const HRESULT hr = entry ? entry() : E_UNEXPECTED;
        sys::FreeLibrary(library);
        return hr;
    }
    // Sets the value as a REG_DWORD, as text (REG_SZ), or as its four bytes
    // under another type.
    static void set(const char16_t* name, DWORD value, DWORD type = REG_DWORD) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicy, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The text form keeps its terminator: 0 becomes u"0", stored as 4 bytes; any other type
        // stores the value's four raw bytes.
        const std::u16string text = sys::utf8_to_utf16(std::to_string(value));
        const LONG rc = type == REG_SZ ? RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                                        static_cast<DWORD>((text.size() + 1) * 2))
                                       : RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(&value), 4);
        EXPECT_EQ(rc, ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // A REG_DWORD value, nothing when missing or of another type.
    static std::optional<DWORD> get(const char16_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicy, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
        DWORD type = 0, value = 0, size = sizeof value;
        const LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
        // Text or binary values read as nothing, so a case passes only once the library has
        // replaced them with REG_DWORD zeros.
        if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
        return value;
    }
    fs::path hive() const { return dir_ / "machine" / "machine-registry.db"; }

    fs::path dir_;
};

TEST_F(Enrolla, PutsBothValuesAtZeroAndWritesNothingWhenTheyAreAlready) {
    struct Case {
        const char* what;
        std::optional<DWORD> maxItems, purge;
        DWORD type;    // how the values are stored
        bool written;  // the hive changes
    } cases[] = {
        {"neither value there", std::nullopt, std::nullopt, REG_DWORD, true},
        {"both already 0", 0, 0, REG_DWORD, false},
        {"only one there, at 0", 0, std::nullopt, REG_DWORD, true},
        {"other numbers", 10, 60, REG_DWORD, true},
        {"zeros as text", 0, 0, REG_SZ, true},
        {"four zero bytes of another type", 0, 0, REG_BINARY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Each case starts without a hive; when nothing is set the file is absent and reads as
        // empty, so any file written afterwards counts as a change.
        fs::remove_all(dir_ / "machine", ec);
        if (c.maxItems) set(kMaxItems, *c.maxItems, c.type);
        if (c.purge) set(kPurge, *c.purge, c.type);
        const std::string before = read_file(hive());
        EXPECT_EQ(register_policy(), S_OK);
        EXPECT_EQ(get(kMaxItems), std::optional<DWORD>(0));
        EXPECT_EQ(get(kPurge), std::optional<DWORD>(0));
        // For "both already 0" the library reads 0 twice and writes nothing, so the bytes match;
        // in every other case at least one read is not a REG_DWORD 0 and both values are
        // rewritten.
        EXPECT_EQ(read_file(hive()) != before, c.written);
    }
}

TEST_F(Enrolla, AMachineRegistryTheUserMayNotWriteIsRefusedAndLeftAsItIs) {
    set(kMaxItems, 10);
    set(kPurge, 60);
    // Values other than 0 force the library to write, which the read-only hive must refuse.
    const std::string before = read_file(hive());
    fs::permissions(hive(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_ / "machine", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Others get only search access here, enough to reach the hive through the read-only directory
    // below but not to change it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    bool skipped = false;
    // The lambda runs as an unprivileged user and returns empty text on success; skipped is set
    // when no such user can be taken on.
    const std::string failure = reg_test::run_unprivileged(
        [] { return register_policy() == E_ACCESSDENIED ? "" : "the registration did not report E_ACCESSDENIED"; },
        &skipped);
    if (skipped) GTEST_SKIP() << "running as root and cannot drop to an unprivileged user";
    EXPECT_EQ(failure, "");
    // E_ACCESSDENIED alone is not enough: the file must also be byte for byte unchanged.
    EXPECT_EQ(read_file(hive()), before);
}

TEST_F(Enrolla, TheRegistrationToolSaysWhatHappened) {
    const std::string tool = ZRV_REGSVR_PROGRAM;
    struct Case {
        std::string args;
        int code;
        std::string said;
    } cases[] = {
        {ENROLLA_LIBRARY, 0, "DllRegisterServer in " ENROLLA_LIBRARY " succeeded."},
        {(dir_ / "missing.so").string(), 2,
         "could not be loaded: cannot open shared object file: No such file or directory"},
        {"", 2, "one library is needed"},
        {"--help", 0, "Usage: zrv-regsvr LIBRARY"},
    };
    for (const Case& c : cases) {
        // Arguments go in single quotes for the shell; an empty argument passes nothing at all, to
        // reach the missing-library message.
        const Ran r = run(tool + (c.args.empty() ? "" : " '" + c.args + "'"));
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
    }
    // The first case ran the registration in a child process that inherited ZRV_MACHINE_DIR, so it
    // wrote this test's registry.
    EXPECT_EQ(get(kMaxItems), std::optional<DWORD>(0));
    // A library without the entry registers nothing.
    const Ran plain = run(tool + " '" + (fs::path(ENROLLA_LIBRARY).parent_path() / "libzrvsys.so").string() + "'");
    // A library that loads but lacks DllRegisterServer exits with 2.
    EXPECT_EQ(plain.code, 2) << plain.out;
    EXPECT_NE(plain.out.find("is not self-registering"), std::string::npos) << plain.out;
    // The entry is the library's only export.
    const Ran exports = run("nm -D --defined-only '" ENROLLA_LIBRARY "' | awk '$2 ~ /^[TDBRVW]$/ { print $3 }'");
    // nm lists the defined dynamic symbols and awk keeps the code, data, bss, read-only and weak
    // ones by type letter, so any second export changes the output.
    EXPECT_EQ(exports.out, "DllRegisterServer\n");
}

}  // namespace
