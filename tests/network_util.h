// Helpers for the network port tests: a scripted TCP peer on loopback, the
// simulator behind its RFC 2217 server, free ports, and child processes that
// the tests start and end themselves.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/rfc2217_server.h"
#include "sim/sim.h"

extern char** environ;

namespace k2test {

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline int FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A TCP peer on 127.0.0.1 the test scripts byte by byte (blocking calls with
// time-outs; run it on a thread of its own while the port under test waits).
struct ScriptedPeer {
    int listener = -1;
    int conn = -1;
    int port = 0;
    std::vector<uint8_t> received;  // everything read from the connection

    explicit ScriptedPeer(int receiveBuffer = 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 2);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ScriptedPeer() {
        if (conn >= 0) close(conn);
        close(listener);
    }
    std::string Name(const char* scheme = "rfc2217://") const {
        return scheme + std::string("127.0.0.1:") + std::to_string(port);
    }
    bool Accept(int ms = 5000) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        conn = accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    // Reads until the bytes received hold `wanted` (from the start of the
    // connection); false after ms.
    bool ReadUntil(const std::vector<uint8_t>& wanted, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (std::search(received.begin(), received.end(), wanted.begin(), wanted.end()) != received.end())
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n <= 0) return false;
            received.insert(received.end(), buf, buf + n);
        }
    }
    void Send(const std::vector<uint8_t>& bytes) const { send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Hangup() {
        close(conn);
        conn = -1;
    }
};

// Telnet bytes of the tests: the serial port control option's frames.
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kDont = 254;
constexpr uint8_t kComPort = 44, kBinary = 0;
inline std::vector<uint8_t> ComPortFrame(uint8_t command, std::vector<uint8_t> value) {
    std::vector<uint8_t> f = {kIac, kSb, kComPort, command};
    f.insert(f.end(), value.begin(), value.end());
    f.push_back(kIac);
    f.push_back(kSe);
    return f;
}
inline std::vector<uint8_t> RateBytes(uint32_t rate) {
    return {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 8),
            static_cast<uint8_t>(rate)};
}

// The server's side of a good open: serial port control agreed, the rate confirmed.
inline bool AnswerOpen(ScriptedPeer& peer, uint32_t rate) {
    if (!peer.Accept() || !peer.ReadUntil({kIac, kWill, kComPort})) return false;
    peer.Send({kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary});
    if (!peer.ReadUntil(ComPortFrame(1, RateBytes(rate)))) return false;
    peer.Send(ComPortFrame(101, RateBytes(rate)));
    return true;
}

// An RFC 2217 server for a started simulator on a free loopback port; its
// name, empty when it could not listen.
inline std::string ServeOverRfc2217(k2sim::Simulator& sim, std::unique_ptr<k2sim::Rfc2217Server>& server) {
    server = std::make_unique<k2sim::Rfc2217Server>(sim);
    if (!server->start("127.0.0.1", 0, nullptr)) return {};
    return "rfc2217://127.0.0.1:" + std::to_string(server->port());
}

// A simulator with its RFC 2217 server on a free loopback port.
struct NetworkedSim {
    std::unique_ptr<k2sim::Simulator> sim;
    std::unique_ptr<k2sim::Rfc2217Server> server;
    std::string problem;
    std::string name;  // rfc2217://127.0.0.1:PORT

    explicit NetworkedSim(const k2sim::Config& cfg) {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        if (!sim->start(&problem)) return;
        name = ServeOverRfc2217(*sim, server);
        if (name.empty()) problem = "the server cannot listen";
    }
    ~NetworkedSim() {
        if (server) server->stop();
        if (sim) sim->stop();
    }
};

// A child process the test starts and ends itself (SIGTERM, then SIGKILL).
struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout and stderr
    std::string text;

    explicit Child(const std::vector<std::string>& argv) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(pipeFds[1]);
        out = pipeFds[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
    }
    // Collects output until the child ends or ms have passed; its exit status,
    // or -1 when it still runs.
    int Wait(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Collect(50);
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                Collect(0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (pid <= 0 || std::chrono::steady_clock::now() > until) return -1;
        }
    }
    void Collect(int ms) {
        pollfd p{out, POLLIN, 0};
        poll(&p, 1, ms);
        char buf[4096];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (Wait(2000) < 0 && pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (out >= 0) close(out);
    }
};

}  // namespace k2test
