// kestro2-cli station: boards written as they come. The watched folder is a
// temporary one whose links to simulated boards come and go, as udev's
// /dev/serial/by-id links do when adapters are plugged in and pulled out.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "e2e_util.h"
#include "network_util.h"
#include "sim/sim.h"

namespace {

namespace fs = std::filesystem;

using k2test::Lines;

// The value of "key":"..." in a report line; empty when missing.
std::string Field(const std::string& line, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return {};
    return m[1];
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One Ctrl-C for the station, the first time its output so far meets
// `ready`: the output is handed over again with every piece that follows, and
// a second Ctrl-C would cancel the boards in progress.
std::function<void(pid_t, const std::string&)> CtrlCOnceWhen(std::function<bool(const std::string&)> ready) {
    auto sent = std::make_shared<bool>(false);
    return [sent, ready](pid_t pid, const std::string& err) {
        if (*sent || !ready(err)) return;
        kill(pid, SIGINT);
        *sent = true;
    };
}

// One Ctrl-C once the station has finished n boards.
std::function<void(pid_t, const std::string&)> CtrlCOnceCompleted(size_t n) {
    return CtrlCOnceWhen([n](const std::string& err) { return Count(err, "] station: completed") >= n; });
}

std::unique_ptr<k2sim::Simulator> StartedSim(const char* fault = "", int pauseMs = 0) {
    k2sim::Config cfg;
    cfg.pace = true;
    if (*fault) {
        EXPECT_TRUE(k2sim::ApplyFault(cfg, fault)) << fault;
    }
    if (pauseMs > 0) {
        cfg.faults.pauseBeforeBlock = 2;
        cfg.faults.pauseMs = pauseMs;
    }
    auto sim = std::make_unique<k2sim::Simulator>(cfg);
    std::string why;
    EXPECT_TRUE(sim->start(&why)) << why;
    return sim;
}

struct Station : ::testing::Test {
    k2test::TempDir cfgHome;
    k2test::TempDir out;
    k2test::TempDir watched;
    const std::string report = out.file("report.jsonl");
    const std::string program = k2test::BinPath("SAMPLE.MOT");

    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> a = {"station",    "--lang", "en",       "--ksi", "SIMCLS.KSI",       "--verify",
                                      "--timeout1", "1",      "--report", report,  "--no-reset-prompt"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(program);
        return a;
    }
    std::string Link(const std::string& name) const { return watched.file(name); }
    void Plug(const std::string& name, const k2sim::Simulator& sim) const {
        fs::create_symlink(sim.devicePath(), Link(name));
    }
    void Unplug(const std::string& name) const { fs::remove(Link(name)); }
    // The station's line for a board that ended: "[LINK] station: OUTCOME".
    std::string Ended(const std::string& name, const std::string& outcome) const {
        return "[" + Link(name) + "] station: " + outcome;
    }
    std::vector<uint8_t> Sample(const k2sim::Simulator& sim) const {
        return k2test::ImageFromSRecords(k2test::ReadText(program), sim.config().romSize);
    }
};

// Boards come and go: each is written once when it comes, not again while it
// stays, again when it was pulled out and plugged in again; a failing board
// counts as failed and the station goes on; a device the --match patterns do
// not name is left alone (a link to /dev/null: written, it would fail).
// Ctrl-C with nothing in progress ends the station with its totals, exit
// status 1 as one board failed. The store's one port for all pages changes
// none of that.
TEST_F(Station, WritesEachBoardAsItComesAndAgainWhenReplugged) {
    // The store's one port for all pages (COM30) is no board of the station.
    fs::create_directories(cfgHome.path / "Harrowmint");
    k2test::WriteText((cfgHome.path / "Harrowmint" / "kestro2.conf").string(), "[Setting]\nPortSet=1\nPortNo=29\n");
    const auto good = StartedSim();
    const auto silent = StartedSim("silent");
    fs::create_symlink("/dev/null", Link("spare-null"));  // there before the station starts
    int step = 0;
    const auto r = k2test::RunCli(
        Args({"--baud-index", "4", "--watch-dir", watched.path.string(), "--match", "board-*"}),
        [&](pid_t pid, const std::string& err) {
            if (step == 0 && err.find("station: waiting for boards in " + watched.path.string()) != std::string::npos) {
                Plug("board-a", *good);
                ++step;
            } else if (step == 1 && err.find(Ended("board-a", "completed")) != std::string::npos) {
                Plug("board-b", *silent);  // fails after its answer wait: board-a stays in meanwhile
                ++step;
            } else if (step == 2 && err.find(Ended("board-b", "failed")) != std::string::npos) {
                Unplug("board-a");
                Plug("board-a", *good);
                ++step;
            } else if (step == 3 && Count(err, Ended("board-a", "completed")) == 2) {
                kill(pid, SIGINT);
                ++step;
            }
        },
        Env(), 60000);
    EXPECT_EQ(step, 4) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("station: stopped: 2 passed, 1 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; so far 1 passed, 1 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("station: " + Link("spare-null") + " matches no --match: left alone"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[" + Link("spare-null") + "]"), std::string::npos) << r.err;
    ASSERT_TRUE(good->waitIdle());
    EXPECT_EQ(good->jobsCompleted(), 2);
    EXPECT_EQ(good->flash(), Sample(*good));

    // The report: a line per job, in the order they ended, one run.
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 3u) << r.err;
    const std::pair<std::string, std::string> expected[] = {
        {"board-a", "completed"}, {"board-b", "failed"}, {"board-a", "completed"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(Field(lines[i], "port"), Link(expected[i].first)) << lines[i];
        EXPECT_EQ(Field(lines[i], "outcome"), expected[i].second) << lines[i];
        EXPECT_EQ(Field(lines[i], "run"), Field(lines[0], "run"));
    }
}

// --match picks the devices by vendor:product or by USB serial number (as
// sysfs tells them: here a tree of the test's own); a device without them
// is left alone.
TEST_F(Station, MatchesTheAdaptersUsbIdsAndSerialNumbers) {
    k2test::TempDir sysfs;
    // The USB device a pseudo-terminal's tty hangs off, as sysfs shows one.
    const auto usb = [&](const k2sim::Simulator& sim, const std::string& vendor, const std::string& serial) {
        const std::string tty = fs::path(sim.devicePath()).filename().string();
        const fs::path device = sysfs.path / "sys/devices/usb1" / ("1-" + tty);
        fs::create_directories(device / "1-1:1.0");
        k2test::WriteText((device / "idVendor").string(), vendor + "\n");
        k2test::WriteText((device / "idProduct").string(), "6001\n");
        k2test::WriteText((device / "serial").string(), serial + "\n");
        fs::create_directories(sysfs.path / "sys/class/tty" / tty);
        fs::create_directory_symlink(device / "1-1:1.0", sysfs.path / "sys/class/tty" / tty / "device");
    };
    const auto byVendor = StartedSim();
    const auto bySerial = StartedSim();
    usb(*byVendor, "0403", "Z9");
    usb(*bySerial, "10c4", "A600XYZ");
    Plug("one", *byVendor);
    Plug("two", *bySerial);
    fs::create_symlink("/dev/null", Link("three"));
    std::vector<std::string> env = Env();
    env.push_back("KESTRO2_SYSFS_ROOT=" + sysfs.path.string());
    const auto r = k2test::RunCli(
        Args({"--baud-index", "4", "--watch-dir", watched.path.string(), "--match", "0403:6001", "--match", "a600*"}),
        CtrlCOnceCompleted(2), env, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(Ended("one", "completed")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Ended("two", "completed")), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[" + Link("three") + "]"), std::string::npos) << r.err;
    // What the left-alone device is, to find the pattern that would take it.
    EXPECT_NE(r.err.find("station: " + Link("three") + " matches no --match: left alone"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("station: stopped: 2 passed, 0 failed"), std::string::npos) << r.err;
}

// The boards there when the station starts are written too, at once; each
// board of the command protocol claims its own communication log when it
// comes, named after its link.
TEST_F(Station, WritesTheBoardsThereAtTheStartEachWithItsOwnLog) {
    k2test::TempDir app;
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    for (const char* name : {"board-1", "board-2"}) {
        k2sim::Config cfg;
        cfg.family = k2sim::Family::Command2;
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
        Plug(name, *sims.back());
    }
    const auto r = k2test::RunCli(Args({"--ksi", k2test::BinPath("SIMCMD2.KSI"), "--baud-index", "3", "--app-dir",
                                        app.path.string(), "--watch-dir", watched.path.string()}),
                                  CtrlCOnceCompleted(2), Env(), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> logs;
    for (const std::string& line : Lines(k2test::ReadText(report))) logs.insert(Field(line, "commLog"));
    EXPECT_EQ(logs, (std::set<std::string>{app.file("COMM-board-1.KSL"), app.file("COMM-board-2.KSL")})) << r.err;
    for (const std::string& log : logs) EXPECT_FALSE(k2test::ReadText(log).empty()) << log;
    for (const auto& sim : sims) {
        ASSERT_TRUE(sim->waitIdle());
        EXPECT_EQ(sim->jobsCompleted(), 1);
    }
}

// The names in the watched folder are the folder's, not the user's: one with
// control characters (a terminal's escape sequence) is shown escaped.
TEST_F(Station, NamesInTheWatchedFolderAreShownAsText) {
    const auto good = StartedSim();
    const std::string name = "board-\x1b]0;owned\x07";
    Plug(name, *good);
    const std::string shown = "[" + Link("board-\\x1B]0;owned\\x07") + "] station: completed";
    const auto r = k2test::RunCli(
        Args({"--baud-index", "4", "--watch-dir", watched.path.string()}),
        CtrlCOnceWhen([&](const std::string& err) { return err.find(shown) != std::string::npos; }), Env(), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    ASSERT_TRUE(good->waitIdle());
    EXPECT_EQ(good->jobsCompleted(), 1);
}

// Ctrl-C while a board is written: the first lets it finish (the station
// stops after it, exit status 0), a second cancels it (exit status 1).
TEST_F(Station, CtrlCStopsAfterTheBoardsInProgressAndASecondCancelsThem) {
    struct Case {
        int signals;
        const char* outcome;
        int exitCode;
    };
    for (const Case c : {Case{1, "completed", 0}, Case{2, "cancelled", 1}}) {
        SCOPED_TRACE(c.signals);
        fs::remove(report);
        const auto slow = StartedSim("", 1500);  // holds back the third block's answer
        Plug("board", *slow);
        bool sent = false;
        const auto r = k2test::RunCli(
            Args({"--baud-index", "4", "--watch-dir", watched.path.string()}),
            [&](pid_t pid, const std::string& err) {
                if (sent || err.find("[" + Link("board") + "] Writing user program...") == std::string::npos) return;
                EXPECT_TRUE(slow->waitFlashWrites(2));
                for (int i = 0; i < c.signals; ++i) {
                    kill(pid, SIGINT);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                sent = true;
            },
            Env(), 60000);
        EXPECT_TRUE(sent) << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find("station: stopping after the boards in progress"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(Ended("board", c.outcome)), std::string::npos) << r.err;
        ASSERT_TRUE(slow->waitIdle());
        EXPECT_EQ(slow->lastJob().completed, c.signals == 1);
        const std::vector<std::string> lines = Lines(k2test::ReadText(report));
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(Field(lines[0], "outcome"), c.outcome);
        Unplug("board");
    }
}

// A board pulled out in the middle of its job (its link gone when the job
// opens the port again at the fast rate): the report's notes say the port
// was there when the job began, not only where the ports are listed.
TEST_F(Station, APortGoneDuringTheJobIsSaidSo) {
    const auto sim = StartedSim();  // paced: the writing program takes about a second at 9600 bit/s
    Plug("board", *sim);
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "-b", "9600", "--fast", "auto", "--clock", "22118400",
         "--no-reset-prompt", "--report", report, "--port", Link("board"), program},
        [&](pid_t, const std::string& err) {
            if (err.find("Sending writing program.") != std::string::npos && fs::is_symlink(Link("board")))
                Unplug("board");
        },
        Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string line = k2test::ReadText(report);
    EXPECT_NE(line.find("\"phase\":\"writing\""), std::string::npos) << line;
    EXPECT_NE(line.find("the port was there when the job began: its adapter went away during the job"),
              std::string::npos)
        << line;
}

// Behind a device server every connection the server accepts is a board:
// the station connects, writes, and waits for the server to accept again.
// (The server may accept once more before Ctrl-C arrives: that board is
// written too, and counted.)
TEST_F(Station, WritesTheBoardsADeviceServerServes) {
    k2sim::Config cfg;
    cfg.pace = true;
    k2test::NetworkedSim served(cfg);
    ASSERT_TRUE(served.problem.empty()) << served.problem;
    const auto r =
        k2test::RunCli(Args({"--baud-index", "4", "--port", served.name}), CtrlCOnceCompleted(2), Env(), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::smatch totals;
    ASSERT_TRUE(std::regex_search(r.err, totals, std::regex("station: stopped: ([0-9]+) passed, 0 failed"))) << r.err;
    const int boards = std::stoi(totals[1]);
    EXPECT_GE(boards, 2);
    ASSERT_TRUE(served.sim->waitIdle());
    EXPECT_EQ(served.sim->jobsCompleted(), boards);
    EXPECT_EQ(served.sim->flash(), Sample(*served.sim));
    EXPECT_EQ(Lines(k2test::ReadText(report)).size(), static_cast<size_t>(boards));
}

// What the station is given wrong is a usage error at once (a watched folder
// that is none: see the hostile tables): a port that is a device (the station
// takes the boards that appear), --dump, and the station's options without
// the station.
TEST_F(Station, WrongStationOptionsAreUsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {Args({"--port", "/dev/ttyS0"}), "instead of --port /dev/ttyS0"},
        {Args({"--port", "rfc2217://127.0.0.1:1", "--match", "x"}), "takes no --match"},
        {Args({"--dump", out.file("d.bin")}), "--dump takes one port only"},
        {{"write", "--ksi", "SIMCLS.KSI", "--port", "/dev/ttyS0", "--match", "x", program}, "for the station"},
        {{"write", "--ksi", "SIMCLS.KSI", "--port", "/dev/ttyS0", "--watch-dir", "/tmp", program}, "for the station"},
        {Args({"--match", ""}), "--match needs a pattern"},
    };
    for (const auto& [args, said] : cases) {
        const auto r = k2test::RunCli(args, {}, Env(), 10000);
        EXPECT_EQ(r.exitCode, 2) << args[args.size() - 2] << ": " << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(report));
}

}  // namespace
