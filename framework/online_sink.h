// The part of the host's sampling notifications that every extension
// document answers alike: the fixed answers, and the block interface the
// host hands over for the length of a data block.
#pragma once

#include "interfaces/host.h"

namespace Hxf {

class OnlineDataSinkBase : public IOnlineDataSink {
public:
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    // Kept, with a reference, until the block ends (or the next hand-over).
    HRESULT HandOver(IUnknown* blockData) override {
        blockData_ = com::Ptr<IUnknown>(blockData);
        return S_OK;
    }
    HRESULT GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 200;
        return S_OK;
    }
    HRESULT GetFlagWord(DWORD, DWORD, DWORD, DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = 0x80000000;
        return S_OK;
    }

protected:
    ~OnlineDataSinkBase() = default;
    IUnknown* block_data() const { return blockData_.get(); }
    void release_block_data() { blockData_.reset(); }

private:
    com::Ptr<IUnknown> blockData_;
};

}  // namespace Hxf
