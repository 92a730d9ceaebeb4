// The audit log's failures, and the parser error handler that turns every
// parser diagnostic (warnings included) into one of them.
#pragma once

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "framework/exceptions.h"

namespace Annalix {

class XMLParseException : public ZEM::XZEM {
public:
    explicit XMLParseException(const ZEM::String& message) : XZEM(message, ZEM::ZEM_E_GENERAL) {}
};

class AnnalixMemoryError : public ZEM::XZEM {
public:
    AnnalixMemoryError() : XZEM(ZEM::String(u"Audit Log ran out of memory."), ZEM::ZEM_E_GENERAL) {}
};

// A file export or print preparation that was stopped.
class FileSerializerException : public ZEM::XZEM {
public:
    explicit FileSerializerException(const char16_t* text) : XZEM(ZEM::String(text), ZEM::ZEM_E_GENERAL) {}
};

// The parser is left with the parser's own exception type, which it unwinds
// cleanly; the parse's caller turns it into XMLParseException.
class MyHandler : public xercesc::HandlerBase {
public:
    void warning(const xercesc::SAXParseException& e) override { throw e; }
    void error(const xercesc::SAXParseException& e) override { throw e; }
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }
};

}  // namespace Annalix
