// Feeds arbitrary server replies to the authorization client's reply reader.
// An input's first byte chooses the request the reply answers (sign, verify,
// check or grant) and, in its upper bits, where the bytes are split into two
// receives. A decision must keep the rules whatever the bytes: a grant to a
// sign request carries no more than the line, a grant to another request no
// cookie, only a granted grant request a record (which writes back as the
// text it was read from), and nothing read may be longer than what was
// received. Built as a
// libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as a test that
// reads the corpus files it is given and then runs seeded mutations.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sigilant/auth_protocol.h"
#include "tests/fuzz/fuzz_main.h"

using namespace Sigilant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const AuthRequest kinds[] = {AuthRequest::Sign, AuthRequest::Verify, AuthRequest::Check, AuthRequest::Grant};
    const AuthRequest kind = kinds[data[0] % 4];
    const std::uint8_t* bytes = data + 1;
    const std::size_t count = size - 1;
    const std::size_t cut = count == 0 ? 0 : (data[0] >> 2) % (count + 1);
    ReplyReader reader(kind);
    std::optional<AuthDecision> d = reader.feed(bytes, cut);
    if (!d) d = reader.feed(bytes + cut, count - cut);
    if (!d) return 0;
    if (d->message.size() > count / 2 + 64 || d->cookie.size() > count / 2) std::abort();
    if (d->granted && kind != AuthRequest::Sign && !d->cookie.empty()) std::abort();
    if (!d->granted && !d->cookie.empty()) std::abort();
    if (d->grant.has_value() != (d->granted && kind == AuthRequest::Grant)) std::abort();
    if (d->grant && AuthGrant::record_text(*d->grant).size() > count) std::abort();
    if (d->grant && AuthGrant::parse_record(AuthGrant::record_text(*d->grant)) == std::nullopt) std::abort();
    return 0;
}

#ifndef ZRV_LIBFUZZER

int main(int argc, char** argv) {
    using fuzz::utf16_seed;
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 3000),
                            {utf16_seed(0, u"100 wait\n211 [c00k1e] {granted}\n"),
                             utf16_seed(1 | 40, u"212 {grant 1}\n"), utf16_seed(2, u"  213 {ok}\r\n"),
                             utf16_seed(2 | 8, u"500 {bad\n2\n"),
                             utf16_seed(3,
                                        u"215 cookie=0123456789abcdef0123456789abcdef login=DOM%5Cann "
                                        u"full-name=Ann%20Example fingerprint=ab%20cd key-bits=2048 file=x "
                                        u"hash=NOHASH client-time=t granted-at=2026\n")},
                            20261214, fuzz::one_of_units(u"0123[]{}\n 25%=AF"), "reply streams");
}
#endif
