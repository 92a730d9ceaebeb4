// OpaqueSigBlob: the reference-counted byte holder that crosses between the
// ZRV client and the signature providers, with one optional attached
// interface (the sink), and the UTF-16LE texts carried in such blobs.
//
// Results are HRESULTs; nothing here throws except std::bad_alloc (from the
// text helpers, and from the constructor when the bytes do not fit a blob). Every operation of a blob may be called from any thread: the
// bytes and the sink are guarded by the blob's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/signature.h"

namespace ZEM {

// The byte vector behind every blob kind (signature blobs here, key blobs of
// the signature extension), so that they answer SetData, GetDataSize and
// GetData alike. Not locked: its owner locks.
class BlobBytes {
public:
    // Replaces the contents with a copy. A count the vector cannot take
    // (negative, no bytes behind a positive count, out of memory) leaves the
    // contents empty and gives E_FAIL.
    HRESULT set(const void* bytes, int count);
    // Null out-pointer: E_FAIL.
    HRESULT size(int* count) const;
    // Copies min(held, size) bytes and reports that number. Null buffer or a
    // negative size: E_FAIL.
    HRESULT get(void* buffer, int size, int* copied) const;
    const std::vector<std::uint8_t>& bytes() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

class OpaqueSigBlob final : public com::Object<IOpaqueSigBlob> {
public:
    OpaqueSigBlob() = default;
    OpaqueSigBlob(const void* bytes, std::size_t count);
    ~OpaqueSigBlob() override;

    // AddRefs the new sink, then releases the old one (outside the lock,
    // because the release may run any code).
    HRESULT SetSink(IUnknown* sink) override;
    // Null out-pointer: S_OK and nothing else.
    HRESULT GetSink(IUnknown** sink) override;
    HRESULT SetData(const void* bytes, int count) override;
    HRESULT GetDataSize(int* count) override;
    HRESULT GetData(void* buffer, int size, int* copied) override;

    std::vector<std::uint8_t> bytes() const;

private:
    mutable std::mutex lock_;
    BlobBytes data_;
    IUnknown* sink_ = nullptr;
};

// The bytes of any blob (empty when it cannot give them).
std::vector<std::uint8_t> blob_bytes(IOpaqueSigBlob* blob);

// Texts in blobs are UTF-16LE without terminator.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text);
// Nothing for an odd byte count: such bytes are not a text.
std::optional<std::u16string> utf16le_text(const std::vector<std::uint8_t>& bytes);
// Stores the text in the blob; E_FAIL when it is too long for a blob.
HRESULT set_blob_text(IOpaqueSigBlob* blob, std::u16string_view text);
// The blob's text; nothing when the blob gives no bytes' count or an odd one.
std::optional<std::u16string> blob_text(IOpaqueSigBlob* blob);

}  // namespace ZEM
