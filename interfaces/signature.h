// Signatures across extensions: byte blobs, signed byte ranges, the signing
// provider and the signer sink, the verification provider and its queue.
// Operations in their fixed order.
#pragma once

#include <cstdint>
#include <istream>
#include <utility>
#include <vector>

#include "interfaces/guids.h"
#include "interfaces/izemstring.h"

// A reference-counted byte holder with one optional attached interface (the sink).
struct IOpaqueSigBlob : IUnknown {
    static constexpr IID iid = guids::IID_IOpaqueSigBlob;
    using base = IUnknown;
    virtual HRESULT SetSink(IUnknown* sink) = 0;
    virtual HRESULT GetSink(IUnknown** sink) = 0;
    virtual HRESULT SetData(const void* bytes, int count) = 0;
    virtual HRESULT GetDataSize(int* count) = 0;
    virtual HRESULT GetData(void* buffer, int size, int* copied) = 0;
};

// The byte ranges of a file that a signature covers (first and last offsets,
// inclusive) and a stream over that file to read them through.
struct FileRangeDescriptor {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::istream* stream = nullptr;
};

struct IFileRange : IUnknown {
    static constexpr IID iid = guids::IID_IFileRange;
    using base = IUnknown;
    virtual HRESULT GetRanges(FileRangeDescriptor** descriptor) = 0;
    virtual HRESULT AddRange(std::int64_t first, std::int64_t last) = 0;
};

// The signer sink of a document (the ZRV client's document answers it).
struct IZRVUI : IUnknown {
    static constexpr IID iid = guids::IID_IZRVUI;
    using base = IUnknown;
    // Purpose, signer, signer again, time stamp, time stamp again; 0 on success.
    virtual HRESULT SetSignatureInfo(IZEMString* purpose, IZEMString* signer, IZEMString* signer2,
                                     IZEMString* timeStamp, IZEMString* timeStamp2) = 0;
};

struct ISignatureSign : IUnknown {
    static constexpr IID iid = guids::IID_ISignatureSign;
    using base = IUnknown;
    virtual HRESULT RequestSignature(IZRVUI* sink, void* parentWindow, IZEMString* fileName,
                                     IOpaqueSigBlob** request, IZEMString** errorText) = 0;
    virtual HRESULT GetMaxSignatureSize(IOpaqueSigBlob* request, int* size) = 0;
    virtual HRESULT PrepareSignature(IOpaqueSigBlob* request, IOpaqueSigBlob* header) = 0;
    virtual HRESULT SignStream(IOpaqueSigBlob* request, IFileRange* ranges, IOpaqueSigBlob* signature) = 0;
    virtual HRESULT CreateSigBlob(IOpaqueSigBlob** blob) = 0;
    virtual HRESULT GetAuditDetails(IOpaqueSigBlob* request, IOpaqueSigBlob* header, IZEMString** text) = 0;
};

// Asked before each piece of long work: S_OK means cancelled, anything else
// means go on.
struct IIsCancelledCallback : IUnknown {
    static constexpr IID iid = guids::IID_IIsCancelledCallback;
    using base = IUnknown;
    virtual HRESULT IsCancelled() = 0;
};

// A copy of one queued check's outcome: its state and seven texts (name,
// login, key description, purpose, time stamp, text 1, text 2); each getter
// returns a new reference.
struct IVerificationStatus : IUnknown {
    static constexpr IID iid = guids::IID_IVerificationStatus;
    using base = IUnknown;
    virtual HRESULT GetState(int* state) = 0;
    virtual HRESULT GetSignerName(IZEMString** text) = 0;
    virtual HRESULT GetLogin(IZEMString** text) = 0;
    virtual HRESULT GetCommonName(IZEMString** text) = 0;
    virtual HRESULT GetPurpose(IZEMString** text) = 0;
    virtual HRESULT GetTimeStamp(IZEMString** text) = 0;
    virtual HRESULT GetText1(IZEMString** text) = 0;
    virtual HRESULT GetText2(IZEMString** text) = 0;
};

// Verification item states as a queue reports them.
enum VerificationState : int {
    kVerifyInvalid = 0,
    kVerifyPassed = 2,
    kVerifyFailed = 3,
    kVerifyQueued = 5,
    kVerifyChecking = 6,
};

// A provider's queue of checks, worked off by its own threads; the client
// adds items and polls their states.
struct IVerificationQueue : IUnknown {
    static constexpr IID iid = guids::IID_IVerificationQueue;
    using base = IUnknown;
    virtual HRESULT SetDocumentInfo(IZEMString* fileName, IZEMString* hash) = 0;
    // Unknown id: E_FAIL, state 0, no snapshot. `status` may be null.
    virtual HRESULT GetStatus(int id, int* state, IVerificationStatus** status) = 0;
    virtual HRESULT AddVerification(IOpaqueSigBlob* signature, IFileRange* ranges, int* id) = 0;
    virtual HRESULT AddServerCheckExternal(IOpaqueSigBlob* signature, int* id) = 0;
    virtual HRESULT AddServerCheckInternal(IOpaqueSigBlob* signature, int* id) = 0;
    virtual HRESULT AddCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external, int* id) = 0;
    virtual HRESULT StopWhenDone() = 0;
};

// A verification provider: recognises its signature texts, makes queues and
// blobs, and says which checks it takes (S_OK: taken).
struct ISignatureVerify : IUnknown {
    static constexpr IID iid = guids::IID_ISignatureVerify;
    using base = IUnknown;
    virtual HRESULT IsOurFormat(int count, const void* bytes) = 0;
    virtual HRESULT CreateVerificationQueue(IVerificationQueue** queue) = 0;
    virtual HRESULT CreateSigBlob(IOpaqueSigBlob** blob) = 0;
    virtual HRESULT AcceptsVerification(IOpaqueSigBlob* external) = 0;
    virtual HRESULT AcceptsServerCheckExternal(IOpaqueSigBlob* external) = 0;
    virtual HRESULT AcceptsServerCheckInternal(IOpaqueSigBlob* internal) = 0;
    virtual HRESULT AcceptsCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external) = 0;
};
