// TCP on Windows sockets (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "platform/socket_calls.h"
#include "platform/win32_text.h"

namespace k2 {

const SocketHandle kNoSocket = static_cast<SocketHandle>(INVALID_SOCKET);

namespace {

// Winsock is started once, on the first connection, and stays for the process.
bool StartWinsock() {
    // The first call alone sets this static, so a failed start is remembered too: later calls
    // return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string ErrorText(int code) { return SystemErrorText(static_cast<DWORD>(code)); }

// Also true when the poll reports an error or a hang-up instead of the wanted event; a SendSome or
// ReceiveSome afterwards tells which. False on a timeout or a failed poll.
bool WaitFor(SocketHandle s, short events, int ms) {
    WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
    return WSAPoll(&p, 1, ms) > 0;
}

// select(), not WSAPoll: older Windows never report a refused connection to WSAPoll.
bool ConnectFinished(SOCKET s, int timeoutMs) {
    // Windows marks a finished connection as writable and a refused one in the except set, so both
    // are watched. A true result means only that the attempt has ended.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // 2500 ms becomes 2 s and 500000 microseconds.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(0, nullptr, &writable, &failed, &tv) > 0;
}

SocketHandle ConnectOne(const addrinfo* a, int timeoutMs, int* err) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        return kNoSocket;
    }
    // Set before connect, so that timeoutMs bounds the wait. The returned socket stays
    // non-blocking, which is how SendSome and ReceiveSome come to answer wouldBlock.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            *err = WSAGetLastError();
            closesocket(s);
            return kNoSocket;
        }
        if (!ConnectFinished(s, timeoutMs)) {
            *err = WSAETIMEDOUT;
            closesocket(s);
            return kNoSocket;
        }
        // The wait ends for a refusal as well as for a success; SO_ERROR tells them apart, being 0
        // once connected and otherwise the reason.
        int soErr = 0;
        int len = sizeof soErr;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
        if (soErr != 0) {
            *err = soErr;
            closesocket(s);
            return kNoSocket;
        }
    }
    // Small writes go out at once instead of being held back to be joined with later ones.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<SocketHandle>(s);
}

}  // namespace

SocketHandle ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* why) {
    if (!StartWinsock()) {
        if (why) *why = "Windows sockets are not available";
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        if (why) *why = "cannot resolve " + host + ": " + ErrorText(WSAGetLastError());
        return kNoSocket;
    }
    int err = 0;
    SocketHandle s = kNoSocket;
    // Stops at the first address that connects. Each attempt has the full timeoutMs, so two silent
    // addresses at 3000 ms take about 6 s; err keeps the last failure.
    for (const addrinfo* a = found; a && s == kNoSocket; a = a->ai_next) s = ConnectOne(a, timeoutMs, &err);
    freeaddrinfo(found);
    if (s == kNoSocket && why) *why = ErrorText(err);
    return s;
}

void CloseSocket(SocketHandle s) {
    if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

void ShutdownSending(SocketHandle s) {
    if (s != kNoSocket) shutdown(static_cast<SOCKET>(s), SD_SEND);
}

SocketIo SendSome(SocketHandle s, const uint8_t* buf, int count) {
    SocketIo io;
    const int n = ::send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(buf), count, 0);
    // The count may be less than was asked for; the rest is still to be sent.
    if (n >= 0) io.count = n;
    else if (WSAGetLastError() == WSAEWOULDBLOCK) io.wouldBlock = true;
    else {
        io.closed = true;
        io.why = ErrorText(WSAGetLastError());
    }
    return io;
}

SocketIo ReceiveSome(SocketHandle s, uint8_t* buf, int max) {
    SocketIo io;
    const int n = ::recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buf), max, 0);
    // Zero bytes mean the peer has finished sending: closed is set and no reason is given, unlike
    // a failure.
    if (n > 0) io.count = n;
    else if (n == 0) io.closed = true;
    else if (WSAGetLastError() == WSAEWOULDBLOCK) io.wouldBlock = true;
    else {
        io.closed = true;
        io.why = ErrorText(WSAGetLastError());
    }
    return io;
}

bool WaitSocketReadable(SocketHandle s, int ms) { return WaitFor(s, POLLRDNORM, ms); }
bool WaitSocketWritable(SocketHandle s, int ms) { return WaitFor(s, POLLWRNORM, ms); }

}  // namespace k2
