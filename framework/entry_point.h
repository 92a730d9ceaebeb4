// The one way into an extension library: HXF_ENTRY_POINT defines an entry
// point the host finds by name (DllRegisterClassObjects,
// DllRegisterClassObjectsPostLoad) from an ordinary function of the
// extension:
//
//   namespace { HRESULT register_all(IHXFApplication* app) { ... } }
//   HXF_ENTRY_POINT(DllRegisterClassObjects, register_all);
//
// The entry point is exported (C linkage, default visibility, whatever the
// module's visibility preset); both it and the function it calls must have
// exactly the type the host declares for that name in interfaces/host.h
// (NameFn), checked at compile time. No exception leaves it: guard_entry
// turns each into an HRESULT. Use the macro at namespace scope outside any
// unnamed namespace, where C linkage gives the exported name.
#pragma once

#include <new>
#include <type_traits>

#include "framework/exceptions.h"
#include "interfaces/host.h"

namespace Hxf {

// Runs `f` and returns its result; an exception becomes the result:
// XZEM its code when that is a failure code, else E_FAIL; XHResult its
// HRESULT; std::bad_alloc E_OUTOFMEMORY; anything else E_FAIL.
template <class F>
HRESULT guard_entry(F&& f) noexcept {
    try {
        return f();
    } catch (const ZEM::XZEM& e) {
        return FAILED(e.hresult()) ? e.hresult() : E_FAIL;
    } catch (const ZEM::XHResult& e) {
        return e.hresult();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace Hxf

// The parameters of each entry point the host calls, as in its declaration.
#define HXF_ENTRY_PARAMS_DllRegisterClassObjects (IHXFApplication * application)
#define HXF_ENTRY_ARGS_DllRegisterClassObjects (application)
#define HXF_ENTRY_PARAMS_DllRegisterClassObjectsPostLoad ()
#define HXF_ENTRY_ARGS_DllRegisterClassObjectsPostLoad ()

#define HXF_ENTRY_POINT(name, impl)                                                                                    \
    static_assert(std::is_same_v<decltype(&impl), ::name##Fn>,                                                         \
                  #impl " must have the type the host declares for " #name " (" #name "Fn)");                          \
    extern "C" __attribute__((visibility("default"))) HRESULT name HXF_ENTRY_PARAMS_##name {                           \
        return ::Hxf::guard_entry([&] { return impl HXF_ENTRY_ARGS_##name; });                                         \
    }                                                                                                                  \
    static_assert(std::is_same_v<decltype(&name), ::name##Fn>,                                                         \
                  "the exported " #name " must have the type the host declares (" #name "Fn)")
