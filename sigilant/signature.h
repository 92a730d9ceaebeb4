// Signature: the signing provider the ZRV client finds in the host's
// signature-provider category ("ZRV Sigilant Signing Object"). It asks who
// signs and why (the sign-document dialog), gets the authorization server's
// consent (the authorization-check dialog), turns the request into the
// signature header with the signer's certificates, and signs the document's
// byte ranges with the certificate's private key (the signing dialog).
//
// It keeps no state between calls: everything travels in the blobs. Every
// operation runs on the host's user-interface thread. Failures beyond the
// result codes are the framework's exceptions with the code 0xA0048210.
#pragma once

#include "framework/hxf.h"
#include "interfaces/signature.h"

namespace Sigilant {

// Its own class GUID; the category is the one the ZRV client looks in.
inline constexpr GUID kSignatureClassGuid = make_guid("9B3C6E21-7D48-4F5A-B1E2-3C4D5E6F7A81");
inline constexpr std::u16string_view kSignatureObjectName = u"ZRV Sigilant Signing Object";
inline constexpr int kMaxSignatureSize = 1024000;

class Signature final : public com::Object<IHXFClassObject, ISignatureSign> {
public:
    // IHXFClassObject
    HRESULT GetType(DWORD* type) override;
    HRESULT GetClassId(const GUID** id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT IsSameClass(const GUID* id) override;

    // ISignatureSign
    HRESULT RequestSignature(IZRVUI* sink, void* parentWindow, IZEMString* fileName, IOpaqueSigBlob** request,
                             IZEMString** errorText) override;
    HRESULT GetMaxSignatureSize(IOpaqueSigBlob* request, int* size) override;
    HRESULT PrepareSignature(IOpaqueSigBlob* request, IOpaqueSigBlob* header) override;
    HRESULT SignStream(IOpaqueSigBlob* request, IFileRange* ranges, IOpaqueSigBlob* signature) override;
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override;
    HRESULT GetAuditDetails(IOpaqueSigBlob* request, IOpaqueSigBlob* header, IZEMString** text) override;
};

}  // namespace Sigilant
