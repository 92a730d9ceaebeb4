// A growable in-memory IStream. Clones share the bytes and keep their own
// position, as streams on global memory do.
#pragma once

#include <memory>
#include <vector>

#include "platform/com/storage.h"

namespace com {

// Commit and Revert succeed without doing anything, since writes go straight into the vector.
// Region locks give STG_E_INVALIDFUNCTION.
class MemoryStream final : public Object<IStream> {
public:
    MemoryStream();
    explicit MemoryStream(std::vector<std::uint8_t> initial);

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** out) override;

    // The reference stays valid only while some stream holds the vector, and a write that grows it
    // through any clone may move its storage.
    const std::vector<std::uint8_t>& bytes() const { return *data_; }
    ULARGE_INTEGER position() const { return pos_; }

private:
    // Only Clone uses this constructor, which makes two streams share one vector.
    explicit MemoryStream(std::shared_ptr<std::vector<std::uint8_t>> shared, ULARGE_INTEGER pos);
    std::shared_ptr<std::vector<std::uint8_t>> data_;
    // Each stream, clones included, has its own position, starting at 0.
    ULARGE_INTEGER pos_ = 0;
};

// The stream as a plain IStream reference.
Ptr<IStream> create_memory_stream(std::vector<std::uint8_t> initial = {});

}  // namespace com
