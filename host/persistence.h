// Documents as files: the host's own file classes (plain compound files),
// and the Host's saving and opening through a file class's lock bytes. A
// saved file holds the host's contents stream, the property store kept by
// class GUID, and the extensions' registered streams (settings first, then
// data); a save is written under a temporary name and renamed into place.
#pragma once

#include "interfaces/host.h"

namespace plotara {

class Host;

// A file class of the host's own: ".zemcht" data files and ".zemset"
// settings files (typeOffset 2 from the data document type).
class HostFileClass final : public com::Object<ILockBytesClass, IDocFileDescr> {
public:
    HostFileClass(Host& host, const GUID& own, const char16_t* name, const char16_t* ext, const char16_t* description,
                  DWORD typeOffset)
        : host_(host), own_(own), name_(name), ext_(ext), description_(description), typeOffset_(typeOffset) {}
    HRESULT GetType(DWORD* type) override;
    HRESULT GetClassId(const GUID** id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT IsSameClass(const GUID* id) override;
    HRESULT GetFlags(DWORD, DWORD* flags) override;
    HRESULT CreateForWriting(IUnknown*, const OLECHAR* fileName, DWORD mode, int, DWORD, ILockBytes** out) override;
    HRESULT OpenForReading(IUnknown*, const OLECHAR* fileName, DWORD mode, int, DWORD, ILockBytes** out) override;
    HRESULT GetExtension(BSTR* ext) override;
    HRESULT GetDescription(BSTR* d) override;
    HRESULT GetHostCode(DWORD* code) override;
    HRESULT GetDocumentType(DWORD* type) override;
    HRESULT GetSecondHostCode(DWORD* code) override;

private:
    // The host's own documents are plain files.
    static HRESULT open(const OLECHAR* fileName, DWORD mode, bool create, ILockBytes** out);
    Host& host_;
    GUID own_;  // a copy: the caller's GUID need not outlive the class
    const char16_t *name_, *ext_, *description_;
    DWORD typeOffset_;
};

}  // namespace plotara
