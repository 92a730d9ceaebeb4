// The host-name look-up of the checklist's first row: the IPv4 addresses a
// name resolves to, or the Winsock error number the look-up gives.
//
// The look-up asks for IPv4 only, because the network client connects over
// IPv4 alone: the row checks the address the other rows will use. A name is
// counted by its distinct addresses (the system lists one per socket type).
// A look-up the resolver asks to try again is repeated a few times only, so
// that an unreachable name server cannot hold the checklist for ever; it
// then counts as an unexpected error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Vettra {

// Winsock's numbers for the look-up's outcomes.
constexpr int kWsaEinval = 10022;
constexpr int kWsaEsocktnosupport = 10044;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaNotInitialised = 10093;
constexpr int kWsaTypeNotFound = 10109;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

struct Resolution {
    int error = 0;                       // 0, or a Winsock error number
    std::vector<std::string> addresses;  // dotted, distinct, in the resolver's order
};

using Resolver = std::function<Resolution(const std::string& host)>;

// The system's resolver (getaddrinfo).
Resolution resolve_host(const std::string& host);

}  // namespace Vettra
