/*
 * Implements Store over SQLite with one writing connection and a small set of read-only
 * connections. Changes and full listings take mutex_ and run on db_, each change inside a
 * Transaction. Per-request look-ups call take_reader, which locks one Reader and opens its
 * connection on first use, then run cached statements on it. The constructor opens db_ with the
 * shared settings and then creates or checks the schema, so every later reader opens a file that
 * is already WAL. The read_* helpers turn a result row into a struct by column position, matching
 * the column lists beside them.
 */
#include "authserver/store.h"

#include <atomic>
#include <cassert>
#include <filesystem>
#include <limits>

#include "authserver/sqlite_db.h"

namespace Authd {

namespace {

// Marks the file as ours ("ZRVA"), so that another SQLite database given by
// mistake is refused instead of having tables added to it.
constexpr int kApplicationId = 0x5A525641;

// Layout version 1. Times are seconds since 1970 UTC.
constexpr const char* kSchema = R"(
CREATE TABLE users(
  login TEXT PRIMARY KEY COLLATE NOCASE,
  full_name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE certificates(
  login TEXT NOT NULL COLLATE NOCASE REFERENCES users(login),
  fingerprint TEXT NOT NULL,
  sha1 TEXT NOT NULL,
  key_bits INTEGER NOT NULL,
  subject TEXT NOT NULL,
  registered_at INTEGER NOT NULL,
  revoked_at INTEGER,
  PRIMARY KEY(login, fingerprint));
CREATE INDEX certificates_by_sha1 ON certificates(sha1);
CREATE TABLE grants(
  cookie TEXT PRIMARY KEY,
  granted_at INTEGER NOT NULL,
  login TEXT NOT NULL COLLATE NOCASE, full_name TEXT NOT NULL,
  fingerprint TEXT NOT NULL, key_bits INTEGER NOT NULL,
  file TEXT NOT NULL, hash TEXT NOT NULL,
  client_time TEXT NOT NULL, peer TEXT NOT NULL);
CREATE INDEX grants_by_key ON grants(login, fingerprint, granted_at);
CREATE TABLE requests(
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL, peer TEXT NOT NULL, login TEXT NOT NULL, code INTEGER NOT NULL,
  line TEXT NOT NULL, file TEXT NOT NULL, hash TEXT NOT NULL,
  reply_code INTEGER NOT NULL, reply TEXT NOT NULL);
CREATE INDEX requests_by_time ON requests(at);
)";

// A fingerprint is 32 MD5 hex digits, one blank, then the SHA-1, so 32 + 1 = 33 is where the SHA-1
// starts; revoke matches the MD5 part with substr(fingerprint, 1, 32).
constexpr std::size_t kSha1At = 33;  // where the SHA-1 starts in a fingerprint

// BEGIN IMMEDIATE takes the write lock before the file is inspected, so two processes opening a
// new file cannot both find it empty and both create tables; the second waits on the busy timeout
// and then finds the marks. Only a file with no application id and no tables counts as empty.
void check_or_create(sqlite3* db, const std::string& path, bool create) {
    sql::Transaction t(db);
    auto single = [db](const char* query) {
        sql::Statement s(db, query);
        // A query that returns no row reads as 0.
        return s.step() ? s.integer(0) : 0;
    };
    long long id = single("PRAGMA application_id"), version = single("PRAGMA user_version"),
              tables = single("SELECT count(*) FROM sqlite_schema");
    if (id == 0 && tables == 0) {
        if (!create) throw StoreError(path + " holds no zrv-authd database (zrv-authd admin init makes one)");
        sql::exec(db, kSchema, "cannot create the tables");
        sql::exec(db, "PRAGMA application_id=" + std::to_string(kApplicationId), "cannot mark the database");
        sql::exec(db, "PRAGMA user_version=" + std::to_string(Store::kSchemaVersion), "cannot mark the database");
        t.commit();
        return;
    }
    // An id of 0 with tables present means some other database, which is refused here rather than
    // altered.
    if (id != kApplicationId) throw StoreError(path + " is not a zrv-authd database");
    if (version > Store::kSchemaVersion)
        throw StoreError(path + " has schema version " + std::to_string(version) + ", newer than this zrv-authd (" +
                         std::to_string(Store::kSchemaVersion) + ") understands; use a newer zrv-authd");
    if (version < Store::kSchemaVersion)
        throw StoreError(path + " has schema version " + std::to_string(version) +
                         ", from a development build that cannot be carried over; make a new database");
    t.commit();
}

// Columns 0 to 5 follow kCertificateColumns; a NULL revoked_at leaves revokedAt empty.
Certificate read_certificate(sql::Statement& s) {
    Certificate c{s.text(0), s.text(1), static_cast<unsigned>(s.integer(2)), s.text(3), s.integer(4), std::nullopt};
    if (!s.is_null(5)) c.revokedAt = s.integer(5);
    return c;
}
constexpr const char* kCertificateColumns = "login, fingerprint, key_bits, subject, registered_at, revoked_at";

// Positions 0 to 9 follow kGrantColumns, so the two must change together.
Grant read_grant(sql::Statement& s) {
    return Grant{s.text(0), s.integer(1), s.text(2), s.text(3), s.text(4), static_cast<unsigned>(s.integer(5)),
                 s.text(6), s.text(7),    s.text(8), s.text(9)};
}
constexpr const char* kGrantColumns =
    "cookie, granted_at, login, full_name, fingerprint, key_bits, file, hash, client_time, peer";

// The subquery counts only unrevoked registrations, which fills User::certificates. Callers append
// a WHERE or ORDER BY, and each distinct text becomes its own entry in a reader's statement cache.
constexpr const char* kUserQuery =
    "SELECT login, full_name, enabled, (SELECT count(*) FROM certificates c WHERE c.login = u.login AND revoked_at IS "
    "NULL) FROM users u";
User read_user(sql::Statement& s) {
    return User{s.text(0), s.text(1), s.integer(2) != 0, static_cast<int>(s.integer(3))};
}

// SQLite counts the memory it holds under one lock for the whole process,
// which the server's threads would then take turns at on every allocation.
// Only possible before SQLite starts; if something else started it, the
// count stays on, which costs speed only.
void configure_sqlite() {
    // call_once runs the configuration at most once per process; its result is ignored.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

// NOMUTEX leaves locking to the callers, so each connection must only be used under its own mutex,
// as Store does. When create is false, the existence check gives a message naming admin init
// instead of SQLite's open error.
sqlite3* sql::open_connection(const std::string& path, bool create) {
    configure_sqlite();
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (!create && !std::filesystem::exists(path))
        throw StoreError("no database at " + path + " (zrv-authd admin init makes one)");
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StoreError("cannot open the database " + path + ": " + reason);
    }
    try {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sql::Statement wal(db, "PRAGMA journal_mode=WAL");
        if (!wal.step() || wal.text(0) != "wal") throw StoreError("cannot use " + path + " in WAL mode");
        exec(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", "cannot set up the database");
    } catch (const StoreError& e) {
        sqlite3_close(db);
        // SQLite's reason for a file that is no database says "file is not a database".
        throw StoreError(std::string("cannot use the database ") + path + ": " + e.what());
    }
    return db;
}

// The cache is reset before the close because sqlite3_close will not release a connection that
// still has unfinalized statements.
struct Store::Reader {
    std::mutex mutex;  // guards everything below
    sqlite3* db = nullptr;
    std::unique_ptr<sql::StatementCache> cache;  // finalized before db closes
    ~Reader() {
        cache.reset();
        sqlite3_close(db);
    }
};

namespace {

// A read-only connection to a database a Store has opened (and so made WAL).
// The file is read, not mapped: a mapping is dropped whenever another
// connection has committed, which the journal does all the time.
sqlite3* open_reader(const std::string& path) {
    configure_sqlite();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StoreError("cannot open the database " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return db;
}

}  // namespace

// mine is fixed at a thread's first call. With kReaders 4, the thread numbered 5 tries readers 1,
// 2, 3 and 0 without blocking and takes the first that is free.
Store::Reader& Store::take_reader(std::unique_lock<std::mutex>& lock) {
    // Each thread starts at a reader of its own, so threads meet only when
    // there are more of them than readers.
    static std::atomic<std::size_t> nextThread{0};
    thread_local const std::size_t mine = nextThread++;
    Reader* taken = nullptr;
    for (std::size_t i = 0; i < kReaders && !taken; ++i) {
        Reader& r = *readers_[(mine + i) % kReaders];
        std::unique_lock attempt(r.mutex, std::try_to_lock);
        if (attempt) {
            lock = std::move(attempt);
            taken = &r;
        }
    }
    // Only when all readers are busy does the thread block, and it does so on its own reader,
    // which spreads waiting threads across the readers instead of piling them onto one.
    if (!taken) {
        taken = readers_[mine % kReaders].get();
        lock = std::unique_lock(taken->mutex);
    }
    assert(lock.owns_lock() && lock.mutex() == &taken->mutex);
    // The open happens under the reader's lock, so only one thread opens each connection; if
    // open_reader throws, db stays null and a later call tries again.
    if (!taken->db) {
        taken->db = open_reader(path_);
        taken->cache = std::make_unique<sql::StatementCache>();
    }
    return *taken;
}

// Readers are made empty here and get their connections only on first look-up, after
// check_or_create has made the file WAL.
Store::Store(const std::string& path, Open how) : path_(path), cache_(std::make_unique<sql::StatementCache>()) {
    for (auto& r : readers_) r = std::make_unique<Reader>();
    bool create = how == Open::CreateIfMissing;
    db_ = sql::open_connection(path, create);
    try {
        check_or_create(db_, path, create);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Store::~Store() {
    // cache_ goes first for the same reason as in Reader.
    cache_.reset();
    sqlite3_close(db_);
}

// The check and the insert share one transaction under mutex_. A login that differs from an
// existing one only in ASCII case (COLLATE NOCASE) therefore returns false instead of failing on
// the primary key, and the early return rolls back.
bool Store::add_user(const std::string& login, const std::string& fullName) {
    std::lock_guard lock(mutex_);
    sql::Transaction t(db_);
    sql::Statement find(db_, "SELECT 1 FROM users WHERE login = ?");
    if (find.bind(1, login).step()) return false;
    sql::Statement(db_, "INSERT INTO users(login, full_name) VALUES(?, ?)").bind(1, login).bind(2, fullName).step();
    t.commit();
    return true;
}

bool Store::set_enabled(const std::string& login, bool enabled) {
    std::lock_guard lock(mutex_);
    sql::Transaction t(db_);
    sql::Statement(db_, "UPDATE users SET enabled = ? WHERE login = ?").bind(1, enabled ? 1 : 0).bind(2, login).step();
    // sqlite3_changes counts the rows the UPDATE matched, so setting a user to the state it
    // already has still returns true; false means no such login.
    bool changed = sqlite3_changes(db_) > 0;
    t.commit();
    return changed;
}

std::optional<User> Store::find_user(const std::string& login) {
    std::unique_lock<std::mutex> lock;
    Reader& r = take_reader(lock);
    // s is declared after lock, so it is reset and its bindings cleared before the reader's mutex
    // is released.
    sql::Statement s(r.db, *r.cache, std::string(kUserQuery) + " WHERE login = ?");
    if (!s.bind(1, login).step()) return std::nullopt;
    return read_user(s);
}

std::vector<User> Store::users() {
    std::unique_lock<std::mutex> lock;
    Reader& r = take_reader(lock);
    sql::Statement s(r.db, *r.cache, std::string(kUserQuery) + " ORDER BY login");
    std::vector<User> out;
    while (s.step()) out.push_back(read_user(s));
    return out;
}

// A revoked registration still matches find, so registering it again returns AlreadyRegistered and
// it stays revoked. A fingerprint of 33 characters or fewer is stored with an empty sha1.
Store::Registered Store::register_certificate(const Certificate& c) {
    std::lock_guard lock(mutex_);
    sql::Transaction t(db_);
    sql::Statement user(db_, "SELECT 1 FROM users WHERE login = ?");
    if (!user.bind(1, c.login).step()) return Registered::NoUser;
    sql::Statement find(db_, "SELECT 1 FROM certificates WHERE login = ? AND fingerprint = ?");
    if (find.bind(1, c.login).bind(2, c.fingerprint).step()) return Registered::AlreadyRegistered;
    sql::Statement(db_,
                   "INSERT INTO certificates(login, fingerprint, sha1, key_bits, subject, registered_at) "
                   "VALUES(?, ?, ?, ?, ?, ?)")
        .bind(1, c.login)
        .bind(2, c.fingerprint)
        .bind(3, c.fingerprint.size() > kSha1At ? c.fingerprint.substr(kSha1At) : std::string())
        .bind(4, static_cast<long long>(c.keyBits))
        .bind(5, c.subject)
        .bind(6, c.registeredAt)
        .step();
    t.commit();
    return Registered::Added;
}

int Store::revoke(const std::string& sha1, const std::optional<std::string>& md5, UnixSeconds at) {
    std::lock_guard lock(mutex_);
    sql::Transaction t(db_);
    // The revoked_at IS NULL condition keeps earlier revocation times and limits the count to rows
    // revoked by this call. Without md5, every user's registration with that SHA-1 is revoked.
    sql::Statement s(db_, std::string("UPDATE certificates SET revoked_at = ? WHERE sha1 = ? AND revoked_at IS NULL") +
                              (md5 ? " AND substr(fingerprint, 1, 32) = ?" : ""));
    s.bind(1, at).bind(2, sha1);
    if (md5) s.bind(3, *md5);
    s.step();
    int n = sqlite3_changes(db_);
    t.commit();
    return n;
}

std::optional<Certificate> Store::find_certificate(const std::string& login, const std::string& fingerprint) {
    std::unique_lock<std::mutex> lock;
    Reader& r = take_reader(lock);
    sql::Statement s(r.db, *r.cache,
                     std::string("SELECT ") + kCertificateColumns +
                         " FROM certificates WHERE login = ? AND fingerprint = ?");
    if (!s.bind(1, login).bind(2, fingerprint).step()) return std::nullopt;
    return read_certificate(s);
}

Store::KeyHolder Store::find_key(const std::string& login, const std::string& fingerprint) {
    std::unique_lock<std::mutex> lock;
    Reader& r = take_reader(lock);
    // One statement, so user and registration are read as of one moment.
    sql::Statement s(r.db, *r.cache,
                     "SELECT u.login, u.full_name, u.enabled, c.login, c.fingerprint, c.key_bits, c.subject, "
                     "c.registered_at, c.revoked_at FROM users u LEFT JOIN certificates c "
                     "ON c.login = u.login AND c.fingerprint = ? WHERE u.login = ?");
    KeyHolder out;
    // The fingerprint is parameter 1 because it appears in the ON clause, before the WHERE. No row
    // means there is no such user.
    if (!s.bind(1, fingerprint).bind(2, login).step()) return out;
    out.user = User{s.text(0), s.text(1), s.integer(2) != 0, 0};
    // A NULL c.login from the LEFT JOIN means the user exists but has no registration of this
    // certificate.
    if (s.is_null(3)) return out;
    out.certificate = Certificate{s.text(3), s.text(4),    static_cast<unsigned>(s.integer(5)),
                                  s.text(6), s.integer(7), std::nullopt};
    if (!s.is_null(8)) out.certificate->revokedAt = s.integer(8);
    return out;
}

// This listing and the ones after it, apart from grants_for and find_grant, run on the writer
// connection under mutex_ with an uncached statement, so they wait behind this Store's writes.
std::vector<Certificate> Store::certificates_with_sha1(const std::string& sha1) {
    std::lock_guard lock(mutex_);
    sql::Statement s(db_, std::string("SELECT ") + kCertificateColumns + " FROM certificates WHERE sha1 = ?");
    s.bind(1, sha1);
    std::vector<Certificate> out;
    while (s.step()) out.push_back(read_certificate(s));
    return out;
}

std::vector<Certificate> Store::certificates() {
    std::lock_guard lock(mutex_);
    sql::Statement s(db_, std::string("SELECT ") + kCertificateColumns + " FROM certificates ORDER BY login, rowid");
    std::vector<Certificate> out;
    while (s.step()) out.push_back(read_certificate(s));
    return out;
}

std::vector<Grant> Store::grants_for(const std::string& login, const std::string& fingerprint, UnixSeconds from,
                                     UnixSeconds to) {
    std::unique_lock<std::mutex> lock;
    Reader& r = take_reader(lock);
    // BETWEEN includes both ends; rowid DESC puts the later-inserted grant first when two grants
    // share a second.
    sql::Statement s(r.db, *r.cache,
                     std::string("SELECT ") + kGrantColumns +
                         " FROM grants WHERE login = ? AND fingerprint = ? AND granted_at BETWEEN ? AND ?"
                         " ORDER BY granted_at DESC, rowid DESC");
    s.bind(1, login).bind(2, fingerprint).bind(3, from).bind(4, to);
    std::vector<Grant> out;
    while (s.step()) out.push_back(read_grant(s));
    return out;
}

std::optional<Grant> Store::find_grant(const std::string& cookie) {
    std::unique_lock<std::mutex> lock;
    Reader& r = take_reader(lock);
    sql::Statement s(r.db, *r.cache, std::string("SELECT ") + kGrantColumns + " FROM grants WHERE cookie = ?");
    if (!s.bind(1, cookie).step()) return std::nullopt;
    return read_grant(s);
}

std::vector<Grant> Store::grants(std::optional<UnixSeconds> since) {
    std::lock_guard lock(mutex_);
    sql::Statement s(db_, std::string("SELECT ") + kGrantColumns +
                              " FROM grants WHERE granted_at >= ? ORDER BY granted_at, rowid");
    // With no since, the smallest long long lets every row through.
    s.bind(1, since.value_or(std::numeric_limits<long long>::min()));
    std::vector<Grant> out;
    while (s.step()) out.push_back(read_grant(s));
    return out;
}

std::vector<RequestRecord> Store::requests(std::optional<UnixSeconds> since) {
    std::lock_guard lock(mutex_);
    // Rows are ordered by id, the order in which they were inserted, not by at.
    sql::Statement s(db_,
                     "SELECT at, peer, login, code, line, file, hash, reply_code, reply FROM requests "
                     "WHERE at >= ? ORDER BY id");
    s.bind(1, since.value_or(std::numeric_limits<long long>::min()));
    std::vector<RequestRecord> out;
    while (s.step())
        out.push_back(RequestRecord{s.integer(0), s.text(1), s.text(2), static_cast<int>(s.integer(3)), s.text(4),
                                    s.text(5), s.text(6), static_cast<int>(s.integer(7)), s.text(8)});
    return out;
}

}  // namespace Authd
