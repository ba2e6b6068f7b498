// kestro2-cli write: one write job.
#include <charconv>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_operator.h"
#include "cli/production.h"
#include "cli/write_guards.h"
#include "cli/options.h"
#include "cli/port_info.h"
#include "files/cpu_info.h"
#include "files/data_search.h"
#include "job/page_settings.h"
#include "job/write_job.h"
#include "link/file_prompts.h"
#include "link/link.h"
#include "settings/reset_sequence.h"
#include "platform/console.h"
#include "platform/decimal.h"
#include "platform/file_system.h"
#include "protocols/classic/classic.h"
#include "protocols/family.h"
#include "protocols/standard/standard_session.h"

namespace k2cli {

namespace {

// "2, 4, 5 and 10": the CPU types whose pages may use an external clock.
std::string ExternalClockTypes() {
    std::vector<std::string> types;
    for (const k2::CpuTypeRow& row : k2::CpuTypeTable())
        if (row.externalClockAllowed) types.push_back(std::to_string(row.cpuType));
    std::string text;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) text += i + 1 == types.size() ? " and " : ", ";
        text += types[i];
    }
    return text;
}

const char kWriteHelp[] =
    "usage: kestro2-cli write [options] [PROGRAM]\n"
    "\n"
    "Brings the target into boot mode, sends the writing program (or speaks the\n"
    "boot ROM's protocol), writes the S-record file PROGRAM into its flash and,\n"
    "when asked, verifies it. Without PROGRAM the job ends with \"File is not\n"
    "indicated.\" once the program would be needed. PROGRAM may also be an Intel\n"
    "HEX file (its first record starts with ':'), or a plain binary with\n"
    "--binary-base.\n"
    "\n"
    "example: kestro2-cli write -k SIMCLS.KSI -p /dev/ttyUSB0 -b 9600 -v SAMPLE.MOT\n"
    "\n"
    "options (--opt VALUE or --opt=VALUE):\n"
    "  -k, --ksi FILE      CPU information file of the page (a bare name is looked\n"
    "                      up in the current folder, the application directory, the\n"
    "                      user's data folder ~/.local/share/kestro2 and the\n"
    "                      installed share/kestro2, in this order);\n"
    "                      default $KESTRO2_KSI\n"
    "  -p, --port NAME     serial device such as /dev/ttyUSB0, or COM1..COM30\n"
    "                      (list entries: COM1-10 /dev/ttyUSB0-9, COM11-20\n"
    "                      /dev/ttyACM0-9, COM21-30 /dev/ttyS0-9); it wins over the\n"
    "                      stored one port for all pages; default $KESTRO2_PORT;\n"
    "                      auto: the one USB serial adapter (kestro2-cli ports);\n"
    "                      rfc2217://HOST:PORT or socket://HOST:PORT: a board\n"
    "                      behind a serial device server\n"
    "  --page N            take page N (1..5) from the settings store; explicit\n"
    "                      options win\n"
    "  -b, --baud RATE     bit rate, one of the CPU information file's list\n"
    "                      (kestro2-cli info FILE shows it; default its first)\n"
    "  --baud-index N      entry N of that list instead (0 is the first)\n"
    "  --run               run after write (CPU type 5: write the user boot mat)\n"
    "  -v, --verify        verify after write\n"
    "  --wait N            wait parameter, 1..100 (default 1)\n"
    "  --fast IDX          fast transfer on, fast bit-rate index 0..4\n"
    "                      (19200, 38400, 57600, 115200, 230400)\n"
    "  --brr N             the BRR field: a BRR value, or the clock in Hz for CPU\n"
    "                      types 1 and 5\n"
    "  --ext-clock         external clock (CPU types 2 and above)\n"
    "  --binary-base ADDR  PROGRAM is a plain binary: its bytes go to the flash from\n"
    "                      the hexadecimal address ADDR on (0x optional)\n"
    "  --dump FILE         save the verify read-back data as a dump into FILE\n"
    "  --timeout1 S        answer wait in seconds (stored value, default 3)\n"
    "  --timeout2 S        erase answer wait in seconds (stored value, default 6)\n"
    "  --trans-size N      writing-program transfer unit 2^N bytes, 0..11 (default 4)\n"
    "  --timeout-bi N      transfer wait multiplier 2^N, 0..2 (default 0)\n"
    "  --no-reset-prompt   do not show the reset prompt; without it the prompt is\n"
    "                      shown and, on a terminal, waits for Enter\n"
    "  --reset-seq SEQ     bring the board into boot mode by its DTR and RTS lines\n"
    "                      instead of the reset prompt, right after the port opens:\n"
    "                      steps dtr, -dtr, rts, -rts (assert, release) or a pause\n"
    "                      in milliseconds, comma-separated: -rts,dtr,50,-dtr,100\n"
    "  --exit-seq SEQ      the same steps after the job (to leave boot mode)\n"
    "  --ports A,B,...     several boards at once (or --port given several times, up\n"
    "                      to 64 ports): one job per port in parallel, each line\n"
    "                      prefixed with its port, a summary table at the end; the\n"
    "                      reset prompt is not waited for; the command-protocol log\n"
    "                      of a port is COMM-<port>.KSL (COMM-ttyUSB0.KSL). A log\n"
    "                      another job is writing is left alone: the job takes the\n"
    "                      next free name (COMM-2.KSL) and says so\n"
    "  --report FILE       appends one JSON object per line for every job of the\n"
    "                      run: run id (the same for the jobs of one run), port,\n"
    "                      CPU information file and type, program and the SHA-256\n"
    "                      of the bytes loaded, bytes and blocks written, verify\n"
    "                      result and address, dump, outcome, exit status,\n"
    "                      communication log, start time and seconds\n"
    "  --lang en|ja        language (default: the stored choice, else the locale)\n"
    "  --app-dir DIR       application directory (CPU information files, writing\n"
    "                      programs, COMM.KSL); default $KESTRO2_HOME, else the\n"
    "                      directory of this program. A writing program is looked\n"
    "                      for there, then beside the CPU information file, then in\n"
    "                      the user's and the installed data folders\n"
    "  --quiet             only errors and the final outcome\n"
    "  --verbose           also each phase, the bit rates in use and the bytes sent\n"
    "                      and received\n"
    "  -h, --help          this text\n"
    "\n"
    "Every status and message appears on stderr; a message box as its title, \": \",\n"
    "then its text. On a terminal a progress line shows bytes done of the total,\n"
    "the rate, the time taken and the time left. At the end one line sums up:\n"
    "  summary: 32768 bytes in 256 blocks, 0x00000000-0x00007FFF, verify passed,\n"
    "  3.41 s, 9610 B/s\n"
    "Ctrl-C aborts the job at its next block (a second one ends the program at once,\n"
    "after the report's lines of the jobs under way).\n"
    "The files written (--report, --dump) are never an input of the job, a link, a\n"
    "FIFO or a device.\n"
    "exit status: 0 written (and verified) completely (with several ports: every\n"
    "board), 1 failed or cancelled, 2 usage error or a page or file refused\n"
    "before the port opened\n";

// The store as the job sees it: the user's store, with the values given on
// the command line in front of it. Nothing is written back.
class OverlayStore : public k2::SettingsStore {
public:
    explicit OverlayStore(k2::SettingsStore& base) : base_(base) {}
    OverlayStore(const OverlayStore&) = default;
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override {
        auto s = over_.find(section);
        if (s != over_.end()) {
            auto v = s->second.find(name);
            if (v != s->second.end()) return v->second;
        }
        return base_.ReadValue(section, name);
    }
    void WriteValue(const std::string& section, const std::string& name, const std::string& value) override {
        over_[section][name] = value;
    }

private:
    k2::SettingsStore& base_;
    std::map<std::string, std::map<std::string, std::string>> over_;
};

// The user's store shared by jobs on several threads: it loads itself on the
// first read.
class LockedStore : public k2::SettingsStore {
public:
    explicit LockedStore(k2::SettingsStore& base) : base_(base) {}
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_);
        return base_.ReadValue(section, name);
    }
    void WriteValue(const std::string& section, const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_);
        base_.WriteValue(section, name, value);
    }

private:
    k2::SettingsStore& base_;
    std::mutex m_;
};

constexpr OptionSpec kWriteOptions[] = {
    {"help", 'h', false},        {"ksi", 'k', true},         {"port", 'p', true},         {"ports", 0, true},
    {"page", 0, true},           {"baud-index", 0, true},    {"baud", 'b', true},         {"run", 0, false},
    {"verify", 'v', false},      {"wait", 0, true},          {"fast", 0, true},           {"brr", 0, true},
    {"ext-clock", 0, false},     {"binary-base", 0, true},   {"dump", 0, true},           {"timeout1", 0, true},
    {"timeout2", 0, true},       {"trans-size", 0, true},    {"timeout-bi", 0, true},     {"no-reset-prompt", 0, false},
    {"reset-seq", 0, true},      {"exit-seq", 0, true},      {"report", 0, true},         {"lang", 0, true},
    {"app-dir", 0, true},        {"quiet", 0, false},        {"verbose", 0, false},
};

// The most ports one run writes at once (a thread and a log each).
constexpr size_t kMaxPorts = 64;

int UsageError(const std::string& what) {
    std::fprintf(stderr, "kestro2-cli write: %s\n(see kestro2-cli write --help)\n", what.c_str());
    return 2;
}

// An option's number as C's strtol reads it whole, within [lo, hi].
std::optional<int> ParseInt(const std::string& text, int lo, int hi) {
    std::optional<int64_t> v = k2::ParseDecimal(text, lo, hi, k2::DecimalForm::Signed);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

// The dump file's folder must exist before the job starts: the read-back
// comes at its very end.
bool DumpFolderUsable(const std::string& path, std::string* why) {
    std::filesystem::path folder = k2::PathFromUtf8(path).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    *why = "the folder " + k2::Utf8FromPath(folder) + " does not exist";
    return false;
}

// A hexadecimal address of 1 to 8 digits, "0x" optional.
std::optional<uint32_t> ParseHexAddress(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// A path with a folder is taken as given. A bare name of an explicit --ksi
// is looked for in the current folder, then along the data search path; a
// stored page's file box holds a name looked up along the data search path
// only, as the window reads it.
k2::DataSearch ResolveKsi(const std::string& path, const std::string& appDir, bool explicitOption) {
    if (k2::HasDirectoryPart(path)) return k2::DataSearch{path, {}};
    std::vector<std::string> folders = k2::DataFolders(appDir);
    if (explicitOption) folders.insert(folders.begin(), "./");
    return k2::FindDataFile(path, folders);
}

// "9600, 19200 or 38400": the CPU information file's bit rates.
std::string RateChoices(const k2::cpu_info_t& info) {
    std::string text;
    const int count = std::clamp(info.baudCount, 0, k2::kMaxBaudEntries);
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::to_string(info.baudRates[static_cast<size_t>(i)]);
    }
    return text;
}

// --baud RATE or --baud-index N into the page: an entry the CPU information
// file's rate list has, else a usage error that lists the choices.
bool TakeBitRate(const k2::cpu_info_t& info, std::optional<int> rate, std::optional<int> index,
                 k2::PageControls& pc, std::string* why) {
    const int count = std::clamp(info.baudCount, 0, k2::kMaxBaudEntries);
    if ((rate || index) && count == 0) {
        *why = "the CPU information file lists no bit rates";
        return false;
    }
    if (rate) {
        for (int i = 0; i < count; ++i)
            if (info.baudRates[static_cast<size_t>(i)] == *rate) {
                pc.baudIndex = i;
                return true;
            }
        *why = "--baud " + std::to_string(*rate) + " is not in the CPU information file's list; choose " +
               RateChoices(info);
        return false;
    }
    if (index) {
        if (*index >= count) {
            *why = "--baud-index " + std::to_string(*index) + " is out of range: the list has " +
                   std::to_string(count) + " entries (0 to " + std::to_string(count - 1) + ": " + RateChoices(info) +
                   "); or give --baud RATE";
            return false;
        }
        pc.baudIndex = *index;
    }
    return true;
}

// A port named on the command line into the page: COMn as a list entry, else a device path.
void TakePort(k2::PageControls& pc, const std::string& port) {
    if (std::optional<int> n = ComPortNumber(port)) {
        pc.portIndex = *n - 1;
        pc.portName.clear();
    } else {
        pc.portName = port;
    }
}

// The same device named twice (also as COMn and its device, or through a link).
std::optional<std::string> RepeatedPort(const std::vector<std::string>& ports) {
    std::set<std::string> seen;
    for (const std::string& p : ports) {
        const std::optional<int> n = ComPortNumber(p);
        if (!seen.insert(DeviceIdentity(n ? k2::PortNameForIndex(*n - 1) : p)).second) return p;
    }
    return std::nullopt;
}

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// The last words of a second signal while the jobs run.
struct LastWordsWhileRunning {
    explicit LastWordsWhileRunning(std::function<void()> words) { SetLastWords(std::move(words)); }
    ~LastWordsWhileRunning() { SetLastWords({}); }
    LastWordsWhileRunning(const LastWordsWhileRunning&) = delete;
    LastWordsWhileRunning& operator=(const LastWordsWhileRunning&) = delete;
};

// Where the job will find the page's writing program; empty when the family
// sends none or it is not there.
std::string WritingProgramPath(const k2::Context& ctx, const k2::cpu_info_t& info, int pageIndex) {
    const k2::CpuTypeRow* row = k2::FindCpuType(info.cpuType);
    if (!row || !row->sendsWritingProgram || !k2::WritingProgramNameOk(info.programFile)) return {};
    return k2::FindDataFile(info.programFile,
                            k2::DataFolders(ctx.AppDirectory, ctx.cpuInfoFolder[static_cast<size_t>(pageIndex)]))
        .path.value_or("");
}

// One job per port, each on its own thread with its own context, link and
// log; the CPU information is the one read already. Returns every run, in the
// order of the ports.
std::vector<BoardRun> RunBoards(const std::vector<std::string>& ports, const std::vector<std::string>& logNames,
                                const k2::PageControls& page, const k2::Context& model, const OverlayStore& store,
                                ReportFile* report, const ReportFacts& facts) {
    BoardConsole console(ports);
    std::vector<BoardRun> runs(ports.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&, i] {
            OverlayStore boardStore(store);
            BoardOperator op(console, static_cast<int>(i), model.EnglishMode);
            k2::Context ctx(op, boardStore);
            ctx.inputs() = model.inputs();
            if (!logNames[i].empty()) ctx.commLogName = logNames[i];
            k2::PageControls pc = page;
            TakePort(pc, ports[i]);
            runs[i] = StartRun(pc, ports[i]);
            if (!logNames[i].empty()) runs[i].commLog = ctx.AppDirectory + logNames[i];
            if (report) report->Begin(i, [&, i] { return ReportLine(CancelledNow(runs[i], ctx), facts); });
            RunTimedJob(ctx, pc, runs[i]);
            for (const std::string& line : runs[i].explanation) console.Line(static_cast<int>(i), "note: " + line);
            if (report) report->Finish(i, ReportLine(runs[i], facts));
        });
    }
    for (std::thread& t : threads) t.join();
    console.Finish();
    return runs;
}

}  // namespace

int RunWrite(int argc, char** argv) {
    std::optional<std::string> ksi, port, program, dump, lang, appDir, brr, resetSeq, exitSeq, reportPath;
    std::vector<std::string> ports;
    std::optional<uint32_t> binaryBase;
    std::optional<int> page, baudIndex, baudRate, wait, fast, timeout1, timeout2, transSize, timeoutBi;
    bool run = false, verify = false, extClock = false, noResetPrompt = false;
    Verbosity verbosity = Verbosity::Normal;

    const ParsedArgs args = ParseArgs(argc, argv, kWriteOptions);
    if (!args.error.empty()) return UsageError(args.error);
    for (const GivenOption& o : args.options) {
        const std::string& n = o.name;
        const std::string& v = o.value;
        const std::string a = "--" + n;
        auto number = [&](std::optional<int>& into, int lo, int hi) -> int {
            into = ParseInt(v, lo, hi);
            if (!into)
                return UsageError(a + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
            return 0;
        };
        int rc = 0;
        if (n == "help") {
            std::fputs(kWriteHelp, stdout);
            return 0;
        } else if (n == "ksi") {
            ksi = v;
        } else if (n == "port") {
            if (v.empty()) return UsageError("--port needs a name");
            port = v;
            ports.push_back(v);
        } else if (n == "ports") {
            if (v.empty()) return UsageError("--ports needs names");
            for (const std::string& p : SplitCommas(v)) {
                if (p.empty()) return UsageError("--ports " + v + ": an empty name");
                ports.push_back(p);
                if (ports.size() > kMaxPorts) break;
            }
            port = ports.back();
        } else if (n == "reset-seq" || n == "exit-seq") {
            (n == "reset-seq" ? resetSeq : exitSeq) = v;
            if (std::string why; !k2::ParseResetSequence(v, &why)) return UsageError(a + " " + v + ": " + why);
        } else if (n == "report") {
            if (v.empty()) return UsageError("--report needs a file");
            reportPath = v;
        } else if (n == "page") {
            rc = number(page, 1, 5);
        } else if (n == "baud-index") {
            rc = number(baudIndex, 0, 31);
        } else if (n == "baud") {
            rc = number(baudRate, 1, 100000000);
        } else if (n == "run") {
            run = true;
        } else if (n == "verify") {
            verify = true;
        } else if (n == "wait") {
            rc = number(wait, 1, 100);
        } else if (n == "fast") {
            rc = number(fast, 0, 4);
        } else if (n == "brr") {
            brr = v;
        } else if (n == "ext-clock") {
            extClock = true;
        } else if (n == "binary-base") {
            if (!(binaryBase = ParseHexAddress(v))) return UsageError("--binary-base takes a hexadecimal address");
        } else if (n == "dump") {
            if (v.empty()) return UsageError("--dump needs a file");
            dump = v;
        } else if (n == "timeout1") {
            rc = number(timeout1, 0, 3600);
        } else if (n == "timeout2") {
            rc = number(timeout2, 0, 3600);
        } else if (n == "trans-size") {
            rc = number(transSize, 0, 11);
        } else if (n == "timeout-bi") {
            rc = number(timeoutBi, 0, 2);
        } else if (n == "no-reset-prompt") {
            noResetPrompt = true;
        } else if (n == "lang") {
            if (v != "en" && v != "ja") return UsageError("--lang takes en or ja");
            lang = v;
        } else if (n == "app-dir") {
            appDir = v;
        } else if (n == "quiet") {
            verbosity = Verbosity::Quiet;
        } else if (n == "verbose") {
            verbosity = Verbosity::Verbose;
        }
        if (rc != 0) return rc;
        if (ports.size() > kMaxPorts) return UsageError("at most " + std::to_string(kMaxPorts) + " ports at once");
    }
    for (const std::string& operand : args.operands) {
        if (program) return UsageError("more than one PROGRAM given");
        program = operand;
    }
    if (baudRate && baudIndex) return UsageError("give --baud or --baud-index, not both");

    // Defaults from the environment; explicit options (and a page) win.
    if (!ksi && !page) ksi = k2::EnvironmentValue("KESTRO2_KSI");
    if (!port && !page) {
        if ((port = k2::EnvironmentValue("KESTRO2_PORT"))) ports.push_back(*port);
    }
    if (std::find(ports.begin(), ports.end(), "auto") != ports.end()) {
        if (ports.size() > 1) return UsageError("--port auto takes one port only");
        std::string why;
        const std::optional<std::string> found = AutoPort(&why);
        if (!found) return UsageError(why);
        port = *found;
        ports = {*found};
    }

    const std::unique_ptr<k2::SettingsStore> systemStore = k2::OpenUserSettingsStore();
    LockedStore userStore(*systemStore);
    OverlayStore store(userStore);
    CliOperator op;
    op.verbosity = verbosity;
    k2::Context ctx(op, store);
    ctx.AppDirectory = k2::ApplicationDirectory(appDir.value_or(""));

    if (lang) ctx.EnglishMode = *lang == "en";
    else if (userStore.ReadBool("init", "LangSelect", false)) ctx.EnglishMode = userStore.ReadBool("init", "Language", false);
    else ctx.EnglishMode = !k2::UserLanguageIsJapanese();
    op.english = ctx.EnglishMode;

    // The page: stored values of --page N, then the explicit options.
    k2::PageControls pc;
    int pageIndex = page ? *page - 1 : 0;
    if (page) {
        pc = k2::ReadPageSettings(userStore, *page);   // what a job reads of the page
        // As the window loads a page: a stored entry its fast list does not
        // have leaves no selection, and the list then takes its first entry.
        if (pc.fastRateIndex < 0 || pc.fastRateIndex >= static_cast<int>(k2::FastRateTable.size())) pc.fastRateIndex = 0;
    }
    if (ksi) pc.cpuInfoFile = *ksi;
    if (port) TakePort(pc, *port);
    if (resetSeq) pc.resetSequence = *resetSeq;
    if (exitSeq) pc.exitSequence = *exitSeq;
    if (run) pc.run = true;
    if (verify) pc.verify = true;
    if (wait) pc.wait = *wait;
    if (fast) {
        pc.fast = true;
        pc.fastRateIndex = *fast;
    }
    if (brr) pc.brrText = *brr;
    if (extClock) pc.extClock = true;
    if (pc.cpuInfoFile.empty())
        return UsageError("no CPU information file: give --ksi FILE (or set KESTRO2_KSI) or --page N");
    if (pc.portName.empty() && !port && !page && !userStore.ReadBool("Setting", "PortSet", false))
        return UsageError("no serial port: give --port NAME (or set KESTRO2_PORT), --port auto or --page N; "
                          "kestro2-cli ports lists the ports");

    if (binaryBase && !program) return UsageError("--binary-base needs PROGRAM");
    if (std::optional<std::string> twice = RepeatedPort(ports)) return UsageError("the port " + *twice + " is given twice");
    if (reportPath) {
        if (std::string why; !DumpFolderUsable(*reportPath, &why)) return UsageError("--report " + *reportPath + ": " + why);
    }
    if (dump && ports.size() > 1) return UsageError("--dump takes one port only");
    if (dump) {
        if (!pc.verify) return UsageError("--dump saves the verify read-back: add --verify");
        if (std::string why; !DumpFolderUsable(*dump, &why)) return UsageError("--dump " + *dump + ": " + why);
    }

    if (timeout1) store.WriteInteger("Setting", "TimeOut1", *timeout1);
    if (timeout2) store.WriteInteger("Setting", "TimeOut2", *timeout2);
    if (transSize) store.WriteInteger("Setting", "TransSize", *transSize);
    if (timeoutBi) store.WriteInteger("Setting", "TimeOutBi", *timeoutBi);
    if (noResetPrompt) store.WriteBool("Setting", "ResetMsg", true);
    // A port named on the command line is the one to use, also when the
    // store says that every page uses its one port (PortSet).
    if (port) store.WriteBool("Setting", "PortSet", false);
    if (dump) {
        store.WriteBool("Setting", "FileOut", true);
        op.dumpFile = *dump;
    }

    // The page's CPU information file, as the window loads it into a page.
    const k2::DataSearch ksiSearch = ResolveKsi(pc.cpuInfoFile, ctx.AppDirectory, ksi.has_value());
    const std::string ksiPath = ksiSearch.path.value_or(pc.cpuInfoFile);
    k2::cpu_info_t info;
    const k2::CpuInfoStatus read = ReadCpuInfoInput(ksiPath, info);
    ctx.messageSubject = k2::Context::MessageSubject{ksiPath, ksiSearch.searched};
    k2::ShowCpuInfoBox(ctx, read);
    ctx.messageSubject.reset();
    if (read == k2::CpuInfoStatus::Malformed)   // the one status without a box
        std::fprintf(stderr, "kestro2-cli write: %s is not a readable CPU information file\n", ksiPath.c_str());
    if (read != k2::CpuInfoStatus::Ok) return 2;   // a mistake in what was given, found before the port opened
    if (std::string why; !TakeBitRate(info, baudRate, baudIndex, pc, &why)) return UsageError(why);
    const k2::CpuTypeRow* row = k2::FindCpuType(info.cpuType);
    if (extClock && !(row && row->externalClockAllowed))
        return UsageError("--ext-clock applies to CPU types " + ExternalClockTypes() + " only");
    ctx.cpuInfo[static_cast<size_t>(pageIndex)] = info;
    ctx.cpuInfoFolder[static_cast<size_t>(pageIndex)] = k2::FolderOf(ksiPath);
    ctx.activePage = pageIndex;
    if (program) {
        ctx.CommandLineFile = *program;
        ctx.ProgramDir = "";
    }
    ctx.BinaryBase = binaryBase;

    // The files written: never an input, each other, a link, a FIFO or a device.
    const std::vector<NamedFile> inputs = {
        {"the program", program.value_or("")},
        {"the CPU information file", ksiPath},
        {"the writing program", WritingProgramPath(ctx, info, pageIndex)},
    };
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {{"--report", &reportPath},
                                                                                 {"--dump", &dump}};
    for (const auto& [option, path] : outputs) {
        if (!*path) continue;
        std::vector<NamedFile> others = inputs;
        for (const auto& [otherOption, otherPath] : outputs)
            if (otherPath != path && *otherPath) others.push_back({std::string("the ") + otherOption + " file", **otherPath});
        if (const std::optional<std::string> refusal = OutputRefusal(**path, others))
            return UsageError(std::string(option) + " " + **path + " " + *refusal);
    }

    // The communication logs, claimed before any port opens.
    std::vector<CommLogClaim> logs(ports.size() > 1 ? ports.size() : 1);
    std::vector<std::string> logNames(logs.size());
    if (row && std::string_view(row->familyName) == "command") {
        for (size_t i = 0; i < logs.size(); ++i) {
            const std::string wanted = ports.size() > 1 ? CommLogNameFor(ports[i]) : ctx.commLogName;
            if (std::string why; !logs[i].Claim(ctx.AppDirectory, wanted, &why)) {
                std::fprintf(stderr, "kestro2-cli write: %s\n", why.c_str());
                return 1;
            }
            logNames[i] = logs[i].Name();
            if (logNames[i] != wanted)
                std::fprintf(stderr, "kestro2-cli write: %s is in use by another job; this job's communication log is %s\n",
                             wanted.c_str(), (ctx.AppDirectory + logNames[i]).c_str());
        }
    }

    ReportFile report;
    const ReportFacts facts{NewRunId(), pc.cpuInfoFile, info.cpuType, program.value_or("")};
    if (reportPath) {
        if (std::string why; !report.Open(*reportPath, &why)) {
            std::fprintf(stderr, "kestro2-cli write: cannot create %s: %s\n", reportPath->c_str(), why.c_str());
            return 1;
        }
    }
    const LastWordsWhileRunning lastWords(reportPath ? std::function<void()>([&report] { report.WriteCancelled(); })
                                                     : std::function<void()>());

    InstallInterruptHandler();
    if (ports.size() > 1) {
        const std::vector<BoardRun> runs =
            RunBoards(ports, logNames, pc, ctx, store, reportPath ? &report : nullptr, facts);
        std::fputs(SummaryTable(runs).c_str(), stderr);
        const auto every = [&](int status) {
            return std::all_of(runs.begin(), runs.end(), [&](const BoardRun& r) { return r.ExitStatus() == status; });
        };
        if (!report.Intact()) return 1;
        return every(0) ? 0 : every(2) ? 2 : 1;
    }
    if (!logNames[0].empty()) ctx.commLogName = logNames[0];
    BoardRun only = StartRun(pc, port.value_or(k2::PortNameOf(ctx, pc)));
    if (!logNames[0].empty()) only.commLog = ctx.AppDirectory + logNames[0];
    if (reportPath) report.Begin(0, [&] { return ReportLine(CancelledNow(only, ctx), facts); });
    RunTimedJob(ctx, pc, only);
    for (const std::string& line : only.explanation) op.Note("note: " + line);
    if (reportPath) report.Finish(0, ReportLine(only, facts));
    op.Finish();
    if (verbosity == Verbosity::Verbose)
        op.Note("line: " + std::to_string(ctx.serial.bytesOut) + " bytes sent, " + std::to_string(ctx.serial.bytesIn) +
                " bytes received");
    op.Note(SummaryLine(only, k2::WrittenRangeOfJob(ctx)));
    if (!report.Intact()) return 1;
    return only.ExitStatus();
}

}  // namespace k2cli
