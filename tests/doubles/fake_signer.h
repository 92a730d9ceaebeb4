// A signature provider for tests of the signed container: its "signature"
// is a digest of exactly the bytes it was given to sign, so a test can tell
// which bytes were signed. Lives only in tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "interfaces/signature.h"

namespace test_doubles {

class Blob final : public com::Object<IOpaqueSigBlob> {
public:
    HRESULT SetSink(IUnknown*) override { return S_OK; }
    HRESULT GetSink(IUnknown** s) override {
        if (s) *s = nullptr;
        return S_OK;
    }
    HRESULT SetData(const void* p, int n) override {
        data.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
        return S_OK;
    }
    HRESULT GetDataSize(int* n) override {
        if (!n || unreadable) return E_FAIL;
        *n = static_cast<int>(data.size());
        return S_OK;
    }
    HRESULT GetData(void* p, int size, int* copied) override {
        if (!p) return E_FAIL;
        int n = std::min(size, static_cast<int>(data.size()));
        std::memcpy(p, data.data(), static_cast<std::size_t>(n));
        if (copied) *copied = n;
        return S_OK;
    }
    std::string data;
    bool unreadable = false;  // GetDataSize fails
};

// Reads the ranges through the descriptor's stream, the way a signer does.
inline std::string read_ranges(IFileRange* r) {
    FileRangeDescriptor* d = nullptr;
    r->GetRanges(&d);
    std::string all;
    for (auto [first, last] : d->ranges) {
        d->stream->clear();
        d->stream->seekg(first);
        std::string part(static_cast<std::size_t>(last - first + 1), '\0');
        d->stream->read(part.data(), static_cast<std::streamsize>(part.size()));
        part.resize(static_cast<std::size_t>(d->stream->gcount()));
        all += part;
    }
    return all;
}

inline std::string digest(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

// A signer whose "signature" is a digest of exactly the bytes it was given.
class FakeSigner final : public com::Object<ISignatureSign> {
public:
    HRESULT RequestSignature(IZRVUI*, void*, IZEMString*, IOpaqueSigBlob**, IZEMString**) override { return E_NOTIMPL; }
    HRESULT GetMaxSignatureSize(IOpaqueSigBlob*, int* size) override {
        if (failMaxSize) return E_FAIL;
        *size = 1024000;
        return S_OK;
    }
    HRESULT PrepareSignature(IOpaqueSigBlob*, IOpaqueSigBlob*) override { return E_NOTIMPL; }
    HRESULT SignStream(IOpaqueSigBlob*, IFileRange* ranges, IOpaqueSigBlob* signature) override {
        if (fail) return E_FAIL;
        std::string d = digest(read_ranges(ranges));
        return signature->SetData(d.data(), static_cast<int>(d.size()));
    }
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override {
        auto* b = new Blob;
        b->unreadable = unreadableSignature;
        *blob = b;
        return S_OK;
    }
    HRESULT GetAuditDetails(IOpaqueSigBlob*, IOpaqueSigBlob*, IZEMString**) override { return E_NOTIMPL; }
    bool fail = false;
    bool failMaxSize = false;
    bool unreadableSignature = false;
};


}  // namespace test_doubles
