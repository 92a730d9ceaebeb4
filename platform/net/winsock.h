// The Winsock calls the suite makes, on POSIX sockets: the start-up count,
// look-ups of protocols, services and hosts, stream sockets, and the
// overlapped receive with an event that the authorization client waits on.
//
// Errors are Winsock's numbers (WSAECONNREFUSED, ...), mapped from errno, in
// the thread's last error (WSAGetLastError is sys::GetLastError, as on
// Windows). A SOCKET is the file descriptor; INVALID_SOCKET is none. Sends
// never raise SIGPIPE: a send to a closed peer fails with WSAECONNRESET.
//
// The look-up calls return a pointer to a per-thread record, valid until
// the thread's next call of the same kind (Windows keeps one per thread
// too). Protocols and services come from the system's databases, with "tcp"
// (6) and "udp" (17) known even where /etc/protocols is missing; hosts from
// getaddrinfo, IPv4 only.
//
// Overlapped receive: WSARecv with an overlapped record completes at once
// when data (or the peer's close) is there; otherwise it is pending
// (WSA_IO_PENDING) and completes while WSAWaitForMultipleEvents or
// WSAGetOverlappedResult waits for it: the stand-in has no kernel queue, so
// the waiting thread performs the receive when the socket becomes readable.
// A pending receive must stay alive (record and buffer) until it completed
// or its event was closed; one receive per event at a time.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

namespace net {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SOCKET = std::uintptr_t;
using u_short = std::uint16_t;
using u_long = std::uint32_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

// Winsock's error numbers beyond those every module knows (hresult.h).
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEISCONN = 10056;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSA_IO_INCOMPLETE = 996;
constexpr int WSA_IO_PENDING = 997;
constexpr int WSA_INVALID_HANDLE = 6;
constexpr int WSA_INVALID_PARAMETER = 87;

// The same values as the POSIX macros of these names: include this header
// before any POSIX socket header, and not beside one outside the stand-in.
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;

inline constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Version 2.2 and lower 2.x are served (as 2.2); 1.x gives WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, WSADATA* data);
// SOCKET_ERROR with WSANOTINITIALISED when no start-up is outstanding.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// Outstanding start-ups of the process, and how many WSACleanup calls
// succeeded; for tests of the users of this count.
int startup_count();
int cleanup_count();

// The Winsock number for an errno value.
int wsa_from_errno(int err);

struct protoent {
    char* p_name;
    char** p_aliases;
    short p_proto;
};
struct servent {
    char* s_name;
    char** s_aliases;
    short s_port;  // network byte order
    char* s_proto;
};
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // IPv4 addresses in network byte order, null-terminated
};
struct in_addr {
    u_long s_addr;  // network byte order
};
struct sockaddr_in {
    short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
};

protoent* getprotobyname(const char* name);
servent* getservbyname(const char* name, const char* proto);
hostent* gethostbyname(const char* name);
// The dotted IPv4 address in network byte order; INADDR_NONE when it is none.
u_long inet_addr(const char* text);
// The dotted text of an address, in a per-thread buffer.
char* inet_ntoa(in_addr address);
// Host to network byte order and back.
u_short(htons)(u_short v);
u_short(ntohs)(u_short v);

SOCKET socket(int family, int type, int protocol);
// Blocks until the connection is made or fails (the system's own time-out).
int connect(SOCKET s, const sockaddr_in* address, int length);
// A connect that is waited for in pieces, so that its caller can bound it and
// give it up: what a Winsock client writes with a non-blocking socket
// (ioctlsocket FIONBIO, connect, select for writing, SO_ERROR), in the
// stand-in's own two calls. connect_start begins it on a blocking socket: 0
// when it is made at once, else SOCKET_ERROR with WSAEWOULDBLOCK while it is
// under way or with the error that ended it. connect_wait waits up to
// `timeoutMs` for one under way: 0 once it is made, SOCKET_ERROR with
// WSAEWOULDBLOCK while it is still under way, or with the error that ended
// it. A socket whose connect was made or failed is blocking again; errno
// holds the error as after a failed blocking connect.
int connect_start(SOCKET s, const sockaddr_in* address, int length);
int connect_wait(SOCKET s, DWORD timeoutMs);
int closesocket(SOCKET s);
int send(SOCKET s, const char* data, int length, int flags);
int recv(SOCKET s, char* data, int length, int flags);
int getpeername(SOCKET s, sockaddr_in* address, int* length);

// Events and overlapped receives.
struct WsaEvent;
using WSAEVENT = WsaEvent*;
constexpr WSAEVENT WSA_INVALID_EVENT = nullptr;
constexpr DWORD WSA_WAIT_EVENT_0 = 0;
constexpr DWORD WSA_WAIT_TIMEOUT = 258;
constexpr DWORD WSA_WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD WSA_INFINITE = 0xFFFFFFFF;
constexpr DWORD WSA_MAXIMUM_WAIT_EVENTS = 64;

struct WSABUF {
    u_long len;
    char* buf;
};
struct WSAOVERLAPPED {
    WSAEVENT hEvent;
    // The stand-in's record of the operation; zero it before use.
    SOCKET socket;
    WSABUF buffer;
    DWORD transferred;
    int error;
    bool pending;
};

// A manual-reset event, not signalled.
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);

// One buffer; completion routines are not supported (WSAEINVAL). Without an
// overlapped record it is a blocking recv.
int WSARecv(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, WSAOVERLAPPED* overlapped,
            void* completion);
// Waits until one of the events is signalled (a pending receive on it having
// completed) or `timeout` ms pass: WSA_WAIT_EVENT_0 + index, WSA_WAIT_TIMEOUT,
// or WSA_WAIT_FAILED. waitAll and alertable must be FALSE.
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeout, BOOL alertable);
// The outcome of an overlapped receive: TRUE with the bytes received (0 when
// the peer closed), FALSE with the receive's error, or WSA_IO_INCOMPLETE
// while it is still pending and `wait` is FALSE.
BOOL WSAGetOverlappedResult(SOCKET s, WSAOVERLAPPED* overlapped, DWORD* transferred, BOOL wait, DWORD* flags);

}  // namespace net
