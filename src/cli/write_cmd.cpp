// kestro2-cli write: one write job.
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
#include "cli/events.h"
#include "cli/production.h"
#include "cli/serial_counter.h"
#include "cli/write_guards.h"
#include "cli/options.h"
#include "cli/port_info.h"
#include "cli/station.h"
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
#include "platform/network_serial_port.h"
#include "protocols/classic/classic.h"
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
    "       kestro2-cli station [options] [PROGRAM]   (the same as write --watch)\n"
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
    "  --fast IDX|auto     fast transfer on, fast bit-rate index 0..4\n"
    "                      (19200, 38400, 57600, 115200, 230400); auto: the fastest\n"
    "                      of them whose BRR error is within 2% at --clock (any for\n"
    "                      a target that works its BRR out itself), one rate\n"
    "                      slower each time the target does not take it\n"
    "  --fast-rate N       fast transfer on at N bit/s, also past 230400 (CPU types\n"
    "                      0, 1, 2, 5 and 10; the adapter must set N)\n"
    "  --clock HZ          the target's clock in Hz: the BRR of --fast auto and\n"
    "                      --fast-rate is worked out from it (for CPU types 1 and 5\n"
    "                      it is the --brr field)\n"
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
    "                      prefixed with its port; on a terminal a line per board\n"
    "                      (phase, bytes, rate, time left, done or FAILED) and a\n"
    "                      totals line; a summary table at the end; the\n"
    "                      reset prompt is not waited for; the command-protocol log\n"
    "                      of a port is COMM-<port>.KSL (COMM-ttyUSB0.KSL). A log\n"
    "                      another job is writing is left alone: the job takes the\n"
    "                      next free name (COMM-2.KSL) and says so\n"
    "  --watch             station mode (kestro2-cli station): waits for boards and\n"
    "                      writes each as it comes with these options, each on its\n"
    "                      own, one line per board as it ends with the totals so\n"
    "                      far (passed, failed, boards per minute), until Ctrl-C.\n"
    "                      A board is a serial device that appears in\n"
    "                      /dev/serial/by-id (Windows: a COM port that appears);\n"
    "                      those there at the start are boards too. One still\n"
    "                      plugged in after its write is written again only when\n"
    "                      it was pulled out and plugged in again. With --port\n"
    "                      rfc2217://HOST:PORT or socket://HOST:PORT every\n"
    "                      connection the server accepts is a board (tried at most\n"
    "                      once a second). The first Ctrl-C stops after the boards\n"
    "                      in progress, a second cancels them. A command-protocol\n"
    "                      log per board as with --ports\n"
    "  --match PATTERN     the station writes only the devices whose by-id name,\n"
    "                      USB serial number or vendor:product (0403:6001)\n"
    "                      matches PATTERN (* any text, ? one character, case\n"
    "                      ignored); several --match: any of them. A device left\n"
    "                      alone is named in a line with its USB IDs\n"
    "  --watch-dir DIR     the station's devices are the entries of DIR that lead\n"
    "                      to a character device, instead of /dev/serial/by-id\n"
    "                      (Linux)\n"
    "  --report FILE       appends one JSON object per line for every job of the\n"
    "                      run: run id (the same for the jobs of one run), port,\n"
    "                      CPU information file and type, program and the SHA-256\n"
    "                      of the bytes loaded, bytes and blocks written, verify\n"
    "                      result and address, dump, outcome, exit status,\n"
    "                      communication log and its kept copy, start time and\n"
    "                      seconds; and what traces the board: job id and\n"
    "                      attempt, tool version,\n"
    "                      host, the adapter (USB serial number, by-id name) or\n"
    "                      device server, bit rates, absolute paths and SHA-256\n"
    "                      of the CPU information file and the program, SHA-256\n"
    "                      of the image written, serial number, start to the\n"
    "                      millisecond, failing phase and error text (with its\n"
    "                      English); each field in the manual and in\n"
    "                      report.schema.json\n"
    "  --events FILE|-     appends one JSON object per line as each board's job\n"
    "                      goes: started, phase, progress (each percent, a few a\n"
    "                      second at most), finished with its outcome; each names\n"
    "                      the run, the board's index and port, and its adapter's\n"
    "                      USB serial number and by-id name where known; - writes\n"
    "                      them to stdout\n"
    "  --log-utf8          beside each kept communication log, a UTF-8 copy\n"
    "  --serial ADDR:FORMAT  a serial number per board, from --serial-counter,\n"
    "                      put into the board's image at the hexadecimal address\n"
    "                      ADDR before the write (written and verified like the\n"
    "                      program, over the program's own bytes there; a block\n"
    "                      the program leaves empty is written too): FORMAT\n"
    "                      u32le or u32be (4 bytes), dec:N or hex:N\n"
    "                      (N ASCII digits, leading zeros): --serial 7FFC:u32le\n"
    "  --serial-counter FILE  the counter the numbers come from, shared by every\n"
    "                      board and every kestro2-cli at once (locked through\n"
    "                      FILE.lock, replaced whole through FILE.tmp): no number\n"
    "                      is handed out twice\n"
    "  --serial-start N    the first number when FILE does not exist yet (it is\n"
    "                      then created); an existing counter goes on as it is\n"
    "  --serial-reuse-failed  the number of a board not written completely goes\n"
    "                      back to the counter for the next board (without it,\n"
    "                      that number is burnt)\n"
    "  --retries N         a board whose job failed is written again from the\n"
    "                      start (reset sequence, handshake), up to N more times\n"
    "                      (0..100, default 0), the other boards going on; a\n"
    "                      refused or cancelled job is not retried; the board\n"
    "                      keeps its serial number; one report line per attempt\n"
    "  --lang en|ja        language (default: the stored choice, else the locale)\n"
    "  --app-dir DIR       application directory (CPU information files, writing\n"
    "                      programs, COMM.KSL, logs/); default $KESTRO2_HOME, else\n"
    "                      the directory of this program. A writing program is\n"
    "                      looked for there, then beside the CPU information file,\n"
    "                      then in the user's and the installed data folders\n"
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
    "The files written (--report, --dump, --events) are never an input of the job, a\n"
    "link, a FIFO or a device.\n"
    "A command-protocol job (CPU types 2 and 4) also keeps its communication log in\n"
    "logs/ of the application directory, each line stamped with its time (UTC):\n"
    "COMM-20270103T134705Z-<run id>-<board>-<port>.KSL, never written over.\n"
    "exit status: 0 written (and verified) completely (with several ports: every\n"
    "board), 1 failed or cancelled, 2 usage error or a page or file refused\n"
    "before the port opened; the station: 0 when every board written passed, 1\n"
    "when one failed, 2 usage error\n";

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
bool TakeBitRate(const k2::cpu_info_t& info, std::optional<int> rate, std::optional<int> index, k2::PageControls& pc,
                 std::string* why) {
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

// What the command line asks of one write run, as given; defaults come later.
struct WriteOptions {
    bool help = false;
    std::optional<std::string> ksi, port, program, dump, lang, appDir, brr, resetSeq, exitSeq, reportPath, eventsPath;
    std::vector<std::string> ports;  // every port named, in the order given; port is the last of them
    std::optional<uint32_t> binaryBase;
    std::optional<int> page, baudIndex, baudRate, wait, fast, fastRate, clock, timeout1, timeout2, transSize, timeoutBi;
    bool run = false, verify = false, extClock = false, noResetPrompt = false, fastAuto = false, logUtf8 = false;
    Verbosity verbosity = Verbosity::Normal;
    bool watch = false;                // station mode: the boards as they come
    std::vector<std::string> matches;  // --match: the devices the station writes
    std::optional<std::string> watchDir;
    // The production line: a serial number per board from a counter file, retries.
    std::optional<SerialSpec> serial;
    std::optional<std::string> serialCounter;
    std::optional<uint64_t> serialStart;
    bool serialReuseFailed = false;
    std::optional<int> retries;
};

// The most ports one run writes at once (a thread and a log each).
constexpr size_t kMaxPorts = 64;

std::string TooManyPorts(const WriteOptions& o) {
    if (o.ports.size() <= kMaxPorts) return {};
    return "at most " + std::to_string(kMaxPorts) + " ports at once";
}

// The rules that check more than a number: each takes the option's value
// into the options, or says what is wrong with it.
std::string TakePortOption(WriteOptions& o, const GivenOption& given) {
    if (given.value.empty()) return "--port needs a name";
    o.port = given.value;
    o.ports.push_back(given.value);
    return TooManyPorts(o);
}

std::string TakePortsOption(WriteOptions& o, const GivenOption& given) {
    if (given.value.empty()) return "--ports needs names";
    for (const std::string& p : SplitCommas(given.value)) {
        if (p.empty()) return "--ports " + given.value + ": an empty name";
        o.ports.push_back(p);
        if (o.ports.size() > kMaxPorts) break;
    }
    o.port = o.ports.back();
    return TooManyPorts(o);
}

template <auto Member>
std::string TakeLineSequence(WriteOptions& o, const GivenOption& given) {
    o.*Member = given.value;
    if (std::string why; !k2::ParseResetSequence(given.value, &why))
        return "--" + given.name + " " + given.value + ": " + why;
    return {};
}

template <auto Member>
std::string TakeOutputFile(WriteOptions& o, const GivenOption& given) {
    if (given.value.empty()) return "--" + given.name + " needs a file";
    o.*Member = given.value;
    return {};
}

std::string TakeBinaryBase(WriteOptions& o, const GivenOption& given) {
    o.binaryBase = ParseHex32(given.value);
    return o.binaryBase ? std::string() : "--binary-base takes a hexadecimal address";
}

// --fast IDX or --fast auto.
std::string TakeFastOption(WriteOptions& o, const GivenOption& given) {
    if (given.value == "auto") {
        o.fastAuto = true;
        o.fast.reset();
        return {};
    }
    o.fastAuto = false;
    return TakeNumber<&WriteOptions::fast, 0, 4>(o, given).empty() ? std::string()
                                                                   : "--fast takes an index 0..4 or auto";
}

std::string TakeMatch(WriteOptions& o, const GivenOption& given) {
    if (given.value.empty()) return "--match needs a pattern";
    o.matches.push_back(given.value);
    return {};
}

std::string TakeSerial(WriteOptions& o, const GivenOption& given) {
    std::string why;
    o.serial = ParseSerialSpec(given.value, &why);
    return o.serial ? std::string() : why;
}

std::string TakeSerialStart(WriteOptions& o, const GivenOption& given) {
    const std::optional<int64_t> n = k2::ParseDecimal(given.value, 0, INT64_MAX - 1);
    if (!n) return "--serial-start takes a decimal number";
    o.serialStart = static_cast<uint64_t>(*n);
    return {};
}

std::string TakeLanguage(WriteOptions& o, const GivenOption& given) {
    if (given.value != "en" && given.value != "ja") return "--lang takes en or ja";
    o.lang = given.value;
    return {};
}

using W = WriteOptions;

// The write command's options in the order a misspelt name is matched
// against them (the help lists them in its own order).
constexpr OptionRule<WriteOptions> kWriteRules[] = {
    {{"help", 'h', false}, TakeFixed<&W::help, true>},
    {{"ksi", 'k', true}, TakeText<&W::ksi>},
    {{"port", 'p', true}, TakePortOption},
    {{"ports", 0, true}, TakePortsOption},
    {{"page", 0, true}, TakeNumber<&W::page, 1, 5>},
    {{"baud-index", 0, true}, TakeNumber<&W::baudIndex, 0, 31>},
    {{"baud", 'b', true}, TakeNumber<&W::baudRate, 1, 100000000>},
    {{"run", 0, false}, TakeFixed<&W::run, true>},
    {{"verify", 'v', false}, TakeFixed<&W::verify, true>},
    {{"wait", 0, true}, TakeNumber<&W::wait, 1, 100>},
    {{"fast", 0, true}, TakeFastOption},
    {{"fast-rate", 0, true}, TakeNumber<&W::fastRate, 1, 100000000>},
    {{"clock", 0, true}, TakeNumber<&W::clock, 1, 2147483647>},
    {{"brr", 0, true}, TakeText<&W::brr>},
    {{"ext-clock", 0, false}, TakeFixed<&W::extClock, true>},
    {{"binary-base", 0, true}, TakeBinaryBase},
    {{"dump", 0, true}, TakeOutputFile<&W::dump>},
    {{"timeout1", 0, true}, TakeNumber<&W::timeout1, 0, 3600>},
    {{"timeout2", 0, true}, TakeNumber<&W::timeout2, 0, 3600>},
    {{"trans-size", 0, true}, TakeNumber<&W::transSize, 0, 11>},
    {{"timeout-bi", 0, true}, TakeNumber<&W::timeoutBi, 0, 2>},
    {{"no-reset-prompt", 0, false}, TakeFixed<&W::noResetPrompt, true>},
    {{"reset-seq", 0, true}, TakeLineSequence<&W::resetSeq>},
    {{"exit-seq", 0, true}, TakeLineSequence<&W::exitSeq>},
    {{"report", 0, true}, TakeOutputFile<&W::reportPath>},
    {{"events", 0, true}, TakeOutputFile<&W::eventsPath>},
    {{"log-utf8", 0, false}, TakeFixed<&W::logUtf8, true>},
    {{"lang", 0, true}, TakeLanguage},
    {{"app-dir", 0, true}, TakeText<&W::appDir>},
    {{"serial", 0, true}, TakeSerial},
    {{"serial-counter", 0, true}, TakeOutputFile<&W::serialCounter>},
    {{"serial-start", 0, true}, TakeSerialStart},
    {{"serial-reuse-failed", 0, false}, TakeFixed<&W::serialReuseFailed, true>},
    {{"retries", 0, true}, TakeNumber<&W::retries, 0, 100>},
    {{"quiet", 0, false}, TakeFixed<&W::verbosity, Verbosity::Quiet>},
    {{"verbose", 0, false}, TakeFixed<&W::verbosity, Verbosity::Verbose>},
    {{"watch", 0, false}, TakeFixed<&W::watch, true>},
    {{"match", 0, true}, TakeMatch},
    {{"watch-dir", 0, true}, TakeText<&W::watchDir>},
};

// Station mode takes its boards from the devices that appear, or from
// device servers: a usage error, or empty.
std::string StationMisuse(const WriteOptions& o) {
    if (!o.watch) {
        if (!o.matches.empty() || o.watchDir)
            return "--match and --watch-dir are for the station (kestro2-cli station)";
        return {};
    }
    const bool network = !o.ports.empty();
    for (const std::string& port : o.ports)
        if (!k2::IsNetworkPortName(port))
            return "the station writes the boards that appear; give --match or --watch-dir instead of --port " + port +
                   " (a --port of the station is a device server: rfc2217:// or socket://)";
    if (network && (!o.matches.empty() || o.watchDir))
        return "with a device server (--port rfc2217:// or socket://) the station takes no --match or --watch-dir";
    if (o.dump) return "--dump takes one port only: the station writes many boards";
    if (o.watchDir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(k2::PathFromUtf8(*o.watchDir), ec))
            return "--watch-dir " + *o.watchDir + ": not a folder";
    }
    return {};
}

// The command line into options, each taken in the order given: a usage
// error, or empty. --help ends the parse; what follows it is not looked at.
std::string ParseWriteOptions(int argc, char** argv, WriteOptions& o) {
    static constexpr auto kSpecs = SpecsOf(kWriteRules);
    const ParsedArgs args = ParseArgs(argc, argv, kSpecs);
    if (!args.error.empty()) return args.error;
    for (const GivenOption& given : args.options) {
        if (std::string error = kWriteRules[given.index].take(o, given); !error.empty()) return error;
        if (o.help) return {};
    }
    for (const std::string& operand : args.operands) {
        if (o.program) return "more than one PROGRAM given";
        o.program = operand;
    }
    if (o.baudRate && o.baudIndex) return "give --baud or --baud-index, not both";
    if (o.fastRate && (o.fast || o.fastAuto)) return "give --fast or --fast-rate, not both";
    return StationMisuse(o);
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

// What the production line adds to every board's job: a serial number from
// the counter, and retries of a failed job.
struct LineSteps {
    std::optional<SerialSpec> serial;
    SerialCounter* counter = nullptr;  // set with serial
    bool reuseFailed = false;
    int retries = 0;
};

// What one board's job needs besides its context: the page, the report and
// the line's steps, and how the board's operator shows what happens.
struct BoardStep {
    const k2::PageControls& page;
    ReportFile* report;
    const ReportFacts& facts;
    const LineSteps& line;
    BoardEvents& events;                           // the board's --events lines
    const KeptLogs& keptLogs;                      // where each attempt's communication log is kept
    std::function<void(const std::string&)> note;  // a line of the CLI's own
    std::function<void()> attemptEnded;            // the attempt's outcome shown (--quiet)
};

// A failed attempt a retry may mend: not a job refused before its port
// opened (it would be refused again), not a cancelled one, not after Ctrl-C.
bool Retriable(const BoardRun& run) {
    return run.ExitStatus() == 1 && !run.outcome.Completed() && run.outcome.end != k2::JobEnd::Cancelled &&
           !InterruptRequested();
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// The board's serial number taken from the counter and put into its image
// (ctx's patches); none, with the board's run refused and reported, when the
// counter cannot give one.
std::optional<uint64_t> ReserveSerial(const BoardStep& step, k2::Context& ctx, size_t index, BoardRun& run,
                                      const PortTrace& adapter) {
    std::string why;
    const std::optional<uint64_t> serial = step.line.counter->Reserve(step.line.serial->format.Largest(), &why);
    if (!serial) {
        run.outcome = k2::JobOutcome::Of(k2::JobEnd::Refused);
        run.phase = PhaseName(run, k2::ProgressPhase::None);
        run.explanation = {"no serial number for this board: " + why};
        step.note("note: " + run.explanation.front());
        if (step.report) {
            const std::string line = ReportLine(run, step.facts, adapter);
            step.report->Begin(index, [line] { return line; });
            step.report->Finish(index, line);
        }
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes = SerialBytes(step.line.serial->format, *serial);
    ctx.imagePatches = {k2::ImagePatch{step.line.serial->address, bytes}};
    run.serial = serial;
    run.serialBytes = HexBytes(bytes);
    step.note("serial: " + std::to_string(*serial) + " at 0x" + step.line.serial->AddressText() + " (" +
              step.line.serial->format.Name() + ")");
    return serial;
}

// After the board's last attempt: a number whose board was not written
// completely is burnt, or with --serial-reuse-failed given back.
void SettleSerial(const BoardStep& step, const BoardRun& run) {
    if (!run.serial || run.ExitStatus() == 0) return;
    const std::string number = std::to_string(*run.serial);
    if (!step.line.reuseFailed) {
        step.note("note: serial " + number + " is not used again (the board was not written completely)");
        return;
    }
    if (std::string why; !step.line.counter->GiveBack(*run.serial, &why))
        step.note("note: serial " + number + " could not be given back: " + why);
    else step.note("note: serial " + number + " given back to the counter for the next board");
}

// One board's job on ctx: its serial number reserved and patched into its
// image, then the job, and for a failed one up to --retries more, each from
// the start (the reset sequence, the handshake); a line in the report for
// every attempt. `run` starts as the board's run (its port, number and log)
// and ends as its last attempt; while a job goes on, a second signal
// reports it as cancelled from there.
void RunBoardJob(const BoardStep& step, k2::Context& ctx, size_t index, BoardRun& run) {
    const BoardRun board = run;
    const PortTrace adapter = TracePort(run.port);
    std::optional<uint64_t> serial;
    if (step.line.serial && !(serial = ReserveSerial(step, ctx, index, run, adapter))) return;
    for (int attempt = 1;; ++attempt) {
        run = StartRun(step.page, board.port);
        run.board = board.board;
        run.commLog = board.commLog;
        if (!run.commLog.empty()) KeepCommLog(ctx, step.keptLogs, step.facts.runId, board.board, board.port, attempt);
        run.keptLog = ctx.commLogKept;
        run.attempt = attempt;
        run.serial = serial;
        if (serial) run.serialBytes = HexBytes(ctx.imagePatches.front().bytes);
        if (step.report)
            step.report->Begin(index, [&] { return ReportLine(CancelledNow(run, ctx), step.facts, adapter); });
        step.events.Started();
        RunTimedJob(ctx, step.page, run);
        if (!ctx.trace.commLogOpened) run.commLog = run.keptLog = {};  // ended before its log began
        run.finalAttempt = attempt > step.line.retries || !Retriable(run);
        step.events.Finished(run);
        step.attemptEnded();
        for (const std::string& line : run.explanation) step.note("note: " + line);
        if (step.report) step.report->Finish(index, ReportLine(run, step.facts, adapter));
        if (run.finalAttempt) break;
        step.note("retry " + std::to_string(attempt) + " of " + std::to_string(step.line.retries) +
                  ": the whole job again");
    }
    SettleSerial(step, run);
}

// What every board's job of one run shares: the page, the inputs (in the
// model context), the settings overlay, the report, the line's steps and the
// console.
struct BoardJobs {
    const k2::PageControls& page;
    const k2::Context& model;
    const OverlayStore& store;
    ReportFile* report;
    const ReportFacts& facts;
    const LineSteps& line;
    BoardConsole& console;
    EventStream* events = nullptr;  // --events; null: none
    KeptLogs keptLogs{};            // where the communication logs are kept
};

// How a board's job ended, for its board line: "2944 bytes, verify passed,
// 1.5 s", or the outcome of one that failed.
std::string EndedText(const BoardRun& run) {
    if (run.ExitStatus() != 0) return run.outcome.dumpFailed ? "dump not written" : k2::JobEndName(run.outcome.end);
    char text[96];
    std::snprintf(text, sizeof text, "%lld bytes, verify %s, %.1f s", static_cast<long long>(run.bytes),
                  VerifyResult(run).c_str(), run.seconds);
    return text;
}

// One board's job on port, with its own context, link and log (logName
// empty: the family keeps none); its lines in the report as it goes.
// `run` is where the job keeps its run while it goes on (it must stay in
// place), so that a second signal can report it as cancelled.
void WriteBoard(const BoardJobs& jobs, BoardRun& run, size_t index, const std::string& port,
                const std::string& logName) {
    OverlayStore boardStore(jobs.store);
    const int number = static_cast<int>(index) + 1;  // the report's, the events' and the kept log's board
    BoardEvents events(jobs.events, jobs.events ? IdentifyBoard(port, number, jobs.facts.runId) : BoardIdentity{});
    BoardOperator op(jobs.console, static_cast<int>(index), jobs.model.EnglishMode, &events);
    k2::Context ctx(op, boardStore);
    ctx.inputs() = jobs.model.inputs();
    if (!logName.empty()) ctx.commLogName = logName;
    k2::PageControls pc = jobs.page;
    TakePort(pc, port);
    run = StartRun(pc, port);
    run.board = number;
    if (!logName.empty()) run.commLog = ctx.AppDirectory + logName;
    const BoardStep step{pc,
                         jobs.report,
                         jobs.facts,
                         jobs.line,
                         events,
                         jobs.keptLogs,
                         [&](const std::string& text) { jobs.console.Line(static_cast<int>(index), text); },
                         [&] { op.ShowHeldStatus(); }};
    RunBoardJob(step, ctx, index, run);
    jobs.console.Ended(static_cast<int>(index), run.ExitStatus() == 0, EndedText(run));
}

// One job per port, each on its own thread; the CPU information is the one
// read already. Returns every run, in the order of the ports.
std::vector<BoardRun> RunBoards(const std::vector<std::string>& ports, const std::vector<std::string>& logNames,
                                const k2::PageControls& page, const k2::Context& model, const OverlayStore& store,
                                ReportFile* report, const ReportFacts& facts, const LineSteps& line,
                                Verbosity verbosity, EventStream* events, const KeptLogs& keptLogs) {
    BoardConsole console(ports, verbosity);
    const BoardJobs jobs{page, model, store, report, facts, line, console, events, keptLogs};
    std::vector<BoardRun> runs(ports.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ports.size(); ++i)
        threads.emplace_back([&, i] { WriteBoard(jobs, runs[i], i, ports[i], logNames[i]); });
    for (std::thread& t : threads) t.join();
    console.Finish();
    return runs;
}

// Defaults from the environment for what the command line leaves out
// (explicit options and a page win), then --port auto as the one USB serial
// adapter there is. A usage error, or empty.
std::string TakeEnvironmentDefaults(WriteOptions& o) {
    if (!o.ksi && !o.page) o.ksi = k2::EnvironmentValue("KESTRO2_KSI");
    if (!o.port && !o.page && !o.watch) {
        if ((o.port = k2::EnvironmentValue("KESTRO2_PORT"))) o.ports.push_back(*o.port);
    }
    if (std::find(o.ports.begin(), o.ports.end(), "auto") == o.ports.end()) return {};
    if (o.ports.size() > 1) return "--port auto takes one port only";
    std::string why;
    const std::optional<std::string> found = AutoPort(&why);
    if (!found) return why;
    o.port = *found;
    o.ports = {*found};
    return {};
}

// English or Japanese: --lang, else the stored choice, else the user's locale.
bool ChooseEnglish(const WriteOptions& o, k2::SettingsStore& userStore) {
    if (o.lang) return *o.lang == "en";
    if (userStore.ReadBool("init", "LangSelect", false)) return userStore.ReadBool("init", "Language", false);
    return !k2::UserLanguageIsJapanese();
}

// The page: the stored values of --page N, then the options given.
k2::PageControls ComposePage(const WriteOptions& o, k2::SettingsStore& userStore) {
    k2::PageControls pc;
    if (o.page) {
        const k2::PageSettings stored = k2::ReadPageSettings(userStore, *o.page);
        pc = stored;                                  // what a job reads of the page
        pc.targetClock = stored.brrCalcInitialClock;  // the clock of its BRR calculator, as the window takes it
        // As the window loads a page: a stored entry its fast list does not
        // have leaves no selection, and the list then takes its first entry.
        if (pc.fastRateIndex < 0 || pc.fastRateIndex >= static_cast<int>(k2::FastRateTable.size()))
            pc.fastRateIndex = 0;
    }
    if (o.ksi) pc.cpuInfoFile = *o.ksi;
    if (o.port) TakePort(pc, *o.port);
    if (o.resetSeq) pc.resetSequence = *o.resetSeq;
    if (o.exitSeq) pc.exitSequence = *o.exitSeq;
    if (o.run) pc.run = true;
    if (o.verify) pc.verify = true;
    if (o.wait) pc.wait = *o.wait;
    if (o.fast) {
        pc.fast = true;
        pc.fastRateIndex = *o.fast;
        pc.fastAuto = false;
    }
    if (o.fastAuto) pc.fast = pc.fastAuto = true;
    if (o.fastRate) {
        pc.fast = true;
        pc.fastAuto = false;
        pc.fastRate = *o.fastRate;
    }
    if (o.clock) pc.targetClock = *o.clock;
    if (o.brr) pc.brrText = *o.brr;
    if (o.extClock) pc.extClock = true;
    return pc;
}

// A page without a CPU information file or a port: a usage error, or empty.
std::string MissingPageInput(const WriteOptions& o, const k2::PageControls& pc, k2::SettingsStore& userStore) {
    if (pc.cpuInfoFile.empty()) return "no CPU information file: give --ksi FILE (or set KESTRO2_KSI) or --page N";
    if (pc.portName.empty() && !o.port && !o.page && !o.watch && !userStore.ReadBool("Setting", "PortSet", false))
        return "no serial port: give --port NAME (or set KESTRO2_PORT), --port auto or --page N; "
               "kestro2-cli ports lists the ports";
    return {};
}

// Options that do not go together, a port named twice, or a file to be
// written into a folder that is not there: a usage error, or empty.
std::string RefusedCombination(const WriteOptions& o, const k2::PageControls& pc) {
    if (o.binaryBase && !o.program) return "--binary-base needs PROGRAM";
    if (std::optional<std::string> twice = RepeatedPort(o.ports)) return "the port " + *twice + " is given twice";
    if (o.reportPath) {
        if (std::string why; !DumpFolderUsable(*o.reportPath, &why)) return "--report " + *o.reportPath + ": " + why;
    }
    if (o.eventsPath && *o.eventsPath != "-") {
        if (std::string why; !DumpFolderUsable(*o.eventsPath, &why)) return "--events " + *o.eventsPath + ": " + why;
    }
    if (o.serial && !o.serialCounter) return "--serial needs --serial-counter FILE";
    if (!o.serial && (o.serialCounter || o.serialStart || o.serialReuseFailed))
        return std::string(o.serialCounter ? "--serial-counter"
                           : o.serialStart ? "--serial-start"
                                           : "--serial-reuse-failed") +
               " goes with --serial ADDR:FORMAT";
    if (o.serialCounter) {
        if (std::string why; !DumpFolderUsable(*o.serialCounter, &why))
            return "--serial-counter " + *o.serialCounter + ": " + why;
    }
    if (o.dump && o.ports.size() > 1) return "--dump takes one port only";
    if (o.dump) {
        if (!pc.verify) return "--dump saves the verify read-back: add --verify";
        if (std::string why; !DumpFolderUsable(*o.dump, &why)) return "--dump " + *o.dump + ": " + why;
    }
    return {};
}

// The settings the options give, written into the overlay in front of the
// user's store.
void OverlayOptions(const WriteOptions& o, k2::SettingsStore& store) {
    if (o.timeout1) store.WriteInteger("Setting", "TimeOut1", *o.timeout1);
    if (o.timeout2) store.WriteInteger("Setting", "TimeOut2", *o.timeout2);
    if (o.transSize) store.WriteInteger("Setting", "TransSize", *o.transSize);
    if (o.timeoutBi) store.WriteInteger("Setting", "TimeOutBi", *o.timeoutBi);
    if (o.noResetPrompt) store.WriteBool("Setting", "ResetMsg", true);
    // A port named on the command line is the one to use, also when the
    // store says that every page uses its one port (PortSet); so is each
    // board of the station.
    if (o.port || o.watch) store.WriteBool("Setting", "PortSet", false);
    if (o.dump) store.WriteBool("Setting", "FileOut", true);
}

// The page's CPU information file as read, and where it was found.
struct PageCpuInfo {
    std::string path;
    k2::cpu_info_t info;
};

// The page's CPU information file, as the window loads it into a page: its
// box shown (or a line written) when it cannot be read, and then none.
std::optional<PageCpuInfo> LoadCpuInfo(k2::Context& ctx, const std::string& file, bool explicitOption) {
    const k2::DataSearch ksiSearch = ResolveKsi(file, ctx.AppDirectory, explicitOption);
    PageCpuInfo loaded{ksiSearch.path.value_or(file), {}};
    const k2::CpuInfoStatus read = ReadCpuInfoInput(loaded.path, loaded.info);
    ctx.messageSubject = k2::Context::MessageSubject{loaded.path, ksiSearch.searched};
    k2::ShowCpuInfoBox(ctx, read);
    ctx.messageSubject.reset();
    if (read == k2::CpuInfoStatus::Malformed)  // the one status without a box
        std::fprintf(stderr, "kestro2-cli write: %s is not a readable CPU information file\n", loaded.path.c_str());
    if (read != k2::CpuInfoStatus::Ok) return std::nullopt;
    return loaded;
}

// The options the CPU information file decides on: the bit rate into the
// page, and whether an external clock may be asked for. A usage error, or empty.
std::string TakeCpuInfoOptions(const WriteOptions& o, const k2::cpu_info_t& info, k2::PageControls& pc) {
    if (std::string why; !TakeBitRate(info, o.baudRate, o.baudIndex, pc, &why)) return why;
    const k2::CpuTypeRow* row = k2::FindCpuType(info.cpuType);
    if (o.extClock && !(row && row->externalClockAllowed))
        return "--ext-clock applies to CPU types " + ExternalClockTypes() + " only";
    // Where the BRR field holds the clock, --clock fills it.
    if (o.clock && row && row->needsFastTransferAndClock) {
        if (o.brr && *o.brr != std::to_string(*o.clock))
            return "--brr is the clock for CPU type " + std::to_string(info.cpuType) + ": give it once";
        pc.brrText = std::to_string(*o.clock);
    }
    return {};
}

// The job's inputs in its context: the page's CPU information, the program.
void PutJobInputs(k2::Context& ctx, const WriteOptions& o, const PageCpuInfo& cpu, int pageIndex) {
    ctx.cpuInfo[static_cast<size_t>(pageIndex)] = cpu.info;
    ctx.cpuInfoFolder[static_cast<size_t>(pageIndex)] = k2::FolderOf(cpu.path);
    ctx.activePage = pageIndex;
    if (o.program) {
        ctx.CommandLineFile = *o.program;
        ctx.ProgramDir = "";
    }
    ctx.BinaryBase = o.binaryBase;
}

// The files the job reads, named as a refusal names them.
std::vector<NamedFile> JobInputFiles(const k2::Context& ctx, const WriteOptions& o, const PageCpuInfo& cpu,
                                     int pageIndex) {
    return {
        {"the program", o.program.value_or("")},
        {"the CPU information file", cpu.path},
        {"the writing program", WritingProgramPath(ctx, cpu.info, pageIndex)},
    };
}

// The files written: never an input, each other, a link, a FIFO or a
// device. A usage error, or empty.
std::string RefusedOutput(const WriteOptions& o, const std::vector<NamedFile>& inputs) {
    const std::optional<std::string> eventsFile = o.eventsPath == "-" ? std::nullopt : o.eventsPath;  // -: stdout
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--report", &o.reportPath}, {"--dump", &o.dump}, {"--events", &eventsFile}};
    for (const auto& [option, path] : outputs) {
        if (!*path) continue;
        std::vector<NamedFile> others = inputs;
        for (const auto& [otherOption, otherPath] : outputs)
            if (otherPath != path && *otherPath)
                others.push_back({std::string("the ") + otherOption + " file", **otherPath});
        if (const std::optional<std::string> refusal = OutputRefusal(**path, others))
            return std::string(option) + " " + **path + " " + *refusal;
    }
    return {};
}

// The folder the communication logs are kept in, in the application directory.
constexpr char kKeptLogFolder[] = "logs/";

// That folder, made when missing (in an application directory that is
// there); false (with the reason) when it cannot be.
bool KeptLogFolderUsable(const std::string& folder, std::string* why) {
    std::error_code ec;
    const std::filesystem::path path = k2::PathFromUtf8(folder);
    std::filesystem::create_directory(path, ec);
    if (std::error_code isDir; std::filesystem::is_directory(path, isDir)) return true;
    *why = "cannot write the communication logs in " + folder + ": " +
           (ec ? ec.message() : std::string("it is no folder"));
    return false;
}

bool KeepsCommLog(const k2::CpuTypeRow* row) { return row && std::string_view(row->familyName) == "command"; }

// The communication log named wanted, claimed into log: the name it got
// (another one, said so, when wanted is held), or none (the reason written).
std::optional<std::string> ClaimCommLog(const std::string& wanted, const k2::Context& ctx, CommLogClaim& log) {
    if (std::string why; !log.Claim(ctx.AppDirectory, wanted, &why)) {
        std::fprintf(stderr, "kestro2-cli write: %s\n", why.c_str());
        return std::nullopt;
    }
    if (log.Name() != wanted)
        std::fprintf(stderr, "kestro2-cli write: %s is in use by another job; this job's communication log is %s\n",
                     wanted.c_str(), (ctx.AppDirectory + log.Name()).c_str());
    return log.Name();
}

// Whether every byte of --serial lies in the page's ROM (with a ROM base: from
// it on; without: from 0, or for a device whose ROM ends at the top of the
// address space, below 2^32): a usage error, or empty. The job checks the
// bytes again with the device's own addressing when it loads the program.
std::string SerialOutsideRom(const SerialSpec& spec, const k2::cpu_info_t& info) {
    const uint64_t size = uint64_t{info.romLast} + 1, first = spec.address, last = first + spec.format.Size() - 1;
    char where[80];
    const bool inRom = info.romBase != 0 ? first >= info.romBase && last <= uint64_t{info.romBase} + size - 1
                                         : last < size || (first >= (uint64_t{1} << 32) - size && last <= 0xFFFFFFFFu);
    if (inRom) return {};
    const uint64_t romFirst = info.romBase;
    std::snprintf(where, sizeof where, "%08llX-%08llX", static_cast<unsigned long long>(romFirst),
                  static_cast<unsigned long long>(romFirst + size - 1));
    char at[40];
    std::snprintf(at, sizeof at, "%08llX-%08llX", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(last));
    return "--serial: the " + std::to_string(spec.format.Size()) + " bytes of " + spec.format.Name() + " at " + at +
           " fall outside the page's ROM " + where;
}

// The counter file: never an input or another output, a link, a FIFO or a
// device (nor its temporary and lock files), and its next number within what
// the format holds. A usage error, or empty.
std::string RefusedCounter(const WriteOptions& o, SerialCounter& counter, const std::vector<NamedFile>& inputs) {
    std::vector<NamedFile> others = inputs;
    if (o.reportPath) others.push_back({"the --report file", *o.reportPath});
    if (o.dump) others.push_back({"the --dump file", *o.dump});
    for (const std::string& path : {counter.Path(), counter.Path() + ".tmp", counter.Path() + ".lock"}) {
        if (const std::optional<std::string> refusal = OutputRefusal(path, others))
            return "--serial-counter " + path + " " + *refusal;
    }
    std::string why;
    const std::optional<uint64_t> next = counter.Peek(&why);
    if (!next) return "--serial-counter: " + why;
    if (*next > o.serial->format.Largest())
        return "--serial-counter " + counter.Path() + " is at " + std::to_string(*next) + ", more than " +
               o.serial->format.Name() + " holds (" + std::to_string(o.serial->format.Largest()) + ")";
    return {};
}

// The communication logs of a command-protocol family, claimed before any
// port opens: one name per job, each empty for a family that keeps none.
// None (the reason written) when one cannot be claimed.
std::optional<std::vector<std::string>> ClaimCommLogs(const std::vector<std::string>& ports, const k2::CpuTypeRow* row,
                                                      const k2::Context& ctx, std::vector<CommLogClaim>& logs) {
    std::vector<std::string> logNames(logs.size());
    if (!KeepsCommLog(row)) return logNames;
    for (size_t i = 0; i < logs.size(); ++i) {
        const std::optional<std::string> name =
            ClaimCommLog(ports.size() > 1 ? CommLogNameFor(ports[i]) : ctx.commLogName, ctx, logs[i]);
        if (!name) return std::nullopt;
        logNames[i] = *name;
    }
    if (std::string why; !KeptLogFolderUsable(ctx.AppDirectory + kKeptLogFolder, &why)) {
        std::fprintf(stderr, "kestro2-cli write: %s\n", why.c_str());
        return std::nullopt;
    }
    return logNames;
}

// Station mode: every board as it comes through the same step as several
// boards at once, its communication log claimed when it comes. The exit
// status (see RunStation; 1 when a report line was lost).
int WriteBoardsAsTheyCome(const WriteOptions& o, const k2::PageControls& pc, const k2::Context& ctx,
                          const OverlayStore& store, ReportFile* report, const ReportFacts& facts,
                          const LineSteps& line, EventStream* events, const KeptLogs& keptLogs) {
    BoardConsole console(o.verbosity);
    const BoardJobs jobs{pc, ctx, store, report, facts, line, console, events, keptLogs};
    const bool keepsLog = KeepsCommLog(k2::FindCpuType(facts.cpuType));
    const StationPlan plan{o.watchDir.value_or(""), o.matches, o.ports};
    const int status = RunStation(plan, console, [&](int index, const std::string& port, BoardRun& run) {
        CommLogClaim log;
        const std::optional<std::string> logName =
            keepsLog ? ClaimCommLog(CommLogNameFor(port), ctx, log) : std::optional<std::string>(std::string());
        if (logName) return WriteBoard(jobs, run, static_cast<size_t>(index), port, *logName);
        run = StartRun(pc, port);  // no log: the board is not written
        if (report) {
            report->Begin(static_cast<size_t>(index), [&] { return ReportLine(run, facts); });
            report->Finish(static_cast<size_t>(index), ReportLine(run, facts));
        }
    });
    if ((report && !report->Intact()) || (events && !events->Intact())) return 1;
    return status;
}

// Every port's job at once, then the summary table. The exit status: 0 when
// every board was written, 2 when every one was refused, else 1 (also when a
// report line was lost).
int WriteSeveralBoards(const std::vector<std::string>& ports, const std::vector<std::string>& logNames,
                       const k2::PageControls& pc, const k2::Context& ctx, const OverlayStore& store,
                       ReportFile* report, const ReportFacts& facts, const LineSteps& line, Verbosity verbosity,
                       EventStream* events, const KeptLogs& keptLogs) {
    const std::vector<BoardRun> runs =
        RunBoards(ports, logNames, pc, ctx, store, report, facts, line, verbosity, events, keptLogs);
    std::fputs(SummaryTable(runs).c_str(), stderr);
    const auto every = [&](int status) {
        return std::all_of(runs.begin(), runs.end(), [&](const BoardRun& r) { return r.ExitStatus() == status; });
    };
    if ((report && !report->Intact()) || (events && !events->Intact())) return 1;
    return every(0) ? 0 : every(2) ? 2 : 1;
}

// The one job, then its notes and summary line. The job's exit status (1
// when a report line or an event was lost).
int WriteOneBoard(const WriteOptions& o, const std::string& logName, const k2::PageControls& pc, k2::Context& ctx,
                  CliOperator& op, ReportFile* report, const ReportFacts& facts, const LineSteps& line,
                  EventStream* events, const KeptLogs& keptLogs) {
    if (!logName.empty()) ctx.commLogName = logName;
    const std::string port = o.port.value_or(k2::PortNameOf(ctx, pc));
    BoardRun only = StartRun(pc, port);
    if (!logName.empty()) only.commLog = ctx.AppDirectory + logName;
    BoardEvents boardEvents(events, events ? IdentifyBoard(port, only.board, facts.runId) : BoardIdentity{});
    op.events = &boardEvents;
    const BoardStep step{pc,
                         report,
                         facts,
                         line,
                         boardEvents,
                         keptLogs,
                         [&](const std::string& text) { op.Note(text); },
                         [&] { op.Finish(); }};
    RunBoardJob(step, ctx, 0, only);
    op.events = nullptr;
    if (o.verbosity == Verbosity::Verbose)
        op.Note("line: " + std::to_string(ctx.serial.bytesOut) + " bytes sent, " + std::to_string(ctx.serial.bytesIn) +
                " bytes received");
    op.Note(SummaryLine(only, k2::WrittenRangeOfJob(ctx)));
    if ((report && !report->Intact()) || (events && !events->Intact())) return 1;
    return only.ExitStatus();
}

// Opens the --report file, then runs the job (or one per port) with a
// second Ctrl-C writing the report's lines of the jobs under way. The exit
// status.
int ExecuteAndReport(const WriteOptions& o, const std::vector<std::string>& logNames, const k2::PageControls& pc,
                     k2::Context& ctx, CliOperator& op, const OverlayStore& store, const PageCpuInfo& cpu,
                     const LineSteps& line) {
    ReportFile report;
    ReportFacts facts;
    facts.runId = NewRunId();
    facts.cpuInfoFile = pc.cpuInfoFile;
    facts.cpuType = cpu.info.cpuType;
    facts.program = o.program.value_or("");
    facts.cpuInfoPath = cpu.path;
    facts.retries = line.retries;
    if (line.serial) {
        facts.serialAt = line.serial->AddressText() + ":" + line.serial->format.Name();
        facts.serialCounter = line.counter->Path();
    }
    AddRunFacts(facts);
    if (o.reportPath) {
        if (std::string why; !report.Open(*o.reportPath, &why)) {
            std::fprintf(stderr, "kestro2-cli write: cannot create %s: %s\n", o.reportPath->c_str(), why.c_str());
            return 1;
        }
    }
    ReportFile* const reporting = o.reportPath ? &report : nullptr;
    EventStream eventStream;
    if (o.eventsPath) {
        if (std::string why; !eventStream.Open(*o.eventsPath, &why)) {
            std::fprintf(stderr, "kestro2-cli write: cannot create %s: %s\n", o.eventsPath->c_str(), why.c_str());
            return 1;
        }
    }
    EventStream* const events = o.eventsPath ? &eventStream : nullptr;
    const KeptLogs keptLogs{ctx.AppDirectory + kKeptLogFolder, o.logUtf8};
    const LastWordsWhileRunning lastWords(reporting || events ? std::function<void()>([reporting, events] {
        if (reporting) reporting->WriteCancelled();
        if (events) events->WriteCancelled();
    })
                                                              : std::function<void()>());

    InstallInterruptHandler();
    if (o.watch) return WriteBoardsAsTheyCome(o, pc, ctx, store, reporting, facts, line, events, keptLogs);
    if (o.ports.size() > 1)
        return WriteSeveralBoards(o.ports, logNames, pc, ctx, store, reporting, facts, line, o.verbosity, events,
                                  keptLogs);
    return WriteOneBoard(o, logNames.front(), pc, ctx, op, reporting, facts, line, events, keptLogs);
}

int RunWriteOrStation(int argc, char** argv, bool station) {
    WriteOptions o;
    o.watch = station;
    if (std::string error = ParseWriteOptions(argc, argv, o); !error.empty()) return UsageError(error);
    if (o.help) {
        std::fputs(kWriteHelp, stdout);
        return 0;
    }
    if (std::string error = TakeEnvironmentDefaults(o); !error.empty()) return UsageError(error);

    const std::unique_ptr<k2::SettingsStore> systemStore = k2::OpenUserSettingsStore();
    LockedStore userStore(*systemStore);
    OverlayStore store(userStore);
    CliOperator op;
    op.verbosity = o.verbosity;
    k2::Context ctx(op, store);
    ctx.AppDirectory = k2::ApplicationDirectory(o.appDir.value_or(""));
    ctx.EnglishMode = ChooseEnglish(o, userStore);
    op.english = ctx.EnglishMode;

    k2::PageControls pc = ComposePage(o, userStore);
    if (std::string error = MissingPageInput(o, pc, userStore); !error.empty()) return UsageError(error);
    if (std::string error = RefusedCombination(o, pc); !error.empty()) return UsageError(error);
    OverlayOptions(o, store);
    if (o.dump) op.dumpFile = *o.dump;

    const std::optional<PageCpuInfo> cpu = LoadCpuInfo(ctx, pc.cpuInfoFile, o.ksi.has_value());
    if (!cpu) return 2;  // a mistake in what was given, found before the port opened
    if (std::string error = TakeCpuInfoOptions(o, cpu->info, pc); !error.empty()) return UsageError(error);
    const int pageIndex = o.page ? *o.page - 1 : 0;
    PutJobInputs(ctx, o, *cpu, pageIndex);

    if (std::string error = RefusedOutput(o, JobInputFiles(ctx, o, *cpu, pageIndex)); !error.empty())
        return UsageError(error);

    std::optional<SerialCounter> counter;
    if (o.serial) {
        if (std::string error = SerialOutsideRom(*o.serial, cpu->info); !error.empty()) return UsageError(error);
        counter.emplace(*o.serialCounter, o.serialStart);
        if (std::string error = RefusedCounter(o, *counter, JobInputFiles(ctx, o, *cpu, pageIndex)); !error.empty())
            return UsageError(error);
    }
    // The station claims a board's log when the board comes.
    std::vector<CommLogClaim> logs(o.watch ? 0 : o.ports.size() > 1 ? o.ports.size() : 1);
    const std::optional<std::vector<std::string>> logNames =
        ClaimCommLogs(o.ports, k2::FindCpuType(cpu->info.cpuType), ctx, logs);
    if (!logNames) return 1;

    const LineSteps line{o.serial, counter ? &*counter : nullptr, o.serialReuseFailed, o.retries.value_or(0)};
    return ExecuteAndReport(o, *logNames, pc, ctx, op, store, *cpu, line);
}

}  // namespace

int RunWrite(int argc, char** argv) { return RunWriteOrStation(argc, argv, false); }

int RunStationCommand(int argc, char** argv) { return RunWriteOrStation(argc, argv, true); }

}  // namespace k2cli
