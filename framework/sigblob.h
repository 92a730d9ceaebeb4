// OpaqueSigBlob: the reference-counted byte holder that crosses between the
// ZRV client and the signature providers, with one optional attached
// interface (the sink).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "interfaces/signature.h"

namespace ZEM {

class OpaqueSigBlob final : public com::Object<IOpaqueSigBlob> {
public:
    OpaqueSigBlob() = default;
    OpaqueSigBlob(const void* bytes, std::size_t count);
    ~OpaqueSigBlob() override;

    HRESULT SetSink(IUnknown* sink) override;
    HRESULT GetSink(IUnknown** sink) override;
    HRESULT SetData(const void* bytes, int count) override;
    HRESULT GetDataSize(int* count) override;
    // Copies min(size, held) bytes.
    HRESULT GetData(void* buffer, int size, int* copied) override;

    std::vector<std::uint8_t> bytes() const;

private:
    mutable std::mutex lock_;
    std::vector<std::uint8_t> data_;
    IUnknown* sink_ = nullptr;
};

// The bytes of any blob (empty when it cannot give them).
std::vector<std::uint8_t> blob_bytes(IOpaqueSigBlob* blob);

}  // namespace ZEM
