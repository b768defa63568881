// The test servers' sockets on POSIX.
#include "loopback_socket.hpp"

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vorbek::test::net {

// Binding port 0 lets the kernel pick a free port, and getsockname reads which one it chose.
// SOCK_CLOEXEC keeps the socket out of programs the tests exec.
Socket listen_on_loopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved before close, which may change it.
        const int code = errno;
        ::close(fd);
        throw std::system_error(code, std::generic_category(), "bind/listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Retries on EINTR and on ECONNABORTED, from a client that left before it was accepted; any other
// error, as after wake_acceptor, gives NO_SOCKET.
Socket accept_connection(Socket listener) {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EINTR && errno != ECONNABORTED) {
            return NO_SOCKET;
        }
    }
}

// The port is not needed here: shutting down the listener makes a blocked accept4 fail.
void wake_acceptor(Socket listener, std::uint16_t) {
    ::shutdown(static_cast<int>(listener), SHUT_RDWR);
}

// MSG_NOSIGNAL turns a send to a closed peer into -1 with EPIPE instead of SIGPIPE. Only EINTR is
// retried, and a partial send returns its count.
std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// 0 is the peer's orderly close; only EINTR is retried.
std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// After `limit` seconds without progress, a blocked send returns -1; a limit of 0 means no limit
// for SO_SNDTIMEO.
void set_send_limit(Socket socket, std::chrono::seconds limit) {
    const timeval value{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// SHUT_RDWR stops both directions on the socket.
void shut_down(Socket socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

// Releases the descriptor; the Socket value must not be used again.
void close_socket(Socket socket) {
    ::close(static_cast<int>(socket));
}

}  // namespace vorbek::test::net
