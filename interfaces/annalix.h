// IAnnalix: the audit log's service to the other extensions, answered by the
// Annalix document class. Operations in their fixed order.
#pragma once

#include "interfaces/host.h"
#include "interfaces/izemstring.h"

struct IAnnalix : IUnknown {
    static constexpr IID iid = guids::IID_IAnnalix;
    using base = IUnknown;
    virtual HRESULT AddEvent(IHXFDocument* document, IZEMString* eventText, DWORD sender) = 0;
    virtual HRESULT Reserved() = 0;  // E_NOTIMPL
    virtual HRESULT IsActive(IHXFDocument* document, DWORD* active) = 0;
    virtual HRESULT GetLastSignatureText(IHXFDocument* document, IZEMString** text) = 0;
    virtual HRESULT PopPendingEvent(IHXFDocument* document, IZEMString** eventText, DWORD* sender,
                                    IZEMString** timeText) = 0;
    virtual HRESULT GetFileChecksum(IHXFDocument* document, IZEMString* path, IZEMString** checksum) = 0;
};
