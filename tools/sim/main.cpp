// kestro2-sim: a simulated target board on a pseudo-terminal.
//
// Prints the device path to use on the first line of stdout (that line holds
// only the path, for scripts), then "Simulated target ready on PATH ...", and
// serves write jobs until Ctrl-C, one summary line per job. The board is reset
// after every job: its boot ROM waits for the next bit-rate matching.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/decimal.h"
#include "platform/file_system.h"
#include "platform/std_descriptors.h"
#include "sim/rfc2217_server.h"
#include "sim/sim.h"

namespace {

// The sample program beside this program (a build's bin folder), else in the
// installed share/kestro2, else its bare name.
std::string SampleProgramPath(const std::string& name) {
    namespace fs = std::filesystem;
    // The filesystem calls below report failure through ec instead of throwing, so a sample that
    // cannot be located only makes the printed hint less exact and never stops the simulator.
    std::error_code ec;
    // On Linux /proc/self/exe links to the running binary, so the search depends neither on the
    // working directory nor on how argv[0] was spelled.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return name;
    // For a binary at /opt/k/bin/kestro2-sim this tries /opt/k/bin first and then
    // /opt/k/share/kestro2. The first folder that holds a regular file of that name wins.
    for (const fs::path& folder : {self.parent_path(), self.parent_path().parent_path() / "share" / "kestro2"})
        if (fs::is_regular_file(folder / name, ec)) return (folder / name).string();
    return name;
}

// This text is a printf format: PrintHelp fills its one %s with the default family's name. A
// literal percent sign added here would have to be doubled, unlike in the two later texts, which
// go out through fputs.
const char kUsageHead[] =
    "Usage: kestro2-sim [options]\n"
    "\n"
    "Runs a simulated target board on a pseudo-terminal. The first line printed\n"
    "is the device path to give the writer (for example /dev/pts/7), alone on its\n"
    "line; then \"Simulated target ready on PATH\" and one summary line per job.\n"
    "Ctrl-C ends the simulator. After every job the board is reset: its boot ROM\n"
    "waits for the next bit-rate matching.\n"
    "\n"
    "Options:\n"
    "  --family F          the target's family (default %s), one of the\n"
    "                      following, each with the faults its target applies:\n";

const char kUsageOptions[] =
    "  --rom-size HEX      flash size in bytes, hexadecimal (default 8000 = 32 KiB;\n"
    "                      extflash 40000)\n"
    "  --block-size N      write unit of the kernel in bytes (default 128); for\n"
    "                      standard the programming unit (128 or 256); extflash\n"
    "                      always transfers 8192-byte units\n"
    "  --erase-delay MS    time the erase takes (default 50)\n"
    "  --answer-on-try N   answer the N-th 0x00 of the bit-rate matching (default 1)\n"
    "  --writer FILE       the writing program the board expects; any other one is\n"
    "                      received but never answers the erase\n"
    "  --pace              pace the line at the bit rate the writer has set (both\n"
    "                      directions share the line); each job's summary is then\n"
    "                      followed by its line counts\n"
    "  --latency MS        with --pace: bytes to the writer are handed over in\n"
    "                      bursts, MS after the first byte of each (a USB serial\n"
    "                      adapter's latency timer)\n"
    "  --fifo N            with --pace and no latency: bytes to the writer are\n"
    "                      handed over in groups of up to N (a UART's receive\n"
    "                      FIFO), the last of an answer when its last bit is\n"
    "                      through (default 1: every byte on its own)\n"
    "  --idle-timeout MS   drop a job when the writer sends nothing this long\n"
    "                      (default 60000)\n"
    "  --once              serve one job, then exit (status 0 when it completed)\n"
    "  --flash-out FILE    after every job, the whole flash (ROM offset 0 on) into\n"
    "                      FILE, replaced whole (FILE.tmp, then renamed; never\n"
    "                      through a link): what a board was left with\n"
    "  --rfc2217 [HOST:]PORT\n"
    "                      serve the board over the network as a device server\n"
    "                      does (Telnet with serial port control, RFC 2217) on\n"
    "                      HOST (default 127.0.0.1), one client at a time; port 0\n"
    "                      takes a free one. The first line printed is then the\n"
    "                      name to give the writer, rfc2217://HOST:PORT\n"
    "  --reset-on SEQ      the board enters its boot ROM only after its DTR and RTS\n"
    "                      lines moved as SEQ says (\"-rts,dtr,50,-dtr\": the\n"
    "                      writer's --reset-seq grammar; pauses not timed), and\n"
    "                      again after every job; the lines arrive over --rfc2217\n"
    "  --device CODE[:NAME]\n"
    "                      standard, extflash: a device the supported-device\n"
    "                      inquiry lists (a four-character code); may be given\n"
    "                      several times; the first replaces the family's own\n"
    "                      list (standard 2201, extflash 1000)\n"
    "  --flash-base HEX    standard, extflash, rxv2: target address of flash byte 0\n"
    "                      in programming frames, memory reads, the block list\n"
    "                      (rxv2: the page's ROM base; default 0)\n"
    "  --user-boot-mat-size HEX\n"
    "                      standard: size of the user boot mat (default 8000;\n"
    "                      0: none, 0x42 is refused)\n"
    "  --bit-rates R,R...  standard, extflash, rxv2: the rates the bit-rate\n"
    "                      selection takes (default 9600,19200,38400,57600,115200,\n"
    "                      230400,250000,460800,500000,921600,1000000)\n"
    "  --max-rate N        every family: the fastest rate the target takes; a\n"
    "                      selection above it is refused (standard, extflash, rxv2),\n"
    "                      a switch above it answered 0xFF (classic, command)\n"
    "  --ext-block-size HEX  extflash: size of the erase blocks from flash byte 0\n"
    "                      on (default 10000 = 64 KiB)\n"
    "  --fault-jobs K      the faults apply to the first K jobs only, the later\n"
    "                      ones run without (a job: 0x55 and what follows, or a\n"
    "                      bit-rate matching the writer gave up)\n"
    "  --fault NAME[=ARG]  inject a fault; may be given several times; a fault the\n"
    "                      family does not apply is a usage error:\n";

const char kUsageTail[] =
    "  --help              this text\n"
    "\n"
    "Exit status: 0 after Ctrl-C (or a completed job with --once), 1 when the\n"
    "job of --once failed or the line was closed by a fault, 2 for a usage error.\n";

constexpr int kHelpIndent = 26;  // where the text after a family or fault name starts
constexpr int kHelpWidth = 79;

// A name at the list indent and its text from kHelpIndent on; a '\n' in the
// text starts a further line there.
void PrintListItem(const std::string& name, const std::string& text) {
    // Six spaces, the name padded to 26 - 7 = 19 columns and one space bring the text to column
    // 26. A name longer than 19 characters is not cut; it pushes the first line of its text to the
    // right, while further lines still start at 26.
    std::printf("      %-*s ", kHelpIndent - 7, name.c_str());
    for (char c : text) {
        std::putchar(c);
        // Printing an empty string in a field of kHelpIndent columns yields just the indent for
        // the next line.
        if (c == '\n') std::printf("%*s", kHelpIndent, "");
    }
    std::putchar('\n');
}

// "faults: a, b, ..." wrapped at kHelpWidth, from kHelpIndent on.
void PrintFaultsOf(const k2sim::FamilyEntry& family) {
    // The names are collected before anything is laid out, because the comma after a name depends
    // on whether another one follows it.
    std::vector<std::string> names;
    for (const k2sim::FaultEntry& f : k2sim::FaultTable())
        if (k2sim::FamilyTakes(family.family, f.fault)) names.emplace_back(f.name);
    std::string line = "faults:";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string word = names[i] + (i + 1 < names.size() ? "," : "");
        // The sum is the column the line would end at: indent, text so far, one space, and the
        // word with its comma. With 40 characters in line, a 12-character word gives 26 + 40 + 1 +
        // 12 = 79 and still fits; one of 13 starts a new line.
        if (kHelpIndent + line.size() + 1 + word.size() > kHelpWidth) {
            std::printf("%*s%s\n", kHelpIndent, "", line.c_str());
            line = word;
        } else {
            line += " " + word;
        }
    }
    // The loop prints a line only when the next word overflows it, so the last one is still held
    // here. A family that takes no fault gets a bare "faults:".
    std::printf("%*s%s\n", kHelpIndent, "", line.c_str());
}

void PrintHelp() {
    // The default family is read from a default-constructed Config, so the help follows a change
    // of that default by itself.
    std::printf(kUsageHead, k2sim::FamilyName(k2sim::Config{}.family));
    for (const k2sim::FamilyEntry& f : k2sim::Families()) {
        PrintListItem(f.name, f.description);
        PrintFaultsOf(f);
    }
    std::fputs(kUsageOptions, stdout);
    // A fault that takes an argument is listed as NAME=ARG, the form in which it is typed after
    // --fault.
    for (const k2sim::FaultEntry& f : k2sim::FaultTable())
        PrintListItem(f.argument ? std::string(f.name) + "=" + f.argument : f.name, f.help);
    std::fputs(kUsageTail, stdout);
}

// "0x" or "0X" in front of a hexadecimal option is allowed.
bool ParseHexOption(const std::string& text, long max, long* out) {
    // max is turned into an unsigned value, so callers must pass one that is not negative. On
    // failure *out keeps what it had, as in ParseDecimalOption.
    const std::optional<uint64_t> v =
        k2::ParseHexadecimal(text, static_cast<uint64_t>(max), k2::HexForm::OptionalPrefix);
    if (v) *out = static_cast<long>(*v);
    return v.has_value();
}

// A decimal option within [lo, hi].
bool ParseDecimalOption(const std::string& text, long lo, long hi, long* out) {
    const std::optional<int64_t> v = k2::ParseDecimal(text, lo, hi);
    if (v) *out = static_cast<long>(*v);
    return v.has_value();
}

// "CODE" or "CODE:NAME" with a four-character code.
bool ParseDevice(const std::string& text, k2sim::StdDevice* out) {
    // "2201:BOARD" gives code 2201 and name BOARD, while "2201" alone gets the name "KESTRO2
    // SIMULATED 2201". Without a colon, find returns npos and substr(0, npos) takes the whole
    // text. The fields are filled in before the length check, so *out means something only when
    // the result is true.
    const size_t colon = text.find(':');
    out->code = text.substr(0, colon);
    out->name = colon == std::string::npos ? "KESTRO2 SIMULATED " + out->code : text.substr(colon + 1);
    return out->code.size() == 4;
}

// Each --bit-rates replaces the whole list, the defaults included, rather than adding to it. One
// bad item fails the lot and leaves the rates read before it in *out, so the caller must not go on
// with them.
bool ParseRates(const std::string& text, std::vector<uint32_t>* out) {
    out->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        long n = 0;
        // For "9600,19200" the first pass takes substr(0, 4) and moves start to 5. The second
        // finds no comma, so the count npos - 5 is huge and substr clips it at the end of the
        // text. A rate may be 1 to 65535 * 100 = 6553500.
        if (!ParseDecimalOption(text.substr(start, comma - start), 1, 0xFFFF * 100L, &n)) return false;
        out->push_back(static_cast<uint32_t>(n));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Returns the exit status for a usage error, so that main can report and leave in one statement.
// The message goes to stderr, which keeps stdout free for the device path that scripts read.
int Usage(const std::string& why) {
    std::fprintf(stderr, "kestro2-sim: %s\nTry kestro2-sim --help.\n", why.c_str());
    return 2;
}

void PrintJob(const k2sim::JobReport& j, bool paced) {
    std::printf("%s\n", k2sim::JobSummary(j).c_str());
    for (const std::string& n : j.notes) std::printf("  %s\n", n.c_str());
    // These counts are printed only with --pace, as the help text promises. The hold times are
    // kept in microseconds and divided by 1000.0 to show tenths of a millisecond.
    if (paced)
        std::printf(
            "  line: %llu bytes from the writer, %llu bytes to it, target %lld ms, prescribed waits "
            "%lld ms, %d round trips, %.1f ms held by the adapter, %llu bytes overlap full duplex, "
            "%.1f ms held with a frame in flight\n",
            static_cast<unsigned long long>(j.bytesFromWriter), static_cast<unsigned long long>(j.bytesToWriter),
            static_cast<long long>(j.targetTimeMs), static_cast<long long>(j.prescribedWaitMs), j.roundTrips,
            static_cast<double>(j.adapterHoldUs) / 1000.0, static_cast<unsigned long long>(j.fullDuplexOverlap),
            static_cast<double>(j.inFlightHoldUs) / 1000.0);
    // Into a pipe or file stdout is fully buffered; without the flush a script would not see a
    // job's summary until much later.
    std::fflush(stdout);
}

// --flash-out: the flash into path, through path.tmp renamed over it, so a
// reader never sees half of it.
void SaveFlash(const std::string& path, const std::vector<uint8_t>& flash) {
    // The temporary name lies in the same folder as the target, and so normally on the same file
    // system, which a rename needs.
    const std::string temporary = path + ".tmp";
    std::string why;
    std::FILE* f = k2::CreateRegularFileForWriting(temporary, &why);
    if (f) {
        // The result of fwrite is kept while fclose runs in either case, so the file is closed
        // even after a short write. fclose must be checked too, because it writes out what is
        // still buffered and a full disk may show only there.
        const bool written = std::fwrite(flash.data(), 1, flash.size(), f) == flash.size();
        if (std::fclose(f) != 0 || !written) why = std::strerror(errno);
        // The target is replaced only when every byte was written and the file closed without
        // error; otherwise path keeps its former contents.
        if (why.empty()) why = k2::ReplaceWithFile(temporary, path);
    }
    // A failed save is only reported. The simulator goes on serving jobs and its exit status does
    // not change.
    if (!why.empty())
        std::fprintf(stderr, "kestro2-sim: cannot write the flash to %s: %s\n", path.c_str(), why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    k2::EnsureStandardDescriptors();
    k2sim::Config cfg;
    bool once = false;
    std::optional<std::string> flashOut;
    // Remembers an explicit --rom-size, since the family's own size is filled in only after the
    // loop, when the family is settled.
    bool romSizeGiven = false;
    // Also serves as the switch for network mode: while it is empty, the pseudo-terminal's path is
    // what gets printed.
    std::optional<std::string> listenHost;
    int listenPort = 0;
    std::vector<std::string> faults;  // --fault, applied after the other options
    k2sim::Config probe;              // where each fault is tried when it is given
    // -1 means --fault-jobs was not given and the faults apply to every job; 0 means to none; K
    // limits them to the first K jobs.
    int faultJobs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it. It fails only at the
        // end of the command line: the text is not examined, so "--writer --once" takes "--once"
        // as the file name.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 0;
        } else if (a == "--version") {
            std::printf("kestro2-sim %s\n", KESTRO2_VERSION);
            return 0;
        } else if (a == "--family") {
            if (!value(&v)) return Usage("--family needs a value");
            const k2sim::FamilyEntry* family = k2sim::FindFamily(v);
            if (!family) return Usage("unknown family " + v);
            cfg.family = family->family;
        } else if (a == "--rom-size") {
            if (!value(&v)) return Usage("--rom-size needs a value");
            if (!ParseHexOption(v, 0x4000000, &n) || n == 0) return Usage("bad ROM size " + v);
            cfg.romSize = static_cast<uint32_t>(n);
            romSizeGiven = true;
        } else if (a == "--device") {
            k2sim::StdDevice device;
            if (!value(&v) || !ParseDevice(v, &device)) return Usage("bad device " + v);
            // The list exists only once a --device was given, which is how cfg tells a list of its
            // own from the family's. Later --device options add to it.
            if (!cfg.devices) cfg.devices.emplace();
            cfg.devices->push_back(device);
        } else if (a == "--flash-base") {
            if (!value(&v) || !ParseHexOption(v, 0xFFFFFFFFL, &n)) return Usage("bad flash base " + v);
            cfg.flashBase = static_cast<uint32_t>(n);
        } else if (a == "--user-boot-mat-size") {
            // Zero is accepted here, unlike for --rom-size and --ext-block-size, because it stands
            // for a target without a user boot mat.
            if (!value(&v) || !ParseHexOption(v, 0x4000000, &n)) return Usage("bad user boot mat size " + v);
            cfg.userBootMatSize = static_cast<uint32_t>(n);
        } else if (a == "--ext-block-size") {
            if (!value(&v) || !ParseHexOption(v, 0x4000000, &n) || n == 0) return Usage("bad block size " + v);
            cfg.extBlockSize = static_cast<uint32_t>(n);
        } else if (a == "--max-rate") {
            if (!value(&v) || !ParseDecimalOption(v, 1, 100000000, &n)) return Usage("bad maximum rate " + v);
            cfg.maxRate = static_cast<uint32_t>(n);
        } else if (a == "--bit-rates") {
            if (!value(&v) || !ParseRates(v, &cfg.bitRates)) return Usage("bad bit rates " + v);
        } else if (a == "--block-size") {
            if (!value(&v) || !ParseDecimalOption(v, 1, 65536, &n)) return Usage("bad block size");
            cfg.blockSize = int(n);
        } else if (a == "--erase-delay") {
            // The INT_MAX limit makes the conversion from long to int below lossless; the other
            // options stored as int are bounded for the same reason.
            if (!value(&v) || !ParseDecimalOption(v, 0, INT_MAX, &n)) return Usage("bad erase delay");
            cfg.eraseDelayMs = int(n);
        } else if (a == "--answer-on-try") {
            if (!value(&v) || !ParseDecimalOption(v, 0, INT_MAX, &n)) return Usage("bad try number");
            cfg.answerHandshakeOnTry = int(n);
        } else if (a == "--idle-timeout") {
            if (!value(&v) || !ParseDecimalOption(v, 1, INT_MAX, &n)) return Usage("bad idle time-out");
            cfg.jobIdleTimeoutMs = int(n);
        } else if (a == "--writer") {
            if (!value(&v)) return Usage("--writer needs a file");
            std::ifstream in(v, std::ios::binary);
            if (!in) return Usage("cannot read " + v);
            // The whole file is read into memory now, so changing it while the simulator runs has
            // no effect on what the board expects.
            cfg.expectedProgram.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (a == "--pace") {
            cfg.pace = true;
        } else if (a == "--latency") {
            if (!value(&v) || !ParseDecimalOption(v, 0, 1000, &n)) return Usage("bad latency");
            cfg.latencyMs = int(n);
        } else if (a == "--fifo") {
            if (!value(&v) || !ParseDecimalOption(v, 1, 4096, &n)) return Usage("bad FIFO size");
            cfg.fifoBytes = int(n);
        } else if (a == "--rfc2217") {
            std::string host;
            if (!value(&v) || !k2sim::ParseListenAddress(v, &host, &listenPort)) return Usage("bad address " + v);
            listenHost = host;
        } else if (a == "--reset-on") {
            // An empty sequence is refused because an empty resetOn is what stands for no
            // --reset-on in the check after the loop.
            if (!value(&v) || !k2sim::ParseLineChanges(v, &cfg.resetOn) || cfg.resetOn.empty())
                return Usage("bad reset sequence " + v);
        } else if (a == "--once") {
            once = true;
        } else if (a == "--flash-out") {
            if (!value(&v) || v.empty()) return Usage("--flash-out needs a file");
            flashOut = v;
        } else if (a == "--fault") {
            // Trying the fault on probe reports a bad one at once and leaves cfg without faults
            // until the copy for the later jobs has been taken.
            if (!value(&v) || !k2sim::ApplyFault(probe, v)) return Usage("bad fault " + v);
            faults.push_back(v);
        } else if (a == "--fault-jobs") {
            if (!value(&v) || !ParseDecimalOption(v, 0, INT_MAX, &n)) return Usage("bad job count " + v);
            faultJobs = int(n);
        } else {
            return Usage("unknown option " + a);
        }
    }
    // Checked after the loop so that the two options may come in either order.
    if (!cfg.resetOn.empty() && !listenHost)
        return Usage("--reset-on needs --rfc2217: a pseudo-terminal carries no modem lines");
    // Done after the loop so that the order of options does not matter: "--rom-size 8000 --family
    // extflash" keeps 0x8000, while --family alone takes that family's size.
    if (!romSizeGiven) cfg.romSize = k2sim::FindFamily(cfg.family)->romSize;
    // The faults go on last, over every other option: the target without them
    // is what the first faultJobs jobs leave behind.
    if (faultJobs >= 0) cfg.withoutFaults = std::make_shared<const k2sim::Config>(cfg);
    cfg.faultJobs = faultJobs;
    // With --fault-jobs 0 the faults are skipped altogether. The result of ApplyFault is not
    // looked at, since probe already accepted each of these texts.
    if (faultJobs != 0)
        for (const std::string& fault : faults) k2sim::ApplyFault(cfg, fault);
    // Whether a family takes a fault can be judged only now, because --family may follow --fault
    // on the command line.
    if (std::string why = k2sim::FaultsNotTakenReason(cfg); !why.empty()) return Usage(why);
    // Ctrl-C and termination are taken here, not on the simulator's thread.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    // The mask must be set before sim.start and server.start, since a new thread inherits that of
    // its creator. A thread that left these signals unblocked could receive one, and its default
    // action would end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    k2sim::Simulator sim(cfg);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "kestro2-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    k2sim::Rfc2217Server server(sim);
    std::string dev = sim.devicePath();
    if (listenHost) {
        if (!server.start(*listenHost, listenPort, &error)) {
            std::fprintf(stderr, "kestro2-sim: cannot listen on %s:%d: %s\n", listenHost->c_str(), listenPort,
                         error.c_str());
            return 1;
        }
        const bool v6 = listenHost->find(':') != std::string::npos;
        dev = "rfc2217://" + (v6 ? "[" + *listenHost + "]" : *listenHost) + ":" + std::to_string(server.port());
    }
    std::printf("%s\n", dev.c_str());
    std::printf("Simulated target ready on %s (%s, ROM 0x%X bytes, %d-byte blocks); Ctrl-C ends it.\n", dev.c_str(),
                k2sim::FamilyName(cfg.family), cfg.romSize, k2sim::WriteUnit(cfg));
    if (const k2sim::FamilyEntry* family = k2sim::FindFamily(cfg.family))
        std::printf("Write it: kestro2-cli write -p %s %s %s\n", dev.c_str(), family->firstWrite,
                    SampleProgramPath(family->sampleProgram).c_str());
    // A script waiting on a pipe for the device path would otherwise hang, as the loop below
    // prints nothing until a job ends.
    std::fflush(stdout);

    // Counts the jobs already reported and is also the index of the next one, so it relies on
    // sim.jobs() keeping earlier reports in place.
    int printed = 0;
    int status = 0;
    for (;;) {
        // The wait lasts at most 200 ms, which bounds how late a finished job or a closed line is
        // noticed; a signal ends it at once.
        struct timespec tick {
            0, 200 * 1000 * 1000
        };
        // Gives the signal's number, or -1 when the tick runs out, in which case the loop only
        // looks for news from the simulator.
        const int sig = sigtimedwait(&sigs, nullptr, &tick);
        const std::vector<k2sim::JobReport> jobs = sim.jobs();
        if (printed < static_cast<int>(jobs.size())) {
            // The flash is saved before the summaries are printed, so a script that waits for a
            // summary line finds the file already replaced, unless the save failed.
            if (flashOut) SaveFlash(*flashOut, sim.flash());
            for (; printed < static_cast<int>(jobs.size()); ++printed) PrintJob(jobs[printed], cfg.pace);
            sim.clearLogs();  // the line logs are for tests; a long session keeps no history
        }
        // Tested only after the printing above, so jobs that ended before Ctrl-C are still
        // reported. The status stays 0 in this case, with --once as well.
        if (sig > 0) break;
        if (once && printed > 0) {
            // The first job alone decides the status, even if a second one ended within the same
            // tick.
            status = jobs.front().completed ? 0 : 1;
            break;
        }
        // Comes after the --once test, so when a job's end and the closing of the line show up
        // together, the job's own result sets the exit status.
        if (!sim.running()) {
            std::printf("The line is closed; the simulated target stops.\n");
            status = 1;
            break;
        }
    }
    // The server goes first, so that no network client is still being served while the simulator
    // behind it shuts down.
    server.stop();
    sim.stop();
    return status;
}
