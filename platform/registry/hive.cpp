// The hive file: its schema, the checks that a file is one of ours, and the
// connection a process keeps to it.
#include "platform/registry/hive.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"

namespace reg::detail {
namespace {

namespace fs = std::filesystem;

// ---- Schema -------------------------------------------------------------

// Marks a database as a registry hive ("ZRVH"), so that some other SQLite
// database put in the hive's place is refused rather than written into.
constexpr int kApplicationId = 0x5A525648;
// Another process may hold the hive's write lock for a moment; waiting this
// long is far beyond any single change.
constexpr int kBusyTimeoutMs = 10000;

// Key 0 is the hive's root and has no row. Names keep their case; `folded`
// is the lower-cased name that lookups and uniqueness use.
constexpr const char* kKeysTable =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, "
    "folded TEXT NOT NULL, UNIQUE(parent, folded))";
// Values list in the order first set, which is their row id order.
constexpr const char* kValuesTable =
    "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL, "
    "folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded))";

// The schema objects a hive holds, exactly, in the order of their names:
// anything more (a trigger, a view) would run code from the file, anything
// less is not a hive.
struct SchemaObject {
    const char* type;
    const char* name;
    const char* sql;  // null for the indexes behind UNIQUE
};
constexpr SchemaObject kSchema[] = {
    {"table", "keys", kKeysTable},
    {"index", "sqlite_autoindex_keys_1", nullptr},
    {"index", "sqlite_autoindex_vals_1", nullptr},
    {"table", "vals", kValuesTable},
};

bool is_damage(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
        case SQLITE_TOOBIG:  // a value beyond our bound can only come from a foreign file
        case SQLITE_SCHEMA:
        case SQLITE_MISMATCH: return true;
        default: return false;
    }
}

}  // namespace

LONG win32_from_sqlite(int rc, bool writing) {
    if (is_damage(rc)) return sys::ERROR_BADDB;
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return ERROR_SUCCESS;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN: return ERROR_ACCESS_DENIED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ERROR_LOCK_VIOLATION;
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    }
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

namespace {

bool may_write_path(const fs::path& p) { return faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0; }

int write_schema(sqlite3* db) {
    std::string sql = "BEGIN; PRAGMA application_id=" + std::to_string(kApplicationId) + "; " + kKeysTable + "; " +
                      kValuesTable + "; COMMIT";
    return exec(db, sql.c_str());
}

void harden(sqlite3* db) {
    // The file may come from anyone: no code from its schema, no writes to
    // the schema, sizes checked on every page, bounded values.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxValueBytes + 4096));
    // SQLite's own busy wait backs off to 100 ms sleeps, which leaves a hive
    // idle most of the time when processes take turns; a change lasts about
    // a millisecond, so retry at that pace.
    sqlite3_busy_handler(
        db,
        [](void*, int tries) {
            if (tries >= kBusyTimeoutMs) return 0;
            usleep(1000);
            return 1;
        },
        nullptr);
    exec(db, "PRAGMA cell_size_check=ON");
}

}  // namespace

Hive::Hive(fs::path file) : file_(std::move(file)), pid_(getpid()) {}

Hive::~Hive() {
    // A connection inherited through fork() belongs to the parent; closing it
    // here could drop the parent's locks, so it is left alone.
    if (db_ && !forked()) sqlite3_close(db_);
}

bool Hive::forked() const { return pid_ != getpid(); }

bool Hive::may_write() const {
    std::error_code ec;
    fs::path dir = file_.parent_path();
    if (fs::exists(file_, ec)) return may_write_path(file_) && may_write_path(dir);
    while (!dir.empty() && !fs::exists(dir, ec)) {
        if (dir == dir.parent_path()) return false;
        dir = dir.parent_path();
    }
    return !dir.empty() && may_write_path(dir);
}

LONG Hive::connect(bool write, sqlite3** db) {
    if (forked()) return ERROR_INVALID_HANDLE;
    std::error_code ec;
    bool exists = fs::exists(file_, ec);
    if (write) {
        if (!may_write()) return ERROR_ACCESS_DENIED;
        if (!exists) {
            if (LONG e = create(); e != ERROR_SUCCESS) return e;
            exists = true;
        }
        if (db_ && (in_memory_ || read_only_)) close();
    } else if (db_ && in_memory_ && exists) {
        close();  // another process has created it meanwhile
    }
    if (!db_) {
        if (LONG e = exists ? open_file() : open_memory(); e != ERROR_SUCCESS) return e;
    }
    *db = db_;
    return ERROR_SUCCESS;
}

void Hive::report_damage(const char* reason) const {
    std::u16string text = u"Registry hive " + sys::utf8_to_utf16(file_.string()) + u" is damaged (" +
                          sys::utf8_to_utf16(reason ? reason : "") + u"); it is left as it is.\n";
    sys::OutputDebugStringW(text.c_str());
}

void Hive::close() {
    sqlite3_close(db_);
    db_ = nullptr;
}

LONG Hive::open_file() {
    read_only_ = !may_write();
    int flags = (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file_.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return win32_from_sqlite(rc, false);
    }
    harden(db);
    if (LONG e = check_schema(db); e != ERROR_SUCCESS) {
        sqlite3_close(db);
        return e;
    }
    db_ = db;
    in_memory_ = false;
    return ERROR_SUCCESS;
}

LONG Hive::open_memory() {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = write_schema(db);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return win32_from_sqlite(rc, false);
    }
    db_ = db;
    in_memory_ = true;
    read_only_ = true;
    return ERROR_SUCCESS;
}

LONG Hive::check_schema(sqlite3* db) const {
    Transaction txn(db, false);
    if (txn.begun() != SQLITE_OK) return damaged_or(db, txn.begun());
    Statement app(db, "PRAGMA application_id");
    int rc = app.step();
    if (rc != SQLITE_ROW) return damaged_or(db, rc);
    if (app.integer(0) != kApplicationId) return damaged("not a registry hive");
    Statement list(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
    std::size_t n = 0;
    while ((rc = list.step()) == SQLITE_ROW) {
        if (n == std::size(kSchema)) return damaged("unexpected schema");
        const SchemaObject& want = kSchema[n++];
        const char* type = list.column_cstr(0);
        const char* name = list.column_cstr(1);
        const char* sql = list.column_cstr(2);
        bool same = type && name && std::strcmp(type, want.type) == 0 && std::strcmp(name, want.name) == 0 &&
                    (want.sql ? sql && std::strcmp(sql, want.sql) == 0 : sql == nullptr);
        if (!same) return damaged("unexpected schema");
    }
    if (rc != SQLITE_DONE) return damaged_or(db, rc);
    if (n != std::size(kSchema)) return damaged("unexpected schema");
    return ERROR_SUCCESS;
}

LONG Hive::damaged(const char* reason) const {
    report_damage(reason);
    return sys::ERROR_BADDB;
}

LONG Hive::damaged_or(sqlite3* db, int rc) const {
    if (is_damage(rc)) return damaged(sqlite3_errmsg(db));
    return win32_from_sqlite(rc, false);
}

// Builds the new hive under a private name and links it into place, so the
// hive is never seen half made and a hive another process has just created
// is never replaced.
LONG Hive::create() {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return static_cast<LONG>(sys::win32_from_errno(ec.value()));
    static std::atomic<unsigned> counter{0};
    fs::path tmp = file_;
    tmp += ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) rc = write_schema(db);
    sqlite3_close(db);
    LONG result = win32_from_sqlite(rc, true);
    if (result == ERROR_SUCCESS && link(tmp.c_str(), file_.c_str()) != 0 && errno != EEXIST)
        result = static_cast<LONG>(sys::win32_from_errno(errno));
    fs::remove(tmp, ec);
    return result;
}

}  // namespace reg::detail
