// Feeds arbitrary input to the certificate description's text form. An
// input's first byte, modulo 2, chooses what the rest is (UTF-16LE, an odd
// last byte dropped):
//   0  a description text: what reads is valid, writes back and reads back
//      equal, its hashes never outgrow the text; what is refused leaves an
//      empty description
//   1  nine values separated by U+0001 (the two hashes as the low bytes of
//      their code units): the text written reads back equal, or is empty
//      only when a value could not be read back as it is
// Built as a libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as
// a test that reads the corpus files it is given and then runs a fixed number
// of seeded mutations of valid inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/sigblob.h"
#include "sigilant/attribute_container.h"
#include "sigilant/certificate_description.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Sigilant::CertificateDescription;

std::u16string le_text(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return text;
}

void check_text(const std::u16string& text) {
    CertificateDescription d;
    if (!d.FromText(text)) {
        if (!(d == CertificateDescription{})) std::abort();
        return;
    }
    if (!d.IsValid() || d.MD5.size() > text.size() || d.SHA1.size() > text.size()) std::abort();
    std::u16string again = d.ToText();
    CertificateDescription back;
    if (again.empty() || !back.FromText(again) || !(back == d)) std::abort();
}

// Whether the reader could give the value back: no separator, no white space at either end.
bool readable(const std::u16string& v) {
    return v.find(u'|') == v.npos &&
           (v.empty() || (!Sigilant::is_white_space(v.front()) && !Sigilant::is_white_space(v.back())));
}

void check_values(const std::u16string& input) {
    std::vector<std::u16string> values(9);
    std::size_t field = 0;
    for (char16_t c : input) {
        if (c == u'\x01') {
            if (++field == values.size()) break;
        } else {
            values[field] += c;
        }
    }
    auto low_bytes = [](const std::u16string& v) {
        Bytes b;
        for (char16_t c : v) b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        return b;
    };
    CertificateDescription d;
    d.FromValues(values[0], values[1], values[2], low_bytes(values[3]), low_bytes(values[4]), values[5], values[6],
                 values[7], values[8]);
    std::u16string text = d.ToText();
    if (text.empty()) {
        const std::u16string* texts[] = {&d.Name,       &d.Issuer,
                                         &d.Subject,    &d.PublicKeyLength,
                                         &d.CommonName, &d.DistinguishedName,
                                         &d.Email};
        bool any_unreadable = false;
        for (const std::u16string* t : texts) any_unreadable = any_unreadable || !readable(*t);
        if (!any_unreadable) std::abort();
        return;
    }
    CertificateDescription back;
    bool valid = back.FromText(text);
    if (valid != d.IsValid() || (valid && !(back == d))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::u16string text = le_text(data + 1, size - 1);
    if (data[0] % 2 == 0)
        check_text(text);
    else
        check_values(text);
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

Bytes seed_text() {
    CertificateDescription d;
    d.FromValues(u"Ann", u"Lab Root CA", u"Ann Smith", Bytes(16, 0x5A), Bytes(20, 0xA5), u"2048", u"Ann Smith",
                 u"CN=Ann Smith, O=Lab", u"ann@lab.example");
    return fuzz::utf16_seed(0, d.ToText());
}

Bytes seed_values() {
    return fuzz::utf16_seed(1,
                  u"Ann\x01Lab Root CA\x01"
                  u"Ann Smith\x01\x10\x11\x12\x01\x20\x21\x01"
                  u"1024\x01"
                  u"Ann Smith\x01"
                  u"CN=Ann\x01"
                  u"ann@lab.example");
}


}  // namespace

int main(int argc, char** argv) {
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 3000), {seed_text(), seed_values()}, 20261212,
                            fuzz::one_of_units(u"|= \t\n\u00a0\u3000\x01" u"0f"), "description texts and values");
}
#endif
