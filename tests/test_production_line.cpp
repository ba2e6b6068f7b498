// Production-line writing through kestro2-cli: several simulated boards in one
// run, the summary, the JSON report, and the SHA-256 it carries.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include <variant>

#include "e2e_util.h"
#include "files/sha256.h"
#include "sim/sim.h"

namespace {

// Length in bytes (32768) of the image built from the program's S-records. That image is compared
// whole with the simulator's flash, so the two must be the same size.
constexpr uint32_t kRomSize = 0x8000;

// A flat JSON object of strings, numbers, booleans and nulls, read strictly:
// the report's lines are that and nothing else.
using JsonValue = std::variant<std::nullptr_t, std::string, double, bool>;

bool ParseFlatJson(const std::string& text, std::map<std::string, JsonValue>* out) {
    size_t i = 0;
    auto ws = [&] {
        while (i < text.size() && text[i] == ' ') ++i;
    };
    auto str = [&](std::string* s) {
        if (i >= text.size() || text[i] != '"') return false;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\') {
                if (++i >= text.size()) return false;
                const char e = text[i];
                if (e == 'n') *s += '\n';
                else if (e == 't') *s += '\t';
                else if (e == 'r') *s += '\r';
                else if (e == '"' || e == '\\' || e == '/') *s += e;
                else return false;
            } else if (static_cast<unsigned char>(text[i]) < 0x20) {
                return false;
            } else {
                *s += text[i];
            }
        }
        if (i >= text.size()) return false;
        ++i;
        return true;
    };
    ws();
    if (i >= text.size() || text[i++] != '{') return false;
    for (;;) {
        ws();
        std::string key;
        if (!str(&key)) return false;
        ws();
        if (i >= text.size() || text[i++] != ':') return false;
        ws();
        if (text.compare(i, 4, "null") == 0) {
            (*out)[key] = nullptr;
            i += 4;
        } else if (text.compare(i, 4, "true") == 0 || text.compare(i, 5, "false") == 0) {
            (*out)[key] = text[i] == 't';
            i += text[i] == 't' ? 4 : 5;
        } else if (i < text.size() && text[i] == '"') {
            std::string v;
            if (!str(&v)) return false;
            (*out)[key] = v;
        } else {
            size_t used = 0;
            try {
                (*out)[key] = std::stod(text.substr(i), &used);
            } catch (...) {
                return false;
            }
            i += used;
        }
        ws();
        if (i >= text.size()) return false;
        if (text[i] == '}') return ++i == text.size();
        if (text[i++] != ',') return false;
    }
}

using k2test::Lines;

// Compares the digest for whole inputs, for the same inputs fed in pieces, and for a file. The
// lengths around 55 matter because padding adds one byte and an 8-byte length: 55 + 1 + 8 fills a
// 64-byte block exactly, while 56 spills into a second one.
TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the length fits into the last block, or needs one more.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        // A view into the case's own string without a copy, valid only while cases lives.
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(k2::Sha256Hex(bytes), c.digest);
        // Fed in pieces, the digest is the same.
        for (size_t piece : {size_t(1), size_t(63), size_t(65), size_t(1000)}) {
            k2::Sha256 s;
            // Pieces of 63 and 65 bytes end just short of and just past a 64-byte block, so data
            // has to be carried over between calls. The last piece is trimmed to what is left, and
            // the empty input reaches Final() without any Update().
            for (size_t at = 0; at < bytes.size(); at += piece)
                s.Update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            const auto d = s.Final();
            // 32 bytes give 64 digits plus the terminator. Each snprintf writes two digits and a
            // terminator, which the next one overwrites; the last terminator lands at index 64.
            char hex[65];
            for (size_t k = 0; k < 32; ++k) std::snprintf(hex + 2 * k, 3, "%02x", d[k]);
            EXPECT_EQ(std::string(hex), c.digest) << piece;
        }
    }
    k2test::TempDir d;
    k2test::WriteText(d.file("abc"), "abc");
    EXPECT_EQ(k2::Sha256OfFile(d.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be read yields a result that tests as false, not the digest of empty
    // input.
    EXPECT_FALSE(k2::Sha256OfFile(d.file("missing")));
}

// Every test gets a fresh fixture. Passing Env() to the CLI points XDG_CONFIG_HOME at a temporary
// folder, so the user's own configuration there neither affects a run nor gets changed by it;
// reports and other files go to out.
struct Boards : ::testing::Test {
    k2test::TempDir cfgHome;
    k2test::TempDir out;
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
};

// Three boards at once: one completes, one is silent, one drops the line in
// the middle of the blocks. The good board's flash is the program; the
// summary and the report say which failed; the run exits 1.
TEST_F(Boards, ThreeBoardsFailIndependently) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    // The order fixes the indices used below: sims[0] works, sims[1] is silent, sims[2]
    // disconnects after five blocks.
    for (const char* fault : {"", "silent", "disconnect-after=5"}) {
        k2sim::Config cfg;
        cfg.pace = true;
        if (*fault) {
            ASSERT_TRUE(k2sim::ApplyFault(cfg, fault)) << fault;
        }
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        std::string err;
        ASSERT_TRUE(sims.back()->start(&err)) << err;
    }
    const std::string report = out.file("report.jsonl");
    const std::string program = k2test::BinPath("SAMPLE.MOT");
    // Two boards come from the --ports list and the third from --port, so this also checks that
    // the two options add up.
    const auto r =
        k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--timeout1", "1", "--verify", "--ports", sims[0]->devicePath() + "," + sims[1]->devicePath(),
                        "--port", sims[2]->devicePath(), "--report", report, program},
                       {}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The simulator runs beside the CLI, so the end of the CLI process alone does not show that
    // the board is done. Its flash is read only after this wait.
    ASSERT_TRUE(sims[0]->waitIdle());
    EXPECT_EQ(sims[0]->flash(), k2test::ImageFromSRecords(k2test::ReadText(program), kRomSize));
    EXPECT_TRUE(sims[2]->disconnected());

    // Every line carries its port.
    const std::string good = "[" + sims[0]->devicePath() + "] ";
    EXPECT_NE(r.err.find(good + "Writing is finished completely.\n"), std::string::npos) << r.err;
    // The pattern spans two lines, so the advice to reset must directly follow the error of the
    // same port, with no other board's line in between.
    EXPECT_NE(r.err.find("[" + sims[1]->devicePath() + "] Error: Communication failed.\n[" + sims[1]->devicePath() +
                         "] Please reset target cpu"),
              std::string::npos)
        << r.err;
    // The summary: a row per port with its outcome and verify result.
    const auto row = [&](const std::string& port) {
        // The line break in front skips the status lines, where the port follows a bracket, and
        // the two blanks behind keep a port ending in 1 from matching one ending in 10. With line
        // breaks at 100 and 140 the row is the 39 characters from 101. A port without a row gives
        // an empty string, which fails the searches below.
        const size_t at = r.err.find("\n" + port + "  ");
        return at == std::string::npos ? std::string() : r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
    };
    ASSERT_NE(r.err.find("port"), std::string::npos);
    EXPECT_NE(row(sims[0]->devicePath()).find("completed"), std::string::npos) << r.err;
    EXPECT_NE(row(sims[0]->devicePath()).find("passed"), std::string::npos) << r.err;
    EXPECT_NE(row(sims[1]->devicePath()).find("failed"), std::string::npos) << r.err;
    EXPECT_NE(row(sims[2]->devicePath()).find("failed"), std::string::npos) << r.err;
    EXPECT_NE(row(sims[2]->devicePath()).find("not reached"), std::string::npos) << r.err;

    // The report: one line per board, in the order they ended.
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 3u);
    // The order in which boards end is not fixed, so the jobs are looked up by port and not by
    // line.
    std::map<std::string, std::map<std::string, JsonValue>> byPort;
    for (const std::string& l : lines) {
        std::map<std::string, JsonValue> job;
        ASSERT_TRUE(ParseFlatJson(l, &job)) << l;
        // A key that is absent would be created as null by job[...] further down, and std::get
        // would then throw. This check names the absent key first.
        for (const char* key : {"port", "cpuInfoFile", "cpuType", "program", "programSha256", "bytesWritten", "blocks",
                                "verify", "verifyAddress", "outcome", "exitStatus", "start", "seconds"})
            EXPECT_TRUE(job.count(key)) << key << " in " << l;
        EXPECT_EQ(std::get<std::string>(job["cpuInfoFile"]), "SIMCLS.KSI");
        EXPECT_EQ(std::get<double>(job["cpuType"]), 0);
        EXPECT_EQ(std::get<std::string>(job["program"]), program);
        EXPECT_EQ(std::get<std::string>(job["programSha256"]), *k2::Sha256OfFile(program));
        EXPECT_EQ(std::get<std::string>(job["start"]).size(), 20u);
        byPort[std::get<std::string>(job["port"])] = job;
    }
    // References into a std::map stay valid while the lookups for the other boards follow.
    auto& ok = byPort[sims[0]->devicePath()];
    EXPECT_EQ(std::get<std::string>(ok["outcome"]), "completed");
    EXPECT_EQ(std::get<double>(ok["exitStatus"]), 0);
    EXPECT_EQ(std::get<std::string>(ok["verify"]), "passed");
    EXPECT_EQ(std::get<double>(ok["blocks"]), sims[0]->lastJob().blocksWritten);
    // A block carries 128 bytes, so five blocks count as 640. The expected number comes from the
    // simulator's own count, not from the report.
    EXPECT_EQ(std::get<double>(ok["bytesWritten"]), 128.0 * sims[0]->lastJob().blocksWritten);
    auto& silent = byPort[sims[1]->devicePath()];
    EXPECT_EQ(std::get<std::string>(silent["outcome"]), "failed");
    EXPECT_EQ(std::get<double>(silent["exitStatus"]), 1);
    EXPECT_EQ(std::get<double>(silent["bytesWritten"]), 0);
    auto& dropped = byPort[sims[2]->devicePath()];
    EXPECT_EQ(std::get<std::string>(dropped["outcome"]), "failed");
    // Matches the five blocks after which this board was told to disconnect.
    EXPECT_EQ(std::get<double>(dropped["blocks"]), 5);
    EXPECT_EQ(std::get<std::string>(dropped["verify"]), "not reached");
}

// A report is written for a single board too, and for a verify difference
// with its address.
TEST_F(Boards, ReportOfOneBoardWithAVerifyDifference) {
    k2sim::Config cfg;
    ASSERT_TRUE(k2sim::ApplyFault(cfg, "verify-diff=40"));
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    const std::string report = out.file("one.jsonl");
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt", "--timeout1", "1",
         "--verify", "--port", sim.devicePath(), "--report", report, k2test::BinPath("SAMPLE.MOT")},
        {}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 1u);
    std::map<std::string, JsonValue> job;
    ASSERT_TRUE(ParseFlatJson(lines[0], &job)) << lines[0];
    EXPECT_EQ(std::get<std::string>(job["outcome"]), "verify difference");
    EXPECT_EQ(std::get<std::string>(job["verify"]), "differs");
    // The fault's 40 is hexadecimal, so the report holds the decimal number 64.
    EXPECT_EQ(std::get<double>(job["verifyAddress"]), 0x40);
}

// One Ctrl-C cancels every board's job; each is reported as cancelled.
TEST_F(Boards, CtrlCCancelsEveryBoard) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    for (int i = 0; i < 2; ++i) {
        k2sim::Config cfg;
        // Blocks count from 0: two are written, then the board stalls for 1.5 seconds. That leaves
        // a window in which the signal meets both jobs unfinished.
        cfg.faults.pauseBeforeBlock = 2;
        cfg.faults.pauseMs = 1500;
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
    }
    const std::string report = out.file("cancel.jsonl");
    // The callback can run many times as output arrives; this flag keeps it to a single signal.
    bool sent = false;
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt", "--report", report,
         "--port", sims[0]->devicePath(), "--port", sims[1]->devicePath(), k2test::BinPath("SAMPLE.MOT")},
        [&](pid_t pid, const std::string& err) {
            const auto writing = [&](const k2sim::Simulator& sim) {
                return err.find("[" + sim.devicePath() + "] Writing user program...") != std::string::npos;
            };
            // The signal must wait for both boards. Sent earlier, it could catch one of them
            // before its writing began.
            if (!sent && writing(*sims[0]) && writing(*sims[1])) {
                // Both boards hold back the third block's answer.
                EXPECT_TRUE(sims[0]->waitFlashWrites(2));
                EXPECT_TRUE(sims[1]->waitFlashWrites(2));
                kill(pid, SIGINT);
                sent = true;
            }
        },
        Env());
    // Without this check, a run in which the two boards never wrote at the same time would look
    // like a fault in cancelling.
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> lines = Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 2u) << r.err;
    for (const std::string& l : lines) {
        std::map<std::string, JsonValue> job;
        ASSERT_TRUE(ParseFlatJson(l, &job)) << l;
        EXPECT_EQ(std::get<std::string>(job["outcome"]), "cancelled") << l;
        EXPECT_EQ(std::get<double>(job["exitStatus"]), 1);
    }
    for (const auto& sim : sims) EXPECT_FALSE(sim->lastJob().completed);
}

TEST_F(Boards, ConflictingOptionsAreUsageErrorsBeforeAnyPortOpens) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const std::string dev = sim.devicePath();
    const std::vector<std::vector<std::string>> cases = {
        {"--port", dev, "--port", dev},
        {"--ports", dev + "," + dev},
        {"--ports", dev + ",,/dev/null"},
        {"--port", dev, "--report", out.file("no/such/folder/r.jsonl")},
        {"--port", dev, "--events", out.file("no/such/folder/e.jsonl")},
        {"--ports", dev + ",/dev/null", "--verify", "--dump", out.file("d.txt")},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"write", "--ksi", "SIMCLS.KSI", "--no-reset-prompt"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra[1]);
        const auto r = k2test::RunCli(args, {}, Env());
        EXPECT_EQ(r.exitCode, 2) << r.err;
    }
    EXPECT_TRUE(sim.hostBytes().empty());
    EXPECT_EQ(sim.jobsStarted(), 0);
}

// A terminal of a fixed width as the CLI's redraw sees it: characters wrap
// at the last column; ESC[nA moves up, but not above the screen's top row
// (`height` rows from the bottom; what scrolled above it stays as it was);
// ESC[J erases to the end of the screen.
struct Terminal {
    size_t width;
    size_t height = 1000;
    std::vector<std::string> rows{""};
    size_t row = 0, col = 0;
    void NewLine() {
        ++row;
        col = 0;
        if (row == rows.size()) rows.emplace_back();
    }
    void Feed(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
                size_t end = i + 2;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
                const int n = end > i + 2 ? std::stoi(text.substr(i + 2, end - i - 2)) : 1;
                const size_t top = rows.size() > height ? rows.size() - height : 0;
                if (end < text.size() && text[end] == 'A')
                    row = std::max(top, row - std::min(row, static_cast<size_t>(n)));
                if (end < text.size() && text[end] == 'J') {
                    rows.resize(row + 1);
                    if (rows[row].size() > col) rows[row].resize(col);
                }
                i = end;
            } else if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                NewLine();
            } else {
                if (col == width) NewLine();
                std::string& l = rows[row];
                if (l.size() < col) l.append(col - l.size(), ' ');
                if (col < l.size()) l[col] = c;
                else l += c;
                ++col;
            }
        }
    }
};

// Every redraw of the board lines as written: the lines between an erase
// and the totals line that ends the redraw, escapes left out.
std::vector<std::vector<std::string>> Redraws(const std::string& shown) {
    static const std::regex escape("\033\\[[0-9]*[AJK]");
    std::vector<std::vector<std::string>> redraws(1);
    for (const std::string& line : Lines(shown)) {
        if (line.find('\033') != std::string::npos) redraws.back().clear();
        const std::string text = std::regex_replace(line, escape, "");
        redraws.back().push_back(text);
        if (text.rfind("boards: ", 0) == 0) redraws.emplace_back();
    }
    redraws.pop_back();
    return redraws;
}

// Boards behind adapters with long names (as /dev/serial/by-id gives them)
// on an 80-column terminal, one of them dropping the line in the middle of
// the write: every board line and the totals line fit the width, so each
// redraw takes back exactly what it drew; a board line shows the phase, the
// bytes done of the total, the rate and the time left; the failed board's
// FAILED mark stays in every redraw after its end; the screen ends with each
// board's lines and the summary, no board or totals line left behind.
TEST_F(Boards, BoardLinesHoldOnAnEightyColumnTerminal) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    std::vector<std::string> names;
    for (const char* serial : {"A1B2C3D4", "E5F6A7B8"}) {
        k2sim::Config cfg;
        cfg.pace = true;
        if (names.empty()) {
            // The good board holds back a block so that it redraws after the other's end.
            cfg.faults.pauseBeforeBlock = 12;
            cfg.faults.pauseMs = 800;
        } else {
            cfg.faults.disconnectAfterBlocks = 4;
        }
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
        names.push_back(out.file(std::string("usb-FTDI_FT232R_USB_UART_") + serial + "-if00-port0"));
        std::filesystem::create_symlink(sims.back()->devicePath(), names.back());
    }
    k2test::TerminalCapture term(80);
    const auto r =
        k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--timeout1", "1", "--ports", names[0] + "," + names[1], k2test::BinPath("SAMPLE.MOT")},
                       {}, Env(), 120000, term.StderrAction());
    const std::string shown = term.Finish();
    EXPECT_EQ(r.exitCode, 1) << shown;

    const std::vector<std::vector<std::string>> redraws = Redraws(shown);
    ASSERT_FALSE(redraws.empty()) << shown;
    bool figuresSeen = false, failedSeen = false;
    for (const std::vector<std::string>& redraw : redraws) {
        bool failedHere = false;
        for (const std::string& text : redraw) {
            if (text.rfind("[...", 0) != 0 && text.rfind("boards: ", 0) != 0) continue;  // a job's own line
            EXPECT_LT(text.size(), 80u) << text;
            static const std::regex figures(
                "^\\[\\.\\.\\.[^\\]]*\\] writing +[0-9]+% +[0-9]+/2944 B +[0-9]+ B/s "
                "+([0-9]+:[0-9]{2}|--:--) left$");
            figuresSeen = figuresSeen || std::regex_match(text, figures);
            if (text.find("E5F6A7B8-if00-port0] FAILED    failed (in writing)") != std::string::npos) failedHere = true;
        }
        EXPECT_TRUE(failedHere || !failedSeen) << "the FAILED mark went away";
        failedSeen = failedSeen || failedHere;
        EXPECT_NE(redraw.back().find(" running, "), std::string::npos) << redraw.back();
    }
    EXPECT_TRUE(figuresSeen) << shown;
    EXPECT_TRUE(failedSeen) << shown;
    EXPECT_NE(shown.find("boards: 1 done, 1 failed, 0 running, 0 waiting; "), std::string::npos) << shown;
    EXPECT_NE(shown.find("A1B2C3D4-if00-port0] done      2944 bytes, verify off, "), std::string::npos)
        << "the name's end is kept";

    Terminal screen{80};
    screen.Feed(shown);
    for (const std::string& row : screen.rows) {
        EXPECT_EQ(row.find("boards: "), std::string::npos) << "a totals line left behind: " << row;
        EXPECT_EQ(row.find(" left"), std::string::npos) << "a board line left behind: " << row;
        EXPECT_EQ(row.find("FAILED"), std::string::npos) << "a board line left behind: " << row;
    }
    EXPECT_NE(shown.find("[" + names[0] + "] Writing is finished completely.\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\n" + names[1] + "  failed"), std::string::npos) << "the summary's row" << shown;
}

// More boards than the terminal has rows for their lines: a redraw never
// draws more lines than the screen holds (what scrolled off could not be
// taken back), the failed board's line stays among those shown, the others
// are counted, and nothing is left behind on the screen.
TEST_F(Boards, MoreBoardsThanRowsKeepTheFailedOneShown) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    std::string ports;
    for (const char* fault : {"", "", "silent"}) {
        k2sim::Config cfg;
        cfg.pace = true;
        cfg.faults.pauseBeforeBlock = 12;  // still writing after the silent board has failed
        cfg.faults.pauseMs = 1500;
        if (*fault) {
            ASSERT_TRUE(k2sim::ApplyFault(cfg, fault));
        }
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
        ports += (ports.empty() ? "" : ",") + sims.back()->devicePath();
    }
    constexpr unsigned short kRows = 4;
    k2test::TerminalCapture term(80, kRows);
    const auto r =
        k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--timeout1", "1", "--ports", ports, k2test::BinPath("SAMPLE.MOT")},
                       {}, Env(), 120000, term.StderrAction());
    const std::string shown = term.Finish();
    EXPECT_EQ(r.exitCode, 1) << shown;
    const std::string failed = "[" + sims[2]->devicePath() + "] FAILED";
    bool failedSeen = false, countedSeen = false;
    for (const std::vector<std::string>& redraw : Redraws(shown)) {
        const auto boardLines = std::count_if(redraw.begin(), redraw.end(), [](const std::string& l) {
            return l.rfind("[/", 0) == 0 && l.find("] ", 0) != std::string::npos &&
                   (l.find(" left") != std::string::npos || l.find("] done ") != std::string::npos ||
                    l.find("] FAILED ") != std::string::npos || l.find("] program ") != std::string::npos);
        });
        const auto counted = std::count_if(redraw.begin(), redraw.end(), [](const std::string& l) {
            return l.find(" more boards)") != std::string::npos;
        });
        EXPECT_LE(boardLines + counted + 1, kRows - 1) << "a redraw taller than the screen";
        const bool failedHere =
            std::any_of(redraw.begin(), redraw.end(), [&](const std::string& l) { return l.rfind(failed, 0) == 0; });
        EXPECT_TRUE(failedHere || !failedSeen) << "the FAILED line went away";
        failedSeen = failedSeen || failedHere;
        countedSeen = countedSeen || counted > 0;
    }
    EXPECT_TRUE(failedSeen) << shown;
    EXPECT_TRUE(countedSeen) << shown;

    Terminal screen{80, kRows};
    screen.Feed(shown);
    for (const std::string& row : screen.rows) {
        EXPECT_EQ(row.find("boards: "), std::string::npos) << "a totals line left behind: " << row;
        EXPECT_EQ(row.find(" more boards)"), std::string::npos) << "a line left behind: " << row;
        EXPECT_EQ(row.find("] FAILED "), std::string::npos) << "a board line left behind: " << row;
    }
}

// A station on a terminal of a few rows: boards that failed and were pulled
// out take their lines off the screen, so the board written after them has
// its line (before, the failed lines piled up and took every row). Five
// failing boards, pulled out when their lines are in the report, then a slow
// good one; Ctrl-C when it is done.
TEST_F(Boards, StationDropsTheLinesOfBoardsPulledOut) {
    k2test::TempDir watched;
    const std::string report = out.file("report.jsonl");
    std::vector<std::unique_ptr<k2sim::Simulator>> failing;
    for (int i = 0; i < 5; ++i) {
        k2sim::Config cfg;
        ASSERT_TRUE(k2sim::ApplyFault(cfg, "erase-error"));
        failing.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(failing.back()->start());
        std::filesystem::create_symlink(failing.back()->devicePath(), watched.file("bad" + std::to_string(i)));
    }
    k2sim::Config slowCfg;
    slowCfg.pace = true;
    slowCfg.faults.pauseBeforeBlock = 8;
    slowCfg.faults.pauseMs = 1000;
    k2sim::Simulator slow{slowCfg};
    ASSERT_TRUE(slow.start());
    const auto reportLines = [&] { return Lines(k2test::ReadText(report)).size(); };
    const auto waitFor = [&](size_t lines) {
        for (int i = 0; i < 600 && reportLines() < lines; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return reportLines() >= lines;
    };
    std::atomic<pid_t> station{0};
    std::thread line([&] {
        if (waitFor(5)) {
            for (int i = 0; i < 5; ++i) std::filesystem::remove(watched.file("bad" + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::filesystem::create_symlink(slow.devicePath(), watched.file("good"));
            waitFor(6);
        }
        while (station == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(station, SIGINT);
    });
    constexpr unsigned short kRows = 6;
    k2test::TerminalCapture term(80, kRows);
    const auto r =
        k2test::RunCli({"station", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--watch-dir", watched.path.string(), "--report", report, k2test::BinPath("SAMPLE.MOT")},
                       {}, Env(), 120000, term.StderrAction(), [&](pid_t pid) { station = pid; });
    line.join();
    const std::string shown = term.Finish();
    EXPECT_EQ(r.exitCode, 1) << shown;
    ASSERT_EQ(reportLines(), 6u) << shown;
    bool goodSeen = false;
    for (const std::vector<std::string>& redraw : Redraws(shown)) {
        const bool goodHere = std::any_of(redraw.begin(), redraw.end(), [](const std::string& l) {
            return l.rfind("[", 0) == 0 && l.find("/good] writing ") != std::string::npos;
        });
        if (!goodHere) continue;
        goodSeen = true;
        for (const std::string& l : redraw)
            EXPECT_EQ(l.find("] FAILED "), std::string::npos) << "a board pulled out keeps its line: " << l;
    }
    EXPECT_TRUE(goodSeen) << "the board in progress has no line:\n" << shown;
}

// The events of one run as each board's job goes, parsed strictly; the
// lines before `skip` (an earlier run's) left out.
std::vector<std::map<std::string, JsonValue>> Events(const std::string& text, size_t skip = 0) {
    std::vector<std::map<std::string, JsonValue>> events;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = skip; i < lines.size(); ++i) {
        std::map<std::string, JsonValue> event;
        EXPECT_TRUE(ParseFlatJson(lines[i], &event)) << lines[i];
        events.push_back(event);
    }
    return events;
}

std::string Text(const std::map<std::string, JsonValue>& event, const std::string& key) {
    const auto at = event.find(key);
    return at != event.end() && std::holds_alternative<std::string>(at->second) ? std::get<std::string>(at->second)
                                                                                : std::string();
}

double Number(const std::map<std::string, JsonValue>& event, const std::string& key) {
    const auto at = event.find(key);
    return at != event.end() && std::holds_alternative<double>(at->second) ? std::get<double>(at->second) : -1;
}

// One board's events in order: started first, finished last with its
// outcome; each phase before its progress, whose percent rises and whose
// bytes stay within the phase's; the phases named in phasesDone reach their
// end (the classic read-back counts to 99%, as its bar does).
void CheckBoardEvents(const std::vector<std::map<std::string, JsonValue>>& events, const std::string& outcome,
                      const std::vector<std::string>& phasesDone) {
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(Text(events.front(), "event"), "started");
    EXPECT_EQ(Text(events.back(), "event"), "finished");
    EXPECT_EQ(Text(events.back(), "outcome"), outcome);
    std::string phase;
    double percent = -1, total = -1;
    std::vector<std::string> ended;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(Text(e, "time").size(), 24u) << Text(e, "time");
        if (Text(e, "event") == "phase") {
            phase = Text(e, "phase");
            total = Number(e, "totalBytes");
            percent = -1;
            continue;
        }
        ASSERT_EQ(Text(e, "event"), "progress");
        EXPECT_EQ(Text(e, "phase"), phase);
        EXPECT_GT(Number(e, "percent"), percent);
        percent = Number(e, "percent");
        EXPECT_EQ(Number(e, "totalBytes"), total);
        EXPECT_LE(Number(e, "bytes"), total);
        if (percent == 100) EXPECT_EQ(Number(e, "bytes"), total);
        const bool last = i + 2 == events.size() || Text(events[i + 1], "event") != "progress";
        if (last && percent >= 99) ended.push_back(phase);
    }
    EXPECT_EQ(ended, phasesDone);
}

// --events: every board's job as it goes, each event naming the run, the
// board's number (the report's, so that the two join) and port as given and,
// for a USB adapter, its serial number and by-id name; what the file held
// stays. With one board, "-" is stdout.
TEST_F(Boards, EventsFollowEachBoardsJob) {
    k2sim::Simulator good{k2sim::Config{}};
    k2sim::Config dropCfg;
    dropCfg.faults.disconnectAfterBlocks = 4;
    k2sim::Simulator dropping{dropCfg};
    ASSERT_TRUE(good.start());
    ASSERT_TRUE(dropping.start());
    k2test::PortTree tree;
    tree.Usb("ttyUSB0", "0403", "6001", "A1B2", good.devicePath());
    const std::string events = out.file("events.jsonl");
    const std::string report = out.file("report.jsonl");
    const std::string earlier = "{\"event\":\"an earlier run's\"}\n";
    k2test::WriteText(events, earlier);
    const std::vector<std::string> ports = {tree.Node("ttyUSB0"), dropping.devicePath()};
    std::vector<std::string> env = Env();
    env.push_back(tree.Env());
    const auto r = k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4",
                                   "--no-reset-prompt", "--timeout1", "1", "--verify", "--events", events, "--report",
                                   report, "--ports", ports[0] + "," + ports[1], k2test::BinPath("SAMPLE.MOT")},
                                  {}, env);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string written = k2test::ReadText(events);
    ASSERT_EQ(written.substr(0, earlier.size()), earlier);
    std::vector<std::vector<std::map<std::string, JsonValue>>> byBoard(2);
    const std::string runId = Text(Events(written, 1).front(), "runId");
    EXPECT_EQ(runId.size(), 16u);
    std::map<double, std::string> reportedPort;  // the report's board: its port
    for (const auto& line : Events(k2test::ReadText(report))) {
        EXPECT_EQ(Text(line, "runId"), runId);
        reportedPort[Number(line, "board")] = Text(line, "port");
    }
    ASSERT_EQ(reportedPort.size(), 2u);
    for (const auto& e : Events(written, 1)) {
        const double board = Number(e, "board");
        ASSERT_TRUE(board == 1 || board == 2) << board;
        EXPECT_EQ(Text(e, "runId"), runId);
        EXPECT_EQ(Text(e, "port"), ports[static_cast<size_t>(board) - 1]);
        EXPECT_EQ(Text(e, "port"), reportedPort[board]);
        byBoard[static_cast<size_t>(board) - 1].push_back(e);
    }
    EXPECT_EQ(Text(byBoard[0].front(), "usbSerial"), "A1B2");
    EXPECT_EQ(Text(byBoard[0].front(), "byId"), tree.root.file("dev/serial/by-id/usb-Test_UART_A1B2-if00"));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(byBoard[1].front().at("usbSerial")));
    CheckBoardEvents(byBoard[0], "completed", {"sendingProgram", "writing", "verifying"});
    CheckBoardEvents(byBoard[1], "failed", {"sendingProgram"});
    EXPECT_EQ(Text(byBoard[1].back(), "lastPhase"), "writing");

    // One board, its events on stdout and nothing else there.
    const auto one =
        k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--events", "-", "--port", good.devicePath(), k2test::BinPath("SAMPLE.MOT")},
                       {}, Env());
    EXPECT_EQ(one.exitCode, 0) << one.err;
    const auto onStdout = Events(one.out);
    CheckBoardEvents(onStdout, "completed", {"sendingProgram", "writing"});
    EXPECT_NE(Text(onStdout.front(), "runId"), runId);
}

// --quiet with several boards: no statuses or progress while the jobs run,
// then each board's outcome; an error is shown as it comes.
TEST_F(Boards, QuietShowsEachBoardsOutcomeOnly) {
    k2sim::Simulator good{k2sim::Config{}};
    k2sim::Config silentCfg;
    ASSERT_TRUE(k2sim::ApplyFault(silentCfg, "silent"));
    k2sim::Simulator silent{silentCfg};
    ASSERT_TRUE(good.start());
    ASSERT_TRUE(silent.start());
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt", "--timeout1", "1",
         "--quiet", "--ports", good.devicePath() + "," + silent.devicePath(), k2test::BinPath("SAMPLE.MOT")},
        {}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Both boards are covered, since the statuses are searched without a port in front.
    for (const char* status : {"Sending writing program.", "Writing user program...", "Erasing Flash ROM"})
        EXPECT_EQ(r.err.find(status), std::string::npos) << status << " in\n" << r.err;
    EXPECT_NE(r.err.find("[" + good.devicePath() + "] Writing is finished completely.\n"), std::string::npos) << r.err;
    // The failing board's error must get through --quiet, and it is also what makes the exit code
    // 1.
    EXPECT_NE(r.err.find("[" + silent.devicePath() + "] Error: Communication failed."), std::string::npos) << r.err;
}

}  // namespace
