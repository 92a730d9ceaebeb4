/*
 * Holds the bytes behind signature blobs and moves UTF-16LE texts in and out of them. BlobBytes
 * owns a plain byte vector; OpaqueSigBlob wraps one together with a counted sink pointer and takes
 * its own lock around every forwarded call. The free functions read and write any IOpaqueSigBlob
 * only through its interface: blob_bytes asks for the size and then copies, and blob_text also
 * checks that the bytes delivered match the size announced.
 */
#include "framework/sigblob.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace ZEM {

HRESULT BlobBytes::set(const void* bytes, int count) {
    // A zero count is accepted even with null bytes, and simply empties the contents.
    if (count < 0 || (count > 0 && !bytes)) {
        data_.clear();
        return E_FAIL;
    }
    try {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        data_.assign(p, p + count);
    } catch (const std::bad_alloc&) {
        data_.clear();
        data_.shrink_to_fit();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT BlobBytes::size(int* count) const {
    if (!count) return E_FAIL;
    *count = static_cast<int>(data_.size());
    return S_OK;
}

HRESULT BlobBytes::get(void* buffer, int size, int* copied) const {
    if (!buffer || size < 0) return E_FAIL;
    // Example: size 10 with 4 bytes held copies 4 and reports 4; size 0 copies nothing and still
    // gives S_OK.
    std::size_t n = std::min(static_cast<std::size_t>(size), data_.size());
    if (n) std::memcpy(buffer, data_.data(), n);
    if (copied) *copied = static_cast<int>(n);
    return S_OK;
}

OpaqueSigBlob::OpaqueSigBlob(const void* bytes, std::size_t count) {
    // The bound comes before the int cast, so a count above INT_MAX is never narrowed into a small
    // or negative one.
    if (count > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
    if (FAILED(data_.set(bytes, static_cast<int>(count)))) throw std::bad_alloc();
}

OpaqueSigBlob::~OpaqueSigBlob() {
    if (sink_) sink_->Release();
}

HRESULT OpaqueSigBlob::SetSink(IUnknown* sink) {
    // The new sink gets its reference before the old one is released, so passing the sink already
    // held cannot drop it to zero in between.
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
    if (!sink) return S_OK;
    std::lock_guard g(lock_);
    *sink = sink_;
    if (sink_) sink_->AddRef();
    return S_OK;
}

HRESULT OpaqueSigBlob::SetData(const void* bytes, int count) {
    std::lock_guard g(lock_);
    return data_.set(bytes, count);
}

HRESULT OpaqueSigBlob::GetDataSize(int* count) {
    std::lock_guard g(lock_);
    return data_.size(count);
}

HRESULT OpaqueSigBlob::GetData(void* buffer, int size, int* copied) {
    std::lock_guard g(lock_);
    return data_.get(buffer, size, copied);
}

std::vector<std::uint8_t> OpaqueSigBlob::bytes() const {
    std::lock_guard g(lock_);
    return data_.bytes();
}

std::vector<std::uint8_t> blob_bytes(IOpaqueSigBlob* blob) {
    std::vector<std::uint8_t> out;
    int size = 0;
    if (!blob || FAILED(blob->GetDataSize(&size)) || size <= 0) return out;
    out.resize(static_cast<std::size_t>(size));
    int copied = 0;
    // A failed copy or a negative count yields no bytes, and a reported count above the size is
    // cut to the size (8 announced, 12 reported gives 8).
    if (FAILED(blob->GetData(out.data(), size, &copied)) || copied < 0) copied = 0;
    out.resize(static_cast<std::size_t>(std::min(copied, size)));
    return out;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text) {
    std::vector<std::uint8_t> b;
    b.reserve(text.size() * 2);
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

std::optional<std::u16string> utf16le_text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() % 2) return std::nullopt;
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

HRESULT set_blob_text(IOpaqueSigBlob* blob, std::u16string_view text) {
    // Two bytes per character, so this bound keeps the byte count inside an int.
    if (!blob || text.size() > static_cast<std::size_t>(INT_MAX / 2)) return E_FAIL;
    std::vector<std::uint8_t> b = utf16le_bytes(text);
    return blob->SetData(b.data(), static_cast<int>(b.size()));
}

std::optional<std::u16string> blob_text(IOpaqueSigBlob* blob) {
    int size = 0;
    // The announced size is fetched here because blob_bytes hides it, and the size check below
    // needs it.
    if (!blob || FAILED(blob->GetDataSize(&size)) || size < 0) return std::nullopt;
    std::vector<std::uint8_t> b = blob_bytes(blob);
    // A blob that delivers fewer bytes than it announced is not read as text.
    if (b.size() != static_cast<std::size_t>(size)) return std::nullopt;
    return utf16le_text(b);
}

}  // namespace ZEM
