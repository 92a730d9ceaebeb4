/*
 * Checks that the exported entry points made by HXF_ENTRY_POINT turn whatever the wrapped
 * extension function returns or throws into an HRESULT. Two file-scope variables link the test to
 * the wrapped functions. g_behaviour chooses the outcome of the next call, for both phases alike.
 * g_seen records the application pointer that the first phase received.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "framework/entry_point.h"

namespace {

// What the extension's own function does on the next call.
std::function<HRESULT()> g_behaviour;
// Set by first_phase so the test can confirm that the wrapper passes its argument through
// unchanged.
IHXFApplication* g_seen = nullptr;

HRESULT first_phase(IHXFApplication* app) {
    g_seen = app;
    return g_behaviour();
}
HRESULT second_phase() { return g_behaviour(); }

}  // namespace

// Each macro use defines an exported function under the given name that calls the named function.
// A throw out of that function becomes the returned code instead of leaving the entry point.
HXF_ENTRY_POINT(DllRegisterClassObjects, first_phase);
HXF_ENTRY_POINT(DllRegisterClassObjectsPostLoad, second_phase);

namespace {

TEST(EntryPoints, EveryExceptionBecomesAnHResult) {
    struct Case {
        const char* what;
        std::function<HRESULT()> behaviour;
        HRESULT result;
    };
    // Each row pairs an outcome with the code expected from both entry points. An XZEM carrying
    // 0x80070005 comes back as E_ACCESSDENIED, and a derived XZEM keeps its own failure code. A
    // code of 0, or a success code such as 1, is replaced by E_FAIL because neither reports a
    // failure. Exceptions outside XZEM map by type, and anything that is not an exception class
    // gives E_FAIL.
    const Case cases[] = {
        {"its own result", [] { return S_FALSE; }, S_FALSE},
        {"XZEM with a failure code", []() -> HRESULT { throw ZEM::XZEM(u"no", 0x80070005u); }, E_ACCESSDENIED},
        {"XZEM with code 0", []() -> HRESULT { throw ZEM::XZEM(u"no", 0); }, E_FAIL},
        {"XZEM with a success code", []() -> HRESULT { throw ZEM::XZEM(u"no", 1); }, E_FAIL},
        {"a derived XZEM", []() -> HRESULT { throw ZEM::XLockBytesCreate(u"no", 0x80070020u); },
         static_cast<HRESULT>(0x80070020u)},
        {"XHResult", []() -> HRESULT { throw ZEM::XHResult(E_NOINTERFACE); }, E_NOINTERFACE},
        {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"another std::exception", []() -> HRESULT { throw std::runtime_error("no"); }, E_FAIL},
        {"not an exception class", []() -> HRESULT { throw 7; }, E_FAIL},
    };
    // first_phase only stores this value and never uses it as a pointer, so any recognisable
    // non-null number shows that the argument was passed along.
    auto* app = reinterpret_cast<IHXFApplication*>(0x1234);
    for (const Case& c : cases) {
        g_behaviour = c.behaviour;
        EXPECT_EQ(DllRegisterClassObjects(app), c.result) << c.what;
        EXPECT_EQ(g_seen, app) << "the application is handed on";
        EXPECT_EQ(DllRegisterClassObjectsPostLoad(), c.result) << c.what;
    }
}

}  // namespace
