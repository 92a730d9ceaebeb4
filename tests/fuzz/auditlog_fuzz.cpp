// Feeds arbitrary streams to the audit log's stored-log loaders. An input's
// first byte, modulo 3, chooses what the rest is:
//   0  a settings stream (header, version, compressed records or legacy form)
//   1  a data stream of a document without settings stream: the legacy form
//   2  UTF-16LE text, stored as the one record of a version-103 settings stream
// A load may only fail with the audit log's own failure, never crash or take
// unbounded memory. Built as a libFuzzer target with clang (-DZRV_LIBFUZZER),
// and otherwise as a test that reads the corpus files it is given and then
// runs a fixed number of seeded mutations of valid streams.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <zlib.h>

#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/doc.h"
#include "framework/compressor.h"
#include "framework/exceptions.h"
#include "platform/com/memstream.h"
#include "platform/sys/diag.h"
#include "platform/ui/driver.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every damaged log shows its box; nobody is there to read them.
class Silent : public ui::Driver {
public:
    int answer(const ui::MessageBoxInfo&) override { return 0; }
};

void setup() {
    static const bool done = [] {
        xercesc::XMLPlatformUtils::Initialize();
        ui::set_driver(std::make_shared<Silent>());
        return true;
    }();
    (void)done;
}

void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes settings_with_text(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    auto stream = com::make<com::MemoryStream>();
    {
        StreamCompressor out(stream.get());
        ZEM::write_wide_string_record(out.stream(), text);
        out.flush();
    }
    Bytes b;
    put_u32(b, 0x5515AAAA);
    put_u32(b, 103);
    const Bytes& body = stream->bytes();
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setup();
    if (size == 0) return 0;
    auto doc = com::Ptr<Annalix::Doc>::adopt(new Annalix::Doc(nullptr, nullptr, host_ids::kCreateNew));
    Bytes payload(data + 1, data + size);
    try {
        switch (data[0] % 3) {
            case 0: doc->load_settings(com::create_memory_stream(payload).get()); break;
            case 1: doc->load_data(com::create_memory_stream(payload).get()); break;
            default: doc->load_settings(com::create_memory_stream(settings_with_text(data + 1, size - 1)).get());
        }
        // What was loaded can be stored again.
        if (doc->logs()) doc->save_data(com::create_memory_stream().get());
    } catch (const ZEM::XZEM& e) {
        if (e.code() != ZEM::ZEM_E_GENERAL) std::abort();
    }
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

Bytes tagged(std::uint8_t mode, const Bytes& body) {
    Bytes b{mode};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes seed_settings() {
    auto doc = com::Ptr<Annalix::Doc>::adopt(new Annalix::Doc(nullptr, nullptr, host_ids::kCreateNew));
    doc->ensure_logs().StartSession(ZEM::String(u"New & \"odd\" <session>"));
    doc->ensure_logs().AddEventNow(ZEM::String(u"<event name=\"E\">a &amp; b<event-detail name=\"d\"><![CDATA[c]]>"
                                               u"</event-detail></event>"),
                                   0);
    auto stream = com::make<com::MemoryStream>();
    doc->save_settings(stream.get());
    return tagged(0, stream->bytes());
}

Bytes seed_legacy() {
    std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE audit-log [<!ELEMENT audit-log (session+)><!ELEMENT session (event+)>"
        "<!ELEMENT event (#PCDATA)><!ATTLIST session name CDATA #REQUIRED time CDATA #REQUIRED>"
        "<!ATTLIST event name CDATA #REQUIRED time CDATA #REQUIRED>]>"
        "<audit-log><session name=\"s\" time=\"t\"><event name=\"e\" time=\"t\">x</event></session></audit-log>";
    uLongf n = compressBound(xml.size());
    Bytes packed(n);
    compress(packed.data(), &n, reinterpret_cast<const Bytef*>(xml.data()), xml.size());
    Bytes b;
    put_u32(b, static_cast<std::uint32_t>(xml.size()));
    put_u32(b, static_cast<std::uint32_t>(n));
    b.insert(b.end(), packed.begin(), packed.begin() + static_cast<long>(n));
    return tagged(1, b);
}

Bytes seed_text() {
    std::u16string t =
        std::u16string(Annalix::kXmlDeclaration) + Annalix::kLogDocumentType +
        u"<audit-log><session name=\"A & B\" time=\"t\"><event name=\"E\" time=\"t\">x & y<![CDATA[&]]>"
        u"<event-detail name=\"d\">z</event-detail></event></session></audit-log>";
    Bytes b{2};
    for (char16_t c : t) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}


}  // namespace

int main(int argc, char** argv) {
    setup();
    // Every refused log is an XZEM with its boot-log line; thousands of them say nothing.
    sys::set_stderr_capture([](std::u16string_view) {});
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 2000), {seed_settings(), seed_legacy(), seed_text()},
                            20260212, fuzz::one_of_bytes("<>&\"']]![CDATA["), "audit-log streams");
}
#endif
