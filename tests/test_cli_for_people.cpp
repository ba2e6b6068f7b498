// kestro2-cli as people use it: option spellings and their mistakes, the
// summary line against the simulator's own count, the English meaning of the
// Japanese-only texts, --port auto over a port tree of the test's own, and
// the progress line on a pseudo-terminal as the terminal shows it.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "e2e_util.h"
#include "network_util.h"
#include "sim/sim.h"

namespace {

namespace fs = std::filesystem;

struct PeopleCli : ::testing::Test {
    k2test::TempDir cfgHome;
    k2test::TempDir tmp;
    std::vector<std::string> Env(std::vector<std::string> more = {}) const {
        more.push_back("XDG_CONFIG_HOME=" + cfgHome.path.string());
        return more;
    }
};

// "summary: 2944 bytes in 23 blocks, 0x00000000-0x00007FFF, verify passed, 1.20 s, 2453 B/s"
struct Summary {
    long long bytes = -1;
    int blocks = -1;
    uint32_t first = 0, last = 0;
    std::string verify;
};

std::optional<Summary> SummaryIn(const std::string& err) {
    static const std::regex line(
        R"(summary: (\d+) bytes in (\d+) blocks(, 0x([0-9A-F]{8})-0x([0-9A-F]{8}))?, verify ([a-z ]+), \d+\.\d\d s, \d+ B/s\n)");
    std::smatch m;
    if (!std::regex_search(err, m, line)) return std::nullopt;
    Summary s;
    s.bytes = std::stoll(m[1]);
    s.blocks = std::stoi(m[2]);
    if (m[3].matched) {
        s.first = static_cast<uint32_t>(std::stoul(m[4], nullptr, 16));
        s.last = static_cast<uint32_t>(std::stoul(m[5], nullptr, 16));
    }
    s.verify = m[6];
    return s;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- Options as people type them ----------------------------------------------

// Every accepted spelling runs the job it names: the bit rate and the verify
// show in the verbose phase lines and the summary.
TEST_F(PeopleCli, AcceptedSpellingsRunTheJobTheyName) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string dev = sim.devicePath();
    const std::string program = k2test::BinPath("SAMPLE.MOT");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    const std::vector<Case> cases = {
        {{"--ksi", "SIMCLS.KSI", "--port", dev, "--baud", "115200", "--verify"}, {}},
        {{"--ksi=SIMCLS.KSI", "--port=" + dev, "--baud=115200", "--verify"}, {}},
        {{"-k", "SIMCLS.KSI", "-p", dev, "-b", "115200", "-v"}, {}},
        {{"-kSIMCLS.KSI", "-p" + dev, "-b115200", "-v"}, {}},
        {{"-k", "SIMCLS.KSI", "-p", dev, "--baud-index=4", "-v"}, {}},
        // Defaults from the environment, and explicit options over them.
        {{"-b", "115200", "-v"}, {"KESTRO2_PORT=" + dev, "KESTRO2_KSI=SIMCLS.KSI"}},
        {{"-p", dev, "-k", "SIMCLS.KSI", "-b", "115200", "-v"},
         {"KESTRO2_PORT=/nonexistent/tty", "KESTRO2_KSI=NOSUCH.KSI"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"write", "--lang", "en", "--no-reset-prompt", "--verbose"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(program);
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = k2test::RunCli(args, {}, Env(c.env));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "bit rate 115200")) << r.err;
        const std::optional<Summary> s = SummaryIn(r.err);
        ASSERT_TRUE(s) << r.err;
        EXPECT_EQ(s->verify, "passed");
        ASSERT_TRUE(sim.waitIdle());
        EXPECT_TRUE(sim.lastJob().completed);
    }
}

// Every mistake is a usage error (exit 2) before the port opens, with a
// message that says what to do.
TEST_F(PeopleCli, MistakesAreUsageErrorsThatSayWhatToDo) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string dev = sim.devicePath();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--verfy"}, "unknown option --verfy; did you mean --verify?"},
        {{"--verify=yes"}, "--verify takes no value"},
        {{"--prot", dev}, "did you mean --port?"},
        {{"--bad-index", "4"}, "did you mean --baud-index?"},
        {{"--timeout=3"}, "did you mean --timeout1?"},
        {{"-x"}, "unknown option -x"},
        {{"-vk", "SIMCLS.KSI"}, "give short options one at a time"},
        {{"-k"}, "-k needs a value"},
        {{"--baud"}, "--baud needs a value"},
        {{"--baud=fast"}, "--baud takes a number"},
        {{"-b", "12345"},
         "--baud 12345 is not in the CPU information file's list; choose 9600, 19200, 38400, 57600 or 115200"},
        {{"--baud-index", "9"},
         "--baud-index 9 is out of range: the list has 5 entries (0 to 4: 9600, 19200, 38400, 57600 or 115200)"},
        {{"-b", "9600", "--baud-index", "1"}, "give --baud or --baud-index, not both"},
        {{"--lang=fr"}, "--lang takes en or ja"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "write", "-k", "SIMCLS.KSI", "-p", dev, "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = k2test::RunCli(args, {}, Env());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
        EXPECT_TRUE(Has(r.err, "(see kestro2-cli write --help)")) << r.err;
    }
    EXPECT_TRUE(sim.hostBytes().empty());
    EXPECT_EQ(sim.jobsStarted(), 0);
}

// Run a program and capture its standard output and error (2>&1).
std::pair<int, std::string> RunProgram(const std::string& command) {
    std::string out;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return {-1, out};
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// --version on all three programs; the window's --help and --version print
// and end without a display (a window would need one).
TEST(PeopleVersion, EveryProgramTellsItsVersion) {
    for (const char* program : {"kestro2-cli", "kestro2-sim", "kestro2"}) {
        if (!fs::exists(k2test::BinPath(program))) continue;  // the window is built only with Qt
        SCOPED_TRACE(program);
        const auto [rc, out] = RunProgram("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                                          k2test::BinPath(program) + " --version");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_TRUE(std::regex_match(out, std::regex(std::string(program) + R"( \d+\.\d+\.\d+\n)"))) << out;
    }
    if (fs::exists(k2test::BinPath("kestro2"))) {
        const auto [rc, out] = RunProgram("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                                          k2test::BinPath("kestro2") + " --help");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_TRUE(Has(out, "usage: kestro2")) << out;
    }
}

// The first write the help prints, typed as printed (the device filled in)
// in a folder of the user's own: the sample program's path in it exists.
TEST_F(PeopleCli, TheHelpsFirstWriteWorksAsPrinted) {
    const k2test::CliResult help = k2test::RunCli({"--help"}, {}, Env());
    std::smatch m;
    const std::string text = help.out + help.err;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(kestro2-cli write -k (\S+) -p DEVICE -b (\d+) -v (\S+)\n)")))
        << text;
    EXPECT_TRUE(fs::path(m[3].str()).is_absolute()) << m[3];
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string userFolder = tmp.path.string();
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--no-reset-prompt", "-k", m[1], "-p", sim.devicePath(), "-b", m[2], "-v", m[3]}, {},
        Env(), 120000,
        [&](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_addchdir_np(&fa, userFolder.c_str()); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err + r.out, "Writing is finished completely.")) << r.err;
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_TRUE(sim.lastJob().completed);
}

// ---- The summary line -----------------------------------------------------------

// The summary's bytes, blocks and address range are the simulator's own
// count of what it programmed, for a verified write and for one without.
TEST_F(PeopleCli, SummaryLineMatchesTheSimulatorsCount) {
    struct Case {
        k2sim::Family family;
        const char* ksi;
        int unit;
        bool verify;
    };
    for (const Case& c :
         {Case{k2sim::Family::Classic, "SIMCLS.KSI", 128, true}, Case{k2sim::Family::Classic, "SIMCLS.KSI", 128, false},
          Case{k2sim::Family::Command4, "SIMCMD4.KSI", 128, true}}) {
        SCOPED_TRACE(std::string(c.ksi) + (c.verify ? " verify" : ""));
        k2sim::Config cfg;
        cfg.family = c.family;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        std::vector<std::string> args = {"write", "--lang",         "en",           "-k", c.ksi,
                                         "-p",    sim.devicePath(), "--baud-index", "0",  "--no-reset-prompt"};
        if (c.verify) args.push_back("-v");
        args.push_back(k2test::BinPath("SAMPLE.MOT"));
        const auto r = k2test::RunCli(args, {}, Env());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(sim.waitIdle());
        const k2sim::JobReport job = sim.lastJob();
        const std::optional<Summary> s = SummaryIn(r.err);
        ASSERT_TRUE(s) << r.err;
        ASSERT_GT(job.blocksWritten, 0);
        EXPECT_EQ(s->blocks, job.blocksWritten);
        EXPECT_EQ(s->bytes, static_cast<long long>(job.blocksWritten) * c.unit);
        ASSERT_FALSE(job.blockOffsets.empty());
        const auto [low, high] = std::minmax_element(job.blockOffsets.begin(), job.blockOffsets.end());
        EXPECT_EQ(s->first, *low);
        EXPECT_EQ(s->last, *high + c.unit - 1);
        EXPECT_EQ(s->verify, c.verify ? "passed" : "off");
        // The summary is the last line.
        EXPECT_TRUE(r.err.size() > 2 && r.err.rfind("\nsummary: ") == r.err.rfind('\n', r.err.size() - 2)) << r.err;
    }
}

// --quiet leaves the errors and the outcome; --verbose adds the phases and the
// bytes each way.
TEST_F(PeopleCli, QuietAndVerbose) {
    k2sim::Config cfg;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    const std::vector<std::string> base = {
        "write",          "--lang", "en",     "-k", "SIMCLS.KSI",        "-p",
        sim.devicePath(), "-b",     "115200", "-v", "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")};
    auto with = [&](const char* option) {
        std::vector<std::string> a = base;
        a.push_back(option);
        return a;
    };
    const auto quiet = k2test::RunCli(with("--quiet"), {}, Env());
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(std::regex_match(quiet.err, std::regex("Writing is finished completely\\.\nsummary: [^\n]*\n")))
        << quiet.err;
    ASSERT_TRUE(sim.waitIdle());

    const auto verbose = k2test::RunCli(with("--verbose"), {}, Env());
    EXPECT_EQ(verbose.exitCode, 0);
    for (const char* part :
         {"phase: sending the writing program, ", "phase: writing, ", "phase: reading back for the verify, 32768 bytes",
          "Writing is finished completely.\nline: "})
        EXPECT_TRUE(Has(verbose.err, part)) << part << "\n" << verbose.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(verbose.err, m, std::regex(R"(line: (\d+) bytes sent, (\d+) bytes received)")));
    ASSERT_TRUE(sim.waitIdle());
    // The line carried at least what the target counted of this job.
    EXPECT_GE(std::stoull(m[1]), sim.lastJob().bytesFromWriter);
    EXPECT_GE(std::stoull(m[2]), sim.lastJob().bytesToWriter);
}

// ---- Messages an English reader can act on --------------------------------------

// In English mode a message with a Japanese-only text is followed by its
// English meaning in parentheses, and a message about a file names it and
// where it was looked for; in Japanese mode the texts stand alone, as
// described. The message itself is the described one either way.
TEST_F(PeopleCli, JapaneseOnlyTextsGetTheirEnglishMeaning) {
    const std::string notKsi = tmp.file("notes.KSI");
    k2test::WriteText(notKsi, "hello\r\n");
    const std::string type3 = tmp.file("TYPE3.KSI");
    std::string ksi = k2test::ReadText(k2test::BinPath("SIMCLS.KSI"));
    ksi.replace(ksi.find("\r\n0\r\n"), 5, "\r\n3\r\n");
    k2test::WriteText(type3, ksi);
    k2test::TempDir appDir;
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());

    struct Case {
        std::vector<std::string> args;
        std::string japanese;  // the box as described
        std::string meaning;   // the line after it in English mode
        std::string then;      // what follows (the file, the folders searched)
        int exitStatus;        // 2: a file given was refused before the port opened
    };
    const std::vector<Case> cases = {
        {{"-k", "NOSUCH.KSI", "-p", sim.devicePath(), "--app-dir", appDir.path.string()},
         "エラー: CPU情報ファイルがオープンできません\n",
         "(Error: The CPU information file cannot be opened.)\n",
         // The current folder first, as the search goes.
         "  file: NOSUCH.KSI\n  looked in: ./, " + appDir.path.string() + "/, ",
         2},
        {{"-k", notKsi, "-p", sim.devicePath()},
         "エラー: このファイルはCPU情報ファイルではありません\n",
         "(Error: This file is not a CPU information file.)\n",
         "  file: " + notKsi + "\n",
         2},
        {{"-k", type3, "-p", sim.devicePath()},
         "エラー: このバージョンのKESTROでは対応していません\n",
         "(Error: This version of KESTRO does not support this CPU type.)\n",
         "  file: " + type3 + "\n",
         2},
        {{"-k", "SIMCLS.KSI", "-p", tmp.file("no-such-tty")},
         "エラー: 通信ポートがオープンできません\n" + tmp.file("no-such-tty") + ": No such file or directory\n",
         "(Error: The serial port cannot be opened.)\n",
         "",
         1},
    };
    for (const Case& c : cases) {
        for (const char* lang : {"en", "ja"}) {
            SCOPED_TRACE(c.japanese + lang);
            std::vector<std::string> args = {"write", "--lang", lang, "--no-reset-prompt"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(k2test::BinPath("SAMPLE.MOT"));
            const auto r = k2test::RunCli(args, {}, Env());
            EXPECT_EQ(r.exitCode, c.exitStatus) << r.err;
            if (std::string(lang) == "en") {
                EXPECT_TRUE(Has(r.err, c.japanese + c.meaning + c.then)) << r.err;
            } else {
                EXPECT_TRUE(Has(r.err, c.japanese)) << r.err;
                EXPECT_FALSE(Has(r.err, c.meaning)) << r.err;
            }
        }
    }
    EXPECT_EQ(sim.jobsStarted(), 0);
}

// Japanese-only texts the job raises itself: the ID protection under an
// English title, and the external-flash flow, whose texts are Japanese in
// both languages.
TEST_F(PeopleCli, JapaneseTextsOfTheJobAreExplained) {
    struct Case {
        k2sim::Family family;
        const char* ksi;
        const char* program;
        int unit;
        uint32_t romSize;
        bool protectedRom;
        int exitCode;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {k2sim::Family::Standard,
         "SIMSTD.KSI",
         "SAMPLE.MOT",
         128,
         0x8000,
         true,
         1,
         {"Error: IDコードプロテクトされています\n(The target is protected by an ID code.)\n"}},
        {k2sim::Family::ExtFlash,
         "SIMEXT.KSI",
         "SAMPLEEXT.MOT",
         8192,
         0x40000,
         false,
         0,
         {"ユーザプログラム転送中\n(Transferring user program...)\n", "書き込み中\n(Writing...)\n",
          "正常に書き込み終了しました\n(Writing is finished completely.)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ksi);
        k2sim::Config cfg;
        cfg.family = c.family;
        cfg.blockSize = c.unit;
        cfg.romSize = c.romSize;
        cfg.faults.protectedRom = c.protectedRom;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        const auto r = k2test::RunCli(
            {"write", "--lang", "en", "-k", c.ksi, "-p", sim.devicePath(), "--baud-index", "4", "--fast", "3", "--brr",
             "20000000", "--no-reset-prompt", "--timeout1", "1", k2test::BinPath(c.program)},
            {}, Env());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        for (const std::string& text : c.shown) EXPECT_TRUE(Has(r.err, text)) << text << "\n" << r.err;
        ASSERT_TRUE(sim.waitIdle());
    }
}

// The writing program is looked for along the data search path, and a
// missing one is reported with every folder searched.
TEST_F(PeopleCli, WritingProgramAlongTheDataSearchPath) {
    k2test::TempDir appDir, ksiDir, dataHome;
    const std::string ksi = ksiDir.file("SIMCLS.KSI");
    fs::copy_file(k2test::BinPath("SIMCLS.KSI"), ksi);
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::vector<std::string> args = {"write",
                                           "--lang",
                                           "en",
                                           "-k",
                                           ksi,
                                           "-p",
                                           sim.devicePath(),
                                           "--app-dir",
                                           appDir.path.string(),
                                           "-b",
                                           "115200",
                                           "--no-reset-prompt",
                                           k2test::BinPath("SAMPLE.MOT")};
    const std::vector<std::string> env = Env({"XDG_DATA_HOME=" + dataHome.path.string()});

    const auto missing = k2test::RunCli(args, {}, env);
    EXPECT_EQ(missing.exitCode, 2);  // refused before the port opened
    EXPECT_TRUE(Has(missing.err, "Error: File(K2SIMCLS.BIN) cannot open\n  looked in: " + appDir.path.string() + "/, " +
                                     ksiDir.path.string() + "/, " + dataHome.path.string() + "/kestro2/, "))
        << missing.err;
    EXPECT_EQ(sim.jobsStarted(), 0);

    // In the user's data folder, and then beside the CPU information file (which comes first).
    for (const fs::path& folder : {dataHome.path / "kestro2", ksiDir.path}) {
        SCOPED_TRACE(folder.string());
        fs::create_directories(folder);
        fs::copy_file(k2test::BinPath("K2SIMCLS.BIN"), folder / "K2SIMCLS.BIN");
        const auto found = k2test::RunCli(args, {}, env);
        EXPECT_EQ(found.exitCode, 0) << found.err;
        ASSERT_TRUE(sim.waitIdle());
        EXPECT_FALSE(sim.lastJob().program.empty());
        EXPECT_TRUE(sim.lastJob().completed);
        fs::remove(folder / "K2SIMCLS.BIN");
    }
}

// ---- Ports ----------------------------------------------------------------------

using k2test::PortTree;

// --port auto takes the one USB adapter; with none or two it lists and stops.
TEST_F(PeopleCli, PortAutoWithZeroOneAndTwoAdapters) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::vector<std::string> args = {"write",
                                           "--lang",
                                           "en",
                                           "-k",
                                           "SIMCLS.KSI",
                                           "-p",
                                           "auto",
                                           "-b",
                                           "115200",
                                           "--no-reset-prompt",
                                           k2test::BinPath("SAMPLE.MOT")};
    PortTree tree;
    tree.Onboard("ttyS0");
    const auto none = k2test::RunCli(args, {}, Env({tree.Env()}));
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(Has(none.err, "--port auto: no USB serial adapter found; plug one in, or give --port NAME"))
        << none.err;

    tree.Usb("ttyUSB0", "0403", "6001", "A1B2", sim.devicePath());
    const auto one = k2test::RunCli(args, {}, Env({tree.Env()}));
    EXPECT_EQ(one.exitCode, 0) << one.err;
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_TRUE(sim.lastJob().completed);

    tree.Usb("ttyACM0", "2341", "0043", "XY9", "/dev/null");
    const auto two = k2test::RunCli(args, {}, Env({tree.Env()}));
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_TRUE(Has(two.err, "--port auto: 2 USB serial adapters found; choose one with --port NAME:")) << two.err;
    EXPECT_TRUE(Has(two.err, "\n  " + tree.Node("ttyUSB0") + "  USB 0403:6001  serial A1B2")) << two.err;
    EXPECT_TRUE(Has(two.err, "\n  " + tree.Node("ttyACM0") + "  USB 2341:0043  serial XY9")) << two.err;
    EXPECT_EQ(sim.jobsStarted(), 1);
}

// kestro2-cli ports: the USB IDs, serial number, by-id name, and a port some
// process has open marked in use.
// What a USB device says of itself reaches the terminal only as text:
// control characters (a terminal's escape sequences) are shown escaped.
TEST_F(PeopleCli, PortsEscapesControlCharactersOfTheDevice) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    PortTree tree;
    tree.Usb("ttyUSB0", "0403", "6001", "A\x1b[2J\x07\\", name);
    const auto r = k2test::RunCli({"ports"}, {}, Env({tree.Env()}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_TRUE(Has(r.out, "  serial A\\x1B[2J\\x07\\x5C  Test UART  by-id ")) << r.out;
    close(master);
}

// The report traces the board's adapter: through a USB adapter its serial
// number, IDs and by-id name; through a device server, the server.
TEST_F(PeopleCli, ReportNamesTheAdapterOrServerOfTheBoard) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    PortTree tree;
    tree.Usb("ttyUSB0", "0403", "6001", "A1B2", sim.devicePath());
    std::unique_ptr<k2sim::Rfc2217Server> server;
    const std::string network = k2test::ServeOverRfc2217(sim, server);
    ASSERT_FALSE(network.empty());
    const std::string report = tmp.file("r.jsonl");
    for (const std::string& port : {tree.Node("ttyUSB0"), network}) {
        const auto r = k2test::RunCli({"write", "--lang", "en", "-k", "SIMCLS.KSI", "-p", port, "-b", "115200",
                                       "--no-reset-prompt", "--report", report, k2test::BinPath("SAMPLE.MOT")},
                                      {}, Env({tree.Env()}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(sim.waitIdle());
    }
    std::istringstream lines(k2test::ReadText(report));
    std::string usb, net;
    ASSERT_TRUE(std::getline(lines, usb) && std::getline(lines, net));
    for (const std::string& field :
         {std::string("\"usbSerial\":\"A1B2\""), std::string("\"usbId\":\"0403:6001\""),
          "\"byId\":\"" + (tree.root.path / "dev/serial/by-id/usb-Test_UART_A1B2-if00").string() + "\"",
          "\"portDevice\":\"" + sim.devicePath() + "\"", std::string("\"networkServer\":null"),
          std::string("\"bitRate\":115200")})
        EXPECT_TRUE(Has(usb, field)) << field << "\n" << usb;
    for (const std::string& field :
         {"\"networkServer\":\"" + network.substr(10) + "\"", std::string("\"networkProtocol\":\"rfc2217\""),
          std::string("\"portDevice\":null"), std::string("\"usbSerial\":null")})
        EXPECT_TRUE(Has(net, field)) << field << "\n" << net;
}

TEST_F(PeopleCli, PortsListsWhatTheSystemKnows) {
    int freeMaster = -1, freeSlave = -1, busyMaster = -1, busySlave = -1;
    char freeName[128], busyName[128];
    ASSERT_EQ(openpty(&freeMaster, &freeSlave, freeName, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&busyMaster, &busySlave, busyName, nullptr, nullptr), 0);
    close(freeSlave);  // nobody holds this one's device; busySlave stays open in this process
    PortTree tree;
    tree.Usb("ttyUSB0", "0403", "6001", "A1B2", freeName);
    tree.Usb("ttyUSB1", "10c4", "ea60", "0001", busyName);
    tree.Onboard("ttyS0");
    const auto r = k2test::RunCli({"ports"}, {}, Env({tree.Env()}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.insert(l);
    const std::string byId = tree.root.path.string() + "/dev/serial/by-id/usb-Test_UART_";
    EXPECT_EQ(lines, (std::set<std::string>{
                         tree.Node("ttyUSB0") + "  USB 0403:6001  serial A1B2  Test UART  by-id " + byId + "A1B2-if00",
                         tree.Node("ttyUSB1") + "  USB 10c4:ea60  serial 0001  Test UART  by-id " + byId +
                             "0001-if00  in use"}))
        << r.out;
    close(freeMaster);
    close(busyMaster);
    close(busySlave);
}

// ---- Progress on a terminal -----------------------------------------------------

// What a terminal shows of the text: carriage return, erase to the end of
// the line, line feed. Also every state the bottom line went through.
struct Screen {
    std::vector<std::string> lines{""};
    std::vector<std::string> frames;  // the line each time a carriage return rewrote it
    size_t col = 0;
    void Feed(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r') {
                if (!lines.back().empty()) frames.push_back(lines.back());
                col = 0;
            } else if (c == '\n') {
                lines.emplace_back();
                col = 0;
            } else if (c == '\033' && text.compare(i, 3, "\033[K") == 0) {
                lines.back().resize(col);
                i += 2;
            } else {
                std::string& l = lines.back();
                if (col < l.size()) l[col] = c;
                else l += c;
                ++col;
            }
        }
        if (!lines.back().empty()) frames.push_back(lines.back());
    }
};

// On a pseudo-terminal the progress line shows each phase's bytes done of
// its total, the rate, elapsed and left, within 80 columns; it is gone from
// the screen when the job ends, leaving the statuses and the summary.
TEST_F(PeopleCli, ProgressOnATerminalAsItShows) {
    k2sim::Config cfg;
    cfg.pace = true;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::TerminalCapture term(80);
    const auto r = k2test::RunCli({"write", "--lang", "en", "-k", "SIMCLS.KSI", "-p", sim.devicePath(), "-b", "115200",
                                   "-v", "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")},
                                  {}, Env(), 120000, term.StderrAction());
    const std::string shown = term.Finish();
    EXPECT_EQ(r.exitCode, 0) << shown;
    ASSERT_TRUE(sim.waitIdle());
    const k2sim::JobReport job = sim.lastJob();

    Screen screen;
    screen.Feed(shown);
    std::vector<std::string> lines = screen.lines;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    EXPECT_EQ(lines.back().rfind("summary: ", 0), 0u) << shown;
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"Reading S-Fomatting file...", "Sending writing program.",
                                               "Erasing Flash ROM Please wait...", "Writing user program...",
                                               "Verifing...(Transfer)", "Verifing...(Compare)",
                                               "Writing is finished completely."}))
        << shown;

    // Every progress frame, in order: per total, done rises to the total.
    static const std::regex frame(R"(\[[#.]+\] +(\d+)/(\d+) bytes +\d+ B/s +\d+:\d\d elapsed +(\d+:\d\d|--:--) left)");
    std::vector<long long> totals, lastDone;
    for (const std::string& f : screen.frames) {
        std::smatch m;
        if (!std::regex_match(f, m, frame)) continue;
        EXPECT_LT(f.size(), 80u) << f;
        const long long done = std::stoll(m[1]), total = std::stoll(m[2]);
        if (totals.empty() || totals.back() != total) {
            totals.push_back(total);
            lastDone.push_back(0);
        }
        EXPECT_GE(done, lastDone.back()) << f;
        lastDone.back() = done;
    }
    EXPECT_EQ(totals,
              (std::vector<long long>{static_cast<long long>(job.program.size()), 128LL * job.blocksWritten, 0x8000}))
        << shown;
    // The transfer and the write end at their totals; the read-back's last
    // step comes with its checksum, after the last byte's frame.
    ASSERT_EQ(lastDone.size(), 3u);
    EXPECT_EQ(lastDone[0], totals[0]);
    EXPECT_EQ(lastDone[1], totals[1]);
    EXPECT_GT(lastDone[2], 0x8000 * 9 / 10);
}

}  // namespace
