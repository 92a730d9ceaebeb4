// Small helpers over SQLite's C interface shared by the store and the
// journal (not part of the server's interface): a prepared statement, one
// write transaction, and the error they throw. Every failure throws
// StoreError with SQLite's reason.
#pragma once

#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "authserver/store.h"

namespace Authd::sql {

[[noreturn]] inline void fail(sqlite3* db, const std::string& what) {
    throw StoreError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

inline void exec(sqlite3* db, const std::string& sql, const std::string& what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
}

// Prepared statements kept for the life of a connection, by their text:
// preparing costs more than running the small queries a request makes.
// Used under the lock of its connection.
class StatementCache {
public:
    ~StatementCache() {
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    }
    sqlite3_stmt* get(sqlite3* db, const std::string& sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            fail(db, "cannot prepare a query");
        statements_.emplace(sql, stmt);
        return stmt;
    }

private:
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "cannot prepare a query");
    }
    // A statement of the cache, reset for its next use when this ends.
    Statement(sqlite3* db, StatementCache& cache, const std::string& sql)
        : db_(db), stmt_(cache.get(db, sql)), cached_(true) {}
    ~Statement() {
        if (cached_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        } else {
            sqlite3_finalize(stmt_);
        }
    }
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
    Statement& bind_null(int i) {
        if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) fail(db_, "cannot bind a value");
        return *this;
    }
    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "database error");
    }
    // For a statement run again with new values.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    long long integer(int col) { return sqlite3_column_int64(stmt_, col); }
    bool is_null(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

// One write transaction; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE", "cannot start a transaction"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        exec(db_, "COMMIT", "cannot commit");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// Opens a connection with the settings every user of the file shares: WAL,
// a commit is on disk when it returns (synchronous=FULL), foreign keys, and
// a wait of up to five seconds for another writer. Throws StoreError.
sqlite3* open_connection(const std::string& path, bool create);

}  // namespace Authd::sql
