/*
 * Puts the board's serial device on a TCP port, speaking Telnet with serial port control. A single
 * thread, begun by start(), polls the listening socket and the one Session, which owns the
 * client's socket and a descriptor of the device. What the client sends passes a state machine
 * that parts data for the device from negotiation and port commands; what the board sends goes
 * back with 0xFF doubled. Rate commands change the device's termios, while DTR and RTS changes go
 * to the Simulator. A failure on either side marks the session broken, and the server then drops
 * it, closing both descriptors.
 */
#include "sim/rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/decimal.h"

namespace k2sim {

namespace {

// Telnet and its serial port control option, as the server sees them.
enum : uint8_t { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum : uint8_t { OPT_BINARY = 0, OPT_SGA = 3, OPT_COM_PORT = 44 };
// A reply carries the client's command code plus CPC_REPLY: a rate request, 1, is answered as 101.
enum : uint8_t {
    CPC_SIGNATURE = 0,
    CPC_BAUDRATE = 1,
    CPC_DATASIZE = 2,
    CPC_PARITY = 3,
    CPC_STOPSIZE = 4,
    CPC_CONTROL = 5,
    CPC_PURGE = 12,
    CPC_REPLY = 100
};
// The value byte of CPC_CONTROL. A query is answered with the code of the state, so 7 gets 8 or 9
// back.
enum : uint8_t {
    CTL_FLOW_NONE = 1,
    CTL_DTR_QUERY = 7,
    CTL_DTR_ON = 8,
    CTL_DTR_OFF = 9,
    CTL_RTS_QUERY = 10,
    CTL_RTS_ON = 11,
    CTL_RTS_OFF = 12
};

constexpr int kStallMs = 5000;      // a peer that takes nothing this long is dropped
constexpr int kLeaveGraceMs = 500;  // a served client may take this long to be seen leaving
const char kBusyText[] = "kestro2-sim: the board is busy with another client; try again when it is done\r\n";
const char kSignature[] = "kestro2-sim";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every byte to a non-blocking descriptor; false when it failed or took
// nothing for kStallMs.
bool WriteAll(int fd, const uint8_t* p, size_t n, bool socket) {
    // The stall is measured from the last byte taken, not from the start, so a long transfer that
    // keeps moving is not cut off.
    int64_t lastProgress = NowMs();
    while (n > 0) {
        // MSG_NOSIGNAL makes a send to a client that has left fail with an error instead of
        // raising SIGPIPE, which would end the simulator.
        const ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            lastProgress = NowMs();
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (NowMs() - lastProgress > kStallMs) return false;
        // Waits for room, but 20 ms at most, so that the stall check above is reached again.
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, 20);
    }
    return true;
}

// Returns 0 for a rate outside the table; setRate relies on that to leave the device as it is.
speed_t SpeedOf(uint32_t rate) {
    switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// The inverse of SpeedOf, found by trying its rates. A rate added to the switch must be added to
// this list too, or the client would be told 0 after setting it.
uint32_t RateOf(speed_t s) {
    for (uint32_t r : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u})
        if (SpeedOf(r) == s) return r;
    return 0;
}

}  // namespace

// The client being served and the board's device it holds open.
struct Rfc2217Server::Session {
    Simulator& sim;
    int client = -1;
    int device = -1;
    bool broken = false;  // a send failed: drop the client

    // Kept from one receive to the next, because TCP may split a command anywhere, even between an
    // IAC and the byte after it.
    enum class Parse { Data, Iac, Option, Sub, SubIac } state = Parse::Data;
    uint8_t verb = 0;
    // The subnegotiation being collected, with doubled 0xFF already made single: the option, then
    // the command, then its value.
    std::vector<uint8_t> sub;
    std::vector<uint8_t> toDevice;
    bool agreed[2][256] = {};  // [0]: we will, [1]: they will
    bool dtr = false, rts = false;

    // Takes over both descriptors, which the destructor closes; the caller must not close them
    // afterwards.
    Session(Simulator& s, int c, int d) : sim(s), client(c), device(d) {}
    ~Session() {
        ::close(client);
        ::close(device);
    }

    // Goes on serving for at most graceMs; false when the client has gone
    // meanwhile (a writer switching rates closes and connects again at once).
    bool stillConnected(int graceMs) {
        // It serves instead of just waiting, because a client's leaving shows only when a receive
        // finds the connection ended.
        const int64_t until = NowMs() + graceMs;
        while (!broken && NowMs() < until) servePass(10);
        return !broken;
    }

    // One wait for the client or the board, and what came passed on.
    void servePass(int waitMs) {
        pollfd p[2] = {{client, POLLIN, 0}, {device, POLLIN, 0}};
        if (::poll(p, 2, waitMs) <= 0) return;
        uint8_t buf[4096];
        // A hang-up or error also leads to the receive, whose result is what sets broken;
        // otherwise poll would report it again and again.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n > 0) fromClient(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) broken = true;
        }
        // Skipped once the client has failed, so that bytes of the board are not taken off its
        // line with nobody to get them.
        if (!broken && (p[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            // The board's line hung up (it was closed for good): so does the client's.
            const ssize_t n = ::read(device, buf, sizeof buf);
            if (n > 0) deviceToClient(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) broken = true;
        }
    }

    void sendToClient(const std::vector<uint8_t>& bytes) {
        // After a failure further sends do nothing, so callers need not check each one.
        if (!broken && !WriteAll(client, bytes.data(), bytes.size(), true)) broken = true;
    }

    // Frames a reply: the rate 9600 (0x2580) goes out as FF FA 2C 65 00 00 25 80 FF F0.
    void answer(uint8_t command, const std::vector<uint8_t>& value) {
        std::vector<uint8_t> f = {IAC, SB, OPT_COM_PORT, static_cast<uint8_t>(command + CPC_REPLY)};
        for (uint8_t b : value) {
            f.push_back(b);
            // A single 0xFF inside the value would be read by the client as the start of the
            // closing IAC SE.
            if (b == IAC) f.push_back(IAC);
        }
        f.push_back(IAC);
        f.push_back(SE);
        sendToClient(f);
    }

    // The board's line to the client, 0xFF doubled.
    void deviceToClient(const uint8_t* p, size_t n) {
        std::vector<uint8_t> out;
        out.reserve(n + 8);
        for (size_t i = 0; i < n; ++i) {
            out.push_back(p[i]);
            if (p[i] == IAC) out.push_back(IAC);
        }
        sendToClient(out);
    }

    void fromClient(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) take(p[i]);
        if (!toDevice.empty()) {
            if (!WriteAll(device, toDevice.data(), toDevice.size(), false)) broken = true;
            toDevice.clear();
        }
    }

    // Handles one byte from the client. In data FF FF becomes one FF for the device, and FF FD 2C
    // becomes a call of negotiate for option 44.
    void take(uint8_t b) {
        switch (state) {
        case Parse::Data:
            if (b == IAC) state = Parse::Iac;
            else toDevice.push_back(b);
            break;
        case Parse::Iac:
            // Set first, so that a two-byte command without a branch below is swallowed and data
            // goes on after it.
            state = Parse::Data;
            if (b == IAC) toDevice.push_back(IAC);
            else if (b == SB) {
                sub.clear();
                state = Parse::Sub;
            } else if (b >= WILL) {
                // With IAC and SB dealt with above, only 251 to 254 get here: WILL, WONT, DO and
                // DONT, each followed by an option byte.
                verb = b;
                state = Parse::Option;
            }
            break;
        case Parse::Option:
            negotiate(verb, b);
            state = Parse::Data;
            break;
        case Parse::Sub:
            if (b == IAC) state = Parse::SubIac;
            else sub.push_back(b);
            break;
        case Parse::SubIac:
            if (b == IAC) {
                sub.push_back(IAC);
                state = Parse::Sub;
            } else {
                // The size check covers the reads of sub[1] and begin() + 2. A subnegotiation of
                // another option, or one without a command, is dropped unanswered.
                if (b == SE && sub.size() >= 2 && sub[0] == OPT_COM_PORT)
                    command(sub[1], std::vector<uint8_t>(sub.begin() + 2, sub.end()));
                state = Parse::Data;
            }
            break;
        }
    }

    // Binary, go-ahead suppression and serial port control are agreed to
    // (each once), every other option declined.
    void negotiate(uint8_t v, uint8_t option) {
        // DO and DONT concern side 0, WILL and WONT side 1. A first DO 44 is answered WILL 44 and
        // a repeated one with silence; answering each confirmation could keep both ends replying
        // to each other for good.
        const bool welcome = option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
        if (v == DO || v == WILL) {
            const int side = v == DO ? 0 : 1;
            if (!welcome) {
                sendToClient({IAC, v == DO ? WONT : DONT, option});
            } else if (!agreed[side][option]) {
                agreed[side][option] = true;
                sendToClient({IAC, v == DO ? WILL : DO, option});
            }
        } else {
            const int side = v == DONT ? 0 : 1;
            if (agreed[side][option]) {
                agreed[side][option] = false;
                sendToClient({IAC, v == DONT ? WONT : DONT, option});
            }
        }
    }

    void command(uint8_t c, const std::vector<uint8_t>& v) {
        const uint8_t first = v.empty() ? 0 : v[0];
        switch (c) {
        // The - 1 leaves out the terminating zero of the text.
        case CPC_SIGNATURE: answer(c, std::vector<uint8_t>(kSignature, kSignature + sizeof kSignature - 1)); break;
        case CPC_BAUDRATE: setRate(v); break;
        case CPC_DATASIZE: answer(c, {8}); break;  // the board's line is 8N1, always
        case CPC_PARITY: answer(c, {1}); break;
        case CPC_STOPSIZE: answer(c, {1}); break;
        case CPC_CONTROL: control(first); break;
        // The value 1 drops input the board sent that has not been read here, 2 drops output to
        // it, and anything else drops both.
        case CPC_PURGE:
            ::tcflush(device, first == 1 ? TCIFLUSH : first == 2 ? TCOFLUSH : TCIOFLUSH);
            answer(c, {first});
            break;
        default:
            if (c <= 11 && !v.empty()) answer(c, v);  // masks, suspend/resume: taken as asked
            break;
        }
    }

    // A rate of 0 asks for the current one; a rate the device cannot take is
    // answered with the one it keeps.
    void setRate(const std::vector<uint8_t>& v) {
        // A value of another length is ignored without an answer.
        if (v.size() != 4) return;
        // The rate comes with its high byte first: 00 01 C2 00 is 115200. Widening to uint32_t
        // before the shifts keeps a high first byte from running into the sign bit of an int.
        const uint32_t want = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
        termios t{};
        ::tcgetattr(device, &t);
        if (want != 0 && SpeedOf(want) != 0) {
            cfsetispeed(&t, SpeedOf(want));
            cfsetospeed(&t, SpeedOf(want));
            ::tcsetattr(device, TCSANOW, &t);
            ::tcgetattr(device, &t);
        }
        // Taken from the settings read back, not from the request, so the answer is what the
        // device really has; a speed outside the table is reported as 0.
        const uint32_t now = RateOf(cfgetospeed(&t));
        answer(CPC_BAUDRATE, {static_cast<uint8_t>(now >> 24), static_cast<uint8_t>(now >> 16),
                              static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now)});
    }

    void control(uint8_t value) {
        switch (value) {
        case CTL_DTR_ON:
        case CTL_DTR_OFF:
            // Remembered for the queries. Both lines count as off when a session begins, as the
            // flags belong to the session.
            dtr = value == CTL_DTR_ON;
            sim.setModemLine({'D', dtr});
            answer(CPC_CONTROL, {value});
            break;
        case CTL_RTS_ON:
        case CTL_RTS_OFF:
            rts = value == CTL_RTS_ON;
            sim.setModemLine({'R', rts});
            answer(CPC_CONTROL, {value});
            break;
        case CTL_DTR_QUERY: answer(CPC_CONTROL, {dtr ? CTL_DTR_ON : CTL_DTR_OFF}); break;
        case CTL_RTS_QUERY: answer(CPC_CONTROL, {rts ? CTL_RTS_ON : CTL_RTS_OFF}); break;
        // Requests 0 to 3 are all answered with 1, no flow control; other values not handled above
        // are echoed.
        default: answer(CPC_CONTROL, {static_cast<uint8_t>(value <= 3 ? uint8_t{CTL_FLOW_NONE} : value)}); break;
        }
    }
};

// Splits at the last colon, so "[::1]:4000" gives ::1 and 4000, and "4000" alone gives 127.0.0.1.
// On false *host may already be changed, while *port is written only on success.
bool ParseListenAddress(const std::string& text, std::string* host, int* port) {
    const size_t colon = text.rfind(':');
    *host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host->empty() || digits.empty() || digits.size() > 5) return false;
    if (host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    const std::optional<int64_t> number = k2::ParseDecimal(digits, 0, 65535);
    if (number) *port = static_cast<int>(*number);
    return number.has_value();
}

Rfc2217Server::Rfc2217Server(Simulator& sim) : sim_(sim) {}

Rfc2217Server::~Rfc2217Server() { stop(); }

bool Rfc2217Server::start(const std::string& host, int port, std::string* error) {
    addrinfo hints{};
    // Lets the host be an IPv4 or IPv6 address or a name; the first address found is the one
    // bound.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        if (error) *error = host + ": " + ::gai_strerror(rc);
        return false;
    }
    // Non-blocking, so a client that gives up between poll and accept4 cannot hold up the thread.
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Allows a restart on the same port while connections of the last run are still in TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 4) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        if (error) *error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    // Asks for the port really bound, which the system has chosen when port was 0.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listenFd_ = fd;
    // Must be cleared before the thread starts, or after an earlier stop() the new thread would
    // end at once.
    stopping_ = false;
    thread_ = std::thread([this] { threadMain(); });
    return true;
}

// The thread is joined before the socket it polls is closed. A second call finds nothing to do, so
// the destructor may follow an explicit stop().
void Rfc2217Server::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void Rfc2217Server::threadMain() {
    while (!stopping_) servePass(50);
    dropClient();
}

// One pass: the client and the board while one is served, then a new client.
void Rfc2217Server::servePass(int waitMs) {
    // While a client is served the waiting is done here and the listening socket is only glanced
    // at below; without one the wait is on the listening socket.
    if (session_) {
        session_->servePass(waitMs);
        if (session_->broken) dropClient();
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, session_ ? 0 : waitMs) > 0) acceptClient();
}

void Rfc2217Server::acceptClient() {
    const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    // A writer that reconnects may arrive before the end of its old connection has been noticed,
    // so the old session gets this time to show that it is gone before the new client is refused.
    if (session_ && !session_->stillConnected(kLeaveGraceMs)) dropClient();
    if (session_) {
        WriteAll(c, reinterpret_cast<const uint8_t*>(kBusyText), sizeof kBusyText - 1, true);
        ::close(c);
        ++refused_;
        return;
    }
    // Sends small frames at once; Nagle's algorithm could hold back the short answers of the
    // board's protocol.
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The line counts this open, and the session's close, as the writer's own. Non-blocking,
    // because one thread serves both sides and WriteAll has to see a full queue.
    const int d = ::open(sim_.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) {
        const std::string text =
            std::string("kestro2-sim: the board's line cannot be opened: ") + std::strerror(errno) + "\r\n";
        WriteAll(c, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
        ::close(c);
        return;
    }
    // The settings belong to the device, not to the descriptor, so without this a new client would
    // start at the rate the last one left.
    termios t{};
    ::tcgetattr(d, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    ::tcsetattr(d, TCSANOW, &t);
    session_ = std::make_unique<Session>(sim_, c, d);
    ++served_;
}

// Destroying the session closes the client's socket and the device, and the board's line sees the
// latter as the writer leaving.
void Rfc2217Server::dropClient() { session_.reset(); }

}  // namespace k2sim
