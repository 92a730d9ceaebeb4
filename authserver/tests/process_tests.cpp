// The zrv-authd program itself, run through the test helper: the
// administration commands (register from a certificate made here with
// OpenSSL), the configuration file, bad input against the running server,
// a kill during a burst of signs, and SIGTERM sending "2" to the clients.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sqlite3.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "authserver/tests/authd_process.h"

namespace {

using authd_test::AuthdClient;
using authd_test::AuthdProcess;

// The two spellings of one certificate's fingerprint, so tests can pass either to the
// administration commands.
struct Made {
    std::string fingerprint;  // as the clients send it
    std::string sha1Colons;   // as `openssl x509 -fingerprint` prints it
};

// Writes n bytes as two hex digits each: lowercase and unbroken, or uppercase and joined by ':'
// when colons is set. For {0xAB, 0x01} that gives "ab01" or "AB:01"; buf holds two digits and the
// terminator.
std::string hex(const unsigned char* p, unsigned n, bool colons) {
    std::string s;
    char buf[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, colons ? "%02X" : "%02x", p[i]);
        if (colons && i) s += ':';
        s += buf;
    }
    return s;
}

// A self-signed certificate with a `bits` RSA key, written as PEM or DER.
Made make_certificate(const std::string& path, unsigned bits, bool pem, const char* cn) {
    // Owning the key and certificate through unique_ptr with their free functions releases them on
    // every throw below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!key || !x) throw std::runtime_error("OpenSSL cannot make a key");
    // The value 2 means an X.509 version 3 certificate, because the version field counts from
    // zero.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The issuer is the subject itself and the certificate is signed with its own key, which makes
    // it self-signed.
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key.get());
    if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("OpenSSL cannot sign");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    // Both writers return nonzero on success; the file is closed before the result is checked, so
    // it is closed on failure as well.
    int ok = pem ? PEM_write_X509(f, x.get()) : i2d_X509_fp(f, x.get());
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + path);
    unsigned char md5[EVP_MAX_MD_SIZE], sha1[EVP_MAX_MD_SIZE];
    unsigned n5 = 0, n1 = 0;
    X509_digest(x.get(), EVP_md5(), md5, &n5);
    X509_digest(x.get(), EVP_sha1(), sha1, &n1);
    // The client form is the 16-byte MD5 and the 20-byte SHA-1 of the certificate as lowercase hex
    // (32 and 40 digits) with a space between. The second form is the SHA-1 alone in uppercase
    // with colons.
    return {hex(md5, n5, false) + " " + hex(sha1, n1, false), hex(sha1, n1, true)};
}

// The local time now (the test machine's clock) written in a zone 5:30 east
// of UTC, as a client there writes it.
std::string client_now() {
    // Adding 330 minutes and formatting with gmtime gives the wall clock of UTC+5:30, and the
    // literal "+05:30" names that zone. At 12:00:00 UTC the text reads "17:30:00.0+05:30", so a
    // server that takes the zone off gets back the current UTC second.
    std::time_t t = std::time(nullptr) + 330 * 60;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S.0+05:30", &tm);
    return buf;
}

// Builds a key request line. Code 111 gives a sign, 112 a verify, and any other code a check; only
// the verify form says " at [" instead of " at client time [". The default time is evaluated anew
// at each call.
std::string key_line(int code, const std::string& fp, unsigned bits, const std::string& login,
                     const std::string& time = client_now()) {
    std::string head = code == 111   ? "[111] request [sign]"
                       : code == 112 ? "[112] request [verify]"
                                     : "[113] request [check]";
    return head + " on [a.zrv] with hash [NOHASH] signed with [" + std::to_string(bits) +
           "] bit key that has fingerprint [" + fp + "], by [" + login + "], fullname [Ann Example]" +
           (code == 112 ? " at [" : " at client time [") + time + "]";
}

// A grant reply is matched as a whole: "211 [", 32 lowercase hex digits, "] {", any text and "}".
// Any other reply gives "", which the tests treat as "not granted"; the regex is static and is
// compiled once.
std::string cookie_of(const std::string& reply) {
    static const std::regex kGrant(R"(211 \[([0-9a-f]{32})\] \{.*\})");
    std::smatch m;
    return std::regex_match(reply, m, kGrant) ? m[1].str() : "";
}

// One user with one registered certificate on a running server.
struct Registered {
    // Makes a 1024-bit PEM certificate in the server's folder, then adds DOM\ann and registers the
    // certificate through the administration commands, which is the state later requests rely on.
    explicit Registered(AuthdProcess& server) {
        cert = make_certificate(server.folder() + "/ann.pem", 1024, true, "Ann Example");
        server.must({"add-user", "DOM\\ann", "Ann Example"});
        server.must({"register-cert", "DOM\\ann", server.folder() + "/ann.pem"});
    }
    Made cert;
};

TEST(ZrvAuthd, AdministrationCommandsAndASignForARegisteredCertificate) {
    AuthdProcess server;
    Made pem = make_certificate(server.folder() + "/ann.pem", 1024, true, "Ann Example");
    Made der = make_certificate(server.folder() + "/ann2.der", 2048, false, "Ann Two");

    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::string outOrErr;  // a part of standard output (exit 0) or standard error
    };
    const std::string dir = server.folder();
    // The steps run in order and build on each other. The second add-user differs only in letter
    // case and must fail with "exists already". Both register steps succeed, so list-users reports
    // 2 certificates. Exit code 0 is success, 1 a refused operation, and 2 a usage error.
    const Step steps[] = {
        {{"add-user", "DOM\\ann", "Ann Example"}, 0, "added user DOM\\ann"},
        {{"add-user", "dom\\ANN", "Other"}, 1, "exists already"},
        {{"add-user", "DOM\\solo"}, 2, "expected LOGIN \"FULL NAME\""},
        {{"add-user", "a[b]", "X"}, 2, "no brackets"},
        {{"register-cert", "DOM\\ann", dir + "/ann.pem"}, 0, "registered " + pem.fingerprint + " (1024 bit key"},
        {{"register-cert", "DOM\\ann", dir + "/ann2.der"}, 0, "(2048 bit key, CN=Ann Two)"},
        {{"register-cert", "DOM\\ann", dir + "/ann.pem"}, 1, "registered to DOM\\ann already"},
        {{"register-cert", "DOM\\zed", dir + "/ann.pem"}, 1, "no user DOM\\zed"},
        {{"register-cert", "DOM\\ann", server.database()}, 1, "holds no X.509 certificate"},
        {{"register-cert", "DOM\\ann", dir + "/missing.pem"}, 1, "cannot read"},
        {{"list-users"}, 0, "DOM\\ann\tAnn Example\tenabled\t2 certificate(s)"},
        {{"list-certs"}, 0, "DOM\\ann\t" + pem.fingerprint + "\t1024\tCN=Ann Example\tregistered 20"},
        {{"revoke-cert", "12:34"}, 2, "FINGERPRINT is the SHA-1"},
        {{"revoke-cert", std::string(40, 'e')}, 1, "no certificate eeee"},
        {{"grants", "--since", "yesterday"}, 2, "--since takes a UTC time"},
        {{"frobnicate"}, 2, "unknown subcommand frobnicate"},
        {{"list-users", "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"list-users", "--since", "2024-01-01"}, 2, "unknown option --since"},
    };
    for (const Step& s : steps) {
        auto r = server.admin(s.args);
        EXPECT_EQ(r.exitCode, s.exitCode) << s.args[0] << ": " << r.out << r.err;
        // Success output is searched in standard output, and any other result in standard error.
        const std::string& text = s.exitCode == 0 ? r.out : r.err;
        EXPECT_NE(text.find(s.outOrErr), std::string::npos) << s.args[0] << " said: " << text;
    }

    // With the same fingerprint, a sign claiming 1024 bits is granted, the same sign claiming 2048
    // bits gets 511, and a verify gets 212.
    AuthdClient c(server.port());
    std::string granted = c.ask(key_line(111, pem.fingerprint, 1024, "DOM\\ann"));
    ASSERT_NE(cookie_of(granted), "") << granted;
    EXPECT_EQ(c.ask(key_line(111, pem.fingerprint, 2048, "DOM\\ann")).substr(0, 4), "511 ");
    EXPECT_EQ(c.ask(key_line(112, pem.fingerprint, 1024, "DOM\\ann")).substr(0, 4), "212 ");

    // A since-date in the past lists the grant with its cookie, login, full name and fingerprint;
    // a date in the future lists nothing.
    auto grants = server.admin({"grants", "--since", "2000-01-01"});
    EXPECT_EQ(grants.exitCode, 0);
    EXPECT_NE(grants.out.find("\t" + cookie_of(granted) + "\tDOM\\ann\tAnn Example\t" + pem.fingerprint),
              std::string::npos)
        << grants.out;
    EXPECT_EQ(server.admin({"grants", "--since", "2999-01-01"}).out, "");

    // Revoked by "MD5 SHA1" as the clients send it, and by SHA-1 with colons.
    server.must({"revoke-cert", pem.fingerprint});
    EXPECT_EQ(c.ask(key_line(111, pem.fingerprint, 1024, "DOM\\ann")), "512 {certificate revoked}");
    // Revoking again by the colon form fails with "revoked already", which shows that both forms
    // name the same certificate.
    auto again = server.admin({"revoke-cert", pem.sha1Colons});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("revoked already"), std::string::npos) << again.err;
    EXPECT_NE(server.admin({"list-certs"}).out.find("\trevoked 20"), std::string::npos);
    // The DER certificate is revoked by its colon form and then refused on a check request.
    server.must({"revoke-cert", der.sha1Colons});
    EXPECT_EQ(c.ask(key_line(113, der.fingerprint, 2048, "DOM\\ann")), "512 {certificate revoked}");

    server.must({"disable-user", "DOM\\ann"});
    // checkuser reports a disabled user with 508. After re-enabling, it counts 0 certificates,
    // because both of ann's certificates are now revoked.
    EXPECT_EQ(c.ask("[108] [checkuser] [DOM\\ann]"), "508 {user disabled}");
    server.must({"enable-user", "DOM\\ann"});
    EXPECT_EQ(c.ask("[108] [checkuser] [DOM\\ann]"), "208 0 registered certificates");

    // Every request above is on record, with the client's address and the reply.
    server.stop();
    // The requests are read only after the server has stopped.
    auto requests = server.admin({"requests"});
    EXPECT_EQ(requests.exitCode, 0);
    // Each record holds the client's address with the connection's local port, the login and the
    // request text.
    EXPECT_NE(requests.out.find("\t127.0.0.1:" + std::to_string(c.local_port()) + "\tDOM\\ann\t[111] request [sign]"),
              std::string::npos)
        << requests.out;
    // The whole grant reply ends a record line.
    EXPECT_NE(requests.out.find("\t" + granted + "\n"), std::string::npos);
    EXPECT_NE(requests.out.find("\t208 0 registered certificates\n"), std::string::npos);
}

// The server keeps no copy of users and certificates: what the
// administration commands change while it runs holds from the next request
// on, on a connection that was answered before the change.
TEST(ZrvAuthd, ChangesMadeWhileRunningHoldForTheNextRequest) {
    AuthdProcess server;
    Registered ann(server);
    AuthdClient c(server.port());
    const std::string check = key_line(113, ann.cert.fingerprint, 1024, "DOM\\ann");
    EXPECT_EQ(c.ask(check), "213 {certificate registered for DOM\\ann}");

    server.must({"disable-user", "DOM\\ann"});
    // On a check request, a disabled user gets 502 with the login, not the 508 that checkuser
    // gives.
    EXPECT_EQ(c.ask(check), "502 {user DOM\\ann is disabled}");
    server.must({"enable-user", "DOM\\ann"});
    EXPECT_EQ(c.ask(check), "213 {certificate registered for DOM\\ann}");

    server.must({"revoke-cert", ann.cert.sha1Colons});
    EXPECT_EQ(c.ask(check), "512 {certificate revoked}");
    EXPECT_EQ(c.ask(key_line(111, ann.cert.fingerprint, 1024, "DOM\\ann")), "512 {certificate revoked}");

    Made other = make_certificate(server.folder() + "/other.pem", 2048, true, "Ann Other");
    const std::string checkOther = key_line(113, other.fingerprint, 2048, "DOM\\ann");
    // The same connection gets 511 for an unregistered certificate and 213 once it is registered,
    // with no reconnect.
    EXPECT_EQ(c.ask(checkOther).substr(0, 4), "511 ");
    server.must({"register-cert", "DOM\\ann", server.folder() + "/other.pem"});
    EXPECT_EQ(c.ask(checkOther), "213 {certificate registered for DOM\\ann}");
}

TEST(ZrvAuthd, TheConfigurationFileSetsWhatTheCommandLineDoesNot) {
    AuthdProcess probe;  // only for its folder and a database with a user
    Registered ann(probe);
    // The server is stopped so that it can be restarted with a configuration file.
    probe.stop();
    const std::string conf = probe.folder() + "/authd.conf";
    // The file sets a 5-second clock tolerance, plus a db and a listen address that the command
    // line must override.
    std::ofstream(conf) << "# a tight clock\nclock-tolerance = 5\ndb = " << probe.folder()
                        << "/not-this.db\nlisten = 127.0.0.1:1\n";
    // AuthdProcess passes --db and --listen, which win over the file's.
    probe.restart({"--config", conf});
    AuthdClient c(probe.port());
    // at(offset) uses the same +5:30 shift as client_now, but in the compact layout, and moves the
    // time offset seconds ahead.
    std::time_t now = std::time(nullptr) + 330 * 60;
    auto at = [&](long offset) {
        std::time_t t = now + offset;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y%m%dT%H:%M:%S.0+05:30", &tm);
        return std::string(buf);
    };
    EXPECT_NE(cookie_of(c.ask(key_line(111, ann.cert.fingerprint, 1024, "DOM\\ann", at(0)))), "");
    // Seconds pass between reading the clock here and the server reading its own (many under a
    // sanitizer), so the skew it states may be a little under 60.
    const std::string refused = c.ask(key_line(111, ann.cert.fingerprint, 1024, "DOM\\ann", at(60)));
    EXPECT_TRUE(std::regex_match(refused, std::regex("500 \\{request refused: the workstation's clock is (5[0-9]|60) s "
                                                     "ahead of the server's \\(.*\\), more than the 5 s allowed; "
                                                     "set the clock\\}")))
        << refused;
    // The database named in the file is never created, which shows that --db won over it.
    EXPECT_FALSE(std::filesystem::exists(probe.folder() + "/not-this.db"));

    // A bad command-line value is refused with exit 2 even when a configuration file is given.
    auto bad = authd_test::run_program({AuthdProcess::default_program(), "serve", "--config", conf, "--threads", "0"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("threads takes a whole number from 1"), std::string::npos) << bad.err;
}

// Raw bytes a client sends, and what it must get back.
struct BadInput {
    const char* what;
    std::string bytes;
    bool endSending;                   // the client closes its sending side after the bytes
    std::optional<std::string> reply;  // the first line back (a prefix), or none: closed at once
    bool staysOpen;                    // the same connection then answers a status request
};

TEST(ZrvAuthd, BadInputGets500OrAClosedConnectionAndTheServerGoesOn) {
    // --max-connections 8 sets the limit that the flood below runs into; --line-timeout 0.5 bounds
    // the wait in the unfinished-line case.
    AuthdProcess server({"--line-timeout", "0.5", "--max-connections", "8"});
    Registered ann(server);
    std::string cookie;
    {
        AuthdClient c(server.port());
        // A grant made before the bad input; at the end it must still verify.
        cookie = cookie_of(c.ask(key_line(111, ann.cert.fingerprint, 1024, "DOM\\ann")));
        ASSERT_NE(cookie, "");
    }
    using authd_test::to_utf16le;
    // Each "line too long" case exceeds 16384 units. The first has 16400 's' in one line; the
    // second has 18000 units with no line feed. The odd-byte case sends a whole status line, gets
    // 214, and is then closed. The surrogate cases send UTF-16LE units "\x3D\xD8", a high
    // surrogate with no low one after it, and "\x00\xDC", a low surrogate alone.
    const BadInput inputs[] = {
        {"a line over 16 KiB", to_utf16le("[114] [" + std::string(16400, 's') + "]\n"), false,
         "500 {malformed request: line longer than 16384 characters}", false},
        {"16 KiB without a line feed", to_utf16le(std::string(9000, 'x')) + to_utf16le(std::string(9000, 'y')), false,
         "500 {malformed request: line longer than 16384 characters}", false},
        {"an odd byte count at close", to_utf16le("[114] [status]\n") + "x", true, "214 ", false},
        {"an unpaired surrogate", to_utf16le("[114] [") + std::string("\x3D\xD8", 2) + to_utf16le("]\n"), false,
         "500 {malformed request: the line is not valid UTF-16}", true},
        {"a lone low surrogate", std::string("\x00\xDC", 2) + to_utf16le("\n"), false,
         "500 {malformed request: the line is not valid UTF-16}", true},
        {"no request code", to_utf16le("request [sign] on [a]\n"), false,
         "500 {malformed request: a request starts with \"[\", a three-digit code and \"]\"}", true},
        {"an unknown request code", to_utf16le("[199] [status]\n"), false,
         "500 {malformed request: unknown request code 199}", true},
        {"a line never finished", to_utf16le("[114] [sta"), false, std::nullopt, false},
    };
    // Each input uses a fresh connection. A new connection must then get a normal checkuser reply,
    // which shows the server went on.
    for (const BadInput& in : inputs) {
        AuthdClient c(server.port());
        ASSERT_TRUE(c.send_bytes(in.bytes)) << in.what;
        if (in.endSending) c.shutdown_sending();
        auto first = c.read_line();
        if (in.reply) {
            ASSERT_TRUE(first) << in.what;
            EXPECT_EQ(first->substr(0, in.reply->size()), *in.reply) << in.what;
        } else {
            EXPECT_EQ(first, std::nullopt) << in.what;
        }
        if (in.staysOpen) {
            EXPECT_EQ(c.ask("[114] [status]"), "214 zrv-authd running: 1 user, 1 registered certificate") << in.what;
        } else if (in.reply) {
            EXPECT_EQ(c.read_line(), std::nullopt) << in.what << ": closed after the reply";
        }
        AuthdClient next(server.port());
        EXPECT_EQ(next.ask("[108] [checkuser] [DOM\\ann]"), "208 1 registered certificate") << "after " << in.what;
    }

    // A flood: 8 served at once, the rest turned away, never served.
    std::vector<std::unique_ptr<AuthdClient>> held;
    for (int i = 0; i < 8; ++i) {
        // The clients above have closed, but the server may not have seen every
        // close yet: a slot comes free within the guard, then it is served.
        std::string reply;
        // This allows up to 250 tries 20 ms apart, about 5 s. A 503 client is dropped before
        // retrying, so only served clients are held.
        for (int tries = 0; tries < 250; ++tries) {
            held.push_back(std::make_unique<AuthdClient>(server.port()));
            reply = held.back()->ask("[114] [status]");
            if (reply.rfind("503 ", 0) != 0) break;
            held.pop_back();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(reply.substr(0, 4), "214 ");
    }
    // Fifty connections beyond the eight held ones; any reply they get must be the busy line.
    for (int i = 0; i < 50; ++i) {
        AuthdClient extra(server.port());
        extra.send_line("[114] [status]");
        // The busy line may be lost to the reset of a closed socket; never a 214.
        auto reply = extra.read_line();
        if (reply) {
            EXPECT_EQ(*reply, "503 {server busy: too many connections}");
        }
    }
    EXPECT_EQ(held[0]->ask("[114] [status]").substr(0, 4), "214 ") << "the held ones are still served";
    // Releasing the held clients frees their slots. The verify is then retried up to 500 times, 10
    // ms apart, until the server serves it again.
    held.clear();
    std::string reply;
    for (int attempt = 0; attempt < 500 && reply.substr(0, 4) != "212 "; ++attempt) {
        AuthdClient c(server.port());
        c.send_line(key_line(112, ann.cert.fingerprint, 1024, "DOM\\ann"));
        reply = c.read_line().value_or("");
        if (reply.substr(0, 4) != "212 ") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The verify reply names the cookie granted before the bad input, so the grant survived.
    EXPECT_NE(reply.find("grant " + cookie + " of "), std::string::npos) << "the grant is intact: " << reply;

    // Nothing stored is damaged.
    EXPECT_EQ(server.stop(), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
    auto requests = server.admin({"requests"}).out;
    EXPECT_NE(requests.find("\t[199] [status]\t500 {malformed request: unknown request code 199}"), std::string::npos);
    // Only the start of the over-long line is compared: "[114] [" followed by its 's' characters.
    EXPECT_NE(requests.find("\t[114] [sss"), std::string::npos) << "the over-long line's start is on record";
}

TEST(ZrvAuthd, KilledDuringABurstOfSignsItKeepsEveryGrantItAnswered) {
    AuthdProcess server;
    Registered ann(server);
    // Each of the four threads signs repeatedly on its own connection and keeps every cookie it
    // received. answered counts them across threads.
    constexpr int kClients = 4;
    std::atomic<int> answered{0};
    std::vector<std::vector<std::string>> cookies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            AuthdClient c(server.port());
            const std::string line = key_line(111, ann.cert.fingerprint, 1024, "DOM\\ann");
            for (;;) {
                std::string reply = c.ask(line);
                // An empty reply or one without a cookie ends the thread, which is what happens
                // once the server is killed.
                if (reply.empty()) return;  // the server is gone
                std::string cookie = cookie_of(reply);
                if (cookie.empty()) return;
                cookies[static_cast<std::size_t>(i)].push_back(cookie);
                ++answered;
            }
        });
    while (answered < 60) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.kill_hard();
    for (auto& t : clients) t.join();

    server.restart();
    auto grants = server.admin({"grants"});
    ASSERT_EQ(grants.exitCode, 0) << grants.err;
    std::set<std::string> stored;
    std::istringstream lines(grants.out);
    // In each grants line the cookie is the 32 characters after the first tab.
    for (std::string l; std::getline(lines, l);) stored.insert(l.substr(l.find('\t') + 1, 32));
    std::size_t received = 0;
    for (const auto& list : cookies)
        for (const std::string& cookie : list) {
            ++received;
            // Every cookie a client received must be among the stored grants after the restart.
            EXPECT_EQ(stored.count(cookie), 1u) << cookie << " was answered but not kept";
        }
    EXPECT_GE(received, 60u);
    AuthdClient c(server.port());
    // The restarted server still verifies the same certificate.
    EXPECT_EQ(c.ask(key_line(112, ann.cert.fingerprint, 1024, "DOM\\ann")).substr(0, 4), "212 ");
}

TEST(ZrvAuthd, SigtermSends2ToEveryConnectedClientAndExitsCleanly) {
    AuthdProcess server;
    std::vector<std::unique_ptr<AuthdClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<AuthdClient>(server.port()));
        ASSERT_EQ(clients.back()->ask("[114] [status]"), "214 zrv-authd running: 0 users, 0 registered certificates");
    }
    // stop must end the server with exit code 0. Each held connection then reads "2" followed by
    // the close.
    EXPECT_EQ(server.stop(), 0);
    for (auto& c : clients) {
        EXPECT_EQ(c->read_line(), "2");
        EXPECT_EQ(c->read_line(), std::nullopt);
    }
}

TEST(ZrvAuthd, HelpAndStartUpFailuresAreReported) {
    const std::string program = AuthdProcess::default_program();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // a part of standard output
    };
    const Case help[] = {
        {{"--help"}, 0, "zrv-authd admin SUBCOMMAND"},
        {{"serve", "--help"}, 0, "--clock-tolerance SECONDS"},
        {{"admin", "--help"}, 0, "revoke-cert FINGERPRINT"},
        {{"admin", "grants", "--help"}, 0, "grants [--since TIME]"},
    };
    for (const Case& c : help) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = authd_test::run_program(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    // Running with no subcommand, or with "admin" alone, is a usage error and exits 2.
    EXPECT_EQ(authd_test::run_program({program}).exitCode, 2);
    EXPECT_EQ(authd_test::run_program({program, "admin"}).exitCode, 2);

    // `first` keeps its port open, so a second serve on that port cannot listen.
    AuthdProcess first;
    struct Failure {
        std::vector<std::string> args;
        std::string err;
    };
    const Failure failures[] = {
        {{"serve", "--db", first.folder() + "/b.db", "--listen", "127.0.0.1:" + std::to_string(first.port())},
         "cannot listen on 127.0.0.1:" + std::to_string(first.port())},
        {{"serve", "--db", first.folder() + "/b.db", "--listen", "nowhere:80"}, "cannot listen on nowhere:80"},
        {{"admin", "list-users", "--db", first.folder() + "/absent.db"}, "no database at"},
        {{"admin", "init", "--db", first.folder() + "/no/such/folder/a.db"}, "cannot open the database"},
    };
    for (const Failure& f : failures) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        auto r = authd_test::run_program(argv);
        // Start-up failures exit 1, unlike the usage errors above, which exit 2.
        EXPECT_EQ(r.exitCode, 1) << f.args[1];
        EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    }
}

}  // namespace
