// The store on a real database file: records survive reopening, logins
// compare without ASCII case, and a file that is not ours is refused.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "authserver/store.h"

namespace {

class TempFolder {
public:
    TempFolder() {
        char dir[] = "/tmp/authd_store_XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        path_ = dir;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

const std::string kFp = "0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567";

TEST(Store, RecordsSurviveReopeningAndLoginsIgnoreCase) {
    TempFolder t;
    {
        Authd::Store s(t.file("a.db"));
        EXPECT_TRUE(s.add_user("DOM\\Ann", "Ann Example"));
        EXPECT_FALSE(s.add_user("dom\\ann", "")) << "the same login in another case";
        EXPECT_EQ(s.register_certificate({"dom\\ANN", kFp, 2048, "CN=Ann", false}), Authd::Store::Registered::Added);
        EXPECT_EQ(s.register_certificate({"DOM\\Ann", kFp, 2048, "", false}),
                  Authd::Store::Registered::AlreadyRegistered);
        EXPECT_EQ(s.register_certificate({"nobody", kFp, 2048, "", false}), Authd::Store::Registered::NoUser);
        s.add_authorization({"c1", "f", "NOHASH", kFp, "DOM\\Ann", "Ann", 2048, "t1", "s1"});
        s.add_authorization({"c2", "g", "h", kFp, "DOM\\Ann", "Ann", 2048, "t2", "s2"});
    }
    Authd::Store s(t.file("a.db"));
    auto u = s.find_user("dom\\ann");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->login, "DOM\\Ann");
    EXPECT_EQ(u->fullName, "Ann Example");
    EXPECT_EQ(u->certificates, 1);
    auto grants = s.authorizations_for(kFp, "DOM\\ANN");
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].cookie, "c2") << "newest first";
    EXPECT_EQ(grants[1].clientTime, "t1");

    EXPECT_EQ(s.revoke("DOM\\Ann", kFp.substr(33)), 1);
    EXPECT_EQ(s.revoke("DOM\\Ann", std::string(40, '0')), 0);
    EXPECT_TRUE(s.find_certificate("DOM\\Ann", kFp)->revoked);
    EXPECT_EQ(s.find_user("DOM\\Ann")->certificates, 0);
    EXPECT_TRUE(s.set_enabled("DOM\\Ann", false));
    EXPECT_FALSE(s.find_user("DOM\\Ann")->enabled);
    EXPECT_FALSE(s.set_enabled("nobody", false));
}

TEST(Store, RefusesAFileThatIsNotItsDatabase) {
    TempFolder t;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(t.file("other.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_THROW(Authd::Store(t.file("other.db")), Authd::StoreError);
    std::ofstream(t.file("junk.db")) << std::string(5000, 'j');
    EXPECT_THROW(Authd::Store(t.file("junk.db")), Authd::StoreError);
    EXPECT_THROW(Authd::Store(t.file("missing/folder/a.db")), Authd::StoreError);
}

}  // namespace
