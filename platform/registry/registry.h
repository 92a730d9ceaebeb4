// The Windows registry's two hives the suite uses, with the Win32 calls and
// results the suite relies on.
//
// HKEY_CURRENT_USER is one SQLite database in the user's state folder
// (sys::user_data_folder()), HKEY_LOCAL_MACHINE one in the machine folder
// (sys::machine_data_folder()); the folder is looked up when a predefined
// root is used, so a changed environment applies to the next call. Every
// change is one SQLite transaction, so a change is whole or absent, and
// several processes may write one hive (they wait for each other's lock up
// to a few seconds).
//
// Results are Win32 error numbers (LONG), never exceptions:
//   ERROR_FILE_NOT_FOUND     key or value missing (a missing hive file is an
//                            empty hive; it is created by the first change)
//   ERROR_ACCESS_DENIED      the handle lacks the access the call needs, or the
//                            hive's file or folder may not be written by this
//                            process (checked with the real permissions), or
//                            the key to delete has subkeys
//   ERROR_MORE_DATA          a buffer is too small (the sizes say what is needed,
//                            except a key name in RegEnumKeyExW, as in Windows)
//   ERROR_INVALID_HANDLE     a null, closed or unknown handle
//   ERROR_INVALID_PARAMETER  bad arguments, a malformed key path (empty
//                            segment), a key name over 255 characters, a key
//                            path over 512, a value name over 16383, value
//                            data over 1 MiB, an unsupported value type
//   ERROR_NO_MORE_ITEMS      an enumeration index past the end
//   ERROR_KEY_DELETED        the handle's key was deleted since it was opened
//   ERROR_BADDB              the hive file is not a SQLite database, lacks the
//                            expected schema, or is damaged; the file is left
//                            as it is and the reason goes to the debugger
//                            output (sys::OutputDebugStringW)
//
// Handles may be used from any thread; one handle's calls are serialised.
// Handles do not survive fork(): a child opens its own.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/storage.h"
#include "platform/sys/errors.h"

namespace reg {

using LONG = std::int32_t;
using BYTE = std::uint8_t;
using REGSAM = DWORD;
using HKEY = struct HKEY__*;

// The predefined roots, as Windows numbers them.
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types; a stored type other than these reads as REG_NONE.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// RegCreateKeyExW options and dispositions; only non-volatile keys exist.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Bounds on what a hive may hold, since a hive file may come from anyone.
constexpr DWORD kMaxKeyNameChars = 255;
constexpr DWORD kMaxKeyPathChars = 512;
constexpr DWORD kMaxValueNameChars = 16383;
constexpr DWORD kMaxValueBytes = 1024 * 1024;

// Key paths use backslashes between names; names compare without regard to
// case and keep the case they were created with. A null or empty subKey
// means the key itself. Class, security and volatile keys are not kept:
// lpClass and lpSecurityAttributes are ignored.
LONG RegCreateKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD Reserved, char16_t* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, HKEY* phkResult, DWORD* lpdwDisposition);
LONG RegOpenKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
// Closing a predefined root succeeds and does nothing.
LONG RegCloseKey(HKEY hKey);

// A null or empty name is the key's default value. Size protocol: with a null
// lpData, *lpcbData receives the size; with a buffer too small, the call
// gives ERROR_MORE_DATA and *lpcbData the size needed. Data is returned as
// stored (REG_SZ is UTF-16 with the terminator the writer gave).
LONG RegQueryValueExW(HKEY hKey, const char16_t* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData);
// REG_DWORD data must be 4 bytes.
LONG RegSetValueExW(HKEY hKey, const char16_t* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, const char16_t* lpValueName);
// Deletes a key without subkeys, with its values. The handle's access does
// not matter, only whether the hive may be written (as in Windows).
LONG RegDeleteKeyW(HKEY hKey, const char16_t* lpSubKey);

// Subkeys in the order of their names without regard to case. *lpcchName is
// the room in characters (terminator included) and receives the name's
// length; lpClass must be null; lpftLastWriteTime, when given, receives 0.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, char16_t* lpName, DWORD* lpcchName, DWORD* lpReserved, char16_t* lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
// Values in the order they were first set; names and data as in
// RegEnumKeyExW and RegQueryValueExW (a too small name buffer gives
// ERROR_MORE_DATA with *lpcchValueName unchanged).
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, char16_t* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

}  // namespace reg
