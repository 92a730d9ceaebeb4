// IZEMString: a reference-counted UTF-16 text object. The framework's string
// representation implements it, so texts cross module and interface
// boundaries without copying. Operations are in their fixed order.
#pragma once

#include "interfaces/guids.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IZEMString : IUnknown {
    static constexpr IID iid = guids::IID_IZEMString;
    using base = IUnknown;

    virtual HRESULT SetText(BSTR text) = 0;
    virtual HRESULT GetBSTR(BSTR* out) = 0;
    virtual HRESULT IsEmpty(VARIANT_BOOL* out) = 0;
    virtual HRESULT GetLength(int* out) = 0;
    virtual HRESULT IsEqual(IZEMString* other, VARIANT_BOOL* out) = 0;
    virtual HRESULT IsShared(VARIANT_BOOL* out) = 0;
    // 9 identifies a representation laid out as the framework's own.
    virtual int GetKind() = 0;
    virtual HRESULT CopyTo(int bufferBytes, void* buffer) = 0;
    virtual HRESULT GetSize(int* chars, int* bytesPerChar) = 0;
    virtual HRESULT GetCapacity(int* out) = 0;
    virtual HRESULT CreateNew(int chars, IZEMString** out) = 0;
    virtual HRESULT GetVariant(VARIANT* out) = 0;
    virtual int Length() = 0;
    virtual void Destroy() = 0;
    virtual int Reserved() = 0;
    virtual const char16_t* Chars() = 0;

protected:
    virtual ~IZEMString() = default;
};

// The same object seen as a string that frees itself when released.
struct IAutoZEMString : IZEMString {
    static constexpr IID iid = guids::IID_IAutoZEMString;
    using base = IZEMString;
};

// A native representation reports this kind.
constexpr int ZEM_STRING_KIND = 9;
