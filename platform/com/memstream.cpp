/*
 * Implements an IStream over a byte vector held through shared_ptr. Each MemoryStream keeps its
 * own position. Clone gives a new stream the same vector at the current position, so a write
 * through one stream is seen by every clone. Read, Write and CopyTo advance the position by the
 * bytes they handle, and Seek may set it past the end.
 */
#include "platform/com/memstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

// A zero-byte request asks malloc for one byte, so a successful call never returns null.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

namespace com {

MemoryStream::MemoryStream() : data_(std::make_shared<std::vector<std::uint8_t>>()) {}
MemoryStream::MemoryStream(std::vector<std::uint8_t> initial)
    : data_(std::make_shared<std::vector<std::uint8_t>>(std::move(initial))) {}
MemoryStream::MemoryStream(std::shared_ptr<std::vector<std::uint8_t>> shared, ULARGE_INTEGER pos)
    : data_(std::move(shared)), pos_(pos) {}

HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::size_t size = data_->size();
    // A position at or past the end reads nothing and still returns S_OK. Example: size 10,
    // position 7, cb 5 gives n = 3.
    ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<ULARGE_INTEGER>(cb, size - pos_));
    if (n) std::memcpy(pv, data_->data() + pos_, n);
    pos_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
}

HRESULT MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    // Writing past the end grows the vector, and resize fills the gap with zeros. Example:
    // position 8 on size 4 with cb 2 gives size 10, with bytes 4 to 7 zero.
    ULARGE_INTEGER end = pos_ + cb;
    try {
        if (end > data_->size()) data_->resize(end);
    } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
    }
    std::memcpy(data_->data() + pos_, pv, cb);
    pos_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    LARGE_INTEGER base;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LARGE_INTEGER>(pos_); break;
        case STREAM_SEEK_END: base = static_cast<LARGE_INTEGER>(data_->size()); break;
        default: return STG_E_INVALIDFUNCTION;
    }
    // A result below zero, or one that would overflow LARGE_INTEGER, is rejected and pos_ is left
    // as it was. Example: STREAM_SEEK_END with -3 on size 2 gives -1, so the call fails.
    if ((move < 0 && base + move < 0) || (move > 0 && base > std::numeric_limits<LARGE_INTEGER>::max() - move))
        return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<ULARGE_INTEGER>(base + move);
    if (newPosition) *newPosition = pos_;
    return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize) {
    try {
        // The position does not move here, so after shrinking below it, Read returns 0 bytes until
        // a Seek.
        data_->resize(newSize);
    } catch (const std::exception&) {
        return STG_E_MEDIUMFULL;
    }
    return S_OK;
}

HRESULT MemoryStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
    if (!target) return STG_E_INVALIDPOINTER;
    std::size_t size = data_->size();
    ULARGE_INTEGER avail = pos_ >= size ? 0 : size - pos_;
    ULARGE_INTEGER n = std::min(cb, avail), done = 0;
    HRESULT hr = S_OK;
    while (done < n) {
        // Each chunk is capped at 2^30 bytes, so it fits a ULONG. A short or failed write ends the
        // loop, and both counts report only the bytes the target accepted.
        ULONG chunk = static_cast<ULONG>(std::min<ULARGE_INTEGER>(n - done, 1u << 30));
        ULONG w = 0;
        hr = target->Write(data_->data() + pos_ + done, chunk, &w);
        done += w;
        if (FAILED(hr) || w < chunk) break;
    }
    pos_ += done;
    if (read) *read = done;
    if (written) *written = done;
    return hr;
}

HRESULT MemoryStream::Stat(STATSTG* stat, DWORD) {
    if (!stat) return STG_E_INVALIDPOINTER;
    // Zeroing leaves the name pointer null, so the caller has nothing to free.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize = data_->size();
    stat->grfMode = STGM_READWRITE;
    return S_OK;
}

HRESULT MemoryStream::Clone(IStream** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new MemoryStream(data_, pos_);
    return S_OK;
}

Ptr<IStream> create_memory_stream(std::vector<std::uint8_t> initial) {
    return Ptr<IStream>::adopt(new MemoryStream(std::move(initial)));
}

}  // namespace com
