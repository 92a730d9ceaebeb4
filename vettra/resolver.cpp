/*
 * Resolves a host name to its distinct IPv4 addresses for the checklist's first row, or gives a
 * Winsock-style error number. A temporary failure is retried a few times with a short pause
 * between tries; every other getaddrinfo failure is mapped to a Winsock number at once. Addresses
 * keep the resolver's order, and repeats (one per socket type) are dropped.
 */
#include "vettra/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace Vettra {
namespace {

// Tries of a look-up the resolver asks to repeat, and the pause between.
constexpr int kTries = 3;
// With 3 tries the look-up sleeps at most twice, 400 ms in all.
constexpr auto kRetryPause = std::chrono::milliseconds(200);

// Maps a getaddrinfo EAI code to the Winsock number the host row's messages are keyed on.
int wsa_from_eai(int eai) {
    switch (eai) {
        case EAI_NONAME: return kWsaHostNotFound;
        case EAI_AGAIN: return kWsaTryAgain;
        case EAI_FAIL: return kWsaNoRecovery;
        case EAI_BADFLAGS: return kWsaEinval;
        case EAI_SOCKTYPE: return kWsaEsocktnosupport;
        case EAI_FAMILY: return kWsaEafnosupport;
        case EAI_SERVICE: return kWsaTypeNotFound;
#ifdef EAI_NODATA
        case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return kWsaNoData;
#endif
        default: return eai;  // no Winsock number: shown as unexpected
    }
}

}  // namespace

Resolution resolve_host(const std::string& host) {
    Resolution r;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    int rc = 0;
    // Only EAI_AGAIN is retried; the third try's result stands whatever it is.
    for (int attempt = 1;; ++attempt) {
        rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (rc != EAI_AGAIN || attempt == kTries) break;
        std::this_thread::sleep_for(kRetryPause);
    }
    // On failure getaddrinfo allocates no list, so returning without freeaddrinfo is correct here.
    if (rc != 0) {
        r.error = wsa_from_eai(rc);
        return r;
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        if (std::find(r.addresses.begin(), r.addresses.end(), text) == r.addresses.end()) r.addresses.push_back(text);
    }
    ::freeaddrinfo(list);
    return r;
}

}  // namespace Vettra
