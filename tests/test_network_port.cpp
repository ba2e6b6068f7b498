// The network serial ports: the RFC 2217 client against a scripted peer (the
// bytes of the negotiation, escaping, modem lines, faults), and write jobs
// through the simulator's RFC 2217 server.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "family_jobs.h"
#include "network_util.h"
#include "platform/network_serial_port.h"

namespace {

using k2test::AnswerOpen;
using k2test::ComPortFrame;
using k2test::kIac;
using k2test::ScriptedPeer;

std::vector<uint8_t> ReadFor(k2::SerialPort& port, size_t wanted, int ms = 3000) {
    std::vector<uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
        bool err = false;
        if (port.Pending(&err) == 0) port.WaitReadable(20);
        uint8_t buf[256];
        const int n = port.Read(buf, sizeof buf);
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// The port open against the peer answering as a server does; null when not.
std::unique_ptr<k2::SerialPort> OpenedAgainst(ScriptedPeer& peer, int rate = 9600) {
    bool served = false;
    std::thread server([&] { served = AnswerOpen(peer, static_cast<uint32_t>(rate)); });
    auto port = k2::CreateSerialPort();
    k2::PortOpenFailure why;
    const bool opened = port->Open(peer.Name(), rate, &why);
    server.join();
    EXPECT_TRUE(served && opened) << why.reason;
    return served && opened ? std::move(port) : nullptr;
}

TEST(NetworkPortNames, OnlyWellFormedNetworkNamesOpen) {
    struct Case {
        const char* name;
        bool network;
    } cases[] = {
        {"rfc2217://", true},
        {"rfc2217://127.0.0.1", true},
        {"rfc2217://:4000", true},
        {"socket://127.0.0.1:0", true},
        {"socket://127.0.0.1:65536", true},
        {"socket://127.0.0.1:40x0", true},
        {"/dev/ttyUSB0", false},
        {"COM3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(k2::IsNetworkPortName(c.name), c.network);
        if (!c.network) continue;
        auto port = k2::CreateSerialPort();
        k2::PortOpenFailure why;
        EXPECT_FALSE(port->Open(c.name, 9600, &why));
        EXPECT_EQ(why.stage, k2::PortOpenFailure::OpenDevice);
        EXPECT_NE(why.reason.find("rfc2217://HOST:PORT"), std::string::npos) << why.reason;
        EXPECT_FALSE(port->IsOpen());
    }
    EXPECT_TRUE(k2::IsNetworkPortName("RFC2217://board:2217"));
}

// The open: binary both ways and serial port control asked for, then the
// rate, 8N1, no flow control and a purge; the data then escapes 0xFF both ways.
TEST(NetworkPortRfc2217, OpenSetsTheLineAndDataEscapesTheTelnetByte) {
    ScriptedPeer peer;
    auto port = OpenedAgainst(peer, 57600);
    ASSERT_TRUE(port);
    for (const auto& frame :
         {std::vector<uint8_t>{kIac, 251, 0}, std::vector<uint8_t>{kIac, 253, 0}, ComPortFrame(2, {8}),
          ComPortFrame(3, {1}), ComPortFrame(4, {1}), ComPortFrame(5, {1}), ComPortFrame(12, {1})})
        EXPECT_TRUE(peer.ReadUntil(frame, 1000)) << "missing frame starting " << int(frame[3 % frame.size()]);

    ASSERT_TRUE(port->Write(std::vector<uint8_t>{0x01, 0xFF, 0x02}.data(), 3));
    EXPECT_TRUE(peer.ReadUntil({0x01, 0xFF, 0xFF, 0x02}, 1000));
    // From the server: data with a doubled 0xFF, a NOP, a line-state report
    // without errors and an unknown option request in between.
    peer.Send({0x10, kIac, kIac, kIac, 241, 0x20, kIac, 250, 44, 106, 0x60, kIac, 240, kIac, 253, 24, 0x30});
    EXPECT_EQ(ReadFor(*port, 4), (std::vector<uint8_t>{0x10, 0xFF, 0x20, 0x30}));
    EXPECT_TRUE(peer.ReadUntil({kIac, 252, 24}, 1000)) << "an unknown option is declined";
    bool err = true;
    port->Pending(&err);
    EXPECT_FALSE(err);
    // A line error the server reports is the port's line error.
    peer.Send(ComPortFrame(106, {0x08}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
        port->WaitReadable(20);
        port->Pending(&err);
    } while (!err && std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(err);
}

// The server's answers that end an open: a refusal, silence, a rate it did
// not take, a hang-up; each with its reason and without a hang.
TEST(NetworkPortRfc2217, AnOpenTheServerDoesNotCompleteFailsWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(ScriptedPeer&)> server;
        k2::PortOpenFailure::Stage stage;
        const char* reason;
    } cases[] = {
        {"refused",
         [](ScriptedPeer& p) {
             if (p.Accept() && p.ReadUntil({kIac, 251, 44})) p.Send({kIac, k2test::kDont, 44});
         },
         k2::PortOpenFailure::WriteSettings, "does not offer serial port control"},
        {"silent", [](ScriptedPeer& p) { p.Accept(); }, k2::PortOpenFailure::WriteSettings,
         "did not answer the serial port control negotiation"},
        {"rate unconfirmed",
         [](ScriptedPeer& p) {
             if (p.Accept() && p.ReadUntil({kIac, 251, 44})) p.Send({kIac, 253, 44});
         },
         k2::PortOpenFailure::WriteSettings, "did not confirm the bit rate"},
        {"other rate",
         [](ScriptedPeer& p) {
             if (p.Accept() && p.ReadUntil({kIac, 251, 44})) p.Send({kIac, 253, 44});
             if (p.ReadUntil(ComPortFrame(1, k2test::RateBytes(115200))))
                 p.Send(ComPortFrame(101, k2test::RateBytes(9600)));
         },
         k2::PortOpenFailure::WriteSettings, "set 9600 bit/s instead of 115200"},
        {"hung up with a reason",
         [](ScriptedPeer& p) {
             if (p.Accept()) {
                 const std::string text = "Port already in use\r\n";
                 p.Send(std::vector<uint8_t>(text.begin(), text.end()));
                 p.Hangup();
             }
         },
         k2::PortOpenFailure::OpenDevice, "Port already in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer;
        std::thread server([&] { c.server(peer); });
        auto port = k2::CreateSerialPort();
        k2::PortOpenFailure why;
        EXPECT_FALSE(port->Open(peer.Name(), 115200, &why));
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(why.stage, c.stage);
        EXPECT_NE(why.reason.find(c.reason), std::string::npos) << why.reason;
        server.join();
    }
}

TEST(NetworkPortRfc2217, ModemLinesWaitForTheServersConfirmationButDataDoesNot) {
    ScriptedPeer peer;
    auto port = OpenedAgainst(peer);
    ASSERT_TRUE(port);

    // Confirmed: DTR on (SET-CONTROL 8, answered 108 8).
    std::thread confirm([&] {
        if (peer.ReadUntil(ComPortFrame(5, {8}))) peer.Send(ComPortFrame(105, {8}));
    });
    std::string reason;
    EXPECT_TRUE(port->SetModemLine(k2::ModemLine::Dtr, true, &reason)) << reason;
    confirm.join();
    // Unanswered (a server whose line has no modem lines): a clear reason.
    EXPECT_FALSE(port->SetModemLine(k2::ModemLine::Rts, false, &reason));
    EXPECT_TRUE(peer.ReadUntil(ComPortFrame(5, {12}), 1000));
    EXPECT_NE(reason.find("did not answer the RTS request"), std::string::npos) << reason;
    // Answered with the other state: the server could not move the line.
    std::thread refuse([&] {
        if (peer.ReadUntil(ComPortFrame(5, {9}))) peer.Send(ComPortFrame(105, {8}));
    });
    EXPECT_FALSE(port->SetModemLine(k2::ModemLine::Dtr, false, &reason));
    refuse.join();
    EXPECT_NE(reason.find("could not set DTR off"), std::string::npos) << reason;
    // A plain write waits for nothing.
    ASSERT_TRUE(port->Write(std::vector<uint8_t>{0x55}.data(), 1));
    EXPECT_TRUE(peer.ReadUntil({0x55}, 1000));
}

TEST(NetworkPortRaw, SocketCarriesTheDataAsItIsAndHasNoModemLines) {
    ScriptedPeer peer;
    std::thread server([&] { peer.Accept(); });
    auto port = k2::CreateSerialPort();
    k2::PortOpenFailure why;
    ASSERT_TRUE(port->Open(peer.Name("socket://"), 9600, &why)) << why.reason;
    server.join();
    ASSERT_TRUE(port->Write(std::vector<uint8_t>{0xFF, 0x00, 0xFF}.data(), 3));
    EXPECT_TRUE(peer.ReadUntil({0xFF, 0x00, 0xFF}, 1000));
    peer.Send({kIac, 0xFB, 0x2C});
    EXPECT_EQ(ReadFor(*port, 3), (std::vector<uint8_t>{kIac, 0xFB, 0x2C}));
    std::string reason;
    EXPECT_FALSE(port->SetModemLine(k2::ModemLine::Dtr, true, &reason));
    EXPECT_NE(reason.find("no modem lines"), std::string::npos) << reason;
}

// A connection the server ends is a line error at once, reported once; the
// writes after it fail.
TEST(NetworkPortFaults, TheServerClosingIsALineErrorOnce) {
    ScriptedPeer peer;
    auto port = OpenedAgainst(peer);
    ASSERT_TRUE(port);
    peer.Send({0x42});
    shutdown(peer.conn, SHUT_WR);  // the server ends the connection after its data
    int errors = 0;
    std::vector<uint8_t> data;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        bool err = false;
        port->Pending(&err);
        errors += err;
        uint8_t buf[16];
        const int n = port->Read(buf, sizeof buf);
        data.insert(data.end(), buf, buf + n);
        port->WaitReadable(20);
    }
    EXPECT_EQ(data, std::vector<uint8_t>{0x42}) << "the data before the close is kept";
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(port->Write(std::vector<uint8_t>{1, 2}.data(), 2));
}

TEST(NetworkPortFaults, ASendTheServerDoesNotTakeFailsAfterTheStallTime) {
    ScriptedPeer peer(4096);
    auto port = OpenedAgainst(peer);
    ASSERT_TRUE(port);
    // The peer reads nothing more: the kernel's buffers fill, then the send stalls.
    std::vector<uint8_t> big(64 << 20, 0x5A);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->Write(big.data(), static_cast<int>(big.size())));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(k2::kNetworkStallMs));  // it waited for the stall time, no hang
    bool err = false;
    port->Pending(&err);
    EXPECT_TRUE(err);
}

TEST(NetworkPortFaults, ARefusedConnectionSaysSo) {
    auto port = k2::CreateSerialPort();
    k2::PortOpenFailure why;
    EXPECT_FALSE(port->Open("rfc2217://127.0.0.1:" + std::to_string(k2test::FreeLoopbackPort()), 9600, &why));
    EXPECT_EQ(why.stage, k2::PortOpenFailure::OpenDevice);
    EXPECT_NE(why.reason.find("refused"), std::string::npos) << why.reason;
}

// ---- the simulator's server ----------------------------------------------

// Every family writes and verifies through the simulator's RFC 2217 server,
// fast transfer included: the board's line runs at the rate the client set.
TEST(NetworkSimServer, EveryFamilyWritesAndVerifies) {
    for (const k2test::FamilyPage& row : k2test::FamilyPages()) {
        SCOPED_TRACE(k2sim::FamilyName(row.family));
        k2test::FamilyJob job(row);
        std::unique_ptr<k2sim::Rfc2217Server> server;
        job.portOf = [&](k2sim::Simulator& sim) { return k2test::ServeOverRfc2217(sim, server); };
        ASSERT_TRUE(job.Run()) << job.problem;
        EXPECT_TRUE(job.outcome.Completed()) << job.Boxes();
        EXPECT_TRUE(job.FinishedShown()) << job.Boxes();
        EXPECT_EQ(job.sim->flash(), job.Image());
        const std::vector<k2sim::WireByte> log = job.sim->hostLog();
        ASSERT_FALSE(log.empty());
        const uint32_t pageRate = job.ctx.cpuInfo[0].baudRates[row.baudIndex];
        EXPECT_EQ(log.front().lineRate, static_cast<uint32_t>(pageRate));
        if (row.fastIndex >= 0) {
            EXPECT_EQ(log.back().lineRate, static_cast<uint32_t>(k2::FastRateTable[row.fastIndex]));
        }
    }
}

// One client at a time: a client that comes and goes at once does no harm,
// a second one is refused with a reason.
TEST(NetworkSimServer, ServesOneClientAtATime) {
    k2sim::Config cfg;
    k2test::NetworkedSim net(cfg);
    ASSERT_FALSE(net.name.empty()) << net.problem;
    {
        // A raw client that connects and leaves at once.
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(net.server->port()));
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(s);
    }
    auto first = k2::CreateSerialPort();
    auto second = k2::CreateSerialPort();
    k2::PortOpenFailure why;
    ASSERT_TRUE(first->Open(net.name, 9600, &why)) << why.reason;
    EXPECT_FALSE(second->Open(net.name, 9600, &why));
    EXPECT_NE(why.reason.find("busy with another client"), std::string::npos) << why.reason;
    // The first still talks to the board: the bit-rate matching is answered.
    ASSERT_TRUE(first->Write(std::vector<uint8_t>{0x00}.data(), 1));
    EXPECT_EQ(ReadFor(*first, 1), std::vector<uint8_t>{0x00});
    first->Close();
    EXPECT_TRUE(second->Open(net.name, 9600, &why)) << why.reason;
    EXPECT_EQ(net.server->clientsRefused(), 1);
}

// The reset sequence reaches the board over RFC 2217: the right one lets the
// job write, none or a wrong one gets no answer.
TEST(NetworkSimServer, AResetSequenceGatesTheBoard) {
    struct Case {
        const char* seq;
        bool written;
    } cases[] = {{"-rts,dtr,20,-dtr,20", true}, {"dtr,-dtr", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        k2sim::Config cfg;
        ASSERT_TRUE(k2sim::ParseLineChanges("-rts,dtr,-dtr", &cfg.resetOn));
        k2test::NetworkedSim net(cfg);
        ASSERT_FALSE(net.name.empty()) << net.problem;
        std::vector<std::string> args = {"write",
                                         "--lang",
                                         "en",
                                         "--ksi",
                                         k2test::BinPath("SIMCLS.KSI"),
                                         "--port",
                                         net.name,
                                         "--no-reset-prompt",
                                         "--timeout1",
                                         "1"};
        if (*c.seq) args.insert(args.end(), {"--reset-seq", c.seq});
        args.push_back(k2test::BinPath("SAMPLE.MOT"));
        const k2test::CliResult r = k2test::RunCli(args, {}, {}, 60000);
        EXPECT_EQ(r.exitCode, c.written ? 0 : 1) << r.err;
        EXPECT_EQ(net.sim->jobsCompleted(), c.written ? 1 : 0) << r.err;
        if (!c.written) {
            EXPECT_EQ(net.sim->jobsStarted(), 0);
        }
    }
}

// The board's line closed in the middle of the write (the target hangs up):
// the client sees the connection end and the job fails, no hang.
TEST(NetworkSimServer, ALineClosedMidWriteEndsTheJob) {
    k2test::FamilyJob job(k2test::PageOf(k2sim::Family::Classic));
    job.page.fast = false;
    job.ctx.answerTickMs = 1000;  // the answer wait outlasts the target's hang-up
    ASSERT_TRUE(k2sim::ApplyFault(job.cfg, "disconnect-after=2"));
    std::unique_ptr<k2sim::Rfc2217Server> server;
    job.portOf = [&](k2sim::Simulator& sim) { return k2test::ServeOverRfc2217(sim, server); };
    ASSERT_TRUE(job.Run()) << job.problem;
    EXPECT_FALSE(job.outcome.Completed()) << job.Boxes();
    EXPECT_TRUE(job.op.SawBoxText("Communication to the target was failed.")) << job.Boxes();
}

}  // namespace

namespace {

// A write job whose network port cannot be opened ends at once with the
// reason, its outcome a failure.
TEST(NetworkPortFaults, AJobWhosePortCannotOpenFailsWithTheReason) {
    ScriptedPeer silent;  // accepts, then says nothing
    std::thread server([&] { silent.Accept(); });
    struct Case {
        std::string port;
        const char* box;
        const char* reason;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(k2test::FreeLoopbackPort()), "The serial port cannot be opened.",
         "Connection refused"},
        {silent.Name(), "The serial port's settings cannot be changed.",
         "did not answer the serial port control negotiation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const k2test::CliResult r =
            k2test::RunCli({"write", "--lang", "en", "--ksi", k2test::BinPath("SIMCLS.KSI"), "--port", c.port,
                            "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")},
                           {}, {}, 30000);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.box), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.port + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    server.join();
}

}  // namespace
