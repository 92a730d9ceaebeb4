// Private profile (INI) files: "[section]" headers and "key=value" lines,
// names compared without regard to case, ';' starting a comment line.
// Files are read as UTF-8 (with or without a byte-order mark) or as UTF-16LE
// with its byte-order mark.
#pragma once

#include <string>

namespace sys {

// The integer value of `key` in `section`: the decimal digits at the start
// of the value (after blanks); 0 when there are none or the value is
// negative; `fallback` when the file, the section or the key is missing.
unsigned GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int fallback, const char16_t* file);

// The text of `key` in `section`, or `fallback` when missing.
std::u16string GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* fallback,
                                        const char16_t* file);

// True when the file exists and can be opened (the existence check of
// CreateFile with no access rights).
bool file_exists(const char16_t* path);

}  // namespace sys
