// The few TCP calls the network serial ports need, one small function each, so
// that the POSIX and the Win32 sockets sit behind the same names.
#pragma once

#include <cstdint>
#include <string>

namespace k2 {

#ifdef _WIN32
using SocketHandle = uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif
extern const SocketHandle kNoSocket;

// Connects to host:port within timeoutMs; the socket is non-blocking and sends
// at once (no Nagle delay). kNoSocket with the reason in *why on failure.
SocketHandle ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* why);
void CloseSocket(SocketHandle s);
// Ends the sending direction: the peer reads what was sent, then the end.
void ShutdownSending(SocketHandle s);

// What a non-blocking send or receive did.
struct SocketIo {
    int count = 0;  // bytes moved
    bool wouldBlock = false;
    bool closed = false;  // the peer closed or reset the connection (receive), or the send failed
    std::string why;      // for closed: the system's reason, empty for an orderly close
};
SocketIo SendSome(SocketHandle s, const uint8_t* buf, int count);
SocketIo ReceiveSome(SocketHandle s, uint8_t* buf, int max);

// Waits at most ms for the socket to become readable (or writable); true when it is
// (a closed connection counts as readable).
bool WaitSocketReadable(SocketHandle s, int ms);
bool WaitSocketWritable(SocketHandle s, int ms);

}  // namespace k2
