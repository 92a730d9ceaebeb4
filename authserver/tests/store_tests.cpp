// The store and journal on a real database file: records survive reopening,
// logins compare without ASCII case, revocations keep their time, grants are
// found by their time, and a file that is not ours, or of a newer layout, is
// refused with the reason.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "authserver/journal.h"
#include "authserver/store.h"

namespace {

// Makes a fresh folder under /tmp for one test and, when the test ends, removes it with everything
// in it, so database files never carry over between tests.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // rather than a pointer to a literal.
        char dir[] = "/tmp/authd_store_XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        path_ = dir;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Two hex runs with a space between them; kSha1 takes the 40 characters after the space, from
// offset 33, and revoke finds the certificate by that part in these tests.
const std::string kFp = "0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567";
const std::string kSha1 = kFp.substr(33);

// All grants here share the login and fingerprint and differ only in cookie and time, so look-ups
// by login, fingerprint and time range tell them apart by time alone.
Authd::Grant grant(const std::string& cookie, Authd::UnixSeconds at) {
    return Authd::Grant{cookie, at, "DOM\\Ann", "Ann", kFp, 2048, "f.zrv", "NOHASH", "t", "127.0.0.1:4000"};
}

TEST(Store, RecordsSurviveReopeningAndLoginsIgnoreCase) {
    TempFolder t;
    {
        // The block closes this Store and the Journal before the file is opened again with
        // MustExist, so the checks after it read only what reached the file.
        Authd::Store s(t.file("a.db"));
        EXPECT_TRUE(s.add_user("DOM\\Ann", "Ann Example"));
        EXPECT_FALSE(s.add_user("dom\\ann", "")) << "the same login in another case";
        // The login is given in a third casing and still matches the user; the next call, with the
        // stored casing, finds the certificate already there, and an unknown login gives NoUser.
        EXPECT_EQ(s.register_certificate({"dom\\ANN", kFp, 2048, "CN=Ann", 100, std::nullopt}),
                  Authd::Store::Registered::Added);
        EXPECT_EQ(s.register_certificate({"DOM\\Ann", kFp, 2048, "", 100, std::nullopt}),
                  Authd::Store::Registered::AlreadyRegistered);
        EXPECT_EQ(s.register_certificate({"nobody", kFp, 2048, "", 100, std::nullopt}),
                  Authd::Store::Registered::NoUser);
        // A second connection on the same file while the Store is open; each record_grant below
        // also writes a request record, so with the plain record there are three requests.
        Authd::Journal j(t.file("a.db"));
        j.record_grant(grant("c1", 1000), {1000, "127.0.0.1:4000", "DOM\\Ann", 111, "line 1", "f", "h", 211, "211"});
        j.record_grant(grant("c2", 2000), {2000, "127.0.0.1:4001", "DOM\\Ann", 111, "line 2", "f", "h", 211, "211"});
        j.record({2500, "127.0.0.1:4002", "", 0, "hello", "", "", 500, "500 {x}"});
    }
    Authd::Store s(t.file("a.db"), Authd::Store::Open::MustExist);
    // Looked up in lower case, the user comes back with its login as first stored.
    auto u = s.find_user("dom\\ann");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->login, "DOM\\Ann");
    EXPECT_EQ(u->fullName, "Ann Example");
    // One registered certificate; the count drops to 0 once it is revoked further down.
    EXPECT_EQ(u->certificates, 1);

    // The range 1000 to 2000 includes both ends, so both grants are found; the range 1001 to 1999
    // then holds neither.
    auto both = s.grants_for("DOM\\ANN", kFp, 1000, 2000);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].cookie, "c2") << "newest first";
    EXPECT_EQ(both[1].peer, "127.0.0.1:4000");
    EXPECT_EQ(s.grants_for("DOM\\Ann", kFp, 1001, 1999).size(), 0u);
    // Only c2, at 2000, lies from 1500 on.
    EXPECT_EQ(s.grants(1500).size(), 1u);
    // With no lower bound all three requests come back oldest first, so the plain record at 2500
    // is last; from 2001 on only that one is left.
    auto requests = s.requests(std::nullopt);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].line, "hello");
    EXPECT_EQ(requests[2].replyCode, 500);
    EXPECT_EQ(s.requests(2001).size(), 1u);

    // A 32-character value that does not match the certificate leaves it unrevoked and reports 0
    // rows.
    EXPECT_EQ(s.revoke(kSha1, std::string(32, '0'), 3000), 0) << "the MD5 must match when given";
    EXPECT_EQ(s.revoke(kSha1, std::nullopt, 3000), 1);
    EXPECT_EQ(s.revoke(kSha1, std::nullopt, 4000), 0) << "revoked already; the first time stays";
    // revokedAt keeps 3000 from the first revocation, not the 4000 of the later attempt.
    EXPECT_EQ(s.find_certificate("DOM\\Ann", kFp)->revokedAt, 3000);
    EXPECT_EQ(s.find_user("DOM\\Ann")->certificates, 0);
    EXPECT_TRUE(s.set_enabled("DOM\\Ann", false));
    EXPECT_FALSE(s.find_user("DOM\\Ann")->enabled);
    // An unknown login changes nothing and reports false.
    EXPECT_FALSE(s.set_enabled("nobody", false));
}

TEST(Store, RefusesWhatIsNotItsDatabaseSayingWhy) {
    TempFolder t;
    // Writes SQL straight through SQLite, without Store, to build files that Store must refuse.
    auto make = [&](const std::string& name, const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(t.file(name).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    { Authd::Store fresh(t.file("newer.db")); }
    make("newer.db", "PRAGMA user_version=7");
    // A valid SQLite file that holds a foreign table and none of the store's own.
    make("other.db", "CREATE TABLE notes(x)");
    // 5000 bytes that are not an SQLite file at all.
    std::ofstream(t.file("junk.db")) << std::string(5000, 'j');
    struct Case {
        std::string file, reason;
        Authd::Store::Open how;
    };
    // Each case pairs a file with a piece of the expected message; for example, newer.db with
    // user_version 7 must name both 7 and the understood version 1.
    const Case cases[] = {
        {"newer.db", "has schema version 7, newer than this zrv-authd (1) understands",
         Authd::Store::Open::CreateIfMissing},
        {"other.db", "is not a zrv-authd database", Authd::Store::Open::CreateIfMissing},
        {"junk.db", "cannot use the database", Authd::Store::Open::CreateIfMissing},
        {"missing/folder/a.db", "cannot open the database", Authd::Store::Open::CreateIfMissing},
        {"absent.db", "no database at", Authd::Store::Open::MustExist},
    };
    for (const Case& c : cases) {
        try {
            // Construction must throw StoreError; reaching the next line means the file was
            // accepted.
            Authd::Store s(t.file(c.file), c.how);
            ADD_FAILURE() << "opened " << c.file;
        } catch (const Authd::StoreError& e) {
            // Only a substring of what() is compared, so the message may also carry the path.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // MustExist refuses a missing file without creating it.
    EXPECT_FALSE(std::filesystem::exists(t.file("absent.db")));
}

// The look-up a sign or check request makes keeps nothing between calls: what
// another connection (the administration commands' process) commits is seen
// by the next one, from every thread.
TEST(Store, FindKeySeesEveryChangeCommittedElsewhere) {
    TempFolder t;
    // server stands for the serving process; admin is a second connection on the file that server
    // created.
    Authd::Store server(t.file("a.db"));
    Authd::Store admin(t.file("a.db"), Authd::Store::Open::MustExist);
    // Runs find_key on server from two threads at once, a spawned one and the calling one, with
    // the login in two casings; each thread writes only its own slot of seen, and join makes both
    // results visible before they are returned.
    auto both = [&] {
        std::vector<Authd::Store::KeyHolder> seen(2);
        std::thread other([&] { seen[1] = server.find_key("dom\\ANN", kFp); });
        seen[0] = server.find_key("DOM\\Ann", kFp);
        other.join();
        return seen;
    };
    // Before any user exists, neither look-up finds one.
    for (const auto& k : both()) EXPECT_FALSE(k.user);

    // Each change below is committed through admin and must show in server's next look-ups without
    // server being reopened.
    ASSERT_TRUE(admin.add_user("DOM\\Ann", "Ann"));
    for (const auto& k : both()) {
        ASSERT_TRUE(k.user);
        EXPECT_EQ(k.user->login, "DOM\\Ann");
        EXPECT_TRUE(k.user->enabled);
        EXPECT_FALSE(k.certificate);
    }

    ASSERT_EQ(admin.register_certificate({"DOM\\Ann", kFp, 2048, "CN=Ann", 100, std::nullopt}),
              Authd::Store::Registered::Added);
    for (const auto& k : both()) {
        ASSERT_TRUE(k.certificate);
        EXPECT_EQ(k.certificate->keyBits, 2048u);
        EXPECT_FALSE(k.certificate->revokedAt);
    }
    // A fingerprint that was never registered gives no certificate, even though the user exists.
    EXPECT_FALSE(server.find_key("DOM\\Ann", "other").certificate);

    ASSERT_EQ(admin.revoke(kSha1, std::nullopt, 200), 1);
    for (const auto& k : both()) EXPECT_EQ(k.certificate->revokedAt, std::optional<Authd::UnixSeconds>(200));

    ASSERT_TRUE(admin.set_enabled("DOM\\Ann", false));
    for (const auto& k : both()) EXPECT_FALSE(k.user->enabled);
}

TEST(Journal, ManyThreadsGrantsAreAllOnDiskWhenTheyReturn) {
    TempFolder t;
    // s is opened first so that the file and its tables exist before the Journal and the readers
    // open it.
    Authd::Store s(t.file("a.db"));
    // 6 threads times 30 iterations give 180 grants, each with its own request record, plus 180
    // plain request records, 360 requests in all.
    constexpr int kThreads = 6, kEach = 30;
    {
        Authd::Journal j(t.file("a.db"));
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                for (int k = 0; k < kEach; ++k) {
                    std::string cookie = std::to_string(i) + "-" + std::to_string(k);
                    // Both records use the iteration number as their time, so the times 0 to 29
                    // repeat across threads.
                    j.record({k, "p", "", 114, "status", "", "", 214, "214"});
                    j.record_grant(grant(cookie, k), {k, "p", "DOM\\Ann", 111, "sign", "", "", 211, "211"});
                    // Returned: a second connection sees it.
                    Authd::Store reader(t.file("a.db"), Authd::Store::Open::MustExist);
                    bool seen = false;
                    // Grants from other threads share time k, so the range can return several;
                    // only the cookie, unique per thread and iteration, picks out this one.
                    for (const auto& g : reader.grants_for("DOM\\Ann", kFp, k, k)) seen |= g.cookie == cookie;
                    EXPECT_TRUE(seen) << cookie;
                }
            });
        for (auto& th : threads) th.join();
    }
    // The Journal was destroyed at the end of its block, and the counts are read through s, which
    // stayed open throughout.
    EXPECT_EQ(s.grants(std::nullopt).size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(s.requests(std::nullopt).size(), static_cast<std::size_t>(2 * kThreads * kEach));
}

}  // namespace
