// Signatures across extensions: byte blobs, signed byte ranges, the signing
// provider and the signer sink. Operations in their fixed order.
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
