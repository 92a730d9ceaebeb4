/*
 * Implements two file classes that differ only in the Answers table each copies at construction:
 * data for .sigcht and settings for .sigset. Both report one shared class id, so IsSameClass
 * treats them as the same class. Opening first gets plain bytes from open_raw, then wraps them in
 * MyLockBytes. Writing always wraps; reading wraps only for a signed extension. guarded turns
 * exceptions thrown while opening into HRESULTs and hands the host a detached reference.
 */
#include "zrv_client/file_classes.h"

#include "framework/lockbytes.h"
#include "zrv_client/container.h"

namespace ZRV {

namespace {
const Hxf::HostIdOf kDataDocumentType(guids::GUID_HostDataDocumentClass);

// The fields follow the Answers order: own id, name, flags, extension, description, type offset,
// second host code and filter.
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

// The new BSTR belongs to the caller.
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
    // Accepts either the very GUID object that GetClassId hands out or any GUID equal to it. A
    // null id gives S_FALSE.
    return id && (id == &guids::GUID_ZRVTarLockBytesShared || *id == guids::GUID_ZRVTarLockBytesShared) ? S_OK
                                                                                                        : S_FALSE;
}
HRESULT ZRVTarLockBytesCommon::GetFlags(DWORD, DWORD* flags) { return put_value(flags, answers_.flags); }

namespace {
// A negative mapping hint asks for a mapped file; one too large to map is
// read and written through plain file access instead.
com::Ptr<ILockBytes> open_raw(const OLECHAR* fileName, DWORD mode, int mappingHint, bool create) {
    ZEM::String path(fileName);
    if (mappingHint < 0) {
        try {
            return com::Ptr<ILockBytes>::adopt(new ZEM::MemMappedLockBytes(path, mode, create));
        } catch (const ZEM::XZEM&) {
        }
    }
    // Reached for a non-negative hint, and also as the fallback after a failed mapping, whose XZEM
    // is dropped.
    return com::Ptr<ILockBytes>::adopt(new ZEM::FileLockBytes(path, mode, create));
}

bool signed_extension(std::u16string_view name) { return signed_file_kind(name) != SignedFileKind::None; }

template <class F>
HRESULT guarded(ILockBytes** out, F&& f) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        *out = f().detach();
        return S_OK;
    } catch (const ZEM::XZEM& e) {
        // An XZEM whose code is already a failure HRESULT (negative) is passed through. Any other
        // code becomes E_FAIL, so a failed open never reports success.
        return static_cast<HRESULT>(e.code()) < 0 ? static_cast<HRESULT>(e.code()) : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}
}  // namespace

SignedFileKind signed_file_kind(std::u16string_view name) {
    auto dot = name.find_last_of(u'.');
    auto slash = name.find_last_of(u'/');
    // A dot counts only if it lies after the last '/'. For example, "dir.x/file" has its only dot
    // before the slash and gives None.
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
        return SignedFileKind::None;
    std::u16string ext(name.substr(dot + 1));
    // Lowercases ASCII letters only, so "a/Report.SigCht" yields "sigcht" and is Data.
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return ext == u"sigcht" ? SignedFileKind::Data : ext == u"sigset" ? SignedFileKind::Settings : SignedFileKind::None;
}

HRESULT ZRVTarLockBytesCommon::CreateForWriting(IUnknown*, const OLECHAR* fileName, DWORD mode, int mappingHint, DWORD,
                                                ILockBytes** out) {
    return guarded(out, [&] {
        auto raw = open_raw(fileName, mode, mappingHint, true);
        // Writing goes through the signing wrapper whatever the file's extension.
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Writing);
        return com::Ptr<ILockBytes>(static_cast<IZEMLockBytes*>(view.get()));
    });
}

HRESULT ZRVTarLockBytesCommon::OpenForReading(IUnknown*, const OLECHAR* fileName, DWORD mode, int mappingHint, DWORD,
                                              ILockBytes** out) {
    return guarded(out, [&] {
        auto raw = open_raw(fileName, mode, mappingHint, false);
        // A null name, or one without a signed extension, is returned as the plain bytes, so files
        // of other types pass through unwrapped.
        if (!fileName || !signed_extension(fileName)) return raw;
        auto view = com::make<MyLockBytes>(raw.get(), MyLockBytes::Mode::Reading);
        return com::Ptr<ILockBytes>(static_cast<IZEMLockBytes*>(view.get()));
    });
}

HRESULT ZRVTarLockBytesCommon::GetExtension(BSTR* extension) { return put_text(extension, answers_.extension); }
HRESULT ZRVTarLockBytesCommon::GetDescription(BSTR* description) { return put_text(description, answers_.description); }
HRESULT ZRVTarLockBytesCommon::GetHostCode(DWORD* code) { return put_value(code, 3); }
HRESULT ZRVTarLockBytesCommon::GetDocumentType(DWORD* type) {
    // The data class (offset 0) answers the host's data-document type unchanged, and the settings
    // class answers that type plus 2.
    return put_value(type, kDataDocumentType.get() + answers_.typeOffset);
}
HRESULT ZRVTarLockBytesCommon::GetSecondHostCode(DWORD* code) { return put_value(code, answers_.secondCode); }
HRESULT ZRVTarLockBytesCommon::GetFilter(BSTR* filter) { return put_text(filter, answers_.filter); }
HRESULT ZRVTarLockBytesCommon::GetFilterCode(DWORD* code) { return put_value(code, 11); }

ZRVTarLockBytes::ZRVTarLockBytes() : ZRVTarLockBytesCommon(kData) {}
ZRVTarLockBytesSettings::ZRVTarLockBytesSettings() : ZRVTarLockBytesCommon(kSettings) {}

}  // namespace ZRV
