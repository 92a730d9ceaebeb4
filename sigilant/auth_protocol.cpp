/*
 * Builds the authorization protocol's request lines and reads its replies. `request_line`
 * assembles a request from a key container and a `RequestClock`, and `grant_request_line` allows
 * only a well-formed cookie into a grant line. `decide` turns one reply line into a decision, or
 * into nothing when the line has no listed code. `ReplyReader` turns received bytes into lines and
 * passes each one to `decide` until one of them decides, keeping a grant reply's unfinished line
 * across receives.
 */
#include "sigilant/auth_protocol.h"

#include <algorithm>

#include "framework/datetime.h"
#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
#include "sigilant/certificate_description.h"
#include "sigilant/signature_texts.h"

namespace Sigilant {
namespace {

std::u16string widen(const std::string& s) { return sys::utf8_to_utf16(s); }

// Two lower-case digits per byte, high nibble first: 0x3A gives "3a", and no bytes give an empty
// string.
std::u16string hex_run(const std::vector<std::uint8_t>& bytes) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// A free text of a request line: never empty, and without brackets. (A
// key container's values hold no line break, so none can start another
// request.)
std::u16string field(const ZEM::String& value, std::u16string_view fallback) {
    // An empty value takes the fallback, and brackets become parentheses: "a[b]" is sent as
    // "a(b)".
    std::u16string s = value.empty() ? std::u16string(fallback) : std::u16string(value.view());
    for (char16_t& c : s) {
        if (c == u'[') c = u'(';
        if (c == u']') c = u')';
    }
    return s;
}

// Check, and any value outside the listed four, falls through to "check".
std::u16string_view request_word(AuthRequest kind) {
    switch (kind) {
        case AuthRequest::Sign: return u"sign";
        case AuthRequest::Verify: return u"verify";
        case AuthRequest::Check: break;
        case AuthRequest::Grant: return u"grant";
    }
    return u"check";
}

// The text between the first `open` and the next `close` after it; the rest
// of the line when nothing closes it; empty without an `open`.
std::u16string between(std::u16string_view line, char16_t open, char16_t close) {
    // For "213 {ok} [x]" with braces this gives "ok"; for "{abc" it gives "abc".
    const std::size_t start = line.find(open);
    if (start == std::u16string_view::npos) return {};
    const std::size_t end = line.find(close, start + 1);
    return std::u16string(
        line.substr(start + 1, end == std::u16string_view::npos ? std::u16string_view::npos : end - start - 1));
}

}  // namespace

RequestClock current_request_clock() {
    RequestClock clock;
    const ZEM::DateTime now = ZEM::DateTime::now();
    clock.spacedNow = widen(now.text());
    clock.compactNow = widen(now.compact_text());
    char16_t account[513] = {};
    ULONG size = 513;
    // The account stays empty when the name cannot be read, and an empty Login is then sent empty.
    if (sys::GetUserNameExW(sys::NameSamCompatible, account, &size)) clock.account = account;
    return clock;
}

std::u16string KeyFingerprint(const CertificateDescription& key) {
    return key.IsValid() ? hex_run(key.MD5) + u" " + hex_run(key.SHA1) : u"";
}

std::u16string request_line(AuthRequest kind, const AttributeContainer& fields, const RequestClock& clock) {
    CertificateDescription key;
    key.FromText(fields.Get(keys::kKeyID).view());
    const std::u16string fingerprint = KeyFingerprint(key);
    // The line opens with the kind's numeric code, so a sign request begins "[111] request [sign]
    // ".
    std::u16string line = u"[" + std::u16string(sys::utf8_to_utf16(std::to_string(static_cast<int>(kind)))) +
                          u"] request [" + std::u16string(request_word(kind)) + u"] ";
    line += u"on [" + field(fields.Get(keys::kFile), kNoFile) + u"]";
    line += u" with hash [" + field(fields.Get(u"Hash"), kNoHash) + u"]";
    line += u" signed with [" + key.PublicKeyLength + u"] bit key that has fingerprint [" + fingerprint + u"]";
    line += u", by [" + field(fields.Get(keys::kLogin), clock.account) + u"], fullname [" +
            field(fields.Get(keys::kName), kNoName) + u"]";
    // A sign request ignores the TimeStamp field and always sends the spaced time read now.
    const std::u16string stamp = field(fields.Get(keys::kTimeStamp), clock.compactNow);
    switch (kind) {
        case AuthRequest::Verify: line += u" at [" + stamp + u"]"; break;
        case AuthRequest::Sign: line += u" at client time [" + clock.spacedNow + u"]"; break;
        case AuthRequest::Check:
        case AuthRequest::Grant: line += u" at client time [" + stamp + u"]"; break;
    }
    return line + u"\n";
}

std::u16string grant_request_line(std::u16string_view cookie) {
    // Exactly 32 characters, digits and a–f only: an upper-case or 31-character value gives an
    // empty line.
    const bool isCookie = cookie.size() == 32 && std::all_of(cookie.begin(), cookie.end(), [](char16_t c) {
                              return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                          });
    if (!isCookie) return {};
    return u"[" + widen(std::to_string(AuthGrant::kRequestCode)) + u"] [grant] [" + std::u16string(cookie) + u"]\n";
}

std::optional<AuthDecision> decide(std::u16string_view line, AuthRequest kind) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t' || line[at] == u'\r')) ++at;
    // Leading blanks, tabs and carriage returns are skipped; a line that then does not start with
    // a digit is no decision.
    if (at == line.size() || line[at] < u'0' || line[at] > u'9') return std::nullopt;
    long code = 0;
    // More digits than any code has cannot be a listed code; stop counting before they overflow.
    for (; at < line.size() && line[at] >= u'0' && line[at] <= u'9'; ++at)
        code = code > 100000 ? code : code * 10 + (line[at] - u'0');
    AuthDecision d;
    // Yields a refusal when the granting code belongs to another kind of request, and nothing when
    // the kinds agree.
    const auto granting = [&](AuthRequest own) -> std::optional<AuthDecision> {
        if (kind != own) return AuthDecision{false, std::u16string(kCommsMismatch), {}, {}};
        return std::nullopt;
    };
    switch (code) {
        case 2: d.message = kServerGoingDown; return d;
        case 211:
            if (auto mismatch = granting(AuthRequest::Sign)) return mismatch;
            // A sign grant takes its message from the first braces and its cookie from the first
            // brackets.
            return AuthDecision{true, between(line, u'{', u'}'), between(line, u'[', u']'), {}};
        case 212:
        case 213:
            if (auto mismatch = granting(code == 212 ? AuthRequest::Verify : AuthRequest::Check)) return mismatch;
            return AuthDecision{true, between(line, u'{', u'}'), {}, {}};
        case AuthGrant::kReplyCode: {
            if (auto mismatch = granting(AuthRequest::Grant)) return mismatch;
            // The record follows the code and one blank.
            std::u16string_view rest = line.substr(at);
            std::optional<AuthGrant::Record> record;
            if (!rest.empty() && rest.front() == u' ')
                record = AuthGrant::parse_record(sys::utf16_to_utf8(rest.substr(1)));
            if (!record) return AuthDecision{false, std::u16string(kCommsMismatch), {}, {}};
            d.granted = true;
            d.grant = std::move(record);
            return d;
        }
        case 500: d.message = u"Invalid request: " + between(line, u'{', u'}') + u")"; return d;
        case 501:
        case 502:
        case 503:
        case 511:
        case 512:
        case 513:
        case 514: d.message = between(line, u'{', u'}'); return d;
        // Unlisted codes return nothing, so the reader goes on to the next line.
        default: return std::nullopt;
    }
}

std::optional<AuthDecision> ReplyReader::feed(const std::uint8_t* bytes, std::size_t count) {
    // A grant line kept from the previous receive is put in front of the new text.
    std::u16string text = std::move(partial_);
    partial_.clear();
    text.reserve(text.size() + count / 2 + 1);
    units_.append(bytes, count, text);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) {
            // A grant's record may be longer than one receive: its line waits
            // for its line feed (the agent bounds the receives).
            if (kind_ == AuthRequest::Grant) {
                partial_ = text.substr(start);
                return std::nullopt;
            }
            end = text.size();
        }
        // The first line that decides ends the call; any lines after it in the same receive are
        // not kept.
        if (std::optional<AuthDecision> d = decide(std::u16string_view(text).substr(start, end - start), kind_))
            return d;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace Sigilant
