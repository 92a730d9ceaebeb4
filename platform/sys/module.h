// Modules (the program and the libraries loaded into it) and the string
// resources each one carries.
//
// A module handle is the address at which the module's image is mapped, as
// on Windows, so code finds its own module from any address inside it. Each
// module compiles its string table in as data and registers it once, at
// load, under its own handle (see ZEM_MODULE_STRINGS in the framework).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

using HMODULE = void*;
using HINSTANCE = HMODULE;
using LANGID = std::uint16_t;

constexpr LANGID LANG_NEUTRAL = 0;
constexpr LANGID LANG_ENGLISH_US = 0x0409;

struct StringResource {
    std::uint32_t id;
    LANGID language;  // LANG_NEUTRAL for the default entry
    const char16_t* text;
};

// The module whose image contains `address`; null when none does.
HMODULE module_from_address(const void* address);
// With a null name, the program's own module; otherwise the loaded library
// whose file name (with or without folder) matches, or null.
HMODULE GetModuleHandleW(const char16_t* name);
// The full path of the module's file (the program's for null).
std::u16string module_file_name(HMODULE module);

// Libraries loaded by name, and their procedures found by name, as a module
// that binds to another late does it. A name without a folder is looked for
// where the dynamic loader looks (a library already loaded under that name
// is found first). Each LoadLibraryW that succeeds is undone by one
// FreeLibrary. Failures return null/FALSE with the last error set
// (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, ERROR_INVALID_HANDLE).
using FARPROC = void (*)();
constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
HMODULE LoadLibraryW(const char16_t* name);
FARPROC GetProcAddress(HMODULE module, const char* procName);
int FreeLibrary(HMODULE module);

// Registers (or replaces) the string table of a module. The table must
// outlive the registration.
void register_string_table(HMODULE module, const StringResource* entries, std::size_t count);
void unregister_string_table(HMODULE module);

// Finds string `id` of the module: first in `language`, then the neutral
// entry, then any entry. Returns false when the module has no such string.
bool find_string_resource(HMODULE module, std::uint32_t id, LANGID language, std::u16string_view& out);

// The user-interface language of the running host application, used to
// pick resource strings (set by the host at start-up).
LANGID application_language();
void set_application_language(LANGID language);

}  // namespace sys
