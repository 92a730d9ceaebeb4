// Feeds arbitrary text to the signature extension's key/value reader and to
// the stored-signature reader built on it. An input's first byte, modulo 2,
// chooses what the rest is:
//   0  a key/value text (UTF-16LE): what parses must serialize and parse back
//      to the same entries, and a refusal is AttributeException only
//   1  a stored signature text (UTF-16LE bytes, odd counts included)
// Built as a libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as
// a test that reads the corpus files it is given and then runs a fixed number
// of seeded mutations of valid texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/sigblob.h"
#include "sigilant/attribute_container.h"
#include "sigilant/signature_texts.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::u16string le_text(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return text;
}

void check_container(const std::u16string& text) {
    Sigilant::AttributeContainer a;
    try {
        a.Parse(text);
    } catch (const Sigilant::AttributeException&) {
        if (!a.Entries().empty()) std::abort();  // a refused text leaves nothing behind
        return;
    }
    auto expected = a.Entries();
    expected.try_emplace(std::u16string(Sigilant::AttributeContainer::kVersionKey),
                         Sigilant::AttributeContainer::kVersion);
    Sigilant::AttributeContainer b;
    b.Parse(a.Serialize().view());  // what was read is always written readably
    if (b.Entries() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        check_container(le_text(data + 1, size - 1));
    } else {
        auto read = Sigilant::read_signature_bytes(Bytes(data + 1, data + size));
        // The header is a prefix of the text and the signature never outgrows it.
        if (read && (read->header.size() * 2 > size - 1 || read->signature.size() > size)) std::abort();
    }
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

Bytes seed_container() {
    Sigilant::AttributeContainer a;
    a.Set(u"Name", u"Ann Smith");
    a.Set(u"Eq", u"a = b");
    a.Set(u"", u"empty key");
    return fuzz::utf16_seed(0, std::u16string(a.Serialize().view()));
}

Bytes seed_signature() {
    Sigilant::SignatureRequest r;
    r.name = u"Ann";
    r.login = u"LAB\\ann";
    Sigilant::AttributeContainer req = Sigilant::make_request(r);
    Sigilant::stamp_request(req, ZEM::DateTime::local(0));
    Sigilant::AttributeContainer header = Sigilant::make_header(req, {Bytes{1, 2}, Bytes{3}, Bytes{4}});
    return fuzz::utf16_seed(1, Sigilant::header_text(header) + Sigilant::signature_hex_text({0xDE, 0xAD, 0xBE, 0xEF}));
}


}  // namespace

int main(int argc, char** argv) {
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 3000), {seed_container(), seed_signature()}, 20261212,
                            fuzz::one_of_units(u"= \n\r\t\u00a0\u3000"), "key/value and signature texts");
}
#endif
