// The test servers' sockets on Windows: Winsock, started once for the process.
#include "loopback_socket.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <system_error>

namespace vorbek::test::net {
namespace {

// Runs WSAStartup at most once per process through call_once; if it throws, call_once leaves the
// flag unset, so the next socket call tries again.
void start_winsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data{};
        if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
            throw std::system_error(code, std::system_category(), "WSAStartup");
        }
    });
}

SOCKET native(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Winsock's send and recv take an int length, so a larger size is clamped to INT_MAX and the call
// moves fewer bytes than asked, which the returned count shows.
int call_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

Socket listen_on_loopback(int backlog, std::uint16_t& port) {
    start_winsock();
    // Not inherited by child processes, like SOCK_CLOEXEC.
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        throw std::system_error(::WSAGetLastError(), std::system_category(), "socket");
    }
    // Port 0 lets the system pick a free port; getsockname then writes the chosen address back
    // into `address`, and its port is turned from network byte order into the `port` out-parameter
    // below.
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The error code is read before closesocket, which could replace it with its own.
        const int code = ::WSAGetLastError();
        ::closesocket(s);
        throw std::system_error(code, std::system_category(), "bind/listen");
    }
    port = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

// A connection reset by its peer before it could be accepted is skipped and accept is tried again;
// any other failure ends the loop with NO_SOCKET.
Socket accept_connection(Socket listener) {
    for (;;) {
        const SOCKET s = ::accept(native(listener), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            return static_cast<Socket>(s);
        }
        if (::WSAGetLastError() != WSAECONNRESET) {
            return NO_SOCKET;
        }
    }
}

// Only the port is used: the connection exists just to make a waiting accept return, so the result
// of connect is not checked and the socket is closed right away.
void wake_acceptor(Socket, std::uint16_t port) {
    // shutdown does not end an accept on Winsock; a connection does, and the acceptor, told
    // to stop, closes it.
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return;
    }
    const sockaddr_in address = loopback(port);
    ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::closesocket(s);
}

std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size) {
    const int n = ::send(native(socket), data, call_size(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size) {
    const int n = ::recv(native(socket), buffer, call_size(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// SO_SNDTIMEO on Winsock takes a DWORD of milliseconds rather than a timeval; 5 seconds, for
// example, becomes 5000.
void set_send_limit(Socket socket, std::chrono::seconds limit) {
    const DWORD milliseconds = static_cast<DWORD>(limit.count() * 1000);
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO,
                 reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}

void shut_down(Socket socket) {
    ::shutdown(native(socket), SD_BOTH);
    // shutdown does not end a receive that is waiting on Winsock; cancelling the socket's
    // I/O does, from any thread.
    ::CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
}

void close_socket(Socket socket) {
    ::closesocket(native(socket));
}

}  // namespace vorbek::test::net
