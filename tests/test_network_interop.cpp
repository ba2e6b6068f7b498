// The network ports against implementations written elsewhere (Debian's
// packages, installed by scripts/setup): the client through ser2net's RFC 2217
// accepter in front of the simulator's pseudo-terminal, and the simulator's
// server under pyserial's RFC 2217 client. Each test starts and ends its own
// processes on loopback.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "family_jobs.h"
#include "network_util.h"
#include "platform/network_serial_port.h"

namespace {

const char kSer2net[] = "/usr/sbin/ser2net";
const char kPython[] = "/usr/bin/python3";

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// Whether something accepts connections on 127.0.0.1:port within ms.
bool Listening(int port, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// ser2net with one RFC 2217 accepter on a free loopback port in front of the
// device; its rfc2217:// name, empty when it did not come up.
std::string StartSer2net(const std::string& device, std::unique_ptr<k2test::Child>& child) {
    const int port = k2test::FreeLoopbackPort();
    const std::string config =
        "connection: &board#"
        "  accepter: telnet(rfc2217),tcp,127.0.0.1," +
        std::to_string(port) +
        "#"
        "  connector: serialdev," +
        device +
        ",9600n81,local#"
        "  options:#"
        "    kickolduser: true";
    child = std::make_unique<k2test::Child>(std::vector<std::string>{kSer2net, "-n", "-u", "-Y", config});
    if (!Listening(port, 5000)) return {};
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// Whether the writer's bytes from the first one at the fast rate on came
// mostly at that rate. The simulator sees a byte's rate as the device's
// setting when it reads the byte, and ser2net puts the device back to its
// configured 9600 bit/s when the client leaves, so the last bytes read after
// that show 9600 even though they were sent at the fast rate.
testing::AssertionResult MostBytesCameAtTheFastRate(const std::vector<k2sim::WireByte>& log, uint32_t fast) {
    const auto first =
        std::find_if(log.begin(), log.end(), [&](const k2sim::WireByte& b) { return b.lineRate == fast; });
    if (first == log.end()) return testing::AssertionFailure() << "no byte came at " << fast << " bit/s";
    const auto atFast = std::count_if(first, log.end(), [&](const k2sim::WireByte& b) { return b.lineRate == fast; });
    const auto after = std::distance(first, log.end());
    if (atFast * 10 < after * 9) {
        return testing::AssertionFailure()
               << atFast << " of the " << after << " bytes from the first at " << fast << " bit/s on came at that rate";
    }
    return testing::AssertionSuccess();
}

// Every family writes and verifies through ser2net, fast transfer included.
TEST(NetworkInterop, EveryFamilyWritesThroughSer2net) {
    ASSERT_TRUE(Installed(kSer2net)) << kSer2net << " is missing: run scripts/setup";
    for (const k2test::FamilyPage& row : k2test::FamilyPages()) {
        SCOPED_TRACE(k2sim::FamilyName(row.family));
        std::unique_ptr<k2test::Child> ser2net;
        k2test::FamilyJob job(row);
        job.portOf = [&](k2sim::Simulator& sim) { return StartSer2net(sim.devicePath(), ser2net); };
        ASSERT_TRUE(job.Run()) << job.problem << (ser2net ? ser2net->text : "");
        EXPECT_TRUE(job.outcome.Completed()) << job.Boxes() << (ser2net->Collect(0), ser2net->text);
        EXPECT_TRUE(job.FinishedShown()) << job.Boxes();
        EXPECT_EQ(job.sim->flash(), job.Image());
        if (row.fastIndex >= 0) {
            EXPECT_TRUE(MostBytesCameAtTheFastRate(job.sim->hostLog(), k2::FastRateTable[row.fastIndex]));
        }
    }
}

// pyserial's client on the simulator's server: the rate it sets is the board's
// line rate, its DTR/RTS changes open the board's boot ROM, the data goes both ways.
TEST(NetworkInterop, PyserialTalksToTheSimulatorsServer) {
    ASSERT_TRUE(Installed(kPython)) << kPython << " is missing: run scripts/setup";
    k2test::TempDir dir;
    const std::string script = dir.file("client.py");
    k2test::WriteText(script,
                      "import sys, serial\n"
                      "s = serial.serial_for_url(sys.argv[1], baudrate=19200, timeout=2)\n"
                      "for line, on in [('rts', False), ('dtr', True), ('dtr', False)]:\n"
                      "    setattr(s, line, on)\n"
                      "s.write(b'\\x00')\n"
                      "print('matching', s.read(1).hex())\n"
                      "s.baudrate = 38400\n"
                      "s.write(b'\\x55')\n"
                      "print('boot', s.read(1).hex())\n"
                      "s.close()\n");
    struct Case {
        const char* resetOn;
        const char* output;
    } cases[] = {
        {"-rts,dtr,-dtr", "matching 00\nboot aa\n"},  // the client's sequence: the board answers
        {"-dtr,rts", "matching \nboot \n"},           // another one: the board stays silent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resetOn);
        k2sim::Config cfg;
        ASSERT_TRUE(k2sim::ParseLineChanges(c.resetOn, &cfg.resetOn));
        k2test::NetworkedSim net(cfg);
        ASSERT_FALSE(net.name.empty()) << net.problem;
        k2test::Child client({kPython, script, net.name});
        EXPECT_EQ(client.Wait(30000), 0) << client.text;
        EXPECT_EQ(client.text, c.output);
        const std::vector<k2sim::WireByte> log = net.sim->hostLog();
        ASSERT_EQ(log.size(), 2u) << client.text;
        EXPECT_EQ(log[0].value, 0x00);
        EXPECT_EQ(log[0].lineRate, 19200u);
        EXPECT_EQ(log[1].value, 0x55);
        EXPECT_EQ(log[1].lineRate, 38400u);
    }
}

}  // namespace

namespace {

// kestro2-sim's network options: the name to use comes first; a gate that no
// line could ever open, or an address that is none, is a usage error.
TEST(NetworkSimOptions, TheServerPrintsItsNameAndBadOptionsAreRefused) {
    const std::string sim = k2test::BinPath("kestro2-sim");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--reset-on", "-rts,dtr"}, "--reset-on needs --rfc2217"},
        {{"--rfc2217", "0", "--reset-on", "dtx"}, "bad reset sequence dtx"},
        {{"--rfc2217", "127.0.0.1:99999"}, "bad address 127.0.0.1:99999"},
        {{"--rfc2217", ":2217"}, "bad address :2217"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {sim};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        k2test::Child child(argv);
        EXPECT_EQ(child.Wait(5000), 2) << child.text;
        EXPECT_NE(child.text.find(c.says), std::string::npos) << child.text;
    }
    k2test::Child server({sim, "--rfc2217", "0", "--reset-on", "-rts,dtr,-dtr"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) server.Collect(50);
    const std::string first = server.text.substr(0, server.text.find('\n'));
    ASSERT_EQ(first.rfind("rfc2217://127.0.0.1:", 0), 0u) << server.text;
    // The name is one the writer opens.
    auto port = k2::CreateSerialPort();
    k2::PortOpenFailure why;
    EXPECT_TRUE(port->Open(first, 9600, &why)) << why.reason;
}

}  // namespace
