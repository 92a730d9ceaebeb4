/*
 * Provides the fake host framework that the framework's tests talk to. It is registered as the
 * host framework's class object during static initialisation, before any test runs. It counts
 * QueryInterface calls, hands out GUID numbers in the order of first request, and answers one
 * boolean setting from its visible field.
 */
#include "framework/tests/fake_framework.h"

#include <string_view>

#include "framework/hxf.h"
#include "platform/com/classreg.h"

namespace fake {

HRESULT FakeFramework::QueryInterface(REFIID riid, void** out) {
    // Counted before delegating, so tests can tell whether a service pointer was fetched again or
    // taken from a cache.
    ++asked;
    return Object::QueryInterface(riid, out);
}

HRESULT FakeFramework::GetNumber(const GUID* g, DWORD* n) {
    // The new number is computed before insertion, so the first new GUID gets 1 and the second 2.
    // try_emplace leaves an existing entry as it is, so a GUID keeps the number it got on first
    // request.
    auto [it, added] = numbers.try_emplace(*g, static_cast<DWORD>(numbers.size() + 1));
    *n = it->second;
    return S_OK;
}

HRESULT FakeFramework::GetBool(const OLECHAR* key, BOOL* v) {
    // Only the visible setting is known here; any other key fails with E_FAIL and leaves v
    // unwritten.
    if (std::u16string_view(key) != Hxf::kSettingVisible) return E_FAIL;
    *v = visible ? 1 : 0;
    return S_OK;
}

namespace {
// Registered before main, so that no test finds the real host framework.
FakeFramework* const g_framework = [] {
    auto* f = new FakeFramework;
    DWORD cookie = 0;
    // Registered for in-process use and multiple use, so every request for the host framework's
    // class object during the run reaches this one object. The cookie is not kept, so the
    // registration is never revoked.
    CoRegisterClassObject(guids::CLSID_HxfFramework, static_cast<IHXFGuidRegistry*>(f), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    f->Release();  // the class table keeps it
    return f;
}();
}  // namespace

FakeFramework& framework() { return *g_framework; }

}  // namespace fake
