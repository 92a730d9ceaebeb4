// Feeds arbitrary bytes to the required-information template reader: the
// XML parse (nothing fetched from outside, entity expansion bounded), the
// added meta element and the page written for the browser. A template may
// only be refused with the audit log's parse failure, never crash or take
// unbounded memory, and a page always keeps the meta element in its head.
// Built as a libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as
// a test that reads the corpus files it is given and then runs a fixed
// number of seeded mutations of valid templates.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/errors.h"
#include "annalix/rit.h"
#include "tests/fuzz/fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        xercesc::XMLPlatformUtils::Initialize();
        return true;
    }();
    (void)ready;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::u16string page = Annalix::TemplatePage(bytes, u"file:///fuzz.create.zemRIT");
        if (page.find(u"<meta content=\"yes\" http-equiv=\"MSThemeCompatible\">") == std::u16string::npos) std::abort();
    } catch (const Annalix::XMLParseException&) {
    }
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

fuzz::Bytes seed(std::string_view text) { return fuzz::Bytes(text.begin(), text.end()); }

}  // namespace

// The mode byte of the seeded mutations is the template's first byte ("<"), kept as it is.
int main(int argc, char** argv) {
    return fuzz::run_seeded(
        fuzz::parse_args(argc, argv, 2000),
        {seed("<?xml version=\"1.0\"?><html><head><title>Q &amp; A</title><script>if (a &lt; b) {}</script></head>"
              "<body><form action=\"x.html\"><input name=\"a\" value=\"&quot;\"/><br/><![CDATA[<b>]]></form></body></html>"),
         seed("<!DOCTYPE html [<!ENTITY e \"eeee\">]><html><head/><body>&e;&e;</body></html>")},
        20261213, fuzz::one_of_bytes("<>&;\"'/=![]?-"), "required-information templates");
}
#endif
