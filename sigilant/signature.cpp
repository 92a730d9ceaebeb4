/*
 * Implements the signature provider in three steps. RequestSignature runs the sign-document dialog
 * and the authorization check and stores the signer's fields, the auth cookie, the server and the
 * caller's sink in a request blob. PrepareSignature reads that blob back, finds the certificate
 * named by its KeyID, stamps the request and writes a header with the certificate chain, the
 * serialized element and the DER bytes. SignStream hashes the file ranges under the certificate's
 * private-key provider, has CryptSignDialog sign the hash, writes the signature as hex and reports
 * the signer to the sink. GetAuditDetails turns a header blob back into XML event details.
 */
#include "sigilant/signature.h"

#include <exception>
#include <memory>
#include <optional>

#include "framework/exceptions.h"
#include "framework/format.h"
#include "framework/sigblob.h"
#include "platform/crypto/keystore.h"
#include "platform/crypto/serialize.h"
#include "platform/crypto/chain.h"
#include "platform/sys/user.h"
#include "platform/ui/msgbox.h"
#include "sigilant/auth_check_dialog.h"
#include "sigilant/certificate_check.h"
#include "sigilant/certificate_store.h"
#include "sigilant/crypt_sign_dialog.h"
#include "sigilant/hex_text.h"
#include "sigilant/key_blob.h"
#include "sigilant/range_hasher.h"
#include "sigilant/resource.h"
#include "sigilant/sign_document_dialog.h"
#include "sigilant/signature_texts.h"

namespace Sigilant {
namespace {

using namespace wincrypt;

// The host id that GetType returns, made from the provider's class GUID.
const Hxf::HostIdOf kSignatureId(kSignatureClassGuid);

ZEM::String string(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// Hands out the string's interface for an IZEMString** out parameter.
IZEMString* out_text(const ZEM::String& s) { return s.interface_ref(); }

// Both helpers throw with ZEM_E_GENERAL; they differ only in the exception type the caller sees.
[[noreturn]] void fail_general(const ZEM::String& text) { throw ZEM::XZEM(text, ZEM::ZEM_E_GENERAL); }
[[noreturn]] void fail_complete(const ZEM::String& text) {
    throw ZEM::XCompleteExceptionDescription(text, ZEM::ZEM_E_GENERAL);
}

// The request container of a blob; nothing when the blob gives no text.
std::optional<AttributeContainer> container_of(IOpaqueSigBlob* blob) {
    // A null blob and a blob without text both give nothing, which callers turn into E_FAIL.
    if (!blob) return std::nullopt;
    std::optional<std::u16string> text = ZEM::blob_text(blob);
    if (!text) return std::nullopt;
    AttributeContainer c;
    c.Parse(*text);
    return c;
}

// The buffer holds 513 characters and size passes that in; when the call fails the login is empty
// rather than an error.
std::u16string signer_account() {
    char16_t account[513] = {};
    ULONG size = 513;
    return sys::GetUserNameExW(sys::NameSamCompatible, account, &size) ? std::u16string(account) : std::u16string();
}

// The certificate of the request's KeyID from the user's "My" store, checked
// for use; null (E_FAIL for the caller) when the KeyID is no description or
// the certificate is gone. Throws XZEM with the check's message when it is
// unusable.
PCCERT_CONTEXT usable_certificate(const AttributeContainer& request) {
    // The caller owns the returned context and must free it; the store is closed right after the
    // search. When the check fails, the context is freed here before the throw.
    CertificateDescription wanted;
    if (!wanted.FromText(request.Get(keys::kKeyID).view())) return nullptr;
    UsersCertificateStore store;
    PCCERT_CONTEXT certificate = store.FindCertificate(wanted);
    store.Close();
    if (!certificate) return nullptr;
    ZEM::String message;
    if (!CheckCertificate(certificate, message)) {
        CertFreeCertificateContext(certificate);
        fail_general(message);
    }
    return certificate;
}

// The PKCS #7 bundle of the certificate's chain; nothing when no memory store
// could be opened.
std::optional<std::vector<std::uint8_t>> chain_bundle(PCCERT_CONTEXT certificate) {
    // The chain goes into a fresh in-memory store, and Closer closes that store on every exit,
    // including the throws below.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == 0) return std::nullopt;
    struct Closer {
        HCERTSTORE s;
        ~Closer() { CertCloseStore(s, 0); }
    } closer{store};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // When no chain can be built, nothing is added and the store is saved as it is.
    if (CertGetCertificateChain(0, certificate, nullptr, 0, &para, 0, nullptr, &chain)) {
        for (DWORD i = 0; i < chain->cChain; ++i)
            for (DWORD j = 0; j < chain->rgpChain[i]->cElement; ++j)
                CertAddCertificateContextToStore(store, chain->rgpChain[i]->rgpElement[j]->pCertContext,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        CertFreeCertificateChain(chain);
    }
    // The first save passes no buffer and only learns the size; its result is not checked, and the
    // second save fills the buffer.
    CRYPT_DATA_BLOB blob{0, nullptr};
    CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY,
                  &blob, 0);
    std::vector<std::uint8_t> bytes(blob.cbData);
    blob.pbData = bytes.data();
    if (!CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7,
                       CERT_STORE_SAVE_TO_MEMORY, &blob, 0))
        fail_general(ZEM::String(u"Failed to serialize the certificate store"));
    bytes.resize(blob.cbData);
    if (bytes.empty()) fail_general(ZEM::String(u"No cert store."));
    return bytes;
}

std::vector<std::uint8_t> serialized_element(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    // Any failure gives an empty vector, which PrepareSignature puts in the header as is.
    if (!CertSerializeCertificateStoreElement(certificate, 0, nullptr, &size)) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!CertSerializeCertificateStoreElement(certificate, 0, bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// Owns one certificate context and frees it when leaving scope, so each early return and throw in
// the callers releases it.
struct CertificateRef {
    PCCERT_CONTEXT c;
    ~CertificateRef() {
        if (c) CertFreeCertificateContext(c);
    }
};

// Signs the ranges; the body of SignStream without its exception policy.
HRESULT sign_stream(IOpaqueSigBlob* request, IFileRange* ranges, IOpaqueSigBlob* signature) {
    // A missing range list throws before the request is even parsed.
    com::Ptr<IFileRange> source(ranges);
    FileRangeDescriptor* descriptor = nullptr;
    if (!source || FAILED(source->GetRanges(&descriptor)) || !descriptor)
        fail_general(ZEM::String(u"Invalid file range"));
    std::optional<AttributeContainer> fields = container_of(request);
    if (!fields) return E_FAIL;
    CertificateRef certificate{usable_certificate(*fields)};
    if (!certificate.c) return E_FAIL;

    HCRYPTPROV prov = 0;
    DWORD spec = 0;
    BOOL callerFree = 0;
    if (!CryptAcquireCertificatePrivateKey(certificate.c, 0, nullptr, &prov, &spec, &callerFree)) {
        // The error is read at once, before any other call can overwrite it. A missing key
        // property gets its own message, and any other code is shown in hex, e.g. error 5 as "5".
        const DWORD error = sys::GetLastError();
        if (error == static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)) fail_complete(string(ids::kSecretKeyMissing));
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error));
        fail_complete(ZEM::format(string(ids::kCertificateError).view(), ZEM::String(code, 0).view()));
    }
    struct Releaser {
        HCRYPTPROV p;
        BOOL owned;
        ~Releaser() {
            if (owned && p) CryptReleaseContext(p, 0);
        }
    } releaser{prov, callerFree};
    MD5Hash md5(prov);
    SHA1Hash sha1(prov);
    // One pass over the ranges feeds MD5 and SHA-1 together; the second pair is built from the
    // first and combined into the SSL3 hash whose handle is signed.
    HashRanges(*descriptor, md5, sha1);
    MD5Hash md5Again(prov, md5);
    SHA1Hash sha1Again(prov, sha1);
    SSL3Hash ssl3(prov, md5Again, sha1Again);

    std::vector<std::uint8_t> bytes;
    // An empty signature counts as not signed, like a refused dialog.
    if (!CryptSignDialog(ssl3.Handle(), bytes) || bytes.empty())
        fail_complete(ZEM::String(
            u"The document was not signed.\n\nPossible reasons include the user not supplying the correct certificate "
            u"password or canceling the certificate password dialog."));

    // The signature is written even when no sink is found later, and the result then reports
    // E_FAIL.
    const bool written = ZEM::set_blob_text(signature, signature_hex_text(bytes)) == S_OK;
    com::Ptr<IUnknown> sinkObject;
    if (request) request->GetSink(sinkObject.put());
    auto sink = sinkObject.query<IZRVUI>();
    if (!sink) return E_FAIL;
    const ZEM::String purpose = fields->Get(keys::kPurpose);
    // The signer is shown as "Name (Login)", and both it and the stamp are passed twice to the
    // sink.
    const ZEM::String signer(std::u16string(fields->Get(keys::kName).view()) + u" (" +
                             std::u16string(fields->Get(keys::kLogin).view()) + u")");
    const ZEM::String stamp = fields->Get(keys::kTimeStamp);
    const HRESULT told = sink->SetSignatureInfo(purpose.rep(), signer.rep(), signer.rep(), stamp.rep(), stamp.rep());
    // Success needs the text written and the sink to return exactly 0.
    return written && told == 0 ? S_OK : E_FAIL;
}

}  // namespace

HRESULT Signature::GetType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = kSignatureId.get();
    return S_OK;
}

HRESULT Signature::GetClassId(const GUID** id) {
    if (!id) return E_POINTER;
    *id = &guids::CATID_SignatureProvider;
    return S_OK;
}

// A null pointer returns S_OK without doing anything; a non-null *name is freed first, so the
// caller must pass null or a string it owns.
HRESULT Signature::GetName(BSTR* name) {
    if (!name) return S_OK;
    if (*name) SysFreeString(*name);
    *name = SysAllocStringLen(kSignatureObjectName.data(), static_cast<std::uint32_t>(kSignatureObjectName.size()));
    return S_OK;
}

HRESULT Signature::IsSameClass(const GUID* id) {
    // The GUID is compared first by address, then by value; null gives S_FALSE.
    return id && (id == &guids::CATID_SignatureProvider || *id == guids::CATID_SignatureProvider) ? S_OK : S_FALSE;
}

HRESULT Signature::RequestSignature(IZRVUI* sink, void* parentWindow, IZEMString* fileName, IOpaqueSigBlob** request,
                                    IZEMString** errorText) {
    // The out blob is nulled first, so every failure return leaves it null.
    if (request) *request = nullptr;
    auto fail = [&](const char16_t* text, HRESULT hr) {
        if (errorText) *errorText = out_text(ZEM::String(text));
        return hr;
    };
    AttributeContainer fields;
    // The parent window is kept as text in the request fields.
    fields.Set(keys::kHwnd, pointer_text(parentWindow));
    const std::u16string login = signer_account();
    const std::u16string file(ZEM::String(fileName).view());
    auto* owner = static_cast<ui::HWND>(parentWindow);

    SignDocumentDlg signDialog(login, file);
    const ui::INT_PTR signed_by = signDialog.DoModal(owner);
    // A -1 from the dialog is neither IDOK nor IDCANCEL and falls to the error return below.
    if (signed_by == ui::IDCANCEL) {
        // A script or a person that ends the dialog because OK stayed
        // disabled learns why it did.
        std::u16string text = u"User cancelled the MSC-X509 sign document dialog.";
        if (!signDialog.WhyNoOk().empty()) text += u" OK was not available: " + signDialog.WhyNoOk() + u".";
        return fail(text.c_str(), E_ABORT);
    }
    if (signed_by != ui::IDOK) return fail(u"Error in the MSC-X509 sign document dialog.", E_FAIL);

    // The key blob handed to the check carries the KeyID, login, name, purpose and file, so the
    // server checks the exact choice made in the dialog.
    const std::u16string keyId = signDialog.Certificate().ToText();
    AttributeContainer key;
    key.Set(keys::kKeyID, keyId);
    key.Set(keys::kLogin, login);
    key.Set(keys::kName, signDialog.FullName());
    key.Set(keys::kPurpose, signDialog.Purpose());
    key.Set(keys::kFile, file);
    auto keyBlob = com::make<OpaqueKeyBlobEx>();
    if (keyBlob->set_text(key.Serialize().view()) != S_OK)
        return fail(u"Error in the MSC-X509 key check dialog.", E_FAIL);
    AuthCheckDlg check({com::Ptr<IOpaqueKeyBlobEx>(keyBlob.get())}, static_cast<int>(CheckMode::Sign),
                       signDialog.Certificate());
    const ui::INT_PTR authorized = check.DoModal(owner);
    if (authorized == ui::IDCANCEL) return fail(u"User cancelled the MSC-X509 key check dialog.", E_ABORT);
    if (authorized != ui::IDOK) return fail(u"Error in the MSC-X509 key check dialog.", E_FAIL);

    // The request is filled only after a passed check, with the cookie and server that the check
    // returned.
    fields.Set(keys::kName, signDialog.FullName());
    fields.Set(keys::kPurpose, signDialog.Purpose());
    fields.Set(keys::kLogin, login);
    fields.Set(keys::kKeyID, keyId);
    fields.Set(keys::kAuthCookie, check.AuthCookie().view());
    fields.Set(keys::kZRVServer, check.ZRVServer().view());
    fields.Set(keys::kFile, file);
    auto blob = com::make<ZEM::OpaqueSigBlob>();
    if (ZEM::set_blob_text(blob.get(), fields.Serialize().view()) != S_OK)
        return fail(u"Error in the MSC-X509 key check dialog.", E_FAIL);
    // The sink rides along in the blob, because sign_stream later fetches it through GetSink.
    blob->SetSink(sink);
    if (request) *request = blob.detach();
    return S_OK;
}

HRESULT Signature::GetMaxSignatureSize(IOpaqueSigBlob*, int* size) {
    if (!size) return E_POINTER;
    *size = kMaxSignatureSize;
    return S_OK;
}

// A missing header fails at once. The request is written back with its stamp, so SignStream reads
// the stamped fields, and either write failing gives E_FAIL even if the other write succeeded.
HRESULT Signature::PrepareSignature(IOpaqueSigBlob* request, IOpaqueSigBlob* header) {
    std::optional<AttributeContainer> fields = container_of(request);
    if (!fields || !header) return E_FAIL;
    CertificateRef certificate{usable_certificate(*fields)};
    if (!certificate.c) return E_FAIL;
    stamp_request(*fields, ZEM::DateTime::now());
    SignerCertificates signer;
    signer.chainStore = chain_bundle(certificate.c);
    signer.serialized = serialized_element(certificate.c);
    signer.der.assign(certificate.c->pbCertEncoded, certificate.c->pbCertEncoded + certificate.c->cbCertEncoded);
    const AttributeContainer made = make_header(*fields, signer);
    const bool headerSet = ZEM::set_blob_text(header, header_text(made)) == S_OK;
    const bool requestSet = ZEM::set_blob_text(request, fields->Serialize().view()) == S_OK;
    return headerSet && requestSet ? S_OK : E_FAIL;
}

// ZEM exceptions and bad_alloc pass through unchanged, while any other std::exception becomes a
// complete description carrying the sign-stream message.
HRESULT Signature::SignStream(IOpaqueSigBlob* request, IFileRange* ranges, IOpaqueSigBlob* signature) {
    try {
        return sign_stream(request, ranges, signature);
    } catch (const ZEM::XZEM&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        fail_complete(string(ids::kSignStreamFailed));
    }
}

HRESULT Signature::CreateSigBlob(IOpaqueSigBlob** blob) {
    if (!blob) return E_POINTER;
    *blob = com::make<ZEM::OpaqueSigBlob>().detach();
    return S_OK;
}

HRESULT Signature::GetAuditDetails(IOpaqueSigBlob*, IOpaqueSigBlob* header, IZEMString** text) {
    // *text is nulled first, so every failure leaves no string behind.
    if (text) *text = nullptr;
    if (!header || !text) return E_FAIL;
    std::optional<std::u16string> headerText = ZEM::blob_text(header);
    if (!headerText) return E_FAIL;
    // The header blob holds the header and the marker line, as a stored
    // signature text does before its signature.
    std::optional<StoredSignature> stored = read_signature_text(*headerText);
    if (!stored) return E_FAIL;
    const AttributeContainer& fields = stored->fields;
    auto get = [&](std::u16string_view key) { return std::u16string(fields.Get(key).view()); };
    const std::u16string summary = u"User: " + get(keys::kName) + u"\nLogin: " + get(keys::kLogin) + u"\nPurpose: " +
                                   get(keys::kPurpose) + u"\nDate/Time: " + get(keys::kTimeStamp) +
                                   u"\nZRV Server: " + get(keys::kZRVServer) + u"\nFile: " + get(keys::kFile) + u"\n";
    // The texts come from the person (name, purpose) and the file system
    // (path): a "]]>" among them must not end the section early.
    std::u16string out = u"<event-detail name=\"Summary\">" +
                         ZEM::cdata_section(u"\nX509-MSC Signature Request\n" + summary) + u"</event-detail>\n";
    // The details section repeats the summary and adds the authorization cookie, the certificate
    // ID and the certificate.
    out += u"<event-detail name=\"Details\">" +
           ZEM::cdata_section(u"\nX509-MSC Signature Request\n" + summary + u"\n" + u"Servers authorization cookie: " +
                              get(keys::kAuthCookie) + u"\n\nCertificate ID: " + get(keys::kKeyID) +
                              u"\n\nCertificate: " + get(keys::kCertificate) + u"\n\n") +
           u"</event-detail>\n";
    *text = out_text(ZEM::String(out));
    return S_OK;
}

}  // namespace Sigilant
