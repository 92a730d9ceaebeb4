// The sequenced-save policy ("ZRV"): whether the host must sequence a save.
#pragma once

#include "framework/hxf.h"

namespace ZRV {

class ZRVForceSequencedSave : public Hxf::HxfClassObjectBase<IForceFileSequencingClass> {
public:
    ZRVForceSequencedSave();
    HRESULT ShouldSequence(IHXFDocument* document, std::uintptr_t hostValue, IUnknown* fileClass, DWORD unused,
                           VARIANT_BOOL* sequence) override;
};

}  // namespace ZRV
