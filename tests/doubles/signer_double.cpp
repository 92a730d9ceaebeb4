// Stands in for the signing extension in tests: registers one signature
// provider whose signature is a digest of the signed bytes, and a
// verification provider that checks such signatures for real (the digest of
// the signed ranges, the copy kept in the document) with a queue that checks
// as items are added. What it does is set through the environment:
//   ZRV_TEST_SIGNER       "ok" (default), "throw" (a C++ exception escapes), "cancel" (the person cancels),
//                         "fail" (the request fails), "unprepared" (no header)
//   ZRV_TEST_SIGNER_NAME  the signer it reports (default "Test Signer")
//   ZRV_TEST_SERVER       "ok" (default) or "refuse": the verification's server checks
// and every call is appended to $ZRV_TEST_SIGNER_LOG, one line each.
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/entry_point.h"
#include "framework/hxf.h"
#include "framework/sigblob.h"
#include "platform/sys/codepage.h"
#include "tests/doubles/fake_signer.h"
#include "tests/doubles/fake_verification.h"

namespace {

// Identity of the signature provider: GetType derives the host id from it, and IsSameClass answers
// S_OK only for this exact GUID, S_FALSE for any other GUID or for null.
constexpr GUID kProviderGuid = make_guid("8E5F0A61-3B2C-4D7E-9F10-2A3B4C5D6E7F");

// Returns the variable's value, or the fallback when it is unset or set to nothing, so each switch
// listed above takes its default.
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Opens the file in append mode for every line and closes it at once, so each call adds one line
// after whatever the file already holds; with ZRV_TEST_SIGNER_LOG unset nothing is written.
void log(const std::string& line) {
    if (const char* file = std::getenv("ZRV_TEST_SIGNER_LOG")) std::ofstream(file, std::ios::app) << line << "\n";
}

// Builds the host string type from UTF-8 by way of UTF-16.
ZEM::String text(const std::string& s) { return ZEM::String(sys::utf8_to_utf16(s).c_str()); }

// One object serves both the class-object calls (identity, name, category) and the signing calls.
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
        // The mode is read from the environment on every call, not once at load.
        std::string mode = env("ZRV_TEST_SIGNER", "ok");
        log("RequestSignature " + sys::utf16_to_utf8(fileName ? fileName->Chars() : u""));
        // A provider that lets a plain C++ exception out, as a faulty one might.
        if (mode == "throw") throw std::runtime_error("provider exploded");
        // "cancel" and "fail" write their message only when the caller gave somewhere to put it,
        // and return E_ABORT and E_FAIL respectively without creating a request or storing the
        // sink.
        if (mode == "cancel" || mode == "fail") {
            if (errorText) *errorText = text(mode == "cancel" ? "The signing was canceled." : "The server refused.").interface_ref();
            return mode == "cancel" ? E_ABORT : E_FAIL;
        }
        // Kept so that a later SignStream on this object can report the signature's details;
        // another successful request replaces it.
        sink_ = com::Ptr<IZRVUI>(sink);
        // The request blob holds the seven letters without the terminating NUL, hence sizeof minus
        // one.
        const char r[] = "request";
        *request = new ZEM::OpaqueSigBlob(r, sizeof r - 1);
        return S_OK;
    }
    HRESULT GetMaxSignatureSize(IOpaqueSigBlob*, int* size) override {
        *size = 4096;
        return S_OK;
    }
    HRESULT PrepareSignature(IOpaqueSigBlob*, IOpaqueSigBlob* header) override {
        // With "unprepared", no header is written and E_FAIL goes back to the caller.
        if (env("ZRV_TEST_SIGNER", "ok") == "unprepared") return E_FAIL;
        // These bytes must equal kHeader below: the verifier recognises its format and checks
        // signatures by this prefix.
        const char h[] = "Test header\nSignature begins next line:\n";
        return header->SetData(h, sizeof h - 1);
    }
    HRESULT SignStream(IOpaqueSigBlob*, IFileRange* ranges, IOpaqueSigBlob* signature) override {
        // The signature is only the digest of the bytes the ranges cover; read_ranges and digest
        // come from fake_signer.h.
        std::string d = test_doubles::digest(test_doubles::read_ranges(ranges));
        log("SignStream");
        // Without a stored sink (no successful RequestSignature on this object) the details are
        // skipped and only the digest is written.
        if (sink_) {
            ZEM::String purpose = text("Approval"), signer = text(env("ZRV_TEST_SIGNER_NAME", "Test Signer")),
                        time = text(env("ZRV_TEST_SIGNER_TIME", "2026-12-12 09:30:00.0+00:00"));
            // The signer text fills two of the five slots and the time the last two; the purpose
            // "Approval" matches the purpose the verification status reports.
            sink_->SetSignatureInfo(purpose.rep(), signer.rep(), signer.rep(), time.rep(), time.rep());
        }
        return signature->SetData(d.data(), static_cast<int>(d.size()));
    }
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override {
        *blob = new ZEM::OpaqueSigBlob;
        return S_OK;
    }
    // The signer name sits inside a CDATA section, so markup characters in ZRV_TEST_SIGNER_NAME
    // reach the audit detail unescaped.
    HRESULT GetAuditDetails(IOpaqueSigBlob*, IOpaqueSigBlob*, IZEMString** details) override {
        *details = text("<event-detail name=\"Signer\"><![CDATA[" + env("ZRV_TEST_SIGNER_NAME", "Test Signer") +
                        "]]></event-detail>")
                       .interface_ref();
        return S_OK;
    }

private:
    // Null until RequestSignature succeeds.
    com::Ptr<IZRVUI> sink_;
};

// The verifier's own identity, distinct from the signer's, so the two class objects answer
// IsSameClass separately.
constexpr GUID kVerifierGuid = make_guid("8E5F0A61-3B2C-4D7E-9F10-2A3B4C5D6E80");
// The same bytes PrepareSignature writes; IsOurFormat and AddVerification test stored signatures
// for this prefix.
constexpr char kHeader[] = "Test header\nSignature begins next line:\n";

// Checks each item as it is added; the outcome is there at the first poll.
class QueueDouble final : public com::Object<IVerificationQueue> {
public:
    HRESULT SetDocumentInfo(IZEMString*, IZEMString*) override { return S_OK; }
    // Out-of-range ids give state 0, a null status and E_FAIL. Otherwise the status carries the
    // item's state and seven texts: signer name and time from the environment, fixed login, key
    // and purpose, the item's message as text 1 and an empty text 2; e.g. a refused server check
    // added second (id 1) reports "refused by the test server" as text 1.
    HRESULT GetStatus(int id, int* state, IVerificationStatus** status) override {
        if (id < 0 || id >= static_cast<int>(items_.size())) {
            *state = 0;
            if (status) *status = nullptr;
            return E_FAIL;
        }
        *state = items_[static_cast<std::size_t>(id)].first;
        // A caller may pass null for status to read only the state.
        if (status) {
            const std::u16string none;
            *status = new test_doubles::FixedStatus(
                *state, {sys::utf8_to_utf16(env("ZRV_TEST_SIGNER_NAME", "Test Signer")), u"tester", u"Test Key",
                         u"Approval", sys::utf8_to_utf16(env("ZRV_TEST_SIGNER_TIME", "2026-12-12 09:30:00.0+00:00")),
                         sys::utf8_to_utf16(items_[static_cast<std::size_t>(id)].second), none});
        }
        return S_OK;
    }
    HRESULT AddVerification(IOpaqueSigBlob* signature, IFileRange* ranges, int* id) override {
        // Passes only if ranges is given, the stored bytes start with kHeader, and what follows
        // the header equals the digest of the ranges' bytes with kHeader appended. A mismatch is
        // recorded as a failed item; the call still returns S_OK.
        const std::string stored = bytes(signature);
        // The ranges end before the entry's text; its header was signed after them.
        const bool ok = ranges && stored.rfind(kHeader, 0) == 0 &&
                        stored.substr(sizeof kHeader - 1) ==
                            test_doubles::digest(test_doubles::read_ranges(ranges) + kHeader);
        return add(ok, "", id);
    }
    HRESULT AddServerCheckExternal(IOpaqueSigBlob*, int* id) override { return server(id); }
    HRESULT AddServerCheckInternal(IOpaqueSigBlob*, int* id) override { return server(id); }
    HRESULT AddCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external, int* id) override {
        // A missing side fails at once, naming the absent side; with both missing the message
        // names the internal one.
        if (!internal || !external)
            return add(false, internal ? "No corresponding external signature" : "No corresponding internal signature", id);
        const std::string in = bytes(internal);
        // Passes when the external signature's bytes begin with all of the internal one's.
        return add(bytes(external).rfind(in, 0) == 0, "", id);
    }
    HRESULT StopWhenDone() override { return S_OK; }

private:
    // Copies the blob into a std::string so prefix and equality tests compare raw bytes, zero
    // bytes included.
    static std::string bytes(IOpaqueSigBlob* b) {
        std::vector<std::uint8_t> v = ZEM::blob_bytes(b);
        return {v.begin(), v.end()};
    }
    HRESULT server(int* id) {
        // Any ZRV_TEST_SERVER value other than "ok" refuses, not only "refuse"; internal and
        // external checks share this outcome.
        const bool ok = env("ZRV_TEST_SERVER", "ok") == "ok";
        return add(ok, ok ? "" : "refused by the test server", id);
    }
    HRESULT add(bool passed, std::string message, int* id) {
        *id = static_cast<int>(items_.size());
        items_.emplace_back(passed ? kVerifyPassed : kVerifyFailed, std::move(message));
        return S_OK;
    }
    // One entry per added item: its verify state and the message GetStatus reports as text 1.
    std::vector<std::pair<int, std::string>> items_;
};

class VerifierDouble final : public com::Object<IHXFClassObject, ISignatureVerify> {
public:
    HRESULT GetType(DWORD* type) override {
        *type = Hxf::host_id(kVerifierGuid);
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        *id = &guids::CATID_VerificationProvider;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        *name = SysAllocString(u"Verification (test double)");
        return S_OK;
    }
    HRESULT IsSameClass(const GUID* id) override { return id && *id == kVerifierGuid ? S_OK : S_FALSE; }

    // A negative count is read as zero bytes, which cannot hold the header, so the answer is
    // S_FALSE.
    HRESULT IsOurFormat(int count, const void* bytes) override {
        const std::string_view text(static_cast<const char*>(bytes), static_cast<std::size_t>(std::max(count, 0)));
        return text.rfind(kHeader, 0) == 0 ? S_OK : S_FALSE;
    }
    // Each queue starts with no items, so ids are counted per queue.
    HRESULT CreateVerificationQueue(IVerificationQueue** queue) override {
        *queue = new QueueDouble;
        return S_OK;
    }
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override {
        *blob = new ZEM::OpaqueSigBlob;
        return S_OK;
    }
    // Every kind of check is accepted for any blob; the outcome is decided only when the item is
    // added.
    HRESULT AcceptsVerification(IOpaqueSigBlob*) override { return S_OK; }
    HRESULT AcceptsServerCheckExternal(IOpaqueSigBlob*) override { return S_OK; }
    HRESULT AcceptsServerCheckInternal(IOpaqueSigBlob*) override { return S_OK; }
    HRESULT AcceptsCorrespondenceCheck(IOpaqueSigBlob*, IOpaqueSigBlob*) override { return S_OK; }
};

// Hold the registered objects for the life of the library.
com::Ptr<SignerDouble> g_signer;
com::Ptr<VerifierDouble> g_verifier;

// Hands the application to the framework before asking it for the class-object manager; without a
// manager nothing is registered. The signer goes first, and if its registration fails the verifier
// is never created.
HRESULT register_double(IHXFApplication* app) {
    Hxf::set_application(app);
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    g_signer = com::make<SignerDouble>();
    if (HRESULT hr = manager->RegisterClassObject(static_cast<IHXFClassObject*>(g_signer.get())); FAILED(hr)) return hr;
    g_verifier = com::make<VerifierDouble>();
    return manager->RegisterClassObject(static_cast<IHXFClassObject*>(g_verifier.get()));
}

}  // namespace

// Exports register_double as the library's DllRegisterClassObjects entry.
HXF_ENTRY_POINT(DllRegisterClassObjects, register_double);
