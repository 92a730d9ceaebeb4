// The socket calls the checklist's server connection makes beyond the
// network client's connect: what WSAEventSelect, a peek and a wait on the
// network event give on Windows, on a POSIX descriptor. Kept apart from the
// Winsock stand-in's header, whose names clash with the POSIX headers.
//
// Nothing throws; results are as the comments say. Any thread may call them
// for its own socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vettra::socket_io {

// Outcomes of a receive or send on a non-blocking socket.
enum class Io { Data, WouldBlock, Closed, Error };

// Makes the socket non-blocking; false when it cannot be.
bool set_nonblocking(std::uintptr_t socket);
// A peek at up to 100 bytes: Data (bytes waiting), WouldBlock (none yet),
// Closed (the peer closed), Error.
Io peek(std::uintptr_t socket);
// Waits up to `ms` for the socket to become readable (data or the peer's
// close): Data when it is, WouldBlock on time-out, Error when the wait fails.
Io wait_readable(std::uintptr_t socket, int ms);
// Receives up to `size` bytes; `*got` is set for Data.
Io receive(std::uintptr_t socket, std::uint8_t* data, std::size_t size, std::size_t* got);
// Sends up to `size` bytes (never raising SIGPIPE); `*sent` is set for Data.
Io send(std::uintptr_t socket, const std::uint8_t* data, std::size_t size, std::size_t* sent);
// Shuts both directions down (retried while the call is interrupted) and closes.
void shutdown_and_close(std::uintptr_t socket);

}  // namespace Vettra::socket_io
