// The simulated board behind a device server: a Telnet server with the serial
// port control option (RFC 2217) in front of a Simulator's pseudo-terminal.
//
// One client at a time: while it is connected the server holds the board's
// device open (the board sees the writer's open and close), passes the data
// both ways, sets the device's bit rate as the client asks (a paced line then
// runs at it) and hands DTR and RTS changes to the board (Simulator::
// setModemLine: the gate of Config::resetOn), confirming each. A client that
// comes while another is served is told why in one line of text and closed.
// It decodes the Telnet stream with its own code.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/sim.h"

namespace k2sim {

// "[HOST:]PORT" with 127.0.0.1 as the host when none is given; false for
// anything else (a port outside 0..65535, an empty host).
bool ParseListenAddress(const std::string& text, std::string* host, int* port);

class Rfc2217Server {
public:
    explicit Rfc2217Server(Simulator& sim);
    ~Rfc2217Server();  // stops
    Rfc2217Server(const Rfc2217Server&) = delete;
    Rfc2217Server& operator=(const Rfc2217Server&) = delete;

    // Listens on host:port (port 0: a free one, see port()). False with a reason.
    bool start(const std::string& host, int port, std::string* error);
    void stop();
    int port() const { return port_; }
    int clientsServed() const { return served_; }    // connections taken
    int clientsRefused() const { return refused_; }  // turned away while one was served

private:
    void threadMain();
    void servePass(int waitMs);
    void acceptClient();
    void dropClient();

    Simulator& sim_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::atomic<int> refused_{0};
    struct Session;
    std::unique_ptr<Session> session_;  // the client being served; the server's thread only
};

}  // namespace k2sim
