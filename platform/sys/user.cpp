/*
 * Implements the Windows-style user and computer name calls on POSIX. account() reads the login
 * and GECOS comment of the real uid, falling back on $USER, and host_name() reads gethostname.
 * Each call shapes its name by format, then passes it to deliver(), which converts it to UTF-16
 * and applies the shared buffer protocol. none() reports a name that cannot be had.
 */
#include "platform/sys/user.h"

#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"

namespace sys {
namespace {


std::string host_name() {
    char b[256] = {};
    // The buffer is zeroed and one byte is kept back, so the result stays terminated even when the
    // name is cut short. An error gives an empty name, which callers turn into ERROR_NONE_MAPPED.
    if (gethostname(b, sizeof b - 1) != 0) return {};
    return b;
}

// The account database entry of the real user; falls back on $USER.
bool account(std::string& login, std::string& gecos) {
    // A database entry larger than this buffer makes getpwuid_r fail. The code then falls back on
    // $USER, with an empty comment, so NameDisplay would fail.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
        login = found->pw_name ? found->pw_name : "";
        gecos = found->pw_gecos ? found->pw_gecos : "";
    } else if (const char* u = std::getenv("USER")) {
        login = u;
    }
    // Success depends only on having a login, so an entry with an empty pw_name counts as no
    // account.
    return !login.empty();
}

// For "PC\bob", which is 6 characters, a size of 6 fails with size set to 7. A size of 7 copies 7
// units, including the terminator, and sets size to 6.
BOOL deliver(const std::string& text, char16_t* buffer, ULONG* size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string w = utf8_to_utf16(text);
    // A null buffer is treated like one that is too small, so it serves as a size query.
    if (!buffer || *size < w.size() + 1) {
        *size = static_cast<ULONG>(w.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    *size = static_cast<ULONG>(w.size());
    return 1;
}

BOOL none() {
    SetLastError(ERROR_NONE_MAPPED);
    return 0;
}

}  // namespace

BOOL GetUserNameExW(EXTENDED_NAME_FORMAT format, char16_t* buffer, ULONG* size) {
    std::string login, gecos;
    // The account is checked before the format, so an unknown format on a process with no account
    // fails with ERROR_NONE_MAPPED rather than ERROR_INVALID_PARAMETER.
    if (!account(login, gecos)) return none();
    if (format == NameSamCompatible) {
        // The computer stands for the domain, upper case as Windows shows it.
        std::string domain = host_name();
        // For "box.lan.example", "box" is kept and upper-cased to "BOX". A name without a dot is
        // kept whole.
        domain = domain.substr(0, domain.find('.'));
        for (char& c : domain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // When the host name cannot be read, the login is delivered alone, with no backslash.
        return deliver(domain.empty() ? login : domain + "\\" + login, buffer, size);
    }
    if (format == NameDisplay) {
        // The full name is the first field of the comment.
        std::string full = gecos.substr(0, gecos.find(','));
        if (full.empty()) return none();
        return deliver(full, buffer, size);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, char16_t* buffer, ULONG* size) {
    std::string name = host_name();
    // An unreadable host name fails with ERROR_NONE_MAPPED before the format is checked.
    if (name.empty()) return none();
    if (format == ComputerNameDnsFullyQualified) {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* info = nullptr;
        // When the lookup fails or gives no canonical name, the plain host name is delivered
        // unchanged.
        if (getaddrinfo(name.c_str(), nullptr, &hints, &info) == 0 && info) {
            if (info->ai_canonname && *info->ai_canonname) name = info->ai_canonname;
            freeaddrinfo(info);
        }
    } else if (format == ComputerNameNetBIOS) {
        name = name.substr(0, name.find('.'));
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (format == ComputerNameDnsHostname) {
        name = name.substr(0, name.find('.'));
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return deliver(name, buffer, size);
}

}  // namespace sys
