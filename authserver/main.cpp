// zrv-authd: the signature-authorization server (serve) and its
// administration commands (admin SUBCOMMAND). Errors go to standard error
// with the reason and a non-zero exit: 1 for a failure, 2 for a usage error.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "authserver/authority.h"
#include "authserver/certificate_file.h"
#include "authserver/config.h"
#include "authserver/journal.h"
#include "authserver/server.h"
#include "authserver/store.h"

namespace {

constexpr const char* kUsage = R"(usage: zrv-authd serve [--config FILE] [--SETTING VALUE]...
       zrv-authd admin SUBCOMMAND [ARGUMENTS] [--config FILE | --db PATH]
       zrv-authd COMMAND --help

serve: answers clients until SIGTERM or SIGINT (then each client is sent "2").
  Its first line of output is "zrv-authd listening on ADDRESS:PORT".
admin: administration of the database; "zrv-authd admin --help" lists the subcommands.
)";

constexpr const char* kServeUsage = R"(usage: zrv-authd serve [--config FILE] [--SETTING VALUE]...

Settings (a configuration file holds "SETTING = VALUE" lines; the command line wins):
  --db PATH                 database file (default /var/lib/zrv-authd/authd.db),
                            made on first start
  --listen ADDRESS:PORT     where to listen (default 127.0.0.1:6769); port 0 picks
                            a free port; [ADDRESS]:PORT for IPv6
  --clock-tolerance SECONDS how far a client's clock may be off (default 300)
  --max-connections N       clients served at once (default 64); more are turned away
  --max-line N              UTF-16 units in one request line (default 16384)
  --line-timeout SECONDS    time a started line has to end (default 30)
  --idle-timeout SECONDS    silence allowed between lines (default 600)
  --threads N               serving threads (default 2)
  --full-name registered|any  "registered" (default): a sign or check request must
                            give the full name registered for its login (case and
                            runs of blanks aside), so that the name printed with a
                            signature is the signer's; "any" takes any name
)";

constexpr const char* kAdminUsage = R"(usage: zrv-authd admin SUBCOMMAND [ARGUMENTS] [--config FILE | --db PATH]

Subcommands:
  init                          make the database if it is missing
  add-user LOGIN "FULL NAME"    add a user, enabled; the full name is the one the
                                user must type to sign (see serve --full-name)
  disable-user LOGIN            refuse the user's sign and check requests
  enable-user LOGIN             allow them again
  register-cert LOGIN CERT      register a certificate file (PEM or DER) to a user
  revoke-cert FINGERPRINT       revoke a certificate: its SHA-1 (40 hex digits, colons
                                allowed) or "MD5 SHA1" as the clients send it
  list-users                    users, their state and certificates in use
  list-certs                    registered certificates, with registration and revocation times
  grants [--since TIME]         sign requests granted
  requests [--since TIME]       every request and its reply
TIME is UTC: YYYY-MM-DD, optionally with THH:MM[:SS] and Z.
The database is --db PATH, else the db setting of --config FILE, else
/var/lib/zrv-authd/authd.db.
)";

// Usage errors exit with code 2 and a pointer to the command's help, while other failures exit
// with 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Options "--name value" and positional values, in order.
struct Args {
    // Options are kept in command-line order, so settings_from applies later ones over earlier
    // ones.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;

    // Returns the last value given for the name, so "--config a --config b" reads only b.
    std::optional<std::string> get(const std::string& name) const {
        std::optional<std::string> v;
        for (const auto& [k, value] : options)
            if (k == name) v = value;
        return v;
    }
    void expect(std::size_t n, const char* what) const {
        if (positional.size() != n) throw UsageError(std::string("expected ") + what);
    }
};

// `allowed` returns whether an option name (without "--") takes a value here.
template <typename Allowed>
Args parse_args(const std::vector<std::string>& args, Allowed allowed) {
    Args out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A bare "--" is taken as a positional value. The argument after an option is always its
        // value, even when it starts with "--".
        if (a.rfind("--", 0) == 0 && a.size() > 2) {
            std::string name = a.substr(2);
            if (!allowed(name)) throw UsageError("unknown option " + a);
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            out.options.emplace_back(name, args[++i]);
        } else {
            out.positional.push_back(a);
        }
    }
    return out;
}

// The configuration file first, then the command line.
Authd::Settings settings_from(const Args& args) {
    Authd::Settings s;
    // The file is applied first so command-line settings override it. "config" and "since" are
    // skipped because they are not settings. For admin, "--db" is applied like any other setting
    // and so wins over the file's db.
    if (auto file = args.get("config")) Authd::read_config_file(*file, s);
    for (const auto& [k, v] : args.options)
        if (k != "config" && k != "since") Authd::apply_setting(s, k, v);
    return s;
}

std::string endpoint_text(const std::string& address, unsigned port) {
    bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

int serve(const std::vector<std::string>& argv) {
    Args args = parse_args(argv, [](const std::string& n) { return n == "config" || Authd::is_setting(n); });
    args.expect(0, "no arguments besides options");
    Authd::Settings s = settings_from(args);
    // The Store is opened before the Journal because the Journal relies on the tables the Store
    // makes. Destruction runs in reverse order, so the Journal's writer finishes before the Store
    // closes.
    Authd::Store store(s.db);
    Authd::Journal journal(s.db);
    Authd::Authority authority(store, journal, s.policy);
    std::optional<Authd::Server> server;
    try {
        server.emplace(authority, s.server);
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot listen on " + endpoint_text(s.server.address, s.server.port) + ": " +
                                 e.what());
    }
    server->stop_on_signals();
    // Prints the port the server reports, not the configured one, so with port 0 the output shows
    // the port actually chosen.
    std::printf("zrv-authd listening on %s\n", endpoint_text(s.server.address, server->port()).c_str());
    std::fflush(stdout);
    server->run();
    // The server is destroyed first; flush then waits until every record queued so far is written,
    // before "stopped" is printed.
    server.reset();
    journal.flush();
    std::printf("zrv-authd stopped\n");
    return 0;
}

// "MD5 SHA1" as the clients send it, or a SHA-1 alone; hex in either case,
// colons allowed. The SHA-1 and, when given, the MD5, in lower case.
std::pair<std::string, std::optional<std::string>> read_fingerprint(const std::string& text) {
    std::string md5, sha1, *into = &sha1;
    // Only the first blank splits the text. Any further blank lands in the second part, where it
    // fails the hex check.
    std::size_t blank = text.find(' ');
    std::string first = blank == std::string::npos ? text : text.substr(0, blank);
    std::string second = blank == std::string::npos ? "" : text.substr(blank + 1);
    // Drops colons and lower-cases the digits, so "AB:CD" becomes "abcd"; any other non-hex
    // character fails the whole fingerprint.
    auto digits = [](const std::string& s, std::string& out) {
        for (char c : s) {
            if (c == ':') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return true;
    };
    bool ok = blank == std::string::npos
                  ? digits(first, *into) && sha1.size() == 40
                  : digits(first, md5) && digits(second, sha1) && md5.size() == 32 && sha1.size() == 40;
    if (!ok)
        throw UsageError("FINGERPRINT is the SHA-1 (40 hex digits, colons allowed) or \"MD5 SHA1\" (32 and 40 digits)");
    return {sha1, blank == std::string::npos ? std::nullopt : std::optional<std::string>(md5)};
}

void check_login(const std::string& login) {
    // Refuses an empty login, "[" or "]", and bytes below 0x20 or equal to 0x7F. Bytes of 0x80 and
    // above pass, so UTF-8 logins are accepted.
    if (login.empty() || login.find_first_of("[]") != std::string::npos)
        throw UsageError("a login is not empty and has no brackets");
    for (char c : login)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw UsageError("a login has no control characters");
}

// Without --since the listing has no time limit; a value parse_utc_time rejects is a usage error.
std::optional<Authd::UnixSeconds> since(const Args& args) {
    auto v = args.get("since");
    if (!v) return std::nullopt;
    auto t = Authd::parse_utc_time(*v);
    if (!t) throw UsageError("--since takes a UTC time YYYY-MM-DD[THH:MM[:SS]][Z], not \"" + *v + "\"");
    return t;
}

int admin(std::vector<std::string> argv) {
    if (argv.empty()) throw UsageError("admin needs a subcommand");
    const std::string sub = argv.front();
    argv.erase(argv.begin());
    // --since is accepted only by the two listings; any other subcommand refuses it as an unknown
    // option.
    const bool listsSince = sub == "grants" || sub == "requests";
    Args args = parse_args(argv, [&](const std::string& n) {
        return n == "config" || n == "db" || (listsSince && n == "since");
    });
    // The path is the default, then the config file's db, then --db, with the last one winning.
    // Every other setting in the file is read and checked too, so a bad file fails every
    // subcommand.
    std::string db = settings_from(args).db;
    if (sub == "init") {
        args.expect(0, "no arguments");
        Authd::Store store(db);
        std::printf("database %s ready (schema version %d)\n", db.c_str(), Authd::Store::kSchemaVersion);
        return 0;
    }
    static const char* const kSubcommands[] = {"add-user",      "disable-user", "enable-user",
                                               "register-cert", "revoke-cert",  "list-users",
                                               "list-certs",    "grants",       "requests"};
    bool known = false;
    // The name is checked before the Store is opened, so an unknown subcommand is a usage error
    // that leaves the database untouched.
    for (const char* k : kSubcommands) known |= sub == k;
    if (!known) throw UsageError("unknown subcommand " + sub);
    // Every subcommand except init opens with MustExist, so a mistyped path does not become a new
    // database.
    Authd::Store store(db, Authd::Store::Open::MustExist);

    if (sub == "add-user") {
        args.expect(2, "LOGIN \"FULL NAME\"");
        const std::string& login = args.positional[0];
        check_login(login);
        if (!store.add_user(login, args.positional[1])) throw std::runtime_error("user " + login + " exists already");
        std::printf("added user %s\n", login.c_str());
    } else if (sub == "disable-user" || sub == "enable-user") {
        args.expect(1, "LOGIN");
        bool enable = sub == "enable-user";
        if (!store.set_enabled(args.positional[0], enable)) throw std::runtime_error("no user " + args.positional[0]);
        std::printf("%s user %s\n", enable ? "enabled" : "disabled", args.positional[0].c_str());
    } else if (sub == "register-cert") {
        args.expect(2, "LOGIN CERT");
        Authd::CertificateFacts f = Authd::read_certificate_file(args.positional[1]);
        // The registration time is the server clock now, and the certificate starts unrevoked.
        Authd::Certificate c{args.positional[0], f.fingerprint, f.keyBits, f.subject, Authd::unix_now(), std::nullopt};
        switch (store.register_certificate(c)) {
            case Authd::Store::Registered::NoUser: throw std::runtime_error("no user " + c.login);
            case Authd::Store::Registered::AlreadyRegistered:
                throw std::runtime_error("the certificate is registered to " + c.login + " already");
            case Authd::Store::Registered::Added: break;
        }
        std::printf("registered %s (%u bit key, %s) to %s\n", f.fingerprint.c_str(), f.keyBits, f.subject.c_str(),
                    c.login.c_str());
    } else if (sub == "revoke-cert") {
        args.expect(1, "FINGERPRINT");
        auto [sha1, md5] = read_fingerprint(args.positional[0]);
        Authd::UnixSeconds now = Authd::unix_now();
        // Revoking nothing is an error; the lookup below only chooses which message to give.
        int n = store.revoke(sha1, md5, now);
        if (n == 0) {
            bool registered = false;
            // Given a SHA-1 alone, any registration with it counts. Given "MD5 SHA1", the MD5 must
            // also equal the first 32 digits of the stored fingerprint, which are its MD5 part.
            for (const auto& c : store.certificates_with_sha1(sha1))
                registered |= !md5 || c.fingerprint.substr(0, 32) == *md5;
            throw std::runtime_error(registered ? "certificate " + sha1 + " is revoked already"
                                                : "no certificate " + sha1 + " is registered");
        }
        std::printf("revoked %s (%d registration(s)) at %s\n", sha1.c_str(), n, Authd::format_utc(now).c_str());
    } else if (sub == "list-users") {
        args.expect(0, "no arguments");
        for (const auto& u : store.users())
            std::printf("%s\t%s\t%s\t%d certificate(s)\n", u.login.c_str(), u.fullName.c_str(),
                        u.enabled ? "enabled" : "disabled", u.certificates);
    } else if (sub == "list-certs") {
        args.expect(0, "no arguments");
        for (const auto& c : store.certificates())
            std::printf("%s\t%s\t%u\t%s\tregistered %s\t%s\n", c.login.c_str(), c.fingerprint.c_str(), c.keyBits,
                        c.subject.c_str(), Authd::format_utc(c.registeredAt).c_str(),
                        c.revokedAt ? ("revoked " + Authd::format_utc(*c.revokedAt)).c_str() : "in use");
    } else if (sub == "grants") {
        args.expect(0, "no arguments besides --since");
        for (const auto& g : store.grants(since(args)))
            std::printf("%s\t%s\t%s\t%s\t%s\t%u\t%s\t%s\t%s\t%s\n", Authd::format_utc(g.grantedAt).c_str(),
                        g.cookie.c_str(), g.login.c_str(), g.fullName.c_str(), g.fingerprint.c_str(), g.keyBits,
                        g.clientTime.c_str(), g.peer.c_str(), g.file.c_str(), g.hash.c_str());
    } else {
        args.expect(0, "no arguments besides --since");
        for (const auto& r : store.requests(since(args)))
            std::printf("%s\t%s\t%s\t%s\t%s\n", Authd::format_utc(r.at).c_str(), r.peer.c_str(), r.login.c_str(),
                        r.line.c_str(), r.reply.c_str());
    }
    return 0;
}

// Any "-h" or "--help" among the arguments counts, wherever it stands.
bool wants_help(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // A client or a reader of our output that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string command = args.empty() ? "" : args.front();
    if (!args.empty()) args.erase(args.begin());
    // A help flag with a missing or unknown command shows the general usage; with serve or admin
    // it reaches that command's own usage below.
    if (command == "--help" || command == "-h" || (command != "serve" && command != "admin" && wants_help(args))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (wants_help(args)) {
        std::fputs(command == "serve" ? kServeUsage : kAdminUsage, stdout);
        return 0;
    }
    try {
        if (command == "serve") return serve(args);
        if (command == "admin") return admin(args);
        // An empty command line gets its own message; any other unknown word is named in the
        // error.
        throw UsageError(command.empty() ? "a command is needed" : "unknown command " + command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zrv-authd: %s (see zrv-authd %s--help)\n", e.what(),
                     command == "serve" || command == "admin" ? (command + " ").c_str() : "");
        return 2;
    } catch (const Authd::SettingError& e) {
        std::fprintf(stderr, "zrv-authd: %s\n", e.what());
        // Setting errors exit 2 like usage errors but without the hint, because their text already
        // names the setting and, for a file, its path and line.
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrv-authd %s: %s\n", command.c_str(), e.what());
        // Any other failure, such as a storage or certificate error, exits 1 with the command
        // named.
        return 1;
    }
}
