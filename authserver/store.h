// The server's records in one SQLite database file (WAL journal): users,
// the certificates registered to them, and every authorization granted.
// Every change is one transaction. Logins compare without regard to ASCII
// case, as account names do on the workstations the clients run on.
//
// Every operation throws StoreError (with SQLite's reason) when the database
// cannot be read or written. A Store may be used from several threads: one
// mutex serializes its connection. Several processes may share the file (the
// administration commands while the server runs); a writer waits up to five
// seconds for another.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace Authd {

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
    bool revoked = false;
};

struct Authorization {
    std::string cookie;
    std::string file, hash, fingerprint, login, fullName;
    unsigned keyBits = 0;
    std::string clientTime;  // as the client sent it
    std::string serverTime;  // UTC, ISO-8601
};

class Store {
public:
    // Opens or creates the database; throws StoreError when it cannot, or when
    // the file is some other database.
    explicit Store(const std::string& path);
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
    // Revokes the user's certificates whose SHA-1 part is `sha1`; how many.
    int revoke(const std::string& login, const std::string& sha1);
    std::optional<Certificate> find_certificate(const std::string& login, const std::string& fingerprint);

    void add_authorization(const Authorization& a);
    // Authorizations for this fingerprint and login, newest first.
    std::vector<Authorization> authorizations_for(const std::string& fingerprint, const std::string& login);
    // All authorizations (or one user's), oldest first.
    std::vector<Authorization> authorizations(const std::optional<std::string>& login);

private:
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace Authd
