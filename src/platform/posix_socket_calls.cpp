// TCP on POSIX sockets.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/socket_calls.h"

namespace k2 {

const SocketHandle kNoSocket = -1;

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer gives EPIPE, not SIGPIPE
#else
constexpr int kSendFlags = 0;
#endif

// True means that poll has something to report, which includes an error or hang-up as well as the
// requested event. A time-out and a failed poll both give false.
bool WaitFor(SocketHandle s, short events, int ms) {
    pollfd p{s, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Connects one resolved address; the socket or kNoSocket with *err set.
SocketHandle ConnectOne(const addrinfo* a, int timeoutMs, int* err) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
        *err = errno;
        return kNoSocket;
    }
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
        // A non-blocking connect normally returns at once with EINPROGRESS and goes on in the
        // background; any other error is final.
        if (errno != EINPROGRESS) {
            *err = errno;
            ::close(s);
            return kNoSocket;
        }
        if (!WaitFor(s, POLLOUT, timeoutMs)) {
            *err = ETIMEDOUT;
            ::close(s);
            return kNoSocket;
        }
        // The socket also turns writable when the connect fails, so only SO_ERROR tells success
        // (0) from, say, a refused connection.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr != 0) {
            *err = soErr;
            ::close(s);
            return kNoSocket;
        }
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

SocketHandle ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* why) {
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are wanted, so one host name can yield several candidates.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        if (why) *why = std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
        return kNoSocket;
    }
    int err = 0;
    SocketHandle s = kNoSocket;
    // Tries the addresses in the resolver's order and stops at the first that connects. Each
    // failure overwrites err, so the reason given below is that of the last address tried.
    for (const addrinfo* a = found; a && s == kNoSocket; a = a->ai_next) s = ConnectOne(a, timeoutMs, &err);
    ::freeaddrinfo(found);
    if (s == kNoSocket && why) *why = std::strerror(err);
    return s;
}

void CloseSocket(SocketHandle s) {
    if (s != kNoSocket) ::close(s);
}

void ShutdownSending(SocketHandle s) {
    if (s != kNoSocket) ::shutdown(s, SHUT_WR);
}

// May take fewer than count bytes; the caller sends the rest from buf + io.count. A signal (EINTR)
// is reported like a full send buffer, since in both cases nothing was sent and the call can be
// repeated.
SocketIo SendSome(SocketHandle s, const uint8_t* buf, int count) {
    SocketIo io;
    const ssize_t n = ::send(s, buf, static_cast<size_t>(count), kSendFlags);
    if (n >= 0) io.count = static_cast<int>(n);
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) io.wouldBlock = true;
    else {
        io.closed = true;
        io.why = std::strerror(errno);
    }
    return io;
}

// max must be above zero: recv returns 0 for an empty request too, and 0 is taken here as the
// peer's orderly close. That case leaves why empty, while a real error sets both closed and why.
SocketIo ReceiveSome(SocketHandle s, uint8_t* buf, int max) {
    SocketIo io;
    const ssize_t n = ::recv(s, buf, static_cast<size_t>(max), 0);
    if (n > 0) io.count = static_cast<int>(n);
    else if (n == 0) io.closed = true;
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) io.wouldBlock = true;
    else {
        io.closed = true;
        io.why = std::strerror(errno);
    }
    return io;
}

bool WaitSocketReadable(SocketHandle s, int ms) { return WaitFor(s, POLLIN, ms); }
bool WaitSocketWritable(SocketHandle s, int ms) { return WaitFor(s, POLLOUT, ms); }

}  // namespace k2
