// kestro2-cli in a hostile environment: closed descriptors, a stderr pipe
// that closes, a cancelled reset prompt, options that would write to the wrong
// place. Each ends the way a script can rely on.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "sim/sim.h"

namespace {

struct HostileCli : ::testing::Test {
    k2test::TempDir cfgHome;
    k2test::TempDir tmp;
    k2sim::Simulator sim;

    void SetUp() override { ASSERT_TRUE(sim.start()); }
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
    std::vector<std::string> Args(std::vector<std::string> extra, bool prompt = false) const {
        std::vector<std::string> a = {"write",          "--lang",       "en", "--ksi",      "SIMCLS.KSI", "--port",
                                      sim.devicePath(), "--baud-index", "4",  "--timeout1", "1"};
        if (!prompt) a.push_back("--no-reset-prompt");
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    bool FlashHoldsTheSample() {
        return sim.waitIdle() &&
               sim.flash() ==
                   k2test::ImageFromSRecords(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")), sim.config().romSize);
    }
};

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST_F(HostileCli, ClosedStderrSendsNoTextDownTheLine) {
    auto r = k2test::RunCli(Args({k2test::BinPath("SAMPLE.MOT")}), {}, Env(), 120000,
                            [](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_addclose(&fa, 2); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(FlashHoldsTheSample());
    EXPECT_FALSE(Contains(sim.hostBytes(), "Sending writing program."));
}

TEST_F(HostileCli, StderrPipeClosedByItsReaderDoesNotKillTheJob) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody reads: every message is a broken pipe
    auto r = k2test::RunCli(Args({k2test::BinPath("SAMPLE.MOT")}), {}, Env(), 120000,
                            [&](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_adddup2(&fa, p[1], 2); });
    close(p[1]);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(FlashHoldsTheSample());
}

// At the reset prompt on a terminal, Ctrl-C and end of input cancel the job
// before anything is sent.
TEST_F(HostileCli, ResetPromptCancelsOnInterruptOrEndOfInput) {
    for (bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "Ctrl-C" : "end of input");
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        bool answered = false;
        auto r = k2test::RunCli(
            Args({k2test::BinPath("SAMPLE.MOT")}, true),
            [&](pid_t pid, const std::string& err) {
                if (answered || err.find("[Enter]") == std::string::npos) return;
                answered = true;
                if (interrupt) {
                    kill(pid, SIGINT);
                } else {
                    const char eof = 0x04;  // the terminal's end-of-input character
                    EXPECT_EQ(write(master, &eof, 1), 1);
                }
            },
            Env(), 30000, [&](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_adddup2(&fa, slave, 0); });
        close(slave);
        close(master);
        EXPECT_TRUE(answered) << r.err;
        // The described prompt, then the CLI's own line saying what to do.
        EXPECT_NE(r.err.find("Message: Click [OK] Button after resetting target cpu.\nIf you would not this message "
                             "appear, please click [Settings]Button.\nReset the board into boot mode, then press Enter "
                             "(Ctrl-C cancels).\n[Enter] "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Writing is canceled."), std::string::npos) << r.err;
        EXPECT_TRUE(sim.hostBytes().empty());
    }
}

// Ctrl-C while the target is being matched is taken before anything that
// leads to an erase: the target never gets its 0x55.
TEST(HostileCliMatching, CtrlCDuringTheHandshakeCancelsBeforeTheErase) {
    k2sim::Config cfg;
    cfg.answerHandshakeOnTry = 0;  // a target that never matches
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::TempDir cfgHome;
    bool sent = false;
    auto r = k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--port", sim.devicePath(), "--baud-index",
                             "4", "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")},
                            [&](pid_t pid, const std::string& err) {
                                if (!sent && err.find("Reading S-Fomatting file...") != std::string::npos) {
                                    kill(pid, SIGINT);
                                    sent = true;
                                }
                            },
                            {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Writing is canceled."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Communication failed."), std::string::npos) << r.err;
    const auto bytes = sim.hostBytes();
    EXPECT_EQ(std::find(bytes.begin(), bytes.end(), 0x55), bytes.end());
    EXPECT_TRUE(sim.receivedProgram().empty());
}

TEST_F(HostileCli, OptionsThatWouldGoWrongAreUsageErrors) {
    // The station's watched folder must be a folder: a file, a FIFO nobody
    // writes, a device or nothing is refused at once, never read or waited on.
    const std::string fifo = tmp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    k2test::WriteText(tmp.file("file"), "x");
    const auto watching = [&](const std::string& folder) {
        return std::vector<std::string>{"station",     "--ksi", "SIMCLS.KSI",
                                        "--watch-dir", folder,  k2test::BinPath("SAMPLE.MOT")};
    };
    const std::vector<std::vector<std::string>> cases = {
        {"write", "--ksi", "SIMCLS.KSI", "--port", "", k2test::BinPath("SAMPLE.MOT")},
        Args({"--dump", tmp.file("d.txt"), k2test::BinPath("SAMPLE.MOT")}),  // no --verify
        Args({"--verify", "--dump", "/nonexistent/d.txt", k2test::BinPath("SAMPLE.MOT")}),
        watching(fifo),
        watching(tmp.file("file")),
        watching("/dev/null"),
        watching(tmp.file("missing")),
    };
    for (const auto& args : cases) {
        auto r = k2test::RunCli(args, {}, Env(), 10000);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        if (args.front() == "station") {
            EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(sim.hostBytes().empty());
}

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using k2test::Lines;

// The value of "key":"..." (or "key":number) in a report line; empty when missing.
std::string Field(const std::string& line, const std::string& key) {
    const std::string start = "\"" + key + "\":";
    const size_t at = line.find(start);
    if (at == std::string::npos) return {};
    size_t i = at + start.size();
    if (line[i] != '"') return line.substr(i, line.find_first_of(",}", i) - i);
    std::string value;
    for (++i; i < line.size() && line[i] != '"'; ++i) value += line[i] == '\\' ? line[++i] : line[i];
    return value;
}

// Whether text is well-formed UTF-8.
bool ValidUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    std::vector<char> in(text.begin(), text.end()), out(text.size() * 4 + 4);
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    return ok;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink())
            files[e.path().filename().string()] = k2test::ReadText(e.path().string());
    return files;
}

// kestro2-cli run with every file it writes limited to limit bytes (a write
// beyond it fails, as on a full disk).
k2test::CliResult RunWithFileSizeLimit(rlim_t limit, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env) {
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limited{limit, before.rlim_max};
    void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);  // the child inherits it: EFBIG instead of the signal
    setrlimit(RLIMIT_FSIZE, &limited);
    k2test::CliResult r = k2test::RunCli(args, {}, env);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, xfsz);
    return r;
}

// An input that is no regular file (a FIFO nobody writes, an endless device)
// is refused at once with the message of a file that cannot be opened; the
// board is never touched.
TEST_F(HostileCli, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
    const std::string fifo = tmp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string report = tmp.file("r.jsonl");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* shown;
        bool stdinFromZero = false;
        int exitStatus = 2;  // a write refused before the port opens
    };
    const Case cases[] = {
        {"program FIFO", Args({fifo}), "File cannot open."},
        {"program FIFO with --report", Args({"--report", report, fifo}), "File cannot open."},
        {"program /dev/zero", Args({"/dev/zero"}), "File cannot open."},
        {"program /dev/zero with --report", Args({"--report", report, "/dev/zero"}), "File cannot open."},
        {"binary program /dev/zero", Args({"--binary-base", "0", "--report", report, "/dev/zero"}),
         "File cannot open."},
        {"program /dev/stdin < /dev/zero", Args({"--report", report, "/dev/stdin"}), "File cannot open.", true},
        {"--ksi FIFO", Args({"--ksi", fifo, k2test::BinPath("SAMPLE.MOT")}), "CPU情報ファイルがオープンできません"},
        {"info FIFO", {"info", fifo}, "CPU情報ファイルがオープンできません", false, 1},
        {"stored page's FIFO",
         {"write", "--lang", "en", "--page", "1", k2test::BinPath("SAMPLE.MOT")},
         "CPU情報ファイルがオープンできません"},
    };
    // The stored page names the FIFO as its CPU information file (explicit options win over it elsewhere).
    fs::create_directories(cfgHome.path / "Harrowmint");
    k2test::WriteText((cfgHome.path / "Harrowmint" / "kestro2.conf").string(),
                      "[Config1]\nKSIfile=" + fifo + "\nPort=-1\nPortName=" + sim.devicePath() +
                          "\nBoudrate=4\n[Setting]\nResetMsg=1\nTimeOut1=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = k2test::RunCli(c.args, {}, Env(), 20000, [&](posix_spawn_file_actions_t& fa) {
            if (c.stdinFromZero) posix_spawn_file_actions_addopen(&fa, 0, "/dev/zero", O_RDONLY, 0);
        });
        EXPECT_EQ(r.exitCode, c.exitStatus) << r.err;
        EXPECT_TRUE(Has(r.err, c.shown)) << r.err;
    }
    EXPECT_TRUE(sim.hostBytes().empty());
    EXPECT_EQ(sim.jobsStarted(), 0);
}

// An output is never one of the job's inputs, the other output, a link, a
// FIFO or a device: refused before the port opens, every file as it was.
TEST_F(HostileCli, OutputsThatWouldDestroyOrHangAreRefusedBeforeThePortOpens) {
    const fs::path dir = tmp.path;
    fs::copy_file(k2test::BinPath("SAMPLE.MOT"), dir / "prog.mot");
    fs::copy_file(k2test::BinPath("SIMCLS.KSI"), dir / "MY.KSI");
    fs::copy_file(k2test::BinPath("K2SIMCLS.BIN"), dir / "K2SIMCLS.BIN");
    k2test::WriteText(tmp.file("other.txt"), "the user's own file\n");
    fs::create_symlink(dir / "other.txt", dir / "link");
    fs::create_symlink(dir / "prog.mot", dir / "prog-link");
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    // A serial counter whose lock file is a link, and one whose temporary file is a FIFO.
    fs::create_symlink(dir / "other.txt", dir / "ctr.lock");
    ASSERT_EQ(mkfifo(tmp.file("ctr2.tmp").c_str(), 0600), 0);
    const std::map<std::string, std::string> before = FilesIn(dir);
    const auto in = [&](const std::string& name) { return tmp.file(name); };
    const std::vector<std::vector<std::string>> cases = {
        {"--report", in("prog.mot")},
        {"--report", in("prog-link")},
        {"--report", in("MY.KSI")},
        {"--report", in("K2SIMCLS.BIN")},
        {"--report", in("link")},
        {"--report", in("fifo")},
        {"--report", "/dev/full"},
        {"--verify", "--dump", in("prog.mot")},
        {"--verify", "--dump", in("MY.KSI")},
        {"--verify", "--dump", in("K2SIMCLS.BIN")},
        {"--verify", "--dump", in("link")},
        {"--verify", "--dump", in("fifo")},
        {"--verify", "--dump", "/dev/full"},
        {"--verify", "--dump", in("both.txt"), "--report", in("both.txt")},
        {"--events", in("prog.mot")},
        {"--events", in("MY.KSI")},
        {"--events", in("link")},
        {"--events", in("fifo")},
        {"--events", "/dev/full"},
        {"--events", in("both.txt"), "--report", in("both.txt")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("prog.mot")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("prog-link")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("MY.KSI")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("K2SIMCLS.BIN")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("link")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("fifo")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", "/dev/full"},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("ctr")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("ctr2")},
        {"--serial", "7FF0:u32le", "--serial-start", "1", "--serial-counter", in("both.txt"), "--report",
         in("both.txt")},
    };
    for (std::vector<std::string> extra : cases) {
        SCOPED_TRACE(extra[extra.size() - 1]);
        extra.insert(extra.end(), {"--ksi", in("MY.KSI"), "--app-dir", dir.string(), in("prog.mot")});
        const auto r = k2test::RunCli(Args(extra), {}, Env(), 20000);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, " is ")) << r.err;
        EXPECT_EQ(FilesIn(dir), before);
    }
    EXPECT_FALSE(fs::exists(dir / "both.txt"));
    EXPECT_TRUE(sim.hostBytes().empty());
}

// The reset and exit sequences on a line that cannot move DTR and RTS (a
// pseudo-terminal): the job is no success, and the report says so.
TEST_F(HostileCli, ExitSequenceThatCannotRunIsAFailure) {
    const std::string report = tmp.file("r.jsonl");
    const auto r =
        k2test::RunCli(Args({"--exit-seq", "dtr,-dtr", "--report", report, k2test::BinPath("SAMPLE.MOT")}), {}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "The port cannot set its DTR and RTS lines")) << r.err;
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0], "outcome"), "failed") << lines[0];
    EXPECT_EQ(Field(lines[0], "exitStatus"), "1") << lines[0];
}

// A verify dump that does not reach its file whole (a full disk) fails the
// run in every flow that writes one, and the summary names the dump.
TEST(HostileCliDump, DumpThatCannotBeWrittenMakesTheExitStatusOne) {
    struct Case {
        k2sim::Family family;
        const char* ksi;
        const char* program;
        int unit;
        uint32_t romSize;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {k2sim::Family::Classic, "SIMCLS.KSI", "SAMPLE.MOT", 128, 0x8000, {}},
        {k2sim::Family::ExtFlash, "SIMEXT.KSI", "SAMPLEEXT.MOT", 8192, 0x40000, {"--fast", "3", "--brr", "20000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ksi);
        k2sim::Config cfg;
        cfg.family = c.family;
        cfg.blockSize = c.unit;
        cfg.romSize = c.romSize;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        k2test::TempDir cfgHome, out;
        std::vector<std::string> args = {"write",
                                         "--lang",
                                         "en",
                                         "-k",
                                         c.ksi,
                                         "-p",
                                         sim.devicePath(),
                                         "--baud-index",
                                         "4",
                                         "--no-reset-prompt",
                                         "--timeout1",
                                         "1",
                                         "--verify",
                                         "--dump",
                                         out.file("d.txt")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(k2test::BinPath(c.program));
        const auto r = RunWithFileSizeLimit(4096, args, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(Has(r.err, "could not be written completely")) << r.err;
        EXPECT_TRUE(Has(r.err, "dump not written")) << r.err;
        EXPECT_FALSE(Has(r.err, "verify passed")) << r.err;
        ASSERT_TRUE(sim.waitIdle());
        EXPECT_TRUE(sim.lastJob().completed);
    }
}

// A report that cannot be written whole is a failure; what it held stays.
TEST_F(HostileCli, ReportThatCannotBeWrittenMakesTheExitStatusOne) {
    const std::string report = tmp.file("r.jsonl");
    const std::string earlier = std::string(4000, 'x') + "\n";
    k2test::WriteText(report, earlier);
    const auto full = RunWithFileSizeLimit(4096, Args({"--report", report, k2test::BinPath("SAMPLE.MOT")}), Env());
    EXPECT_EQ(full.exitCode, 1) << full.err;
    EXPECT_TRUE(Has(full.err, "the report " + report + " is incomplete")) << full.err;
    EXPECT_EQ(k2test::ReadText(report).substr(0, earlier.size()), earlier);
    ASSERT_TRUE(sim.waitIdle());

    // Its folder removed while the job runs.
    const fs::path folder = tmp.path / "reports";
    fs::create_directories(folder);
    const auto gone = k2test::RunCli(
        Args({"--report", (folder / "r.jsonl").string(), k2test::BinPath("SAMPLE.MOT")}),
        [&](pid_t, const std::string& err) {
            if (Has(err, "Writing user program...")) fs::remove_all(folder);
        },
        Env());
    EXPECT_EQ(gone.exitCode, 1) << gone.err;
    EXPECT_TRUE(Has(gone.err, "is incomplete: the file was removed or replaced")) << gone.err;
}

// The report appends: each run adds its lines under a run id of its own.
TEST_F(HostileCli, ReportAppendsOneIdentifiableLinePerJob) {
    const std::string report = tmp.file("r.jsonl");
    for (int run = 0; run < 2; ++run) {
        const auto r = k2test::RunCli(Args({"--report", report, k2test::BinPath("SAMPLE.MOT")}), {}, Env());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(sim.waitIdle());
    }
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Field(lines[0], "run").size(), 16u) << lines[0];
    EXPECT_NE(Field(lines[0], "run"), Field(lines[1], "run"));
    for (const std::string& l : lines) EXPECT_EQ(Field(l, "outcome"), "completed") << l;
}

// A second Ctrl-C ends the program at once, but not before the job's report
// line; a report that held lines keeps them.
TEST(HostileCliSignals, SecondInterruptStillWritesTheReportLineAndTheFinishedEvent) {
    k2sim::Config cfg;
    cfg.faults.pauseBeforeBlock = 2;
    cfg.faults.pauseMs = 3000;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::TempDir cfgHome, out;
    const std::string report = out.file("r.jsonl");
    k2test::WriteText(report, "{\"earlier\":1}\n");
    const std::string events = out.file("e.jsonl");
    int sent = 0;
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--port", sim.devicePath(), "--baud-index", "4",
         "--no-reset-prompt", "--report", report, "--events", events, k2test::BinPath("SAMPLE.MOT")},
        [&](pid_t pid, const std::string& err) {
            if (sent == 0 && Has(err, "Writing user program...") && sim.waitFlashWrites(2)) {
                kill(pid, SIGINT);
                kill(pid, SIGTERM);
                sent = 2;
            }
        },
        {"XDG_CONFIG_HOME=" + cfgHome.path.string()}, 20000);
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Whether the job's own end or the second signal came first, its line is there.
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 2u) << r.err << k2test::ReadText(report);
    EXPECT_EQ(lines[0], "{\"earlier\":1}");
    EXPECT_EQ(Field(lines[1], "outcome"), "cancelled") << lines[1];
    EXPECT_EQ(Field(lines[1], "exitStatus"), "1") << lines[1];
    // The job's events end with its one finished event, cancelled.
    const std::vector<std::string> stream = Lines(k2test::ReadText(events));
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(Field(stream.back(), "event"), "finished");
    EXPECT_EQ(Field(stream.back(), "outcome"), "cancelled") << stream.back();
    EXPECT_EQ(std::count_if(stream.begin(), stream.end(),
                            [](const std::string& l) { return Field(l, "event") == "finished"; }),
              1);
}

// A SIGTERM while a long program loads ends the job before anything is sent.
TEST_F(HostileCli, TerminateDuringTheLoadSendsNothing) {
    // Many comment lines ahead of the records: a load that takes a while.
    const std::string program = tmp.file("long.mot");
    {
        std::ofstream out(program, std::ios::binary);
        const std::string comment(200, '~');
        for (int i = 0; i < 200000; ++i) out << comment << "\r\n";
        out << k2test::ReadText(k2test::BinPath("SAMPLE.MOT"));
    }
    bool sent = false;
    const auto r = k2test::RunCli(
        Args({program}),
        [&](pid_t pid, const std::string& err) {
            if (!sent && Has(err, "Reading S-Fomatting file...")) {
                kill(pid, SIGTERM);
                sent = true;
            }
        },
        Env(), 60000);
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Writing is canceled.")) << r.err;
    EXPECT_TRUE(sim.hostBytes().empty());
}

// Started with SIGHUP ignored (nohup): a hang-up does not stop the job.
TEST_F(HostileCli, SignalIgnoredAtTheStartStaysIgnored) {
    void (*before)(int) = signal(SIGHUP, SIG_IGN);  // inherited by the child, as nohup does it
    bool sent = false;
    const auto r = k2test::RunCli(
        Args({k2test::BinPath("SAMPLE.MOT")}),
        [&](pid_t pid, const std::string& err) {
            if (!sent && Has(err, "Writing user program...")) {
                kill(pid, SIGHUP);
                sent = true;
            }
        },
        Env());
    signal(SIGHUP, before);
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FlashHoldsTheSample());
}

// The communication log is proved before the port opens: a missing
// application folder, a folder or a FIFO named COMM.KSL leave the board untouched.
TEST_F(HostileCli, CommunicationLogIsProvedBeforeThePortOpens) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
    };
    const Case cases[] = {
        {"missing application folder", [](const fs::path& app) { fs::remove_all(app); }},
        {"COMM.KSL a folder", [](const fs::path& app) { fs::create_directories(app / "COMM.KSL"); }},
        {"COMM.KSL a FIFO", [](const fs::path& app) { ASSERT_EQ(mkfifo((app / "COMM.KSL").c_str(), 0600), 0); }},
        {"logs a file", [](const fs::path& app) { k2test::WriteText((app / "logs").string(), "not a folder\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2test::TempDir app;
        fs::copy_file(k2test::BinPath("K2SIMCMD2.BIN"), app.path / "K2SIMCMD2.BIN");
        c.prepare(app.path);
        const auto r = k2test::RunCli(
            {"write", "--lang", "en", "--ksi", k2test::BinPath("SIMCMD2.KSI"), "--port", sim.devicePath(), "--app-dir",
             app.path.string(), "--baud-index", "3", "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")},
            {}, Env(), 20000);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(Has(r.err, "cannot write the communication log")) << r.err;
    }
    EXPECT_TRUE(sim.hostBytes().empty());
}

// A communication log another job holds is left alone: this job writes the
// next free name and says so.
TEST(HostileCliLogs, LogHeldByAnotherJobIsLeftWhole) {
    k2sim::Config cfg;
    cfg.family = k2sim::Family::Command2;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::TempDir app, cfgHome;
    const std::string held = app.file("COMM.KSL");
    k2test::WriteText(held, "another job's log\r\n");
    const int fd = open(held.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", k2test::BinPath("SIMCMD2.KSI"), "--port", sim.devicePath(), "--app-dir",
         app.path.string(), "--baud-index", "3", "--no-reset-prompt", "--timeout1", "1", k2test::BinPath("SAMPLE.MOT")},
        {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    close(fd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(
        Has(r.err, "COMM.KSL is in use by another job; this job's communication log is " + app.file("COMM-2.KSL")))
        << r.err;
    EXPECT_EQ(k2test::ReadText(held), "another job's log\r\n");
    EXPECT_FALSE(k2test::ReadText(app.file("COMM-2.KSL")).empty());
}

// Options that would do something else than asked are usage errors.
TEST_F(HostileCli, OptionsOutsideTheirRangeAreUsageErrors) {
    std::vector<std::string> manyPorts;
    for (int i = 0; i < 65; ++i) manyPorts.push_back("/dev/null" + std::string(static_cast<size_t>(i), '/'));
    std::string portList;
    for (const std::string& p : manyPorts) portList += (portList.empty() ? "" : ",") + p;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--wait", "0"}, "--wait takes a number from 1 to 100"},
        {{"--wait", "101"}, "--wait takes a number from 1 to 100"},
        {{"--wait", "256"}, "--wait takes a number from 1 to 100"},
        {{"--wait", "-1"}, "--wait takes a number from 1 to 100"},
        {{"--port", "auto", "--port", "/dev/null"}, "--port auto takes one port only"},
        {{"--ports", portList}, "at most 64 ports at once"},
    };
    for (const auto& [extra, shown] : cases) {
        SCOPED_TRACE(extra[1].substr(0, 20));
        std::vector<std::string> args = Args(extra);
        args.push_back(k2test::BinPath("SAMPLE.MOT"));
        const auto r = k2test::RunCli(args, {}, Env(), 20000);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, shown)) << r.err;
    }
    EXPECT_TRUE(sim.hostBytes().empty());
}

// A port or file name that is not UTF-8 still gives a report of valid UTF-8.
TEST_F(HostileCli, NamesThatAreNotUtf8KeepTheReportValid) {
    const std::string report = tmp.file("r.jsonl");
    const std::string badPort = tmp.file("port-\xff\xfe");
    const auto r = k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--port", badPort, "--baud-index",
                                   "4", "--no-reset-prompt", "--report", report, k2test::BinPath("SAMPLE.MOT")},
                                  {}, Env(), 20000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string text = k2test::ReadText(report);
    ASSERT_EQ(Lines(text).size(), 1u);
    EXPECT_TRUE(ValidUtf8(text)) << text;
    EXPECT_TRUE(Has(Field(text, "port"), "port-\xEF\xBF\xBD\xEF\xBF\xBD")) << text;
}

// The summary's address range is where the board was written: a standard
// target whose ROM sits at the top of the address space shows its addresses
// there, not the offsets into the image.
TEST(HostileCliSummary, AddressRangeOfATopBasedRom) {
    k2sim::Config cfg;
    cfg.family = k2sim::Family::Standard;
    cfg.devices = std::vector<k2sim::StdDevice>{{"6x04", "TOP"}};
    cfg.flashBase = 0xFFF80000;
    cfg.romSize = 0x80000;
    cfg.blockSize = 256;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::TempDir dir, cfgHome;
    k2test::WriteText(dir.file("top.ksi"),
                      "KS2\r\n1\r\n\"TOP\"\r\n\"6x04\"\r\n2\r\n9600 \"9600bps\"\r\n"
                      "115200 \"115200bps\"\r\n0\r\n256\r\n7FFFF\r\n");
    // Two 256-byte units, the fourth and the eighth, as S3 records of 32 bytes.
    std::string program;
    for (const uint32_t unitStart : {0xFFF80300u, 0xFFF80700u})
        for (uint32_t a = unitStart; a < unitStart + 256; a += 32) {
            unsigned sum = 32 + 5 + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
            char line[100];
            std::snprintf(line, sizeof line, "S325%08X", a);
            program += line;
            for (uint32_t i = 0; i < 32; ++i) {
                const unsigned v = (a + i) & 0xFF;
                sum += v;
                std::snprintf(line, sizeof line, "%02X", v);
                program += line;
            }
            std::snprintf(line, sizeof line, "%02X\r\n", ~sum & 0xFF);
            program += line;
        }
    k2test::WriteText(dir.file("top.mot"), program + "S70500000000FA\r\n");
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "-k", dir.file("top.ksi"), "-p", sim.devicePath(), "--baud-index", "1", "--fast", "3",
         "--brr", "20000000", "--no-reset-prompt", "--timeout1", "1", dir.file("top.mot")},
        {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "summary: 512 bytes in 2 blocks, 0xFFF80300-0xFFF807FF, verify off")) << r.err;
}

// Two ports whose names end alike write two logs, each whole and named in
// the report.
TEST(HostileCliLogs, PortsWhoseNamesEndAlikeKeepTheirOwnLogs) {
    k2test::TempDir app, cfgHome, links;
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    std::vector<std::string> ports;
    for (const char* folder : {"a", "b"}) {
        k2sim::Config cfg;
        cfg.family = k2sim::Family::Command2;
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
        fs::create_directories(links.path / folder);
        fs::create_symlink(sims.back()->devicePath(), links.path / folder / "ttyX");
        ports.push_back((links.path / folder / "ttyX").string());
    }
    const std::string report = links.file("r.jsonl");
    const auto r =
        k2test::RunCli({"write", "--lang", "en", "--ksi", k2test::BinPath("SIMCMD2.KSI"), "--ports",
                        ports[0] + "," + ports[1], "--app-dir", app.path.string(), "--baud-index", "3",
                        "--no-reset-prompt", "--timeout1", "1", "--report", report, k2test::BinPath("SAMPLE.MOT")},
                       {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> logs;
    for (const std::string& line : Lines(k2test::ReadText(report))) logs.insert(Field(line, "commLog"));
    EXPECT_EQ(logs, (std::set<std::string>{app.file("COMM-ttyX.KSL"), app.file("COMM-ttyX-2.KSL")}));
    for (const std::string& log : logs) {
        const std::string text = k2test::ReadText(log);
        EXPECT_FALSE(text.empty()) << log;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << log;  // whole lines only
    }
}

}  // namespace
