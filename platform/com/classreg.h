// The process's class-object table: class objects registered by class id and
// found again by any module of the process.
#pragma once

#include "platform/com/unknown.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_SERVER = 0x15;
constexpr DWORD CLSCTX_ALL = 0x17;  // what the framework asks with (23)
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Registers `object` (AddRef'd) under `clsid`; the cookie revokes it.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
// The registered class object for `clsid` as interface `riid`;
// REGDB_E_CLASSNOTREG when none is registered.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid, void** out);
// Prepares the calling thread for COM and OLE; S_FALSE when already done.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
