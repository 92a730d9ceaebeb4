// AddEvent throughput: event texts parsed, validated and appended to a log,
// beside Xerces-C parsing the same texts (with the same document type and
// validation) and doing nothing else, in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "annalix/event_texts.h"
#include "annalix/eventlog.h"
#include "annalix/serializer.h"

namespace {
using Clock = std::chrono::steady_clock;
// Seconds elapsed since t, measured on a steady clock that clock adjustments do not move.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Put in front of every text in the Xerces run so that its validating parse has element and
// attribute declarations to check against.
const char16_t kEventDocumentType[] =
    u"<!DOCTYPE event [       <!ELEMENT event (#PCDATA | event-detail)*>       <!ELEMENT event-detail (#PCDATA)>"
    u"       <!ATTLIST event name CDATA #REQUIRED>       <!ATTLIST event-detail name CDATA #REQUIRED>    ]>";

// Builds n texts that cycle through three shapes by i % 3, each holding the digit i % 10; the
// third shape is raw event markup with two details, one of them in a CDATA section.
std::vector<ZEM::String> event_texts(int n) {
    std::vector<ZEM::String> texts;
    for (int i = 0; i < n; ++i) {
        // A one-character string, '0' to '9'.
        std::u16string k(1, static_cast<char16_t>(u'0' + i % 10));
        switch (i % 3) {
            case 0: texts.push_back(Annalix::plain_event(u"Begin Recording Data", u"Block " + k + u"\n")); break;
            case 1: texts.push_back(Annalix::cdata_event(u"Scale & shift", u"Factor <" + k + u"> on channel 2")); break;
            default:
                texts.emplace_back(u"<event name=\"First Modification\"><event-detail name=\"Summary\">Action " + k +
                                   u"</event-detail><event-detail name=\"Details\"><![CDATA[Action details: " + k +
                                   u"]]></event-detail></event>");
        }
    }
    return texts;
}
}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and that, like a negative count, falls back to
    // 20000.
    int events = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (events <= 0) events = 20000;
    // Xerces must be initialized before any parser or input source is made, and it is terminated
    // at the end of main, after all of them are gone.
    xercesc::XMLPlatformUtils::Initialize();
    std::vector<ZEM::String> texts = event_texts(events);
    double record = 0, parse = 0;
    {
        // The log lives only in this block, so its teardown is not timed and is over before the
        // Xerces run starts.
        Annalix::EventLog log(nullptr);
        log.BeginSession(ZEM::String(u"Bench Session"), Annalix::time_now());
        // One time stamp serves every event, which keeps clock reads out of the measured loop.
        ZEM::String time = Annalix::time_now();
        auto t = Clock::now();
        for (const ZEM::String& text : texts) log.AddEvent(text, time, 0);
        record = seconds_since(t);
    }
    {
        xercesc::HandlerBase quiet;
        auto t = Clock::now();
        for (const ZEM::String& text : texts) {
            // Building each whole document is counted in the Xerces time.
            std::u16string full = std::u16string(Annalix::kXmlDeclaration) + kEventDocumentType;
            full += text.view();
            // The length is in bytes, two per char16_t; the last argument leaves the buffer owned
            // by full, which outlives the parse.
            xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(full.data()),
                                              full.size() * sizeof(char16_t), u"event", false);
            // The buffer holds raw char16_t units, so the encoding is stated rather than detected.
            source.setEncoding(xercesc::XMLUni::fgUTF16LEncodingString);
            // A new parser for each text, with validation always on.
            auto parser = std::make_unique<xercesc::XercesDOMParser>();
            parser->setValidationScheme(xercesc::XercesDOMParser::Val_Always);
            parser->setErrorHandler(&quiet);
            parser->parse(source);
        }
        parse = seconds_since(t);
    }
    // Events per second for each run; for example, 20000 events in 0.5 s give 40000. A ratio above
    // 1 means AddEvent handled events faster than Xerces alone parsed them.
    double recordRate = events / record, parseRate = events / parse;
    std::printf("AddEvent: %d events in %.3f s (%.0f events/s)\n", events, record, recordRate);
    std::printf("Xerces-C parsing the same texts alone: %.3f s (%.0f events/s)\n", parse, parseRate);
    std::printf("AddEvent rate / Xerces-C parse rate: %.2f\n", recordRate / parseRate);
    xercesc::XMLPlatformUtils::Terminate();
    return 0;
}
