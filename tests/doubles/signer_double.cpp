// Stands in for the signing extension in tests: registers one signature
// provider whose signature is a digest of the signed bytes. What it does is
// set through the environment:
//   ZRV_TEST_SIGNER       "ok" (default), "throw" (a C++ exception escapes), "cancel" (the person cancels),
//                         "fail" (the request fails), "unprepared" (no header)
//   ZRV_TEST_SIGNER_NAME  the signer it reports (default "Test Signer")
// and every call is appended to $ZRV_TEST_SIGNER_LOG, one line each.
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "framework/entry_point.h"
#include "framework/hxf.h"
#include "framework/sigblob.h"
#include "platform/sys/codepage.h"
#include "tests/doubles/fake_signer.h"

namespace {

constexpr GUID kProviderGuid = make_guid("8E5F0A61-3B2C-4D7E-9F10-2A3B4C5D6E7F");

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

void log(const std::string& line) {
    if (const char* file = std::getenv("ZRV_TEST_SIGNER_LOG")) std::ofstream(file, std::ios::app) << line << "\n";
}

ZEM::String text(const std::string& s) { return ZEM::String(sys::utf8_to_utf16(s).c_str()); }

class SignerDouble final : public com::Object<IHXFClassObject, ISignatureSign> {
public:
    HRESULT GetType(DWORD* type) override {
        *type = Hxf::host_id(kProviderGuid);
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        *id = &guids::CATID_SignatureProvider;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        *name = SysAllocString(u"Signature (test double)");
        return S_OK;
    }
    HRESULT IsSameClass(const GUID* id) override { return id && *id == kProviderGuid ? S_OK : S_FALSE; }

    HRESULT RequestSignature(IZRVUI* sink, void*, IZEMString* fileName, IOpaqueSigBlob** request,
                             IZEMString** errorText) override {
        std::string mode = env("ZRV_TEST_SIGNER", "ok");
        log("RequestSignature " + sys::utf16_to_utf8(fileName ? fileName->Chars() : u""));
        // A provider that lets a plain C++ exception out, as a faulty one might.
        if (mode == "throw") throw std::runtime_error("provider exploded");
        if (mode == "cancel" || mode == "fail") {
            if (errorText) *errorText = text(mode == "cancel" ? "The signing was canceled." : "The server refused.").interface_ref();
            return mode == "cancel" ? E_ABORT : E_FAIL;
        }
        sink_ = com::Ptr<IZRVUI>(sink);
        const char r[] = "request";
        *request = new ZEM::OpaqueSigBlob(r, sizeof r - 1);
        return S_OK;
    }
    HRESULT GetMaxSignatureSize(IOpaqueSigBlob*, int* size) override {
        *size = 4096;
        return S_OK;
    }
    HRESULT PrepareSignature(IOpaqueSigBlob*, IOpaqueSigBlob* header) override {
        if (env("ZRV_TEST_SIGNER", "ok") == "unprepared") return E_FAIL;
        const char h[] = "Test header\nSignature begins next line:\n";
        return header->SetData(h, sizeof h - 1);
    }
    HRESULT SignStream(IOpaqueSigBlob*, IFileRange* ranges, IOpaqueSigBlob* signature) override {
        std::string d = test_doubles::digest(test_doubles::read_ranges(ranges));
        log("SignStream");
        if (sink_) {
            ZEM::String purpose = text("Approval"), signer = text(env("ZRV_TEST_SIGNER_NAME", "Test Signer")),
                        time = text(env("ZRV_TEST_SIGNER_TIME", "2026-12-12 09:30:00.0+00:00"));
            sink_->SetSignatureInfo(purpose.rep(), signer.rep(), signer.rep(), time.rep(), time.rep());
        }
        return signature->SetData(d.data(), static_cast<int>(d.size()));
    }
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override {
        *blob = new ZEM::OpaqueSigBlob;
        return S_OK;
    }
    HRESULT GetAuditDetails(IOpaqueSigBlob*, IOpaqueSigBlob*, IZEMString** details) override {
        *details = text("<event-detail name=\"Signer\">" + env("ZRV_TEST_SIGNER_NAME", "Test Signer") +
                        "</event-detail>")
                       .interface_ref();
        return S_OK;
    }

private:
    com::Ptr<IZRVUI> sink_;
};

com::Ptr<SignerDouble> g_signer;

HRESULT register_double(IHXFApplication* app) {
    Hxf::set_application(app);
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    g_signer = com::make<SignerDouble>();
    return manager->RegisterClassObject(static_cast<IHXFClassObject*>(g_signer.get()));
}

}  // namespace

HXF_ENTRY_POINT(DllRegisterClassObjects, register_double);
