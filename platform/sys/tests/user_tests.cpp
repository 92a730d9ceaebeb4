/*
 * Tests the user and computer name calls against the account database and against each other. The
 * SAM-compatible name must be the NetBIOS computer name, a backslash and the login of the real
 * uid. A buffer that is too small must report ERROR_MORE_DATA and the room including the
 * terminator. Formats outside the enums must fail.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/user.h"

namespace {

// Returns "<failed>" instead of failing the test, so a caller's comparison shows the failure. It
// also checks that the returned count equals the written length, without the terminator.
std::u16string user_name(sys::EXTENDED_NAME_FORMAT format) {
    char16_t b[256];
    ULONG n = 256;
    if (!sys::GetUserNameExW(format, b, &n)) return u"<failed>";
    EXPECT_EQ(std::u16string(b).size(), n);
    return std::u16string(b, n);
}

TEST(UserNames, SamFormIsComputerBackslashTheRealAccount) {
    std::u16string sam = user_name(sys::NameSamCompatible);
    passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // The last backslash splits the name, so a login can never be mistaken for part of the
    // computer name.
    auto slash = sam.rfind(u'\\');
    ASSERT_NE(slash, std::u16string::npos) << sys::utf16_to_utf8(sam);
    EXPECT_EQ(sam.substr(slash + 1), sys::utf8_to_utf16(pw->pw_name));
    char16_t host[256];
    ULONG n = 256;
    ASSERT_TRUE(sys::GetComputerNameExW(sys::ComputerNameNetBIOS, host, &n));
    EXPECT_EQ(sam.substr(0, slash), std::u16string(host, n));
}

TEST(UserNames, TooSmallBufferAsksForTheRoomWithTerminator) {
    std::u16string sam = user_name(sys::NameSamCompatible);
    char16_t b[2];
    ULONG n = 2;
    EXPECT_FALSE(sys::GetUserNameExW(sys::NameSamCompatible, b, &n));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MORE_DATA);
    // The size asked for is one more than the length the successful call returned, leaving room
    // for the terminator.
    EXPECT_EQ(n, sam.size() + 1);
    n = 0;
    // A null buffer with size 0 acts as a size query, and the result must exceed the terminator
    // alone.
    EXPECT_FALSE(sys::GetComputerNameExW(sys::ComputerNameDnsFullyQualified, nullptr, &n));
    EXPECT_GT(n, 1u);
}

TEST(UserNames, UnknownFormatsFail) {
    char16_t b[64];
    ULONG n = 64;
    // The value 99 names no format in either enum.
    EXPECT_FALSE(sys::GetUserNameExW(static_cast<sys::EXTENDED_NAME_FORMAT>(99), b, &n));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(sys::GetComputerNameExW(static_cast<sys::COMPUTER_NAME_FORMAT>(99), b, &n));
}

}  // namespace
