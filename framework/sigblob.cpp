#include "framework/sigblob.h"

#include <cstring>

namespace ZEM {

OpaqueSigBlob::OpaqueSigBlob(const void* bytes, std::size_t count)
    : data_(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + count) {}

OpaqueSigBlob::~OpaqueSigBlob() {
    if (sink_) sink_->Release();
}

HRESULT OpaqueSigBlob::SetSink(IUnknown* sink) {
    if (sink) sink->AddRef();
    IUnknown* old;
    {
        std::lock_guard g(lock_);
        old = sink_;
        sink_ = sink;
    }
    if (old) old->Release();
    return S_OK;
}

HRESULT OpaqueSigBlob::GetSink(IUnknown** sink) {
    if (!sink) return E_POINTER;
    std::lock_guard g(lock_);
    *sink = sink_;
    if (sink_) sink_->AddRef();
    return S_OK;
}

HRESULT OpaqueSigBlob::SetData(const void* bytes, int count) {
    if (count < 0 || (count > 0 && !bytes)) return E_INVALIDARG;
    std::lock_guard g(lock_);
    data_.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + count);
    return S_OK;
}

HRESULT OpaqueSigBlob::GetDataSize(int* count) {
    if (!count) return E_POINTER;
    std::lock_guard g(lock_);
    *count = static_cast<int>(data_.size());
    return S_OK;
}

HRESULT OpaqueSigBlob::GetData(void* buffer, int size, int* copied) {
    if (!buffer || size < 0) return E_POINTER;
    std::lock_guard g(lock_);
    std::size_t n = std::min(static_cast<std::size_t>(size), data_.size());
    if (n) std::memcpy(buffer, data_.data(), n);
    if (copied) *copied = static_cast<int>(n);
    return S_OK;
}

std::vector<std::uint8_t> OpaqueSigBlob::bytes() const {
    std::lock_guard g(lock_);
    return data_;
}

std::vector<std::uint8_t> blob_bytes(IOpaqueSigBlob* blob) {
    std::vector<std::uint8_t> out;
    int size = 0;
    if (!blob || FAILED(blob->GetDataSize(&size)) || size <= 0) return out;
    out.resize(static_cast<std::size_t>(size));
    int copied = 0;
    if (FAILED(blob->GetData(out.data(), size, &copied)) || copied < 0) copied = 0;
    out.resize(static_cast<std::size_t>(copied));
    return out;
}

}  // namespace ZEM
