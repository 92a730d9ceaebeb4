// The server in this process on a free loopback port, with a clock the test
// sets, and real TCP clients that write UTF-16LE lines themselves: every
// request kind granted and refused, the clock tolerance of sign, the verify
// window and revocation, what is recorded of each request, a crowd, and going
// down. The server runs on two threads, so these tests also run under TSan.
// Bad input against the real program is in process_tests.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "authserver/authority.h"
#include "authserver/journal.h"
#include "authserver/server.h"
#include "authserver/store.h"
#include "authserver/tests/authd_process.h"

namespace {

using authd_test::AuthdClient;

// Three registered fingerprints. Ann's belongs to an enabled user, Bob's to a disabled user, and
// Carl's is a 1024-bit key that the fixture revokes.
const std::string kAnnFp = "0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567";
const std::string kBobFp = "11111111111111111111111111111111 2222222222222222222222222222222222222222";
const std::string kCarlFp = "33333333333333333333333333333333 4444444444444444444444444444444444444444";
// 2024-03-04T04:06:07Z, which the default client time below names.
constexpr Authd::UnixSeconds kNow = 1709525167;

// A client's date-time text for a UTC time, written in a zone `offsetMinutes`
// east of UTC, by the C library's calendar.
std::string client_text(Authd::UnixSeconds utc, int offsetMinutes, bool compact = false) {
    // Shifts the UTC second by the offset and prints it as if it were UTC, which gives the wall
    // clock of that zone. For example, kNow+300 at 60 minutes gives "2024-03-04 05:11:07.0+01:00".
    // Using gmtime_r keeps the host's own zone out of the result.
    std::time_t local = static_cast<std::time_t>(utc + offsetMinutes * 60);
    std::tm tm{};
    gmtime_r(&local, &tm);
    char date[32], zone[16];
    std::strftime(date, sizeof date, compact ? "%Y%m%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
    // The zone's hours and minutes come from the absolute offset and the sign is written
    // separately, so -330 prints "-05:30".
    int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
    return std::string(date) + ".0" + zone;
}

// The defaults make a line the fixture grants: Ann's login, fingerprint, key size and registered
// full name, at a client time of 05:06:07+01:00, which is kNow.
struct KeyFields {
    std::string file = "report.zrv", hash = "NOHASH", bits = "2048", fp = kAnnFp, login = "DOM\\ann",
                name = "Ann Example", time = "2024-03-04 05:06:07.0+01:00";
};

// Any code other than 111 and 112 is written as a check; only a verify takes the short " at ["
// time anchor.
std::string key_line(int code, const KeyFields& k) {
    std::string word = code == 111 ? "sign" : code == 112 ? "verify" : "check";
    std::string timePart = code == 112 ? " at [" + k.time + "]" : " at client time [" + k.time + "]";
    return "[" + std::to_string(code) + "] request [" + word + "] on [" + k.file + "] with hash [" + k.hash +
           "] signed with [" + k.bits + "] bit key that has fingerprint [" + k.fp + "], by [" + k.login +
           "], fullname [" + k.name + "]" + timePart;
}

// Each test gets its own store and journal in a fresh temporary directory, an authority whose
// clock reads now_, and, once start() is called, a server on a thread of its own.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        char dir[] = "/tmp/authd_server_XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        store_ = std::make_unique<Authd::Store>(dir_ + "/authd.db");
        journal_ = std::make_unique<Authd::Journal>(dir_ + "/authd.db");
        // The server thread calls this clock while tests change now_ on their own thread, which is
        // why now_ is atomic.
        authority_ = std::make_unique<Authd::Authority>(*store_, *journal_, Authd::Policy{},
                                                        [this] { return now_.load(); });
        // Ann is enabled with a 2048-bit key, Bob's key is registered but Bob is disabled, and
        // Carl's 1024-bit key is revoked at second 10. Revocation is by the part of the
        // fingerprint after its blank.
        store_->add_user("DOM\\ann", "Ann Example");
        store_->register_certificate({"DOM\\ann", kAnnFp, 2048, "CN=Ann", 0, std::nullopt});
        store_->add_user("DOM\\bob", "");
        store_->register_certificate({"DOM\\bob", kBobFp, 2048, "", 0, std::nullopt});
        store_->set_enabled("DOM\\bob", false);
        store_->add_user("DOM\\carl", "");
        store_->register_certificate({"DOM\\carl", kCarlFp, 1024, "", 0, std::nullopt});
        store_->revoke(kCarlFp.substr(33), std::nullopt, 10);
    }
    // Stops and joins the server before anything it uses is released. The journal is released
    // before the directory holding its file is deleted.
    ~ServerTest() override {
        if (server_) {
            server_->stop();
            thread_.join();
            server_.reset();
        }
        journal_.reset();
        std::filesystem::remove_all(dir_);
    }
    void start() {
        Authd::ServerOptions o;
        o.address = "127.0.0.1";
        // Port 0 lets the system pick a free port; port() asks the running server which one it
        // got.
        o.port = 0;
        server_ = std::make_unique<Authd::Server>(*authority_, o);
        // run() blocks until stop(), so it runs on thread_, which the destructor or a test joins.
        thread_ = std::thread([this] { server_->run(); });
    }
    std::uint16_t port() const { return server_->port(); }

    std::atomic<Authd::UnixSeconds> now_{kNow};
    std::string dir_;
    std::unique_ptr<Authd::Store> store_;
    std::unique_ptr<Authd::Journal> journal_;
    std::unique_ptr<Authd::Authority> authority_;
    std::unique_ptr<Authd::Server> server_;
    std::thread thread_;
};

TEST_F(ServerTest, EveryRequestKindGrantedAndRefusedOnOneConnection) {
    start();
    // Each variant changes one to three fields of the default line to reach one particular reply.
    KeyFields unknownUser, disabled, revoked, notRegistered, wrongBits, lowerCaseLogin, staleCheck;
    unknownUser.login = "DOM\\zed";
    disabled.login = "DOM\\bob";
    disabled.fp = kBobFp;
    revoked.login = "DOM\\carl";
    revoked.fp = kCarlFp;
    revoked.bits = "1024";
    notRegistered.fp = kBobFp;
    wrongBits.bits = "1024";
    lowerCaseLogin.login = "dom\\ANN";
    staleCheck.time = "2001-01-01 00:00:00.0+00:00";  // a check does not look at the clock
    struct Case {
        std::string line, reply;  // reply: a regular expression for the whole line
    };
    // Replies are whole-line regexes, so braces, brackets and backslashes are escaped, and a
    // login's single backslash appears as four in the pattern. The status is expected to count
    // three users but two certificates.
    const Case cases[] = {
        {"[114] [status]", "214 zrv-authd running: 3 users, 2 registered certificates"},
        {"[107] [time]", "207 2024-03-04T04:06:07Z"},
        {"[108] [checkuser] [DOM\\ann]", "208 1 registered certificate"},
        {"[108] [checkuser] [DOM\\zed]", "508 \\{unknown user\\}"},
        {"[108] [checkuser] [DOM\\bob]", "508 \\{user disabled\\}"},
        {key_line(113, KeyFields{}), "213 \\{certificate registered for DOM\\\\ann\\}"},
        {key_line(113, lowerCaseLogin), "213 \\{certificate registered for DOM\\\\ann\\}"},
        {key_line(113, staleCheck), "213 \\{certificate registered for DOM\\\\ann\\}"},
        {key_line(111, KeyFields{}), "211 \\[[0-9a-f]{32}\\] \\{signature authorized for DOM\\\\ann\\}"},
        {key_line(111, unknownUser), "501 \\{unknown user DOM\\\\zed\\}"},
        {key_line(113, disabled), "502 \\{user DOM\\\\bob is disabled\\}"},
        {key_line(111, disabled), "502 \\{user DOM\\\\bob is disabled\\}"},
        {key_line(111, notRegistered), "511 \\{certificate not registered for DOM\\\\ann\\}"},
        {key_line(111, wrongBits), "511 \\{certificate registered with a 2048 bit key, not 1024\\}"},
        {key_line(111, revoked), "512 \\{certificate revoked\\}"},
        {key_line(113, revoked), "512 \\{certificate revoked\\}"},
        {key_line(112, notRegistered), "513 \\{no matching grant: .*\\}"},
        {"[111] request [check]", "500 \\{malformed request: code 111 is a sign request, not \"check\"\\}"},
        {"hello", "500 \\{malformed request: .*\\}"},
    };
    // All the cases go over one connection, so a refused or malformed line must leave it open for
    // the next request.
    AuthdClient c(port());
    for (const Case& k : cases) {
        std::string reply = c.ask(k.line);
        EXPECT_TRUE(std::regex_match(reply, std::regex(k.reply))) << k.line << "\n -> " << reply;
    }
    // Only the default sign is granted; refused signs, checks and verifies add no grant.
    EXPECT_EQ(store_->grants(std::nullopt).size(), 1u) << "only the granted sign is stored";
}

TEST_F(ServerTest, SignNeedsTheClientClockWithinTheTolerance) {
    start();
    AuthdClient c(port());
    struct Case {
        std::string time;
        std::string reply;  // a regular expression
    };
    const std::string granted = "211 \\[[0-9a-f]{32}\\] \\{.*\\}";
    // kNow+300 and kNow-300 sit on the 300 s bound and are granted, in zones +01:00 and -05:30.
    // The compact cases use +00:00 and +05:45. kNow+301 is one second past the bound.
    const Case cases[] = {
        {client_text(kNow + 300, 60), granted},
        {client_text(kNow - 300, -330), granted},
        {client_text(kNow + 120, 0, true), granted},
        {client_text(kNow - 40, 345, true), granted},
        {client_text(kNow + 301, 60),
         "500 \\{request refused: the workstation's clock is 301 s ahead of the server's \\(2024-03-04T04:06:07Z\\), "
         "more than the 300 s allowed; set the clock\\}"},
        {client_text(kNow - 3600, 60), "500 \\{request refused: the workstation's clock is 3600 s behind .*\\}"},
        // The local time right, the zone wrong: an hour off in UTC.
        {client_text(kNow + 3600, 0).substr(0, 21) + "+00:00", "500 \\{request refused: .* 3600 s ahead .*\\}"},
        {"2024-03-04 05:06:07.0 +01:00", "500 \\{malformed request: the time must be .*\\}"},
    };
    for (const Case& k : cases) {
        KeyFields f;
        f.time = k.time;
        std::string reply = c.ask(key_line(111, f));
        EXPECT_TRUE(std::regex_match(reply, std::regex(k.reply))) << k.time << "\n -> " << reply;
    }
    // The four grants are the four cases within tolerance.
    EXPECT_EQ(store_->grants(std::nullopt).size(), 4u);
}

TEST_F(ServerTest, VerifyFindsAGrantShortlyBeforeTheSignatureOfAKeyNotRevoked) {
    start();
    AuthdClient c(port());
    std::string granted = c.ask(key_line(111, KeyFields{}));
    // The cookie is the 32 hex digits after "211 [", taken from offset 5.
    ASSERT_EQ(granted.substr(0, 5), "211 [") << granted;
    const std::string confirmed = "212 {signature authorized by grant " + granted.substr(5, 32) +
                                  " of 2024-03-04T04:06:07Z}";
    const std::string noGrant = "513 {no matching grant: no sign request of ";
    // From here on, the window runs from the grant to the signature's own time, so the server
    // clock's value no longer matters.
    now_ = kNow + 86400 * 30;  // verifying happens any time later

    struct Case {
        const char* what;
        Authd::UnixSeconds signedAt;
        std::string fp, login, reply;  // reply: the whole line, or its start for a 513
    };
    // The worked window for a grant at kNow runs from kNow-300 (the sign tolerance) to kNow+86400.
    // kNow-301 and kNow+86401 fall outside it. A different fingerprint or user finds nothing, but
    // a login in another case does.
    const Case cases[] = {
        {"a minute after the grant", kNow + 60, kAnnFp, "DOM\\ann", confirmed},
        {"at the grant", kNow, kAnnFp, "DOM\\ann", confirmed},
        {"the client clock behind by the tolerance", kNow - 300, kAnnFp, "DOM\\ann", confirmed},
        {"before the grant by more", kNow - 301, kAnnFp, "DOM\\ann", noGrant},
        {"at the end of the window", kNow + 86400, kAnnFp, "DOM\\ann", confirmed},
        {"after the window", kNow + 86401, kAnnFp, "DOM\\ann", noGrant},
        {"login in another case", kNow + 60, kAnnFp, "dom\\ANN", confirmed},
        {"another certificate", kNow + 60, kBobFp, "DOM\\ann", noGrant},
        {"another user", kNow + 60, kAnnFp, "DOM\\bob", noGrant},
    };
    auto verify = [&](Authd::UnixSeconds signedAt, const std::string& fp, const std::string& login) {
        KeyFields k;
        // Signature times are written at +02:00, unlike the +01:00 of the sign, so matching must
        // go by UTC.
        k.time = client_text(signedAt, 120);
        k.fp = fp;
        k.login = login;
        // The document as it is now: another place and checksum than at signing.
        k.file = "/archive/renamed.zrv";
        k.hash = "9f 3a 77";
        return c.ask(key_line(112, k));
    };
    for (const Case& k : cases) {
        std::string reply = verify(k.signedAt, k.fp, k.login);
        EXPECT_EQ(reply.substr(0, k.reply.size()), k.reply) << k.what << " -> " << reply;
        // A confirmation must match the whole line; a 513 must match the start of the line and
        // carry more text after it.
        EXPECT_EQ(reply.size() == k.reply.size(), k.reply == confirmed) << k.what << " -> " << reply;
    }

    // A disabled user's earlier signatures stand.
    store_->set_enabled("DOM\\ann", false);
    EXPECT_EQ(verify(kNow + 60, kAnnFp, "DOM\\ann"), confirmed);
    // A revoked key's do not, however they are dated: the date is the signer's claim.
    ASSERT_EQ(store_->revoke(kAnnFp.substr(33), std::nullopt, kNow + 3600), 1);
    // kNow+60 is before the revocation time of kNow+3600 and is refused all the same.
    for (Authd::UnixSeconds signedAt : {kNow + 60, kNow + 3600})
        EXPECT_EQ(verify(signedAt, kAnnFp, "DOM\\ann"), "512 {certificate revoked at 2024-03-04T05:06:07Z}");
}

// Two grants around one signature: the one at or before its time stamp
// confirms it, never the later one; a signature dated before both (the
// signer's clock behind) takes the earliest after it. Each grant answers for
// itself by its cookie.
TEST_F(ServerTest, VerifyNamesTheGrantBeforeTheSignatureAndAGrantAnswersByItsCookie) {
    start();
    AuthdClient c(port());
    // Each sign moves the server clock to its own time, so the grant is dated there, and returns
    // the grant's cookie.
    auto sign_at = [&](Authd::UnixSeconds at, const std::string& file) {
        now_ = at;
        KeyFields k;
        k.time = client_text(at, 60);
        k.file = file;
        const std::string reply = c.ask(key_line(111, k));
        EXPECT_EQ(reply.substr(0, 5), "211 [") << reply;
        return reply.substr(5, 32);
    };
    // The second grant is 226 s after the first, at 04:09:53Z.
    const std::string first = sign_at(kNow, "first.sigcht"), second = sign_at(kNow + 226, "second.sigcht");
    now_ = kNow + 86400;
    auto verify = [&](Authd::UnixSeconds signedAt) {
        KeyFields k;
        k.time = client_text(signedAt, 60);
        return c.ask(key_line(112, k));
    };
    // kNow+10 lies between the grants and takes the first. kNow+226 equals the second grant's time
    // and takes that one. kNow-100 precedes both, within 300 s, and takes the earliest.
    EXPECT_EQ(verify(kNow + 10), "212 {signature authorized by grant " + first + " of 2024-03-04T04:06:07Z}");
    EXPECT_EQ(verify(kNow + 226), "212 {signature authorized by grant " + second + " of 2024-03-04T04:09:53Z}");
    EXPECT_EQ(verify(kNow - 100), "212 {signature authorized by grant " + first + " of 2024-03-04T04:06:07Z}");

    // A grant lookup answers with key=value pairs whose values are percent-encoded: a backslash as
    // %5C, a blank as %20, a colon as %3A and a plus as %2B.
    EXPECT_EQ(c.ask("[115] [grant] [" + first + "]"),
              "215 cookie=" + first +
                  " login=DOM%5Cann full-name=Ann%20Example fingerprint=0123456789abcdef0123456789abcdef%200123456789"
                  "abcdef0123456789abcdef01234567 key-bits=2048 file=first.sigcht hash=NOHASH "
                  "client-time=2024-03-04%2005%3A06%3A07.0%2B01%3A00 granted-at=2024-03-04T04%3A06%3A07Z");
    // A well-formed cookie that names no grant gets a 513, not a malformed reply.
    EXPECT_EQ(c.ask("[115] [grant] [" + std::string(32, '0') + "]"),
              "513 {no grant with the cookie " + std::string(32, '0') + "}");
    // A short cookie, text after the cookie, no cookie at all, and uppercase hex are all refused
    // as malformed.
    for (const std::string& bad : {"[115] [grant] [" + first.substr(1) + "]", "[115] [grant] [" + first + "] x",
                                   std::string("[115] [grant]"), "[115] [grant] [" + std::string(32, 'A') + "]"})
        EXPECT_EQ(c.ask(bad).substr(0, 4), "500 ") << bad;
}

// The full name must be the one registered for the login, without regard to
// case and runs of blanks; a lab may allow any name.
TEST_F(ServerTest, SignAndCheckNeedTheRegisteredFullName) {
    start();
    AuthdClient c(port());
    struct Case {
        int code;
        std::string name, reply;  // reply: a regular expression
    };
    const std::string mismatch =
        "514 \\{the full name must be the one registered for DOM\\\\ann: type \"Ann Example\"\\}";
    // Matching ignores case and folds runs of blanks, including leading and trailing ones. A
    // dropped letter, or the NONAME placeholder, does not match.
    const Case cases[] = {
        {111, "Ann Example", "211 .*"},         {111, "  ann   EXAMPLE ", "211 .*"}, {113, "ANN  example", "213 .*"},
        {111, "Dr. Quality Manager", mismatch}, {113, "Ann Exampl", mismatch},       {111, "NONAME", mismatch},
    };
    for (const Case& k : cases) {
        KeyFields f;
        f.name = k.name;
        const std::string reply = c.ask(key_line(k.code, f));
        EXPECT_TRUE(std::regex_match(reply, std::regex(k.reply))) << k.name << "\n -> " << reply;
    }
    // The grant keeps the registered name, whatever case was typed.
    const auto grants = store_->grants(std::nullopt);
    // Only the two 211 replies leave a grant; the 213 check and the refusals do not.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].fullName, "Ann Example");

    // The policy is given when the authority is built, so the server is stopped and a new
    // authority and server are made. The new server has a new port, hence the new client.
    server_->stop();
    thread_.join();
    Authd::Policy anyName;
    anyName.registeredNameOnly = false;
    authority_ = std::make_unique<Authd::Authority>(*store_, *journal_, anyName, [this] { return now_.load(); });
    start();
    AuthdClient again(port());
    KeyFields f;
    f.name = "Dr. Quality Manager";
    EXPECT_EQ(again.ask(key_line(111, f)).substr(0, 4), "211 ");
}

TEST_F(ServerTest, EveryRequestIsRecordedWithPeerLoginAndReply) {
    start();
    AuthdClient c(port());
    // The peer is recorded as the address plus the client's own port.
    const std::string peer = "127.0.0.1:" + std::to_string(c.local_port());
    KeyFields verifyNow;
    verifyNow.file = "/now/here.zrv";
    verifyNow.hash = "ab cd";
    std::string sign = c.ask(key_line(111, KeyFields{}));
    ASSERT_EQ(sign.substr(0, 4), "211 ");
    std::string verify = c.ask(key_line(112, verifyNow));
    ASSERT_EQ(verify.substr(0, 4), "212 ");
    ASSERT_EQ(c.ask("[108] [checkuser] [DOM\\zed]"), "508 {unknown user}");
    ASSERT_EQ(c.ask("[999] [what]").substr(0, 4), "500 ");
    // Two raw bytes make the line invalid UTF-16, and the reply is read separately because the
    // line was sent raw.
    ASSERT_TRUE(
        c.send_bytes(authd_test::to_utf16le("[114] [") + std::string("\x00\xD8", 2) + authd_test::to_utf16le("]\n")));
    ASSERT_EQ(c.read_line().value_or("").substr(0, 4), "500 ");
    KeyFields longName;
    longName.name = "Ann Example" + std::string(3000, ' ');  // the registered name, as blanks fold away
    ASSERT_EQ(c.ask(key_line(113, longName)).substr(0, 4), "213 ");
    // Flushes so that every request's record is in the store before the records are read.
    journal_->flush();

    struct Expected {
        std::string login;
        int code;
        std::string lineStart, file, hash;
        int replyCode;
        std::string reply;
    };
    // Malformed lines are recorded without a login, and checkuser records the login it asked
    // about. A verify records the file and hash it was sent, not those of the grant.
    const Expected expected[] = {
        {"DOM\\ann", 111, "[111] request [sign] on [report.zrv]", "report.zrv", "NOHASH", 211, sign},
        {"DOM\\ann", 112, "[112] request [verify] on [/now/here.zrv]", "/now/here.zrv", "ab cd", 212, verify},
        {"DOM\\zed", 108, "[108] [checkuser] [DOM\\zed]", "", "", 508, "508 {unknown user}"},
        {"", 999, "[999] [what]", "", "", 500, "500 {malformed request: unknown request code 999}"},
        {"", 114, "[114] [\xEF\xBF\xBD]", "", "", 500, "500 {malformed request: the line is not valid UTF-16}"},
        {"DOM\\ann", 113, "[113] request [check]", "report.zrv", "NOHASH", 213,
         "213 {certificate registered for DOM\\ann}"},
    };
    auto records = store_->requests(std::nullopt);
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        const auto& e = expected[i];
        // The clock never moves in this test, so every record carries kNow.
        EXPECT_EQ(r.at, kNow) << i;
        EXPECT_EQ(r.peer, peer) << i;
        EXPECT_EQ(r.login, e.login) << i;
        EXPECT_EQ(r.code, e.code) << i;
        EXPECT_EQ(r.line.substr(0, e.lineStart.size()), e.lineStart) << i << ": " << r.line;
        EXPECT_EQ(r.file, e.file) << i;
        EXPECT_EQ(r.hash, e.hash) << i;
        EXPECT_EQ(r.replyCode, e.replyCode) << i;
        EXPECT_EQ(r.reply, e.reply) << i;
    }
    // The 3000 blanks make the line long; the record keeps it under 1100 bytes, with a note ending
    // in "bytes)".
    EXPECT_LT(records.back().line.size(), 1100u) << "a long line is kept shortened";
    EXPECT_NE(records.back().line.find("bytes)"), std::string::npos);
    // The grant records the peer it came from as well.
    EXPECT_EQ(store_->grants(std::nullopt).at(0).peer, peer);
}

TEST_F(ServerTest, ManyClientsAtOnceEachGetTheirOwnReplies) {
    start();
    // 24 clients each run 10 sign-then-verify rounds, so 240 grants must be stored and every
    // verify confirmed.
    constexpr int kClients = 24, kRounds = 10;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            AuthdClient c(port());
            for (int r = 0; r < kRounds; ++r) {
                KeyFields k;
                // The hash differs per client and round, so no two lines are alike. Each verify
                // only has to name some grant of that second.
                k.hash = "h" + std::to_string(i) + "-" + std::to_string(r);
                std::string signedReply = c.ask(key_line(111, k));
                std::string verifyReply = c.ask(key_line(112, k));
                // Each verify names one of the grants; all were made at the same second.
                if (signedReply.substr(0, 4) == "211 " &&
                    std::regex_match(verifyReply, std::regex("212 \\{signature authorized by grant [0-9a-f]{32} of "
                                                             "2024-03-04T04:06:07Z\\}")))
                    ++good;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients * kRounds);
    EXPECT_EQ(store_->grants(std::nullopt).size(), static_cast<std::size_t>(kClients * kRounds));
}

TEST_F(ServerTest, GoingDownSends2ToEveryClient) {
    start();
    std::vector<std::unique_ptr<AuthdClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<AuthdClient>(port()));
        ASSERT_EQ(clients.back()->ask("[107] [time]").substr(0, 4), "207 ");
    }
    // One of them is in the middle of a line.
    ASSERT_TRUE(clients[1]->send_bytes(authd_test::to_utf16le("[114] [st")));
    // Stops while three clients are connected, one with half a line pending. Each must then read
    // the line "2" and then the end of the stream.
    server_->stop();
    thread_.join();
    server_.reset();
    for (auto& c : clients) {
        EXPECT_EQ(c->read_line(), "2");
        EXPECT_EQ(c->read_line(), std::nullopt);
    }
}

}  // namespace
