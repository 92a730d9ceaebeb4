// zrv-authd: the signature-authorization server and its administration
// commands. Every command takes --db PATH; errors go to standard error with
// the reason and a non-zero exit (1 failure, 2 usage).
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "authserver/authority.h"
#include "authserver/certificate_file.h"
#include "authserver/server.h"
#include "authserver/store.h"

namespace {

constexpr const char* kDefaultDb = "/var/lib/zrv-authd/authd.db";

constexpr const char* kUsage = R"(usage: zrv-authd COMMAND [--db PATH] [options]

Commands:
  serve [--listen ADDR] [--port N] [--port-file FILE] [--threads N]
        [--max-connections N] [--max-line N] [--line-timeout SECONDS]
        [--idle-timeout SECONDS]
                                serve clients until SIGTERM or SIGINT
  add-user LOGIN [--name "Full Name"]
                                add a user (enabled)
  disable LOGIN | enable LOGIN  refuse or allow a user's requests
  register LOGIN CERT           register a certificate file (PEM or DER) to a user
  revoke LOGIN SHA1             revoke the user's certificate with this SHA-1
                                (40 hex digits, colons allowed)
  users                         list users and their certificates
  authorizations [--login L]    list the authorizations granted

Options:
  --db PATH   the database (default /var/lib/zrv-authd/authd.db, or $ZRV_AUTHD_DB)
  --help      this text

serve defaults: --listen 127.0.0.1 --port 6769 --threads 2 --max-connections 64
  --max-line 16384 (UTF-16 units) --line-timeout 30 --idle-timeout 600
)";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the command: named options and positional values.
class Args {
public:
    Args(int argc, char** argv, int from, const std::vector<std::string>& valued) {
        for (int i = from; i < argc; ++i) {
            std::string a = argv[i];
            if (a.rfind("--", 0) == 0 && a.size() > 2) {
                bool takesValue = false;
                for (const auto& v : valued) takesValue |= v == a;
                if (!takesValue) throw UsageError("unknown option " + a);
                if (i + 1 >= argc) throw UsageError(a + " needs a value");
                options_.emplace_back(a, argv[++i]);
            } else {
                positional_.push_back(a);
            }
        }
    }
    std::optional<std::string> get(const std::string& name) const {
        std::optional<std::string> v;
        for (const auto& [k, value] : options_)
            if (k == name) v = value;
        return v;
    }
    const std::vector<std::string>& positional() const { return positional_; }
    void expect(std::size_t n, const char* what) const {
        if (positional_.size() != n) throw UsageError(std::string("expected ") + what);
    }

private:
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> positional_;
};

unsigned long number(const Args& args, const std::string& name, unsigned long fallback, unsigned long max) {
    auto v = args.get(name);
    if (!v) return fallback;
    std::size_t used = 0;
    unsigned long n = 0;
    try {
        n = std::stoul(*v, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != v->size() || v->empty() || (*v)[0] == '-' || n > max)
        throw UsageError(name + " takes a whole number up to " + std::to_string(max));
    return n;
}

std::chrono::milliseconds seconds(const Args& args, const std::string& name, double fallback) {
    double s = fallback;
    if (auto v = args.get(name)) {
        std::size_t used = 0;
        try {
            s = std::stod(*v, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != v->size() || !(s > 0) || s > 86400 * 7) throw UsageError(name + " takes seconds, more than 0");
    }
    return std::chrono::milliseconds(static_cast<long long>(s * 1000));
}

std::string db_path(const Args& args) {
    if (auto v = args.get("--db")) return *v;
    if (const char* env = std::getenv("ZRV_AUTHD_DB"); env && *env) return env;
    return kDefaultDb;
}

// The port file is written whole and renamed into place, so that a reader
// never sees half a number.
void write_port_file(const std::string& path, unsigned port) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        if (!out.flush()) throw std::runtime_error("cannot write the port file " + tmp);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) throw std::runtime_error("cannot write the port file " + path + ": " + ec.message());
}

int serve(const Args& args) {
    args.expect(0, "no arguments besides options");
    Authd::ServerOptions o;
    if (auto v = args.get("--listen")) o.address = *v;
    o.port = static_cast<std::uint16_t>(number(args, "--port", 6769, 65535));
    o.threads = static_cast<unsigned>(number(args, "--threads", 2, 64));
    if (o.threads == 0) throw UsageError("--threads takes 1 or more");
    o.maxConnections = number(args, "--max-connections", 64, 100000);
    o.maxLineUnits = number(args, "--max-line", 16384, 1 << 20);
    o.lineTimeout = seconds(args, "--line-timeout", 30);
    o.idleTimeout = seconds(args, "--idle-timeout", 600);

    Authd::Store store(db_path(args));
    Authd::Authority authority(store);
    std::optional<Authd::Server> server;
    try {
        server.emplace(authority, o);
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + e.what());
    }
    server->stop_on_signals();
    if (auto f = args.get("--port-file")) write_port_file(*f, server->port());
    std::printf("zrv-authd listening on %s:%u\n", o.address.c_str(), server->port());
    std::fflush(stdout);
    server->run();
    std::printf("zrv-authd stopped\n");
    return 0;
}

int add_user(const Args& args) {
    args.expect(1, "LOGIN");
    const std::string& login = args.positional()[0];
    if (login.empty() || login.find_first_of("[]") != std::string::npos ||
        login.find_first_of(std::string("\0\n\r\t", 4)) != std::string::npos)
        throw UsageError("a login is not empty and has no brackets or control characters");
    Authd::Store store(db_path(args));
    if (!store.add_user(login, args.get("--name").value_or("")))
        throw std::runtime_error("user " + login + " exists already");
    std::printf("added user %s\n", login.c_str());
    return 0;
}

int set_enabled(const Args& args, bool enabled) {
    args.expect(1, "LOGIN");
    Authd::Store store(db_path(args));
    if (!store.set_enabled(args.positional()[0], enabled)) throw std::runtime_error("no user " + args.positional()[0]);
    std::printf("%s user %s\n", enabled ? "enabled" : "disabled", args.positional()[0].c_str());
    return 0;
}

int register_certificate(const Args& args) {
    args.expect(2, "LOGIN CERT");
    Authd::CertificateFacts f = Authd::read_certificate_file(args.positional()[1]);
    Authd::Store store(db_path(args));
    Authd::Certificate c{args.positional()[0], f.fingerprint, f.keyBits, f.subject, false};
    switch (store.register_certificate(c)) {
        case Authd::Store::Registered::NoUser: throw std::runtime_error("no user " + c.login);
        case Authd::Store::Registered::AlreadyRegistered:
            throw std::runtime_error("the certificate is registered to " + c.login + " already");
        case Authd::Store::Registered::Added: break;
    }
    std::printf("registered %s (%u bit key, %s) to %s\n", f.fingerprint.c_str(), f.keyBits, f.subject.c_str(),
                c.login.c_str());
    return 0;
}

int revoke(const Args& args) {
    args.expect(2, "LOGIN SHA1");
    std::string sha1;
    for (char c : args.positional()[1]) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw UsageError("SHA1 is 40 hexadecimal digits");
        sha1 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (sha1.size() != 40) throw UsageError("SHA1 is 40 hexadecimal digits");
    Authd::Store store(db_path(args));
    int n = store.revoke(args.positional()[0], sha1);
    if (n == 0) throw std::runtime_error("no certificate " + sha1 + " registered to " + args.positional()[0]);
    std::printf("revoked %s of %s\n", sha1.c_str(), args.positional()[0].c_str());
    return 0;
}

int list_users(const Args& args) {
    args.expect(0, "no arguments besides options");
    Authd::Store store(db_path(args));
    for (const auto& u : store.users())
        std::printf("%s\t%s\t%s\t%d certificate(s)\n", u.login.c_str(), u.fullName.c_str(),
                    u.enabled ? "enabled" : "disabled", u.certificates);
    return 0;
}

int list_authorizations(const Args& args) {
    args.expect(0, "no arguments besides options");
    Authd::Store store(db_path(args));
    for (const auto& a : store.authorizations(args.get("--login")))
        std::printf("%s\t%s\t%s\t%s\t%s\t%u\t%s\t%s\t%s\n", a.cookie.c_str(), a.serverTime.c_str(), a.login.c_str(),
                    a.fullName.c_str(), a.fingerprint.c_str(), a.keyBits, a.hash.c_str(), a.file.c_str(),
                    a.clientTime.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client or a reader of our output that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    try {
        if (command == "serve")
            return serve(Args(argc, argv, 2,
                              {"--db", "--listen", "--port", "--port-file", "--threads", "--max-connections",
                               "--max-line", "--line-timeout", "--idle-timeout"}));
        if (command == "add-user") return add_user(Args(argc, argv, 2, {"--db", "--name"}));
        if (command == "disable") return set_enabled(Args(argc, argv, 2, {"--db"}), false);
        if (command == "enable") return set_enabled(Args(argc, argv, 2, {"--db"}), true);
        if (command == "register") return register_certificate(Args(argc, argv, 2, {"--db"}));
        if (command == "revoke") return revoke(Args(argc, argv, 2, {"--db"}));
        if (command == "users") return list_users(Args(argc, argv, 2, {"--db"}));
        if (command == "authorizations") return list_authorizations(Args(argc, argv, 2, {"--db", "--login"}));
        throw UsageError("unknown command " + command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zrv-authd: %s (see zrv-authd --help)\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrv-authd %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}
