// OpaqueKeyBlobEx: a reference-counted byte vector without a sink that holds
// one key container (an AttributeContainer text, UTF-16LE) of the keyring.
// It answers SetData, GetDataSize and GetData exactly as a signature blob
// does, and writes "Creating OpaqueKeyBlobEx at " / "Deleting OpaqueKeyBlobEx
// at " with its address to the debugger output when it is made and destroyed.
// Results are HRESULTs; any thread may call it (the bytes are locked).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/sigblob.h"
#include "platform/com/unknown.h"

// Used only inside the signature extension, so its identifier lives here.
struct IOpaqueKeyBlobEx : IUnknown {
    static constexpr IID iid = make_guid("4168D638-3982-4916-A527-E42DDE09430A");
    using base = IUnknown;
    virtual HRESULT SetData(const void* bytes, int count) = 0;
    virtual HRESULT GetDataSize(int* count) = 0;
    virtual HRESULT GetData(void* buffer, int size, int* copied) = 0;
};

namespace Sigilant {

class OpaqueKeyBlobEx final : public com::Object<IOpaqueKeyBlobEx> {
public:
    OpaqueKeyBlobEx();
    ~OpaqueKeyBlobEx() override;

    HRESULT SetData(const void* bytes, int count) override;
    HRESULT GetDataSize(int* count) override;
    HRESULT GetData(void* buffer, int size, int* copied) override;

    // The held text; nothing when the byte count is odd.
    std::optional<std::u16string> text() const;
    // Stores the text; E_FAIL when it is too long for a blob.
    HRESULT set_text(std::u16string_view text);

private:
    mutable std::mutex lock_;
    ZEM::BlobBytes data_;
};

}  // namespace Sigilant
