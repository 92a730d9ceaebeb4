/*
 * A process-wide table maps each cookie to a class id and an object, guarded by one mutex.
 * Registering takes a reference that lasts until the cookie is revoked. Lookup takes its own
 * reference under the lock and calls QueryInterface after releasing the lock. OleInitialize and
 * OleUninitialize only keep a per-thread nesting count.
 */
#include "platform/com/classreg.h"

#include <map>
#include <mutex>

namespace {
struct Entry {
    CLSID clsid;
    IUnknown* object;
};
struct Table {
    std::mutex lock;
    std::map<DWORD, Entry> entries;
    DWORD next = 1;
};
Table& table() {
    static Table* t = new Table;  // class objects may be revoked by late exit handlers
    return *t;
}
thread_local int t_oleInit = 0;
}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD, DWORD, DWORD* cookie) {
    if (!object || !cookie) return E_INVALIDARG;
    object->AddRef();
    std::lock_guard g(table().lock);
    *cookie = table().next++;
    table().entries[*cookie] = {clsid, object};
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* object = nullptr;
    {
        std::lock_guard g(table().lock);
        auto it = table().entries.find(cookie);
        if (it == table().entries.end()) return E_INVALIDARG;
        object = it->second.object;
        table().entries.erase(it);
    }
    // Release runs after the lock is dropped, so an object whose release re-enters this table does
    // not block on the non-recursive mutex.
    object->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IUnknown* object = nullptr;
    {
        std::lock_guard g(table().lock);
        // If several entries share a class id, the one with the lowest cookie wins, because the
        // map iterates in cookie order.
        for (auto& [cookie, e] : table().entries)
            if (e.clsid == clsid) {
                object = e.object;
                object->AddRef();
                break;
            }
    }
    if (!object) return REGDB_E_CLASSNOTREG;
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
}

// The first call on a thread returns S_OK and nested calls return S_FALSE. OleUninitialize stops
// decrementing at zero, so extra calls do no harm.
HRESULT OleInitialize(void*) { return t_oleInit++ ? S_FALSE : S_OK; }
void OleUninitialize() {
    if (t_oleInit > 0) --t_oleInit;
}
