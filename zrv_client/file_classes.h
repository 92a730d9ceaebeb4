// The two signed-container file classes: ".sigcht" for data and ".sigset"
// for settings files.
#pragma once

#include "framework/hxf.h"
#include "interfaces/zrv.h"

namespace ZRV {

// What a file name's extension makes of a file, compared without regard to
// case as the host matches extensions: ".sigcht" data, ".sigset" settings.
// One rule for the host's file classes and for zrv-verify.
enum class SignedFileKind { None, Data, Settings };
SignedFileKind signed_file_kind(std::u16string_view name);

class ZRVTarLockBytesCommon
    : public com::Object<ILockBytesClass, IDocFileDescr, IDocFileDescr2, ITarLockbytesFileDescClass> {
public:
    struct Answers {
        GUID own;
        const char16_t* name;
        DWORD flags;
        const char16_t* extension;
        const char16_t* description;
        DWORD typeOffset;  // added to the host's data-document type
        DWORD secondCode;
        const char16_t* filter;
    };
    explicit ZRVTarLockBytesCommon(const Answers& answers);

    // IHXFClassObject
    HRESULT GetType(DWORD* type) override;
    HRESULT GetClassId(const GUID** id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT IsSameClass(const GUID* id) override;
    // ILockBytesClass
    HRESULT GetFlags(DWORD hostArgument, DWORD* flags) override;
    HRESULT CreateForWriting(IUnknown* context, const OLECHAR* fileName, DWORD mode, int mappingHint, DWORD reserved,
                             ILockBytes** out) override;
    HRESULT OpenForReading(IUnknown* context, const OLECHAR* fileName, DWORD mode, int mappingHint, DWORD reserved,
                           ILockBytes** out) override;
    // IDocFileDescr
    HRESULT GetExtension(BSTR* extension) override;
    HRESULT GetDescription(BSTR* description) override;
    HRESULT GetHostCode(DWORD* code) override;
    HRESULT GetDocumentType(DWORD* type) override;
    HRESULT GetSecondHostCode(DWORD* code) override;
    // IDocFileDescr2
    HRESULT GetFilter(BSTR* filter) override;
    HRESULT GetFilterCode(DWORD* code) override;

private:
    const Answers answers_;  // a copy: the class never depends on where its answers came from
    Hxf::HostIdOf type_;
};

class ZRVTarLockBytes : public ZRVTarLockBytesCommon {
public:
    ZRVTarLockBytes();
};

class ZRVTarLockBytesSettings : public ZRVTarLockBytesCommon {
public:
    ZRVTarLockBytesSettings();
};

}  // namespace ZRV
