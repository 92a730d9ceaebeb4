// One process's connection to one hive file, and the small SQLite helpers
// the registry calls use with it. Internal to the registry library.
//
// A Hive opens its file read-only when this process may not write the file
// or its folder, reads a missing file as an empty hive, creates the file on
// the first change, and refuses (ERROR_BADDB) a file that is not a hive of
// ours. Calls on a Hive and on its connection are made under its mutex.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace reg::detail {

// Win32 error number for a SQLite result; damage of any kind is ERROR_BADDB.
LONG win32_from_sqlite(int rc, bool writing);
int exec(sqlite3* db, const char* sql);

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v) {
        if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, std::u16string_view text) {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_text16(stmt_, i, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind_blob(int i, const BYTE* data, DWORD size) {
        // A null pointer would bind SQL NULL; an empty value is an empty blob.
        if (rc_ == SQLITE_OK)
            rc_ = size ? sqlite3_bind_blob(stmt_, i, data, static_cast<int>(size), SQLITE_TRANSIENT)
                       : sqlite3_bind_zeroblob(stmt_, i, 0);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error; an earlier error sticks.
    int step() {
        if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW) rc_ = sqlite3_step(stmt_);
        return rc_;
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::u16string text(int col) const {
        auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, col));
        return p ? std::u16string(p, sqlite3_column_bytes16(stmt_, col) / 2) : std::u16string();
    }
    std::vector<BYTE> blob(int col) const {
        auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
        return p ? std::vector<BYTE>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<BYTE>();
    }
    const char* column_cstr(int col) const { return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col)); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// One SQLite transaction; rolled back unless committed. A change takes the
// write lock at its start, so two writers never deadlock on a lock upgrade.
class Transaction {
public:
    Transaction(sqlite3* db, bool write) : db_(db) { rc_ = exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Transaction() {
        if (rc_ == SQLITE_OK && !done_) exec(db_, "ROLLBACK");
    }
    int begun() const { return rc_; }
    int commit() {
        done_ = true;
        return exec(db_, "COMMIT");
    }

private:
    sqlite3* db_;
    int rc_;
    bool done_ = false;
};

class Hive {
public:
    explicit Hive(std::filesystem::path file);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    std::mutex mutex;
    const std::filesystem::path& file() const { return file_; }
    // A Hive inherited through fork() is not used by the child.
    bool forked() const;

    // Whether this process may change the hive, by the file's and folder's
    // permissions now (SQLite writes its journal beside the file); for a
    // missing file, whether its folder can be made and written.
    bool may_write() const;

    // The connection for a read or a change, under `mutex`. A missing hive
    // reads as empty (a schema in memory) and is created by its first change.
    LONG connect(bool write, sqlite3** db);

    // Reports a damaged hive where someone looking into a failure will see it.
    void report_damage(const char* reason) const;

private:
    void close();
    LONG open_file();
    LONG open_memory();
    LONG check_schema(sqlite3* db) const;
    LONG damaged(const char* reason) const;
    LONG damaged_or(sqlite3* db, int rc) const;
    LONG create();

    const std::filesystem::path file_;
    const pid_t pid_;
    sqlite3* db_ = nullptr;
    bool in_memory_ = false;
    bool read_only_ = false;
};

}  // namespace reg::detail
