/*
 * Implements the key blob. The three blob calls and text() each hold the one mutex while they
 * touch the shared byte store. Construction and destruction each write one trace line to the
 * debugger output. set_text takes the lock only by way of SetData.
 */
#include "sigilant/key_blob.h"

#include <climits>
#include <cstdio>

#include "platform/sys/diag.h"

namespace Sigilant {

namespace {

void trace(const char* what, const void* self) {
    char line[80];
    std::snprintf(line, sizeof line, "%s OpaqueKeyBlobEx at %p\n", what, self);
    // The formatted line is plain ASCII, so widening it character by character is enough and needs
    // no code-page conversion.
    std::u16string wide(line, line + std::char_traits<char>::length(line));
    sys::OutputDebugStringW(wide.c_str());
}

}  // namespace

OpaqueKeyBlobEx::OpaqueKeyBlobEx() { trace("Creating", this); }

OpaqueKeyBlobEx::~OpaqueKeyBlobEx() { trace("Deleting", this); }

HRESULT OpaqueKeyBlobEx::SetData(const void* bytes, int count) {
    std::lock_guard g(lock_);
    return data_.set(bytes, count);
}

HRESULT OpaqueKeyBlobEx::GetDataSize(int* count) {
    std::lock_guard g(lock_);
    return data_.size(count);
}

HRESULT OpaqueKeyBlobEx::GetData(void* buffer, int size, int* copied) {
    std::lock_guard g(lock_);
    return data_.get(buffer, size, copied);
}

std::optional<std::u16string> OpaqueKeyBlobEx::text() const {
    std::lock_guard g(lock_);
    return ZEM::utf16le_text(data_.bytes());
}

HRESULT OpaqueKeyBlobEx::set_text(std::u16string_view text) {
    // UTF-16 takes two bytes per unit, so above INT_MAX / 2 units the byte count would not fit the
    // int that SetData takes.
    if (text.size() > static_cast<std::size_t>(INT_MAX / 2)) return E_FAIL;
    std::vector<std::uint8_t> b = ZEM::utf16le_bytes(text);
    return SetData(b.data(), static_cast<int>(b.size()));
}

}  // namespace Sigilant
