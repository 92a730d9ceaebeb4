// Code pages: conversions between UTF-16 and narrow text.
//
// What stands in for the Windows "ANSI code page" (CP_ACP, CP_THREAD_ACP) here:
//   * Narrow text produced by the suite (file names handed to the system,
//     narrow copies of strings, exception what() texts, the terminal) is
//     UTF-8, the encoding Linux file names and terminals use.
//   * Narrow text read back (old stored strings, narrow texts from foreign
//     string objects, file names) is decoded as UTF-8 when it is valid UTF-8,
//     and otherwise as Windows-1252, the Western code page in which data
//     written by the Windows edition was most likely stored. Decoding never
//     fails: every byte sequence gives some text.
//   * CP_UTF8 is strict UTF-8; invalid sequences become U+FFFD.
// Lone surrogates in UTF-16 are written as U+FFFD when converting to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_THREAD_ACP = 3;
constexpr unsigned CP_UTF8 = 65001;
constexpr unsigned CP_WINDOWS_1252 = 1252;

std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);
bool is_valid_utf8(std::string_view s);
std::u16string cp1252_to_utf16(std::string_view s);

// Narrow to wide in the given code page (CP_ACP and CP_THREAD_ACP as above).
std::u16string narrow_to_wide(unsigned codePage, std::string_view s);
// Wide to narrow; every code page but 1252 produces UTF-8.
std::string wide_to_narrow(unsigned codePage, std::u16string_view s);

// Win32-shaped forms. srcLen -1 means zero-terminated (the terminator is
// converted and counted). With dstLen 0 the required size is returned.
// Returns 0 on failure (buffer too small or bad arguments).
int MultiByteToWideChar(unsigned codePage, std::uint32_t flags, const char* src, int srcLen, char16_t* dst,
                        int dstLen);
int WideCharToMultiByte(unsigned codePage, std::uint32_t flags, const char16_t* src, int srcLen, char* dst,
                        int dstLen);

}  // namespace sys
