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

// The audit log's export of one document, answered by the audit log's part of
// that document. format: 0 XML, 1 HTML, 2 text; purpose: 0 export. S_OK when
// the file was written, S_FALSE when the person canceled (no file is left),
// E_NOTIMPL for a format not offered; any other failure has been shown to
// the person already.
struct IAnnalixExport : IUnknown {
    static constexpr IID iid = guids::IID_IAnnalixExport;
    using base = IUnknown;
    virtual HRESULT ExportLog(const OLECHAR* path, DWORD format, DWORD purpose) = 0;
};

// The audit log of one document as XML text, answered by the audit log's
// part of that document: which 0 the data log, 1 the settings log.
struct IAnnalixLogText : IUnknown {
    static constexpr IID iid = guids::IID_IAnnalixLogText;
    using base = IUnknown;
    virtual HRESULT GetLogText(DWORD which, BSTR* text) = 0;
};
