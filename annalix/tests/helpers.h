// What the audit-log tests share: reading trees and collecting text.
#pragma once

#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/eventlog.h"
#include "annalix/serializer.h"

namespace annalix_test {

// A host document that offers nothing: enough to be a queue's key. Tests
// give the answers they need in a class of their own.
class NoHostDocument : public com::Object<IHXFDocument> {
public:
    HRESULT GetTopLevelDocument(IHXFDocument**) override { return E_NOTIMPL; }
    HRESULT GetExtensionDocument(HostId, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetCreationFlags(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetFilePath(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetTitle(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDocumentType(DWORD*) override { return E_NOTIMPL; }
    HRESULT RegisterMessageHook(IMessageHook*) override { return E_NOTIMPL; }
    HRESULT UnregisterMessageHook(IMessageHook*) override { return E_NOTIMPL; }
    HRESULT SetDirty(BOOL) override { return E_NOTIMPL; }
    HRESULT RegisterStream(const OLECHAR*, DWORD, IPersistStream*) override { return E_NOTIMPL; }
    HRESULT GetStorage(IStorage**) override { return E_NOTIMPL; }
    HRESULT GetLockBytes(ILockBytes**) override { return E_NOTIMPL; }
    HRESULT GetCurrentAction(IHXFAction**) override { return E_NOTIMPL; }
    HRESULT GetBlockCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetChannelCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT RegisterDataSink(IOnlineDataSink*) override { return E_NOTIMPL; }
    HRESULT UnregisterDataSink(IOnlineDataSink*) override { return E_NOTIMPL; }
};

// Everything a serializer writes, in one text; also the chunks it was given.
class Collector : public Annalix::Serializer {
public:
    explicit Collector(std::uint32_t capacity = 1u << 16, bool allAttributes = true)
        : Serializer(capacity, 0, allAttributes) {}
    std::u16string text;
    std::vector<std::u16string> chunks;

protected:
    void flush(std::u16string_view chunk) override {
        chunks.emplace_back(chunk);
        text.append(chunk);
    }
};

// The stored-form text of a tree without its header (every attribute, values as they are).
inline std::u16string tree_text(const Annalix::EventLog& log) {
    Collector c;
    c.Walk(log.root());
    c.FlushBuffer();
    return c.text;
}

inline std::u16string attr(const xercesc::DOMNode* n, const char16_t* name) {
    const XMLCh* v = static_cast<const xercesc::DOMElement*>(n)->getAttribute(name);
    return v ? std::u16string(v) : std::u16string();
}

inline std::vector<xercesc::DOMElement*> elements(const xercesc::DOMNode* parent, std::u16string_view tag) {
    std::vector<xercesc::DOMElement*> r;
    for (xercesc::DOMNode* c = parent ? parent->getFirstChild() : nullptr; c; c = c->getNextSibling())
        if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && std::u16string_view(c->getNodeName()) == tag)
            r.push_back(static_cast<xercesc::DOMElement*>(c));
    return r;
}

inline std::vector<std::u16string> session_names(const Annalix::EventLog& log) {
    std::vector<std::u16string> r;
    for (auto* s : elements(log.root(), u"session")) r.push_back(attr(s, u"name"));
    return r;
}

inline std::u16string content(const xercesc::DOMNode* n) {
    const XMLCh* t = n->getTextContent();
    return t ? std::u16string(t) : std::u16string();
}

// The text an "Invalid Event" carries: UTF-16LE with its terminating zero, in Base64.
inline std::u16string decode_base64(const std::u16string& text) {
    std::string narrow(text.begin(), text.end());
    XMLSize_t n = 0;
    XMLByte* bytes = xercesc::Base64::decode(reinterpret_cast<const XMLByte*>(narrow.c_str()), &n);
    std::u16string r;
    for (XMLSize_t i = 0; bytes && i + 1 < n; i += 2) r += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(bytes);
    if (!r.empty() && r.back() == 0) r.pop_back();
    return r;
}

}  // namespace annalix_test
