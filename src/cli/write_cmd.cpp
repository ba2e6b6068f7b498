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
#include "files/cpu_info.h"
#include "files/sha256.h"
#include "job/page_settings.h"
#include "job/write_job.h"
#include "link/file_prompts.h"
#include "link/link.h"
#include "link/reset_sequence.h"
#include "platform/console.h"
#include "platform/decimal.h"
#include "platform/file_system.h"
#include "protocols/family.h"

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
    "options:\n"
    "  --ksi FILE          CPU information file of the page (a bare name is looked\n"
    "                      up in the application directory)\n"
    "  --port NAME         serial device such as /dev/ttyUSB0, or COM1..COM30\n"
    "                      (list entries: COM1-10 /dev/ttyUSB0-9, COM11-20\n"
    "                      /dev/ttyACM0-9, COM21-30 /dev/ttyS0-9); it wins over the\n"
    "                      stored one port for all pages\n"
    "  --page N            take page N (1..5) from the settings store; explicit\n"
    "                      options win\n"
    "  --baud-index N      entry of the CPU information file's bit-rate list (default 0)\n"
    "  --run               run after write (CPU type 5: write the user boot mat)\n"
    "  --verify            verify after write\n"
    "  --wait N            wait parameter (default 1)\n"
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
    "  --ports A,B,...     several boards at once (or --port given several times):\n"
    "                      one job per port in parallel, each line prefixed with its\n"
    "                      port, a summary table at the end; the reset prompt is\n"
    "                      not waited for; the command-protocol log of a port is\n"
    "                      COMM-<port>.KSL (COMM-ttyUSB0.KSL)\n"
    "  --report FILE       one JSON object per line for every job of the run: port,\n"
    "                      CPU information file and type, program and its SHA-256,\n"
    "                      bytes and blocks written, verify result and address,\n"
    "                      outcome, exit status, start time and seconds\n"
    "  --lang en|ja        language (default: the stored choice, else the locale)\n"
    "  --app-dir DIR       application directory (CPU information files, writing\n"
    "                      programs, COMM.KSL); default $KESTRO2_HOME, else the\n"
    "                      directory of this program\n"
    "  --help              this text\n"
    "\n"
    "Every status and message appears on stderr; a message box as its title, \": \",\n"
    "then its text. Ctrl-C aborts the job at its next block (a second one ends the\n"
    "program at once).\n"
    "exit status: 0 written (and verified) completely (with several ports: every\n"
    "board), 1 failed or cancelled, 2 usage error\n";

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

// The n of a port named "COMn" (1 to 30), as the window names its ports.
std::optional<int> ComPortNumber(const std::string& name) {
    if (name.size() <= 3 || name.compare(0, 3, "COM") != 0) return std::nullopt;
    return ParseInt(name.substr(3), 1, 30);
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

// An explicit --ksi is a path as given (a bare name not found here is looked
// up in the application directory); a stored page's file box holds a name in
// the application directory, as the window reads it.
std::string ResolveKsi(const std::string& path, const std::string& appDir, bool explicitOption) {
    if (k2::HasDirectoryPart(path)) return path;
    if (explicitOption && std::filesystem::exists(k2::PathFromUtf8(path))) return path;
    return appDir + path;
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

// One job per port, each on its own thread with its own context, link and
// log; the CPU information is the one read already. Returns every run, in the
// order of the ports.
std::vector<BoardRun> RunBoards(const std::vector<std::string>& ports, const k2::PageControls& page,
                                const k2::Context& model, const OverlayStore& store, ReportFile* report,
                                const ReportFacts& facts) {
    BoardConsole console(ports);
    std::vector<BoardRun> runs(ports.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&, i] {
            OverlayStore boardStore(store);
            BoardOperator op(console, static_cast<int>(i));
            k2::Context ctx(op, boardStore);
            op.ctx = &ctx;
            ctx.AppDirectory = model.AppDirectory;
            ctx.EnglishMode = model.EnglishMode;
            ctx.cpuInfo = model.cpuInfo;
            ctx.activePage = model.activePage;
            ctx.CommandLineFile = model.CommandLineFile;
            ctx.ProgramDir = model.ProgramDir;
            ctx.BinaryBase = model.BinaryBase;
            ctx.commLogName = CommLogNameFor(ports[i]);
            k2::PageControls pc = page;
            TakePort(pc, ports[i]);
            runs[i] = RunTimedJob(ctx, pc, ports[i]);
            if (report) report->Append(ReportLine(runs[i], facts));
        });
    }
    for (std::thread& t : threads) t.join();
    console.Finish();
    return runs;
}

}  // namespace

std::string AppDirectoryFrom(const std::string& option) {
    std::string dir = option;
    if (dir.empty()) {
        dir = k2::EnvironmentValue("KESTRO2_HOME").value_or("");
    }
    if (dir.empty()) dir = k2::ExecutableDirectory();
    if (dir.empty()) dir = ".";
    if (!k2::IsPathSeparator(dir.back())) dir += '/';
    return dir;
}

int RunWrite(int argc, char** argv) {
    std::optional<std::string> ksi, port, program, dump, lang, appDir, brr, resetSeq, exitSeq, reportPath;
    std::vector<std::string> ports;
    std::optional<uint32_t> binaryBase;
    std::optional<int> page, baudIndex, wait, fast, timeout1, timeout2, transSize, timeoutBi;
    bool run = false, verify = false, extClock = false, noResetPrompt = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::optional<std::string>& into) -> bool {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        auto number = [&](std::optional<int>& into, int lo, int hi) -> int {
            if (i + 1 >= argc) return UsageError(a + " needs a value");
            into = ParseInt(argv[++i], lo, hi);
            if (!into)
                return UsageError(a + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
            return 0;
        };
        int rc = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kWriteHelp, stdout);
            return 0;
        } else if (a == "--ksi") {
            if (!value(ksi)) return UsageError("--ksi needs a file");
        } else if (a == "--port") {
            if (!value(port) || port->empty()) return UsageError("--port needs a name");
            ports.push_back(*port);
        } else if (a == "--ports") {
            std::optional<std::string> list;
            if (!value(list) || list->empty()) return UsageError("--ports needs names");
            for (const std::string& p : SplitCommas(*list)) {
                if (p.empty()) return UsageError("--ports " + *list + ": an empty name");
                ports.push_back(p);
            }
            port = ports.back();
        } else if (a == "--reset-seq" || a == "--exit-seq") {
            std::optional<std::string>& seq = a == "--reset-seq" ? resetSeq : exitSeq;
            if (!value(seq)) return UsageError(a + " needs a sequence");
            if (std::string why; !k2::ParseResetSequence(*seq, &why)) return UsageError(a + " " + *seq + ": " + why);
        } else if (a == "--report") {
            if (!value(reportPath) || reportPath->empty()) return UsageError("--report needs a file");
        } else if (a == "--page") {
            rc = number(page, 1, 5);
        } else if (a == "--baud-index") {
            rc = number(baudIndex, 0, 31);
        } else if (a == "--run") {
            run = true;
        } else if (a == "--verify") {
            verify = true;
        } else if (a == "--wait") {
            rc = number(wait, -32768, 32767);
        } else if (a == "--fast") {
            rc = number(fast, 0, 4);
        } else if (a == "--brr") {
            if (!value(brr)) return UsageError("--brr needs a value");
        } else if (a == "--ext-clock") {
            extClock = true;
        } else if (a == "--binary-base") {
            std::optional<std::string> text;
            if (!value(text) || !(binaryBase = ParseHexAddress(*text)))
                return UsageError("--binary-base takes a hexadecimal address");
        } else if (a == "--dump") {
            if (!value(dump) || dump->empty()) return UsageError("--dump needs a file");
        } else if (a == "--timeout1") {
            rc = number(timeout1, 0, 3600);
        } else if (a == "--timeout2") {
            rc = number(timeout2, 0, 3600);
        } else if (a == "--trans-size") {
            rc = number(transSize, 0, 11);
        } else if (a == "--timeout-bi") {
            rc = number(timeoutBi, 0, 2);
        } else if (a == "--no-reset-prompt") {
            noResetPrompt = true;
        } else if (a == "--lang") {
            if (!value(lang) || (*lang != "en" && *lang != "ja")) return UsageError("--lang takes en or ja");
        } else if (a == "--app-dir") {
            if (!value(appDir)) return UsageError("--app-dir needs a directory");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return UsageError("unknown option " + a);
        } else if (!program) {
            program = a;
        } else {
            return UsageError("more than one PROGRAM given");
        }
        if (rc != 0) return rc;
    }

    const std::unique_ptr<k2::SettingsStore> systemStore = k2::OpenUserSettingsStore();
    LockedStore userStore(*systemStore);
    OverlayStore store(userStore);
    CliOperator op;
    k2::Context ctx(op, store);
    op.ctx = &ctx;
    ctx.AppDirectory = AppDirectoryFrom(appDir.value_or(""));

    if (lang) ctx.EnglishMode = *lang == "en";
    else if (userStore.ReadBool("init", "LangSelect", false)) ctx.EnglishMode = userStore.ReadBool("init", "Language", false);
    else ctx.EnglishMode = !k2::UserLanguageIsJapanese();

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
    if (baudIndex) pc.baudIndex = *baudIndex;
    if (run) pc.run = true;
    if (verify) pc.verify = true;
    if (wait) pc.wait = *wait;
    if (fast) {
        pc.fast = true;
        pc.fastRateIndex = *fast;
    }
    if (brr) pc.brrText = *brr;
    if (extClock) pc.extClock = true;
    if (pc.cpuInfoFile.empty()) return UsageError("no CPU information file: give --ksi FILE or --page N");
    if (pc.portName.empty() && !port && !page && !userStore.ReadBool("Setting", "PortSet", false))
        return UsageError("no serial port: give --port NAME or --page N");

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
    std::string ksiPath = ResolveKsi(pc.cpuInfoFile, ctx.AppDirectory, ksi.has_value());
    k2::cpu_info_t info;
    const k2::CpuInfoStatus read = k2::ReadCpuInfoFile(ksiPath, info);
    k2::ShowCpuInfoBox(ctx, read);
    if (read != k2::CpuInfoStatus::Ok) {
        std::fprintf(stderr, "kestro2-cli write: %s is not a readable CPU information file\n", ksiPath.c_str());
        return 1;
    }
    if (const k2::CpuTypeRow* row = k2::FindCpuType(info.cpuType); extClock && !(row && row->externalClockAllowed))
        return UsageError("--ext-clock applies to CPU types " + ExternalClockTypes() + " only");
    ctx.cpuInfo[static_cast<size_t>(pageIndex)] = info;
    ctx.activePage = pageIndex;
    if (program) {
        ctx.CommandLineFile = *program;
        ctx.ProgramDir = "";
    }
    ctx.BinaryBase = binaryBase;

    ReportFile report;
    ReportFacts facts{pc.cpuInfoFile, info.cpuType, program.value_or(""), std::nullopt};
    if (program) facts.programSha256 = k2::Sha256OfFile(*program);
    if (reportPath) {
        if (std::string why; !report.Open(*reportPath, &why)) {
            std::fprintf(stderr, "kestro2-cli write: cannot create %s: %s\n", reportPath->c_str(), why.c_str());
            return 1;
        }
    }

    InstallInterruptHandler();
    if (ports.size() > 1) {
        const std::vector<BoardRun> runs =
            RunBoards(ports, pc, ctx, store, reportPath ? &report : nullptr, facts);
        std::fputs(SummaryTable(runs).c_str(), stderr);
        const bool all = std::all_of(runs.begin(), runs.end(), [](const BoardRun& r) { return r.ExitStatus() == 0; });
        return all ? 0 : 1;
    }
    const BoardRun only = RunTimedJob(ctx, pc, port.value_or(k2::PortNameOf(ctx, pc)));
    if (reportPath) report.Append(ReportLine(only, facts));
    return only.ExitStatus();
}

}  // namespace k2cli
