// Production-line writing through kestro2-cli: several simulated boards in one
// run, the summary, the JSON report, and the SHA-256 it carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <variant>

#include "e2e_util.h"
#include "files/sha256.h"
#include "sim/sim.h"

namespace {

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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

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
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(k2::Sha256Hex(bytes), c.digest);
        // Fed in pieces, the digest is the same.
        for (size_t piece : {size_t(1), size_t(63), size_t(65), size_t(1000)}) {
            k2::Sha256 s;
            for (size_t at = 0; at < bytes.size(); at += piece)
                s.Update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            const auto d = s.Final();
            char hex[65];
            for (size_t k = 0; k < 32; ++k) std::snprintf(hex + 2 * k, 3, "%02x", d[k]);
            EXPECT_EQ(std::string(hex), c.digest) << piece;
        }
    }
    k2test::TempDir d;
    k2test::WriteText(d.file("abc"), "abc");
    EXPECT_EQ(k2::Sha256OfFile(d.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(k2::Sha256OfFile(d.file("missing")));
}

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
    const auto r =
        k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--timeout1", "1", "--verify", "--ports", sims[0]->devicePath() + "," + sims[1]->devicePath(),
                        "--port", sims[2]->devicePath(), "--report", report, program},
                       {}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ASSERT_TRUE(sims[0]->waitIdle());
    EXPECT_EQ(sims[0]->flash(), k2test::ImageFromSRecords(k2test::ReadText(program), kRomSize));
    EXPECT_TRUE(sims[2]->disconnected());

    // Every line carries its port.
    const std::string good = "[" + sims[0]->devicePath() + "] ";
    EXPECT_NE(r.err.find(good + "Writing is finished completely.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[" + sims[1]->devicePath() + "] Error: Communication failed.\n[" + sims[1]->devicePath() +
                         "] Please reset target cpu"),
              std::string::npos)
        << r.err;
    // The summary: a row per port with its outcome and verify result.
    const auto row = [&](const std::string& port) {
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
    std::map<std::string, std::map<std::string, JsonValue>> byPort;
    for (const std::string& l : lines) {
        std::map<std::string, JsonValue> job;
        ASSERT_TRUE(ParseFlatJson(l, &job)) << l;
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
    auto& ok = byPort[sims[0]->devicePath()];
    EXPECT_EQ(std::get<std::string>(ok["outcome"]), "completed");
    EXPECT_EQ(std::get<double>(ok["exitStatus"]), 0);
    EXPECT_EQ(std::get<std::string>(ok["verify"]), "passed");
    EXPECT_EQ(std::get<double>(ok["blocks"]), sims[0]->lastJob().blocksWritten);
    EXPECT_EQ(std::get<double>(ok["bytesWritten"]), 128.0 * sims[0]->lastJob().blocksWritten);
    auto& silent = byPort[sims[1]->devicePath()];
    EXPECT_EQ(std::get<std::string>(silent["outcome"]), "failed");
    EXPECT_EQ(std::get<double>(silent["exitStatus"]), 1);
    EXPECT_EQ(std::get<double>(silent["bytesWritten"]), 0);
    auto& dropped = byPort[sims[2]->devicePath()];
    EXPECT_EQ(std::get<std::string>(dropped["outcome"]), "failed");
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
    EXPECT_EQ(std::get<double>(job["verifyAddress"]), 0x40);
}

// One Ctrl-C cancels every board's job; each is reported as cancelled.
TEST_F(Boards, CtrlCCancelsEveryBoard) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    for (int i = 0; i < 2; ++i) {
        k2sim::Config cfg;
        cfg.faults.pauseBeforeBlock = 2;
        cfg.faults.pauseMs = 1500;
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
    }
    const std::string report = out.file("cancel.jsonl");
    bool sent = false;
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt", "--report", report,
         "--port", sims[0]->devicePath(), "--port", sims[1]->devicePath(), k2test::BinPath("SAMPLE.MOT")},
        [&](pid_t pid, const std::string& err) {
            const auto writing = [&](const k2sim::Simulator& sim) {
                return err.find("[" + sim.devicePath() + "] Writing user program...") != std::string::npos;
            };
            if (!sent && writing(*sims[0]) && writing(*sims[1])) {
                // Both boards hold back the third block's answer.
                EXPECT_TRUE(sims[0]->waitFlashWrites(2));
                EXPECT_TRUE(sims[1]->waitFlashWrites(2));
                kill(pid, SIGINT);
                sent = true;
            }
        },
        Env());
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
// at the last column; ESC[nA moves up, ESC[J erases to the end of the screen.
struct Terminal {
    size_t width;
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
                if (end < text.size() && text[end] == 'A') row -= std::min(row, static_cast<size_t>(n));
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

// Two boards behind adapters with long names (as /dev/serial/by-id gives
// them) on an 80-column terminal: every progress line fits the width, so each
// redraw takes back exactly what it drew, and the screen ends with each
// board's lines and the summary, no bar left behind. A name keeps its end.
TEST_F(Boards, ProgressLinesFitAnEightyColumnTerminal) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    std::vector<std::string> names;
    for (const char* serial : {"A1B2C3D4", "E5F6A7B8"}) {
        k2sim::Config cfg;
        cfg.pace = true;
        sims.push_back(std::make_unique<k2sim::Simulator>(cfg));
        ASSERT_TRUE(sims.back()->start());
        names.push_back(out.file(std::string("usb-FTDI_FT232R_USB_UART_") + serial + "-if00-port0"));
        std::filesystem::create_symlink(sims.back()->devicePath(), names.back());
    }
    k2test::TerminalCapture term(80);
    const auto r =
        k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
                        "--ports", names[0] + "," + names[1], k2test::BinPath("SAMPLE.MOT")},
                       {}, Env(), 120000, term.StderrAction());
    const std::string shown = term.Finish();
    EXPECT_EQ(r.exitCode, 0) << shown;

    // Every progress line as written, escapes left out: within 79 columns,
    // the name cut at its front.
    int progressLines = 0;
    static const std::regex escape("\033\\[[0-9]*[AJK]");
    for (const std::string& line : Lines(shown)) {
        const std::string text = std::regex_replace(line, escape, "");
        if (text.size() < 2 || text.compare(text.size() - 1, 1, "%") != 0) continue;
        ++progressLines;
        EXPECT_LT(text.size(), 80u) << text;
        EXPECT_EQ(text.rfind("[...", 0), 0u) << text;
    }
    EXPECT_GT(progressLines, 0) << shown;
    EXPECT_NE(shown.find("A1B2C3D4-if00-port0] ["), std::string::npos) << "the name's end is kept";

    Terminal screen{80};
    screen.Feed(shown);
    for (const std::string& row : screen.rows) {
        EXPECT_EQ(row.find("] [#"), std::string::npos) << "a progress line left behind: " << row;
        EXPECT_EQ(row.find("] [."), std::string::npos) << "a progress line left behind: " << row;
    }
    for (const std::string& name : names)
        EXPECT_NE(shown.find("[" + name + "] Writing is finished completely.\n"), std::string::npos) << shown;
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
    for (const char* status : {"Sending writing program.", "Writing user program...", "Erasing Flash ROM"})
        EXPECT_EQ(r.err.find(status), std::string::npos) << status << " in\n" << r.err;
    EXPECT_NE(r.err.find("[" + good.devicePath() + "] Writing is finished completely.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[" + silent.devicePath() + "] Error: Communication failed."), std::string::npos) << r.err;
}

}  // namespace
