// The server's records in one SQLite database file: users, the certificates
// registered to them (with when each was registered and revoked), every
// grant of a sign request, and every request with its reply. The journal is
// WAL and every commit is synchronous (on disk when it returns). The layout
// carries a schema version (PRAGMA user_version); a file of a newer version,
// or some other database, is refused. Logins compare without regard to ASCII
// case, as account names do on the workstations the clients run on.
//
// Every operation throws StoreError (with SQLite's reason) when the database
// cannot be read or written. A Store may be used from several threads. Its
// changes and listings go through one connection under one mutex; the
// look-ups that requests make (find_*, grants_for, users) go through a few
// read-only connections, each under a mutex of its own, so the server's
// threads do not wait for each other (WAL lets readers run beside a writer).
// Nothing read is kept between calls: each look-up is a read transaction of
// its own and sees every change committed before it began, by any process.
// Several processes may share the file (the administration commands while
// the server runs); a writer waits up to five seconds for another. Grants
// and request records are written by the Journal (journal.h) on a connection
// of its own.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "authserver/datetime.h"

struct sqlite3;

namespace Authd {

namespace sql {
class StatementCache;
}

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct User {
    std::string login;
    std::string fullName;
    bool enabled = true;
    int certificates = 0;  // registered and not revoked
};

struct Certificate {
    std::string login;
    std::string fingerprint;  // MD5 hex, blank, SHA-1 hex (lower case)
    unsigned keyBits = 0;
    std::string subject;
    UnixSeconds registeredAt = 0;
    std::optional<UnixSeconds> revokedAt;
};

struct Grant {
    std::string cookie;
    UnixSeconds grantedAt = 0;  // the server's clock
    std::string login, fullName, fingerprint;
    unsigned keyBits = 0;
    std::string file, hash;
    std::string clientTime;  // as the client sent it
    std::string peer;        // "IP:PORT"
};

// One request and its reply, as recorded.
struct RequestRecord {
    UnixSeconds at = 0;
    std::string peer;        // "IP:PORT"
    std::string login;       // empty when the request names none
    int code = 0;            // the request code, 0 when the line has none
    std::string line;        // the request line, shortened when long
    std::string file, hash;  // of sign, verify and check requests
    int replyCode = 0;
    std::string reply;
};

class Store {
public:
    // The layout version this program writes and reads.
    static constexpr int kSchemaVersion = 1;
    enum class Open { CreateIfMissing, MustExist };

    // Opens the database, creating it and its tables first when allowed.
    explicit Store(const std::string& path, Open how = Open::CreateIfMissing);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // False when the login exists already.
    bool add_user(const std::string& login, const std::string& fullName);
    // False when there is no such user.
    bool set_enabled(const std::string& login, bool enabled);
    std::optional<User> find_user(const std::string& login);
    std::vector<User> users();

    enum class Registered { Added, AlreadyRegistered, NoUser };
    // Registering a revoked certificate again does not reinstate it.
    Registered register_certificate(const Certificate& c);
    // Revokes at `at` every registration whose SHA-1 is `sha1` and, when
    // given, whose MD5 is `md5`; how many were revoked now (not before).
    int revoke(const std::string& sha1, const std::optional<std::string>& md5, UnixSeconds at);
    std::optional<Certificate> find_certificate(const std::string& login, const std::string& fingerprint);
    // Every registration with this SHA-1 (any user), revoked or not.
    std::vector<Certificate> certificates_with_sha1(const std::string& sha1);
    std::vector<Certificate> certificates();

    // What a sign or check request needs, read in one transaction: the user
    // (its `certificates` left 0) and that user's registration of the
    // certificate, each absent when there is none.
    struct KeyHolder {
        std::optional<User> user;
        std::optional<Certificate> certificate;
    };
    KeyHolder find_key(const std::string& login, const std::string& fingerprint);

    // The grants for this login and certificate made from `from` to `to`
    // (inclusive), newest first.
    std::vector<Grant> grants_for(const std::string& login, const std::string& fingerprint, UnixSeconds from,
                                  UnixSeconds to);
    // The grant with this cookie, if there is one.
    std::optional<Grant> find_grant(const std::string& cookie);
    // Grants and request records from `since` on, oldest first.
    std::vector<Grant> grants(std::optional<UnixSeconds> since);
    std::vector<RequestRecord> requests(std::optional<UnixSeconds> since);

    // Read-only connections for look-ups: as many as the server has threads
    // and a few more, opened on first use.
    static constexpr std::size_t kReaders = 4;
    struct Reader;

private:
    // A reader connection for this thread, locked until `lock` ends.
    Reader& take_reader(std::unique_lock<std::mutex>& lock);

    std::string path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<sql::StatementCache> cache_;  // finalized before db_ closes
    std::array<std::unique_ptr<Reader>, kReaders> readers_;
};

}  // namespace Authd
