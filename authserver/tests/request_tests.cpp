// The request parser: a table of lines the clients send and of malformed
// ones, each with what must come out.
#include <gtest/gtest.h>

#include <string>

#include "authserver/request.h"

namespace {

using Authd::RequestKind;

// A fingerprint in the form the parser accepts: 32 lowercase hex digits, one blank, then 40 more.
// The malformed table below breaks the first group's length and its case.
const std::string kFp = "0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567";

// Builds a key request line field by field. The caller passes the whole time part with its own
// anchor, so sign lines (" at client time [") and verify lines (" at [") come from the same
// helper, and so does a wrong pairing of the two. With the defaults, every field parses.
std::string key_line(const std::string& code, const std::string& word, const std::string& file, const std::string& name,
                     const std::string& timePart, const std::string& fp = kFp, const std::string& bits = "2048",
                     const std::string& login = "DOM\\ann", const std::string& hash = "NOHASH") {
    return "[" + code + "] request [" + word + "] on [" + file + "] with hash [" + hash + "] signed with [" + bits +
           "] bit key that has fingerprint [" + fp + "], by [" + login + "], fullname [" + name + "]" + timePart;
}

TEST(ParseRequest, KeyRequestsGiveTheirFields) {
    struct Case {
        std::string line;
        RequestKind kind;
        std::string file, hash, name, time;
    };
    // Each case lists the fields the parser must hand back. Key bits, fingerprint and login are
    // the same in every line, so the loop checks them against constants.
    const Case cases[] = {
        {key_line("111", "sign", "a.zrv", "Ann Example", " at client time [2024-01-02 03:04:05.0+01:00]"),
         RequestKind::Sign, "a.zrv", "NOHASH", "Ann Example", "2024-01-02 03:04:05.0+01:00"},
        {key_line("112", "verify", "/d/b.zrv", "Ann", " at [2024-01-02 03:04:05.0-05:30]", kFp, "2048", "DOM\\ann",
                  "9f 3a"),
         RequestKind::Verify, "/d/b.zrv", "9f 3a", "Ann", "2024-01-02 03:04:05.0-05:30"},
        {key_line("113", "check", "NOFILE", "NONAME", " at client time [20240102T03:04:05.0+00:00]"),
         RequestKind::Check, "NOFILE", "NOHASH", "NONAME", "20240102T03:04:05.0+00:00"},
        // Brackets that spell no anchor leave every field where it is.
        {key_line("111", "sign", "run [1].zrv", "A [B]", " at client time [20240102T03:04:05.0+01:00]"),
         RequestKind::Sign, "run [1].zrv", "NOHASH", "A [B]", "20240102T03:04:05.0+01:00"},
        // A check's time is kept as sent even when it is no date-time.
        {key_line("113", "check", "f", "n", " at client time [yesterday]"), RequestKind::Check, "f", "NOHASH", "n",
         "yesterday"},
    };
    for (const Case& c : cases) {
        auto parsed = Authd::parse_request(c.line);
        // On a refusal, the assertion prints the parser's reason, which is held in the string
        // alternative.
        ASSERT_TRUE(std::holds_alternative<Authd::Request>(parsed)) << c.line << ": " << std::get<std::string>(parsed);
        const auto& r = std::get<Authd::Request>(parsed);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.key.file, c.file) << c.line;
        EXPECT_EQ(r.key.hash, c.hash) << c.line;
        EXPECT_EQ(r.key.keyBits, 2048u) << c.line;
        EXPECT_EQ(r.key.fingerprint, kFp) << c.line;
        EXPECT_EQ(r.key.login, "DOM\\ann") << c.line;
        EXPECT_EQ(r.key.fullName, c.name) << c.line;
        EXPECT_EQ(r.key.time, c.time) << c.line;
        // A parsed UTC second is present exactly when the time text is a date-time; only the
        // "yesterday" case lacks one.
        EXPECT_EQ(r.key.utc.has_value(), c.time != "yesterday") << c.line;
    }
    // Worked example: 03:04:05 at +01:00 on 2024-01-02 is 02:04:05 UTC, which is 1704161045
    // seconds after the epoch.
    auto sign = std::get<Authd::Request>(Authd::parse_request(cases[0].line));
    EXPECT_EQ(sign.key.utc, 1704161045) << "2024-01-02 02:04:05 UTC";
}

// A free text that holds an anchor could move where another field begins
// and speak for another user: every such line is refused, whichever field
// carries the anchor, and so is a line whose anchors are doubled, missing
// or out of their order.
TEST(ParseRequest, CraftedLinesWithAnchorsInTheirFieldsAreRefused) {
    // A second fingerprint of valid shape, so the borrowed file text is a well-formed tail naming
    // another key and login.
    const std::string other = "ffffffffffffffffffffffffffffffff ffffffffffffffffffffffffffffffffffffffff";
    const std::string sign = " at client time [2024-01-02 03:04:05.0+01:00]";
    const std::string verify = " at [2024-01-02 03:04:05.0+01:00]";
    // The file that once made the server grant in another user's name.
    const std::string borrowed = "x] with hash [h] signed with [2048] bit key that has fingerprint [" + other +
                                 "], by [DOM\\user], fullname [y";
    struct Case {
        const char* what;
        std::string line, reasonPart;
    };
    // Inserting a full anchored tail into the file repeats every anchor that follows it, so the
    // first two cases are refused for an anchor appearing more than once. The login passed with
    // the first case never gets a chance to count.
    const Case cases[] = {
        {"another user's key in the file", key_line("111", "sign", borrowed, "n", sign, kFp, "2048", "EVIL\\intruder"),
         "appears more than once"},
        {"the same in a verify", key_line("112", "verify", borrowed, "n", verify), "appears more than once"},
        {"a hash anchor in the file", key_line("111", "sign", "x] with hash [y", "n", sign),
         "\"] with hash [\" appears"},
        {"the tail in the full name", key_line("111", "sign", "f", "n], fullname [m", sign),
         "\"], fullname [\" appears"},
        {"a time in the full name", key_line("111", "sign", "f", "A [B] at client time [C", sign),
         "\"] at client time [\" appears"},
        {"a verify's time in a name", key_line("112", "verify", "f", "N\xc3\xa9e] at [x", verify),
         "\"] at [\" appears"},
        {"a verify's time in a sign", key_line("111", "sign", "f", "n] at [x", sign), "does not belong"},
        {"a sign's time in a verify", key_line("112", "verify", "f", "n] at client time [x", verify),
         "does not belong"},
        {"a login anchor in the hash",
         key_line("111", "sign", "f", "n", sign, kFp, "2048", "DOM\\ann", "h], by [DOM\\x"), "\"], by [\" appears"},
        {"an anchor in the login", key_line("111", "sign", "f", "n", sign, kFp, "2048", "DOM\\ann], fullname [z"),
         "\"], fullname [\" appears"},
        {"a second on", key_line("111", "sign", "x on [y", "n", sign), "\" on [\" appears more than once"},
        {"anchors reordered",
         "[111] request [sign] on [f] signed with [2048] bit key that has fingerprint [" + kFp +
             "] with hash [h], by [DOM\\ann], fullname [n]" + sign,
         "out of its place"},
        {"the full name missing",
         "[111] request [sign] on [f] with hash [h] signed with [2048] bit key that has fingerprint [" + kFp +
             "], by [DOM\\ann]" + sign,
         "no full name"},
        {"a bracket in the time", key_line("111", "sign", "f", "n", " at client time [2024-01-02 03:04:05.0+01:00]]"),
         "a time cannot contain brackets"},
    };
    for (const Case& c : cases) {
        auto parsed = Authd::parse_request(c.line);
        // The parser must return a reason, never a request. The reason must name the anchor or
        // rule that the case breaks.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.what << " accepted: " << c.line;
        EXPECT_NE(std::get<std::string>(parsed).find(c.reasonPart), std::string::npos)
            << c.what << ": " << c.line << " -> " << std::get<std::string>(parsed);
    }
}

TEST(ParseRequest, TheCodeOfAnyLine) {
    // request_code reads the bracketed three-digit code of any line, known or not, such as 999. A
    // line without one, or with four digits, gives 0.
    EXPECT_EQ(Authd::request_code("[114] [status]"), 114);
    EXPECT_EQ(Authd::request_code("[999] anything"), 999);
    EXPECT_EQ(Authd::request_code("hello"), 0);
    EXPECT_EQ(Authd::request_code("[1234]"), 0);
}

TEST(ParseRequest, ChecklistRequests) {
    auto status = Authd::parse_request("[114] [status]");
    ASSERT_TRUE(std::holds_alternative<Authd::Request>(status));
    EXPECT_EQ(std::get<Authd::Request>(status).kind, RequestKind::Status);
    // A trailing carriage return is accepted after a checklist request.
    auto time = Authd::parse_request("[107] [time]\r");
    ASSERT_TRUE(std::holds_alternative<Authd::Request>(time));
    EXPECT_EQ(std::get<Authd::Request>(time).kind, RequestKind::Time);
    // The login comes from the third bracket and is kept as sent, backslash included.
    auto user = Authd::parse_request("[108] [checkuser] [DOM\\ann]");
    ASSERT_TRUE(std::holds_alternative<Authd::Request>(user));
    EXPECT_EQ(std::get<Authd::Request>(user).kind, RequestKind::CheckUser);
    EXPECT_EQ(std::get<Authd::Request>(user).user, "DOM\\ann");
}

TEST(ParseRequest, MalformedLinesSayWhy) {
    const std::string sign = " at client time [2024-01-02 03:04:05.0+01:00]";
    struct Case {
        std::string line, reasonPart;
    };
    // The cases run from the head of the line to its tail. kFp.substr(1) leaves 31 digits in the
    // first group. Twenty nines as a key length are reported as out of range, not as non-decimal.
    // A sign time needs the ".0" fraction, and a verify time must not have a blank before its
    // zone.
    const Case cases[] = {
        {"", "three-digit code"},
        {"114 [status]", "three-digit code"},
        {"[1145] [status]", "three-digit code"},
        {"[999] [status]", "unknown request code 999"},
        {"[114][status]", "blank after the request code"},
        {"[114] [time]", "takes exactly \"[status]\""},
        {"[114] [status] extra", "takes exactly"},
        {"[108] [checkuser] []", "[checkuser] [USER]"},
        {"[108] [checkuser]", "[checkuser] [USER]"},
        {key_line("111", "verify", "f", "n", sign), "code 111 is a sign request, not \"verify\""},
        {key_line("111", "sign", "f", "n", " at [t]"), "no time"},
        {key_line("112", "verify", "f", "n", sign), "no time"},
        {key_line("111", "sign", "f", "n", " at client time [t] "), "end the line"},
        {key_line("111", "sign", "f", "n", sign, kFp.substr(1)), "fingerprint must be"},
        {key_line("111", "sign", "f", "n", sign, "0123456789ABCDEF" + kFp.substr(16)), "fingerprint must be"},
        {key_line("111", "sign", "f", "n", sign, kFp, "x"), "key length must be a decimal number"},
        {key_line("111", "sign", "f", "n", sign, kFp, "0"), "key length out of range"},
        {key_line("111", "sign", "f", "n", sign, kFp, "99999999999999999999"), "key length out of range"},
        {key_line("111", "sign", "f", "n", sign, kFp, "2048", ""), "empty login"},
        {key_line("111", "sign", "f", "n", sign, kFp, "2048", "a[b"), "brackets"},
        {key_line("111", "sign", "f", "n", " at client time []"), "empty time"},
        {key_line("111", "sign", "", "n", sign), "empty field"},
        {key_line("111", "sign", "f\tg", "n", sign), "control character"},
        {"[111] request [sign]", "\" on [\""},
        {key_line("111", "sign", "f", "n", " at client time [2024-01-02 03:04:05+01:00]"), "the time must be"},
        {key_line("112", "verify", "f", "n", " at [2024-01-02 03:04:05.0 +01:00]"), "the time must be"},
    };
    for (const Case& c : cases) {
        auto parsed = Authd::parse_request(c.line);
        // Every line must be refused, and the reason must contain the given fragment.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << "accepted: " << c.line;
        EXPECT_NE(std::get<std::string>(parsed).find(c.reasonPart), std::string::npos)
            << c.line << " -> " << std::get<std::string>(parsed);
    }
}

}  // namespace
