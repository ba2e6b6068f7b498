// kestro2-sim: a simulated target board on a pseudo-terminal.
//
// Prints the device path to use on the first line of stdout (that line holds
// only the path, for scripts), then "Simulated target ready on PATH ...", and
// serves write jobs until Ctrl-C, one summary line per job. The board is reset
// after every job: its boot ROM waits for the next bit-rate matching.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/std_descriptors.h"
#include "sim/sim.h"

namespace {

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
    "  --rom-size HEX      flash size in bytes, hexadecimal (default 8000 = 32 KiB)\n"
    "  --rom-base HEX      rxv2: the flash's first address, hexadecimal; the page's\n"
    "                      ROM base (default 0)\n"
    "  --block-size N      write unit of the kernel in bytes (default 128)\n"
    "  --erase-delay MS    time the erase takes (default 50)\n"
    "  --answer-on-try N   answer the N-th 0x00 of the bit-rate matching (default 1)\n"
    "  --writer FILE       the writing program the board expects; any other one is\n"
    "                      received but never answers the erase\n"
    "  --pace              pace the line at the bit rate the writer has set\n"
    "  --idle-timeout MS   drop a job when the writer sends nothing this long\n"
    "                      (default 60000)\n"
    "  --once              serve one job, then exit (status 0 when it completed)\n"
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
    std::printf("      %-*s ", kHelpIndent - 7, name.c_str());
    for (char c : text) {
        std::putchar(c);
        if (c == '\n') std::printf("%*s", kHelpIndent, "");
    }
    std::putchar('\n');
}

// "faults: a, b, ..." wrapped at kHelpWidth, from kHelpIndent on.
void PrintFaultsOf(const k2sim::FamilyEntry& family) {
    std::vector<std::string> names;
    for (const k2sim::FaultEntry& f : k2sim::FaultTable())
        if (k2sim::FamilyTakes(family.family, f.fault)) names.emplace_back(f.name);
    std::string line = "faults:";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string word = names[i] + (i + 1 < names.size() ? "," : "");
        if (kHelpIndent + line.size() + 1 + word.size() > kHelpWidth) {
            std::printf("%*s%s\n", kHelpIndent, "", line.c_str());
            line = word;
        } else {
            line += " " + word;
        }
    }
    std::printf("%*s%s\n", kHelpIndent, "", line.c_str());
}

void PrintHelp() {
    std::printf(kUsageHead, k2sim::FamilyName(k2sim::Config{}.family));
    for (const k2sim::FamilyEntry& f : k2sim::Families()) {
        PrintListItem(f.name, f.description);
        PrintFaultsOf(f);
    }
    std::fputs(kUsageOptions, stdout);
    for (const k2sim::FaultEntry& f : k2sim::FaultTable())
        PrintListItem(f.argument ? std::string(f.name) + "=" + f.argument : f.name, f.help);
    std::fputs(kUsageTail, stdout);
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "kestro2-sim: %s\nTry kestro2-sim --help.\n", why.c_str());
    return 2;
}

void PrintJob(const k2sim::JobReport& j) {
    std::printf("%s\n", k2sim::JobSummary(j).c_str());
    for (const std::string& n : j.notes) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    k2::EnsureStandardDescriptors();
    k2sim::Config cfg;
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        } else if (a == "--family") {
            if (!value(&v)) return Usage("--family needs a value");
            const k2sim::FamilyEntry* family = k2sim::FindFamily(v);
            if (!family) return Usage("unknown family " + v);
            cfg.family = family->family;
        } else if (a == "--rom-size") {
            if (!value(&v)) return Usage("--rom-size needs a value");
            if (v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0) v = v.substr(2);
            if (!k2sim::ParseNumber(v, 16, &n) || n == 0 || n > 0x4000000) return Usage("bad ROM size " + v);
            cfg.romSize = static_cast<uint32_t>(n);
        } else if (a == "--rom-base") {
            if (!value(&v)) return Usage("--rom-base needs a value");
            if (v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0) v = v.substr(2);
            if (!k2sim::ParseNumber(v, 16, &n) || n > 0xFFFFFFFFL) return Usage("bad ROM base " + v);
            cfg.rxv2RomBase = static_cast<uint32_t>(n);
        } else if (a == "--block-size") {
            if (!value(&v) || !k2sim::ParseNumber(v, 10, &n) || n == 0 || n > 65536) return Usage("bad block size");
            cfg.blockSize = int(n);
        } else if (a == "--erase-delay") {
            if (!value(&v) || !k2sim::ParseNumber(v, 10, &n)) return Usage("bad erase delay");
            cfg.eraseDelayMs = int(n);
        } else if (a == "--answer-on-try") {
            if (!value(&v) || !k2sim::ParseNumber(v, 10, &n)) return Usage("bad try number");
            cfg.answerHandshakeOnTry = int(n);
        } else if (a == "--idle-timeout") {
            if (!value(&v) || !k2sim::ParseNumber(v, 10, &n) || n == 0) return Usage("bad idle time-out");
            cfg.jobIdleTimeoutMs = int(n);
        } else if (a == "--writer") {
            if (!value(&v)) return Usage("--writer needs a file");
            std::ifstream in(v, std::ios::binary);
            if (!in) return Usage("cannot read " + v);
            cfg.expectedProgram.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (a == "--pace") {
            cfg.pace = true;
        } else if (a == "--once") {
            once = true;
        } else if (a == "--fault") {
            if (!value(&v) || !k2sim::ApplyFault(cfg, v)) return Usage("bad fault " + v);
        } else {
            return Usage("unknown option " + a);
        }
    }
    if (std::string why = k2sim::FaultsNotTakenReason(cfg); !why.empty()) return Usage(why);
    // Ctrl-C and termination are taken here, not on the simulator's thread.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    k2sim::Simulator sim(cfg);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "kestro2-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    const std::string dev = sim.devicePath();
    std::printf("%s\n", dev.c_str());
    if (cfg.family == k2sim::Family::Rxv2)
        std::printf("Simulated target ready on %s (%s, ROM 0x%X bytes at %08X); Ctrl-C ends it.\n", dev.c_str(),
                    k2sim::FamilyName(cfg.family), cfg.romSize, cfg.rxv2RomBase);
    else
        std::printf("Simulated target ready on %s (%s, ROM 0x%X bytes, %d-byte blocks); Ctrl-C ends it.\n",
                    dev.c_str(), k2sim::FamilyName(cfg.family), cfg.romSize, cfg.blockSize);
    std::fflush(stdout);

    int printed = 0;
    int status = 0;
    for (;;) {
        struct timespec tick{0, 200 * 1000 * 1000};
        const int sig = sigtimedwait(&sigs, nullptr, &tick);
        const std::vector<k2sim::JobReport> jobs = sim.jobs();
        if (printed < static_cast<int>(jobs.size())) {
            for (; printed < static_cast<int>(jobs.size()); ++printed) PrintJob(jobs[printed]);
            sim.clearLogs();  // the line logs are for tests; a long session keeps no history
        }
        if (sig > 0) break;
        if (once && printed > 0) {
            status = jobs.front().completed ? 0 : 1;
            break;
        }
        if (!sim.running()) {
            std::printf("The line is closed; the simulated target stops.\n");
            status = 1;
            break;
        }
    }
    sim.stop();
    return status;
}
