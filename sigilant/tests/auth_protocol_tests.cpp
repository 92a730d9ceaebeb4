// The authorization protocol's client side without a socket: the request
// lines, the decision each reply line makes, and the reading of receives
// into lines.
#include "sigilant/auth_protocol.h"

#include <gtest/gtest.h>

#include "platform/sys/codepage.h"
#include "sigilant/tests/pki_fixture.h"

namespace Sigilant {
namespace {

using fixtures::describe;
using fixtures::pki;

// The three texts request_line may use. The first is the client time a sign request always
// reports. The second is the client time a check reports when the container has no TimeStamp. The
// third is the login used when the container has no Login.
const RequestClock kClock{u"2026-12-12 10:20:30.0+01:00", u"20261212T10:20:30.0+01:00", u"HOST\\someone"};

TEST(AuthProtocol, RequestLines) {
    const CertificateDescription key = describe(pki().valid);
    // Lower-case hex, high nibble first, two digits per byte: 0xA5 becomes "a5".
    auto hex = [](const std::vector<std::uint8_t>& b) {
        std::u16string s;
        for (auto c : b) s += sys::utf8_to_utf16(std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]});
        return s;
    };
    // The fingerprint part for the valid test certificate: its key size, then its MD5 and SHA-1
    // digests in hex, separated by one space.
    const std::u16string with = u" signed with [1024] bit key that has fingerprint [" + hex(key.MD5) + u" " +
                                hex(key.SHA1) + u"]";
    AttributeContainer full;
    full.Set(u"KeyID", key.ToText());
    full.Set(u"File", u"/data/run 1.sigcht");
    full.Set(u"Hash", u"abc123");
    full.Set(u"Login", u"LAB\\ann");
    full.Set(u"Name", u"Ann Example");
    full.Set(u"TimeStamp", u"2026-12-01 08:00:00.0+01:00");
    // Holds only KeyID, so the missing File, Hash and Name appear as NOFILE, NOHASH and NONAME,
    // and the login comes from kClock.
    AttributeContainer bare;
    bare.Set(u"KeyID", key.ToText());
    // A path that spells another user's request: its brackets go as parentheses.
    AttributeContainer injected = full;
    injected.Set(u"File", u"/d/x] with hash [h] signed with [2048] bit key that has fingerprint [f], by [DOM\\u");
    // Brackets in the name are swapped the same way, so "A [B]" is sent as "A (B)"; the brackets
    // that request_line puts around each field are kept.
    injected.Set(u"Name", u"A [B]");
    // Sign, verify and check requests carry the codes 111, 112 and 113. A verify line says "at"
    // where the others say "at client time", and every line ends with a line feed.
    const struct {
        AuthRequest kind;
        const AttributeContainer* fields;
        std::u16string expected;
    } cases[] = {
        {AuthRequest::Sign, &full,
         u"[111] request [sign] on [/data/run 1.sigcht] with hash [abc123]" + with +
             u", by [LAB\\ann], fullname [Ann Example] at client time [2026-12-12 10:20:30.0+01:00]\n"},
        {AuthRequest::Check, &full,
         u"[113] request [check] on [/data/run 1.sigcht] with hash [abc123]" + with +
             u", by [LAB\\ann], fullname [Ann Example] at client time [2026-12-01 08:00:00.0+01:00]\n"},
        {AuthRequest::Verify, &full,
         u"[112] request [verify] on [/data/run 1.sigcht] with hash [abc123]" + with +
             u", by [LAB\\ann], fullname [Ann Example] at [2026-12-01 08:00:00.0+01:00]\n"},
        {AuthRequest::Check, &bare,
         u"[113] request [check] on [NOFILE] with hash [NOHASH]" + with +
             u", by [HOST\\someone], fullname [NONAME] at client time [20261212T10:20:30.0+01:00]\n"},
        {AuthRequest::Verify, &injected,
         u"[112] request [verify] on [/d/x) with hash (h) signed with (2048) bit key that has fingerprint (f), by "
         u"(DOM\\u] with hash [abc123]" +
             with + u", by [LAB\\ann], fullname [A (B)] at [2026-12-01 08:00:00.0+01:00]\n"},
        {AuthRequest::Sign, &bare,
         u"[111] request [sign] on [NOFILE] with hash [NOHASH]" + with +
             u", by [HOST\\someone], fullname [NONAME] at client time [2026-12-12 10:20:30.0+01:00]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_line(c.kind, *c.fields, kClock), c.expected);
}

// A grant's record reads back as the server writes it, and in no other way.
TEST(AuthProtocol, AGrantRecordReadsInOneWayOnly) {
    // Field values full of the record's own delimiters: brackets and braces in the name, "] with
    // hash [" in the file, and a backslash in the login.
    const AuthGrant::Record r{std::string(32, 'a'),
                              "DOM\\ann",
                              "Ann [B] {x} Example",
                              std::string(32, 'b') + " " + std::string(40, 'c'),
                              2048,
                              "/d/x] with hash [y.sigcht",
                              "NOHASH",
                              "2024-01-02 03:04:05.0+01:00",
                              "2024-01-02T02:04:05Z"};
    const std::string text = AuthGrant::record_text(r);
    // record_text escapes such characters, writing the backslash as %5C, so the record text holds
    // no bracket or brace at all.
    EXPECT_EQ(text.find_first_of("[]{}"), std::string::npos) << text;
    // A Grant request is granted only by code 215 followed by a record that parses, and each field
    // then reads back equal to what was written.
    const std::optional<AuthDecision> d = decide(u"215 " + sys::utf8_to_utf16(text), AuthRequest::Grant);
    ASSERT_TRUE(d && d->granted && d->grant);
    EXPECT_EQ(d->grant->login, r.login);
    EXPECT_EQ(d->grant->fullName, r.fullName);
    EXPECT_EQ(d->grant->fingerprint, r.fingerprint);
    EXPECT_EQ(d->grant->keyBits, 2048u);
    EXPECT_EQ(d->grant->file, r.file);
    EXPECT_EQ(d->grant->clientTime, r.clientTime);
    EXPECT_EQ(d->grant->grantedAt, r.grantedAt);
    // Keys missing, doubled, out of order, spelled twice ways, or followed by more.
    const std::string bad[] = {
        text.substr(0, text.find(" granted-at")),
        text + " granted-at=x",
        "login=x " + text,
        std::string(text).replace(text.find("DOM%5Cann"), 9, "DOM%5cann"),
        std::string(text).replace(text.find("key-bits=2048"), 13, "key-bits=%32048"),
        std::string(text).replace(text.find("file="), 5, "file=%2"),
        std::string(text).replace(0, 7, "cookie=A"),
    };
    // Each of these must fail: granted-at missing, granted-at twice, login placed first, %5c
    // instead of %5C, a digit escaped as %32, an escape cut short at "%2", and a changed start of
    // the cookie value. The escapes are accepted in one spelling only.
    for (const std::string& b : bad) EXPECT_FALSE(AuthGrant::parse_record(b)) << b;
}

// A grant's record longer than one receive is read whole.
TEST(AuthProtocol, AGrantRecordLongerThanAReceiveIsReadWhole) {
    // The 5001-character file alone takes 10002 bytes in UTF-16, so the line spans three receives
    // of 4096 bytes.
    AuthGrant::Record r{std::string(32, 'a'),         "DOM\\ann", "Ann Example", "fp", 2048,
                        "/" + std::string(5000, 'd'), "NOHASH",   "t",           "g"};
    std::u16string line = u"215 " + sys::utf8_to_utf16(AuthGrant::record_text(r)) + u"\n";
    std::vector<std::uint8_t> bytes;
    // Low byte first for each code unit, the same order the scripted servers send.
    for (char16_t c : line)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
    ReplyReader reader(AuthRequest::Grant);
    std::optional<AuthDecision> d;
    constexpr std::size_t kReceive = 4096;  // the agent's receives
    // std::min trims the last receive to the bytes that are left; the loop stops as soon as feed
    // returns a decision.
    for (std::size_t at = 0; at < bytes.size() && !d; at += kReceive)
        d = reader.feed(bytes.data() + at, std::min(kReceive, bytes.size() - at));
    ASSERT_TRUE(d && d->granted && d->grant);
    EXPECT_EQ(d->grant->file, r.file);
}

// Grant codes by request: 211 with a bracketed cookie for Sign, 212 for Verify, 213 for Check, and
// 215 with a valid record for Grant. Any of these given to another kind of request yields
// kCommsMismatch.
TEST(AuthProtocol, EachReplyCodeDecides) {
    using R = AuthRequest;
    const std::u16string mismatch(kCommsMismatch);
    // A message is the text inside the braces; anything after the closing brace is ignored, and an
    // unclosed brace runs to the line end. Leading blanks and a trailing CR are tolerated.
    // Unlisted codes such as 100 or 504, an overlong number, text before the code and an empty
    // line decide nothing, so reading goes on, while a bare "2" decides a refusal.
    const struct {
        R kind;
        std::u16string line;
        bool decides, granted;
        std::u16string message, cookie;
    } cases[] = {
        {R::Sign, u"211 [c00k1e] {signed for you}", true, true, u"signed for you", u"c00k1e"},
        {R::Check, u"211 [c00k1e] {signed for you}", true, false, mismatch, u""},
        {R::Sign, u"212 {confirmed}", true, false, mismatch, u""},
        {R::Sign, u"213 {confirmed}", true, false, mismatch, u""},
        {R::Verify, u"212 {grant 7 at noon}", true, true, u"grant 7 at noon", u""},
        {R::Check, u"  213 {registered}\r", true, true, u"registered", u""},
        // Each request is granted by its own code only: a fake server's 213 confirms no signature.
        {R::Check, u"212 {registered}", true, false, mismatch, u""},
        {R::Verify, u"213 {registered}", true, false, mismatch, u""},
        {R::Verify, u"215 cookie=0", true, false, mismatch, u""},
        {R::Grant, u"212 {grant 7 at noon}", true, false, mismatch, u""},
        {R::Grant, u"215 not a record", true, false, mismatch, u""},
        {R::Sign, u"514 {type \"Ann Example\"}", true, false, u"type \"Ann Example\"", u""},
        {R::Check, u"500 {no code}", true, false, u"Invalid request: no code)", u""},
        {R::Sign, u"501 {unknown user}", true, false, u"unknown user", u""},
        {R::Verify, u"513 {no such grant} trailing", true, false, u"no such grant", u""},
        {R::Verify, u"512 {unclosed", true, false, u"unclosed", u""},
        {R::Check, u"2", true, false, u"Server going down", u""},
        {R::Check, u"100 hello", false, false, u"", u""},
        {R::Check, u"504 {not listed}", false, false, u"", u""},
        {R::Check, u"99999999999999999999213 {huge}", false, false, u"", u""},
        {R::Check, u"hello 213", false, false, u"", u""},
        {R::Check, u"", false, false, u"", u""},
    };
    // ASSERT_EQ ends the whole test at the first case whose presence of a decision is wrong, and
    // SCOPED_TRACE names that reply line in the failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(sys::utf16_to_utf8(c.line));
        const std::optional<AuthDecision> d = decide(c.line, c.kind);
        ASSERT_EQ(d.has_value(), c.decides);
        if (!d) continue;
        EXPECT_EQ(d->granted, c.granted);
        EXPECT_EQ(d->message, c.message);
        EXPECT_EQ(d->cookie, c.cookie);
    }
}

std::vector<std::uint8_t> utf16le(std::u16string_view text) {
    std::vector<std::uint8_t> b;
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

TEST(AuthProtocol, ReceivesBecomeLinesWithAnOddByteKeptForTheNext) {
    const std::vector<std::uint8_t> all = utf16le(u"100 wait\n213 {fine}\n");
    // "100 wait\n" is 9 code units, so the first line ends at byte 18; a cut at 17 leaves the low
    // byte of its line feed in the first receive.
    const std::size_t first_line = 9 * 2;
    // Each receive's text is read to its end, so a line must come whole in
    // one receive; half a code unit waits for the next receive.
    const struct {
        std::size_t cut;
        bool decides;
    } cases[] = {
        {first_line, true},       // whole lines in each receive
        {first_line + 1, true},   // the second line's first byte waits for its other half
        {first_line - 1, true},   // the first line's last half unit waits; it decides nothing anyway
        {first_line + 4, false},  // "21" and "3 {fine}" are two lines, neither with a listed code
        {all.size(), true},       // all in one receive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        ReplyReader reader(AuthRequest::Check);
        // The cut is where the first receive ends; the rest arrives in a second feed only when the
        // first decided nothing and bytes remain.
        std::optional<AuthDecision> d = reader.feed(all.data(), c.cut);
        if (!d && c.cut < all.size()) d = reader.feed(all.data() + c.cut, all.size() - c.cut);
        ASSERT_EQ(d.has_value(), c.decides);
        if (d) {
            EXPECT_EQ(d->message, u"fine");
        }
    }
}

}  // namespace
}  // namespace Sigilant
