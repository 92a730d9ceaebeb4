// The server's settings: built-in defaults, then a configuration file of
// "key = value" lines ("#" starts a comment line), then command-line options
// "--key value" with the same keys, each later source winning. Keys:
//   db               the database file
//   listen           ADDR:PORT ([ADDR]:PORT for IPv6); port 0 picks a free port
//   clock-tolerance  seconds a client's clock may differ from the server's
//   max-connections  clients served at once; more are turned away
//   max-line         UTF-16 units in one request line
//   line-timeout     seconds a started line has to end
//   idle-timeout     seconds a connection may stay silent between lines
//   threads          threads serving clients
//   full-name        "registered" (default): sign and check requests must
//                    give the full name registered for the login; "any"
//                    takes any name
// Throws SettingError with the reason (and the file and line for a file).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "authserver/authority.h"
#include "authserver/server.h"

namespace Authd {

class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string db = "/var/lib/zrv-authd/authd.db";
    ServerOptions server;
    Policy policy;
};

// True when `key` is one of the keys above.
bool is_setting(std::string_view key);
void apply_setting(Settings& s, std::string_view key, std::string_view value);
void read_config_file(const std::string& path, Settings& s);

}  // namespace Authd
