// A verification snapshot for tests: a state and the seven texts a queue
// reports (name, login, key, purpose, time stamp, text 1, text 2), given
// once. Lives only in tests.
#pragma once

#include <array>
#include <string>

#include "framework/zem_string.h"
#include "interfaces/signature.h"

namespace test_doubles {

class FixedStatus final : public com::Object<IVerificationStatus> {
public:
    using Texts = std::array<std::u16string, 7>;
    FixedStatus(int state, Texts texts) : state_(state), texts_(std::move(texts)) {}
    HRESULT GetState(int* state) override {
        *state = state_;
        return S_OK;
    }
    HRESULT GetSignerName(IZEMString** t) override { return give(0, t); }
    HRESULT GetLogin(IZEMString** t) override { return give(1, t); }
    HRESULT GetCommonName(IZEMString** t) override { return give(2, t); }
    HRESULT GetPurpose(IZEMString** t) override { return give(3, t); }
    HRESULT GetTimeStamp(IZEMString** t) override { return give(4, t); }
    HRESULT GetText1(IZEMString** t) override { return give(5, t); }
    HRESULT GetText2(IZEMString** t) override { return give(6, t); }

private:
    HRESULT give(std::size_t i, IZEMString** out) const {
        *out = ZEM::String(std::u16string_view(texts_[i])).interface_ref();
        return S_OK;
    }
    int state_;
    Texts texts_;
};

}  // namespace test_doubles
