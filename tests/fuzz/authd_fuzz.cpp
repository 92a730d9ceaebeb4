// Feeds arbitrary input to the authorization server's line reader and
// request parser. An input's first byte, modulo 2, chooses what the rest is:
//   0  bytes from a client: split into lines (limit 256 units) in feeds of
//      up to 7 bytes, each line then parsed
//   1  one request line as UTF-8 text, parsed directly
// A parsed key request must hold a well-formed fingerprint and a key length,
// a sign or verify request a time in UTC, no field may hold the text of an
// anchor (or the line could be read another way), and the line rebuilt from
// its fields must parse to the same fields; a grant request a well-formed
// cookie. Every client time that parses must
// come back from its UTC text as the same instant. Built
// as a libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as a test
// that reads the corpus files it is given and then runs seeded mutations.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "authserver/datetime.h"
#include "authserver/request.h"
#include "authserver/wire.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

constexpr std::size_t kMaxUnits = 256;

std::string rebuild(const Authd::Request& r) {
    const Authd::KeyUse& k = r.key;
    const char* head = r.kind == Authd::RequestKind::Sign     ? "[111] request [sign]"
                       : r.kind == Authd::RequestKind::Verify ? "[112] request [verify]"
                                                              : "[113] request [check]";
    std::string timePart = r.kind == Authd::RequestKind::Verify ? "] at [" : "] at client time [";
    return std::string(head) + " on [" + k.file + "] with hash [" + k.hash + "] signed with [" +
           std::to_string(k.keyBits) + "] bit key that has fingerprint [" + k.fingerprint + "], by [" + k.login +
           "], fullname [" + k.fullName + timePart + k.time + "]";
}

void check(const std::string& line) {
    Authd::ParseResult parsed = Authd::parse_request(line);
    auto* r = std::get_if<Authd::Request>(&parsed);
    if (!r) {
        if (std::get<std::string>(parsed).empty()) std::abort();  // every refusal says why
        return;
    }
    if (r->kind == Authd::RequestKind::Grant &&
        (r->cookie.size() != 32 || r->cookie.find_first_not_of("0123456789abcdef") != std::string::npos))
        std::abort();
    if (r->kind != Authd::RequestKind::Sign && r->kind != Authd::RequestKind::Verify &&
        r->kind != Authd::RequestKind::Check)
        return;
    const Authd::KeyUse& k = r->key;
    for (const std::string* field : {&k.file, &k.hash, &k.login, &k.fullName, &k.time})
        for (const char* anchor : {" on [", "] with hash [", "] signed with [", "] bit key that has fingerprint [",
                                   "], by [", "], fullname [", "] at client time [", "] at ["})
            if (field->find(anchor) != std::string::npos) std::abort();
    if (k.keyBits == 0 || k.fingerprint.size() != 73 || k.fingerprint[32] != ' ' || k.login.empty()) std::abort();
    if (!k.utc && r->kind != Authd::RequestKind::Check) std::abort();
    if (k.utc && Authd::parse_utc_time(Authd::format_utc(*k.utc)) != k.utc) std::abort();
    Authd::ParseResult again = Authd::parse_request(rebuild(*r));
    auto* r2 = std::get_if<Authd::Request>(&again);
    if (!r2 || r2->kind != r->kind || r2->key.file != k.file || r2->key.hash != k.hash ||
        r2->key.keyBits != k.keyBits || r2->key.fingerprint != k.fingerprint || r2->key.login != k.login ||
        r2->key.fullName != k.fullName || r2->key.time != k.time || r2->key.utc != k.utc)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 1) {
        check(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    Authd::LineReader reader(kMaxUnits);
    std::size_t units = 0;
    for (std::size_t at = 1; at < size; at += 7) {
        reader.feed(data + at, std::min<std::size_t>(7, size - at));
        for (;;) {
            std::string line;
            Authd::LineReader::Status s = reader.next(line);
            if (s == Authd::LineReader::Status::Line) {
                // UTF-8 of n units is at most 3n bytes.
                units += line.size();
                if (line.find('\n') != std::string::npos || line.size() > 3 * kMaxUnits) std::abort();
                check(line);
            } else if (s == Authd::LineReader::Status::TooLong) {
                return 0;
            } else if (s != Authd::LineReader::Status::BadText) {
                break;
            }
        }
    }
    if (units > 3 * size) std::abort();
    return 0;
}

#ifndef ZRV_LIBFUZZER
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes seed(std::uint8_t mode, const std::string& text) {
    Bytes b{mode};
    if (mode == 1) return b.insert(b.end(), text.begin(), text.end()), b;
    std::string wire = Authd::utf8_to_utf16le(text);
    b.insert(b.end(), wire.begin(), wire.end());
    return b;
}

const std::string kSign =
    "[111] request [sign] on [a.zrv] with hash [NOHASH] signed with [2048] bit key that has fingerprint "
    "[0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567], by [DOM\\ann], fullname "
    "[Ann] at client time [2024-03-04 05:06:07.0+01:00]";
const std::string kVerify =
    "[112] request [verify] on [a] with hash [9f 3a] signed with [1024] bit key that has fingerprint "
    "[0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567], by [u], fullname "
    "[N] at [20240304T05:06:07.0-11:30]";

}  // namespace

int main(int argc, char** argv) {
    return fuzz::run_seeded(fuzz::parse_args(argc, argv, 3000),
                            {seed(0, kSign + "\n[114] [status]\n[108] [checkuser] [DOM\\ann]\n"), seed(1, kSign),
                             seed(1, kVerify), seed(0, kVerify + "\n[107] [time]\n")},
                            20261214, fuzz::one_of_bytes("[]{} \n\\0af"), "request lines");
}
#endif
