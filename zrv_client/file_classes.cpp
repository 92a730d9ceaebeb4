#include "zrv_client/file_classes.h"

namespace ZRV {

namespace {
const Hxf::HostIdOf kDataDocumentType(guids::GUID_HostDataDocumentClass);

const ZRVTarLockBytesCommon::Answers kData{guids::GUID_ZRVTarLockBytes,
                                           u"ZRVTarLockBytes",
                                           0x20000000,
                                           u"sigcht",
                                           u"Signed Plotara Data File",
                                           0,
                                           8,
                                           u"*.sigcht"};
const ZRVTarLockBytesCommon::Answers kSettings{guids::GUID_ZRVTarLockBytesSettings,
                                               u"ZRVTarLockBytesSettings",
                                               0,
                                               u"sigset",
                                               u"Signed Plotara Settings File",
                                               2,
                                               12,
                                               u"*.sigset"};

HRESULT put_text(BSTR* out, const char16_t* text) {
    if (!out) return E_POINTER;
    *out = SysAllocString(text);
    return S_OK;
}
HRESULT put_value(DWORD* out, DWORD value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}
}  // namespace

ZRVTarLockBytesCommon::ZRVTarLockBytesCommon(const Answers& answers) : answers_(answers), type_(answers.own) {}

HRESULT ZRVTarLockBytesCommon::GetType(DWORD* type) { return put_value(type, type_.get()); }
HRESULT ZRVTarLockBytesCommon::GetClassId(const GUID** id) {
    if (!id) return E_POINTER;
    *id = &guids::GUID_ZRVTarLockBytesShared;
    return S_OK;
}
HRESULT ZRVTarLockBytesCommon::GetName(BSTR* name) { return put_text(name, answers_.name); }
HRESULT ZRVTarLockBytesCommon::IsSameClass(const GUID* id) {
    return id && (id == &guids::GUID_ZRVTarLockBytesShared || *id == guids::GUID_ZRVTarLockBytesShared) ? S_OK
                                                                                                           : S_FALSE;
}
HRESULT ZRVTarLockBytesCommon::GetFlags(DWORD, DWORD* flags) { return put_value(flags, answers_.flags); }

// Writing and reading the signed container come with the container itself.
HRESULT ZRVTarLockBytesCommon::CreateForWriting(IUnknown*, const OLECHAR*, DWORD, int, DWORD, ILockBytes** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT ZRVTarLockBytesCommon::OpenForReading(IUnknown*, const OLECHAR*, DWORD, int, DWORD, ILockBytes** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT ZRVTarLockBytesCommon::GetExtension(BSTR* extension) { return put_text(extension, answers_.extension); }
HRESULT ZRVTarLockBytesCommon::GetDescription(BSTR* description) { return put_text(description, answers_.description); }
HRESULT ZRVTarLockBytesCommon::GetHostCode(DWORD* code) { return put_value(code, 3); }
HRESULT ZRVTarLockBytesCommon::GetDocumentType(DWORD* type) {
    return put_value(type, kDataDocumentType.get() + answers_.typeOffset);
}
HRESULT ZRVTarLockBytesCommon::GetSecondHostCode(DWORD* code) { return put_value(code, answers_.secondCode); }
HRESULT ZRVTarLockBytesCommon::GetFilter(BSTR* filter) { return put_text(filter, answers_.filter); }
HRESULT ZRVTarLockBytesCommon::GetFilterCode(DWORD* code) { return put_value(code, 11); }

ZRVTarLockBytes::ZRVTarLockBytes() : ZRVTarLockBytesCommon(kData) {}
ZRVTarLockBytesSettings::ZRVTarLockBytesSettings() : ZRVTarLockBytesCommon(kSettings) {}

}  // namespace ZRV
