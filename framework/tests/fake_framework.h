// The host framework as the framework's tests see it: a GUID registry and
// a settings service, registered as the host framework's class for the whole
// test program before any test runs. It counts how often it is asked for a
// service, and answers "zem\\application\\visible" as `visible` says.
#pragma once

#include <map>

#include "interfaces/host.h"
#include "platform/com/unknown.h"

namespace fake {

class FakeFramework final : public com::Object<IHXFGuidRegistry, IHXFSettings> {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override;
    HRESULT GetNumber(const GUID* g, DWORD* n) override;
    HRESULT GetValue(const OLECHAR*, VARIANT*) override { return E_FAIL; }
    HRESULT GetBool(const OLECHAR* key, BOOL* v) override;
    HRESULT SetBool(const OLECHAR*, BOOL) override { return E_NOTIMPL; }

    int asked = 0;
    std::map<GUID, DWORD> numbers;
    bool visible = false;  // as a host running invisibly
};

FakeFramework& framework();

}  // namespace fake
