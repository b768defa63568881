// The few socket calls of the test servers, the same on every platform: TCP on 127.0.0.1.
// POSIX descriptors or Winsock sockets (Winsock is started once, on first use); a send to a
// peer that has gone fails instead of raising SIGPIPE, and calls interrupted by a signal are
// repeated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vorbek::test::net {

// A descriptor or a Winsock SOCKET.
using Socket = std::intptr_t;
inline constexpr Socket NO_SOCKET = -1;

// A socket listening on 127.0.0.1 at a free port, which is stored in `port`; throws
// std::system_error.
Socket listen_on_loopback(int backlog, std::uint16_t& port);

// The next connection, or NO_SOCKET when the listener was stopped or failed.
Socket accept_connection(Socket listener);

// Makes a thread blocked in accept_connection on `listener` (at `port`) return.
void wake_acceptor(Socket listener, std::uint16_t port);

// One send or receive: the bytes moved, 0 at the end of the stream (receive), or -1 on
// failure.
std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size);
std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size);

// A send that cannot go on for `limit` fails.
void set_send_limit(Socket socket, std::chrono::seconds limit);

// Ends both directions, waking a thread blocked in a send or receive on it.
void shut_down(Socket socket);
void close_socket(Socket socket);

}  // namespace vorbek::test::net
