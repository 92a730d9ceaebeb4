// Interfaces the ZRV client offers to the host and to the other extensions.
#pragma once

#include "interfaces/host.h"
#include "interfaces/signature.h"

// Marks a file class as one of the ZRV client's signed-container classes.
struct ITarLockbytesFileDescClass : IUnknown {
    static constexpr IID iid = guids::IID_ITarLockbytesFileDescClass;
    using base = IUnknown;
};

// The signed container as the ZRV client's document and save flow see it.
struct ITarLockbytes : IUnknown {
    static constexpr IID iid = guids::IID_ITarLockbytes;
    using base = IUnknown;
    virtual HRESULT GetSignatureCount(int* count) = 0;  // S_FALSE when 0
    virtual HRESULT GetSignatureInfo(int index, IZEMString** name, int* bytesHeld) = 0;
    virtual HRESULT GetSignatureData(int index, IZEMString** name, int bufferSize, void* buffer, int* copied) = 0;
    virtual HRESULT GetSignatureRanges(int index, IFileRange** ranges) = 0;
    virtual HRESULT AddSignatureRequest(ISignatureSign* provider, IOpaqueSigBlob* request, IOpaqueSigBlob* header) = 0;
    virtual HRESULT GetRequestCount(int* count) = 0;
    virtual HRESULT GetRequest(int index, ISignatureSign** provider, IOpaqueSigBlob** request,
                               IOpaqueSigBlob** header) = 0;
};
