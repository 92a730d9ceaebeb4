#include "authserver/store.h"

#include <sqlite3.h>

#include <utility>

namespace Authd {

namespace {

// Marks the file as ours ("ZRVA"), so that another SQLite database given by
// mistake is refused instead of having tables added to it.
constexpr int kApplicationId = 0x5A525641;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS users(
  login TEXT PRIMARY KEY COLLATE NOCASE,
  full_name TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS certificates(
  login TEXT NOT NULL COLLATE NOCASE REFERENCES users(login),
  fingerprint TEXT NOT NULL,
  key_bits INTEGER NOT NULL,
  subject TEXT NOT NULL DEFAULT '',
  revoked INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(login, fingerprint));
CREATE TABLE IF NOT EXISTS authorizations(
  cookie TEXT PRIMARY KEY,
  file TEXT NOT NULL, hash TEXT NOT NULL, fingerprint TEXT NOT NULL, key_bits INTEGER NOT NULL,
  login TEXT NOT NULL COLLATE NOCASE, full_name TEXT NOT NULL,
  client_time TEXT NOT NULL, server_time TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS authorizations_by_key ON authorizations(fingerprint, login);
)";

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw StoreError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "cannot prepare a query");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const std::string& s) {
        if (sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail(db_, "cannot bind a value");
        return *this;
    }
    Statement& bind(int i, long long v) {
        if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) fail(db_, "cannot bind a value");
        return *this;
    }
    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "database error");
    }
    std::string text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    long long integer(int col) { return sqlite3_column_int64(stmt_, col); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql, const char* what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
}

// One write transaction; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE", "cannot start a transaction"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT", "cannot commit");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

Authorization read_authorization(Statement& s) {
    Authorization a;
    a.cookie = s.text(0);
    a.file = s.text(1);
    a.hash = s.text(2);
    a.fingerprint = s.text(3);
    a.keyBits = static_cast<unsigned>(s.integer(4));
    a.login = s.text(5);
    a.fullName = s.text(6);
    a.clientTime = s.text(7);
    a.serverTime = s.text(8);
    return a;
}

constexpr const char* kAuthorizationColumns =
    "cookie, file, hash, fingerprint, key_bits, login, full_name, client_time, server_time";

}  // namespace

Store::Store(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open the database " + path + ": " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        exec(db_, "PRAGMA journal_mode=WAL", ("cannot use the database " + path).c_str());
        exec(db_, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", "cannot set up the database");
        Transaction t(db_);
        Statement app(db_, "PRAGMA application_id");
        long long id = app.step() ? app.integer(0) : 0;
        Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
        long long count = tables.step() ? tables.integer(0) : 0;
        if (id != kApplicationId && !(id == 0 && count == 0)) throw StoreError(path + " is not a zrv-authd database");
        if (id == 0) {
            exec(db_, kSchema, "cannot create the tables");
            exec(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), "cannot mark the database");
        }
        t.commit();
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Store::~Store() { sqlite3_close(db_); }

bool Store::add_user(const std::string& login, const std::string& fullName) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement find(db_, "SELECT 1 FROM users WHERE login = ?");
    if (find.bind(1, login).step()) return false;
    Statement(db_, "INSERT INTO users(login, full_name) VALUES(?, ?)").bind(1, login).bind(2, fullName).step();
    t.commit();
    return true;
}

bool Store::set_enabled(const std::string& login, bool enabled) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement(db_, "UPDATE users SET enabled = ? WHERE login = ?").bind(1, enabled ? 1 : 0).bind(2, login).step();
    bool changed = sqlite3_changes(db_) > 0;
    t.commit();
    return changed;
}

namespace {
constexpr const char* kUserQuery =
    "SELECT login, full_name, enabled, (SELECT count(*) FROM certificates c WHERE c.login = u.login AND NOT revoked) "
    "FROM users u";
User read_user(Statement& s) { return User{s.text(0), s.text(1), s.integer(2) != 0, static_cast<int>(s.integer(3))}; }
}  // namespace

std::optional<User> Store::find_user(const std::string& login) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kUserQuery) + " WHERE login = ?").c_str());
    if (!s.bind(1, login).step()) return std::nullopt;
    return read_user(s);
}

std::vector<User> Store::users() {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kUserQuery) + " ORDER BY login").c_str());
    std::vector<User> out;
    while (s.step()) out.push_back(read_user(s));
    return out;
}

Store::Registered Store::register_certificate(const Certificate& c) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement user(db_, "SELECT 1 FROM users WHERE login = ?");
    if (!user.bind(1, c.login).step()) return Registered::NoUser;
    Statement find(db_, "SELECT 1 FROM certificates WHERE login = ? AND fingerprint = ?");
    if (find.bind(1, c.login).bind(2, c.fingerprint).step()) return Registered::AlreadyRegistered;
    Statement(db_, "INSERT INTO certificates(login, fingerprint, key_bits, subject) VALUES(?, ?, ?, ?)")
        .bind(1, c.login)
        .bind(2, c.fingerprint)
        .bind(3, static_cast<long long>(c.keyBits))
        .bind(4, c.subject)
        .step();
    t.commit();
    return Registered::Added;
}

int Store::revoke(const std::string& login, const std::string& sha1) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement(db_, "UPDATE certificates SET revoked = 1 WHERE login = ? AND substr(fingerprint, 34) = ?")
        .bind(1, login)
        .bind(2, sha1)
        .step();
    int n = sqlite3_changes(db_);
    t.commit();
    return n;
}

std::optional<Certificate> Store::find_certificate(const std::string& login, const std::string& fingerprint) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT login, fingerprint, key_bits, subject, revoked FROM certificates "
                "WHERE login = ? AND fingerprint = ?");
    if (!s.bind(1, login).bind(2, fingerprint).step()) return std::nullopt;
    return Certificate{s.text(0), s.text(1), static_cast<unsigned>(s.integer(2)), s.text(3), s.integer(4) != 0};
}

void Store::add_authorization(const Authorization& a) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement(db_, "INSERT INTO authorizations VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, a.cookie)
        .bind(2, a.file)
        .bind(3, a.hash)
        .bind(4, a.fingerprint)
        .bind(5, static_cast<long long>(a.keyBits))
        .bind(6, a.login)
        .bind(7, a.fullName)
        .bind(8, a.clientTime)
        .bind(9, a.serverTime)
        .step();
    t.commit();
}

std::vector<Authorization> Store::authorizations_for(const std::string& fingerprint, const std::string& login) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string("SELECT ") + kAuthorizationColumns +
                      " FROM authorizations WHERE fingerprint = ? AND login = ? ORDER BY rowid DESC")
                         .c_str());
    s.bind(1, fingerprint).bind(2, login);
    std::vector<Authorization> out;
    while (s.step()) out.push_back(read_authorization(s));
    return out;
}

std::vector<Authorization> Store::authorizations(const std::optional<std::string>& login) {
    std::lock_guard lock(mutex_);
    std::string sql = std::string("SELECT ") + kAuthorizationColumns + " FROM authorizations" +
                      (login ? " WHERE login = ?" : "") + " ORDER BY rowid";
    Statement s(db_, sql.c_str());
    if (login) s.bind(1, *login);
    std::vector<Authorization> out;
    while (s.step()) out.push_back(read_authorization(s));
    return out;
}

}  // namespace Authd
