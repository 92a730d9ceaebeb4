// IZEMLockBytes: the framework's lock bytes, with direct access to mapped
// memory and a completion step that the host calls once it has written a
// whole document file.
#pragma once

#include "interfaces/guids.h"
#include "platform/com/storage.h"

struct IZEMLockBytes : ILockBytes {
    static constexpr IID iid = guids::IID_IZEMLockBytes;
    using base = ILockBytes;
    // The start of the mapped data; null when the bytes are not mapped.
    virtual void* GetMappedAddress() = 0;
    // The host identifier of the file class that owns the object (0: none).
    virtual HRESULT GetLockBytesClass(DWORD* hostId) = 0;
    // Completes a file that needs completing (S_OK when there is nothing to do).
    virtual HRESULT Finish() = 0;
};
