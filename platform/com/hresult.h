// HRESULT, the status codes the suite produces or inspects, and the helpers
// that build and test them. Values are the documented COM numbers so that
// codes stored or passed across extensions mean the same everywhere.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = int;
using VARIANT_BOOL = std::int16_t;

// True is -1, with all 16 bits set, not 1, so test a VARIANT_BOOL against VARIANT_FALSE rather
// than against 1.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The bit pattern is kept, so a value such as 0x80004005 becomes negative, and that sign is what
// FAILED tests.
constexpr HRESULT hr_from(std::uint32_t v) { return static_cast<HRESULT>(v); }

// Any non-negative code counts as success, so S_FALSE (1) passes too; compare with S_OK when
// S_FALSE must be told apart.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The facility is bits 16 to 28. Example: 0x80030005 gives 0x8003 & 0x1FFF = 3, which is
// FACILITY_STORAGE.
constexpr std::uint32_t HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF;
}
// The code is the low 16 bits. Example: 0x80070005 gives 5, which is ERROR_ACCESS_DENIED.
constexpr std::uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFF; }

// The STG_E_ codes below are 0x8003xxxx, which is facility 3. Codes built by HRESULT_FROM_WIN32
// are 0x8007xxxx, which is facility 7.
constexpr std::uint32_t FACILITY_STORAGE = 3;
constexpr std::uint32_t FACILITY_ITF = 4;
constexpr std::uint32_t FACILITY_WIN32 = 7;

// Win32 error numbers (GetLastError values) the suite reports or reacts to.
constexpr DWORD ERROR_SUCCESS = 0;
// These numbers become HRESULTs through HRESULT_FROM_WIN32; HRESULT_CODE gives them back.
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_FILE_INVALID = 1006;
constexpr DWORD ERROR_NOT_FOUND = 1168;

// Winsock error numbers (also Win32 error numbers).
constexpr DWORD WSAEINTR = 10004;
// Every number here fits in 16 bits, so HRESULT_FROM_WIN32 keeps it whole.
constexpr DWORD WSAEBADF = 10009;
constexpr DWORD WSAEACCES = 10013;
constexpr DWORD WSAEFAULT = 10014;
constexpr DWORD WSAEINVAL = 10022;
constexpr DWORD WSAEMFILE = 10024;
constexpr DWORD WSAEWOULDBLOCK = 10035;
constexpr DWORD WSAEINPROGRESS = 10036;
constexpr DWORD WSAEALREADY = 10037;
constexpr DWORD WSAENOTSOCK = 10038;
constexpr DWORD WSAEMSGSIZE = 10040;
constexpr DWORD WSAESOCKTNOSUPPORT = 10044;
constexpr DWORD WSAEAFNOSUPPORT = 10047;
constexpr DWORD WSAEADDRINUSE = 10048;
constexpr DWORD WSAEADDRNOTAVAIL = 10049;
constexpr DWORD WSAENETDOWN = 10050;
constexpr DWORD WSAENETUNREACH = 10051;
constexpr DWORD WSAECONNABORTED = 10053;
constexpr DWORD WSAECONNRESET = 10054;
constexpr DWORD WSAENOBUFS = 10055;
constexpr DWORD WSAENOTCONN = 10057;
constexpr DWORD WSAETIMEDOUT = 10060;
constexpr DWORD WSAECONNREFUSED = 10061;
constexpr DWORD WSAEHOSTUNREACH = 10065;
constexpr DWORD WSANOTINITIALISED = 10093;
constexpr DWORD WSAHOST_NOT_FOUND = 11001;
constexpr DWORD WSATRY_AGAIN = 11002;
constexpr DWORD WSANO_RECOVERY = 11003;
constexpr DWORD WSANO_DATA = 11004;
constexpr DWORD WSATYPE_NOT_FOUND = 10109;

// A value that is zero or negative as an int32 passes through unchanged, so ERROR_SUCCESS gives
// S_OK. Any other value keeps only its low 16 bits, with the failure bit and facility 7 added.
// Examples: 5 becomes 0x80070005, and WSAECONNRESET (10054 = 0x2746) becomes 0x80072746.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
    return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                        : static_cast<HRESULT>((e & 0xFFFF) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// These 0x8000xxxx codes have facility 0.
constexpr HRESULT E_UNEXPECTED = hr_from(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = hr_from(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr_from(0x80004002);
constexpr HRESULT E_POINTER = hr_from(0x80004003);
constexpr HRESULT E_ABORT = hr_from(0x80004004);
constexpr HRESULT E_FAIL = hr_from(0x80004005);
// These four equal HRESULT_FROM_WIN32 of ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
// ERROR_OUTOFMEMORY (14 = 0xE) and ERROR_INVALID_PARAMETER (87 = 0x57).
constexpr HRESULT E_ACCESSDENIED = hr_from(0x80070005);
constexpr HRESULT E_HANDLE = hr_from(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hr_from(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr_from(0x80070057);

// These three have facility 4 (FACILITY_ITF).
constexpr HRESULT CLASS_E_NOAGGREGATION = hr_from(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_from(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr_from(0x80040154);

// Structured storage.
constexpr HRESULT STG_E_INVALIDFUNCTION = hr_from(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = hr_from(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = hr_from(0x80030003);
constexpr HRESULT STG_E_TOOMANYOPENFILES = hr_from(0x80030004);
// This differs from E_ACCESSDENIED only in its facility (3 instead of 7), so a check for one does
// not match the other.
constexpr HRESULT STG_E_ACCESSDENIED = hr_from(0x80030005);
constexpr HRESULT STG_E_INVALIDHANDLE = hr_from(0x80030006);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hr_from(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = hr_from(0x80030009);
constexpr HRESULT STG_E_NOMOREFILES = hr_from(0x80030012);
constexpr HRESULT STG_E_WRITEFAULT = hr_from(0x8003001D);
constexpr HRESULT STG_E_READFAULT = hr_from(0x8003001E);
constexpr HRESULT STG_E_SHAREVIOLATION = hr_from(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = hr_from(0x80030021);
constexpr HRESULT STG_E_FILEALREADYEXISTS = hr_from(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = hr_from(0x80030057);
constexpr HRESULT STG_E_MEDIUMFULL = hr_from(0x80030070);
constexpr HRESULT STG_E_INVALIDHEADER = hr_from(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = hr_from(0x800300FC);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = hr_from(0x800300FE);
constexpr HRESULT STG_E_INVALIDFLAG = hr_from(0x800300FF);
constexpr HRESULT STG_E_REVERTED = hr_from(0x80030102);
constexpr HRESULT STG_E_CANTSAVE = hr_from(0x80030103);
constexpr HRESULT STG_E_OLDFORMAT = hr_from(0x80030104);
constexpr HRESULT STG_E_OLDDLL = hr_from(0x80030105);
constexpr HRESULT STG_E_DOCFILECORRUPT = hr_from(0x80030109);
// There is no failure bit here, so SUCCEEDED is true for this code.
constexpr HRESULT STG_S_CONVERTED = hr_from(0x00030200);
