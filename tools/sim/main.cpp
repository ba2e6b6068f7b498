// kestro2-sim: a simulated target board on a pseudo-terminal.
//
// Prints the device path to use on the first line of stdout (that line holds
// only the path, for scripts), then "Simulated target ready on PATH ...", and
// serves write jobs until Ctrl-C, one summary line per job. The board is reset
// after every job: its boot ROM waits for the next bit-rate matching.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "  --family F          the target's family (default %s), one of:\n";

const char kUsageOptions[] =
    "  --rom-size HEX      flash size in bytes, hexadecimal (default 8000 = 32 KiB)\n"
    "  --block-size N      write unit of the kernel in bytes (default 128)\n"
    "  --erase-delay MS    time the erase takes (default 50)\n"
    "  --answer-on-try N   answer the N-th 0x00 of the bit-rate matching (default 1)\n"
    "  --writer FILE       the writing program the board expects; any other one is\n"
    "                      received but never answers the erase\n"
    "  --pace              pace the line at the bit rate the writer has set\n"
    "  --idle-timeout MS   drop a job when the writer sends nothing this long\n"
    "                      (default 60000)\n"
    "  --once              serve one job, then exit (status 0 when it completed)\n"
    "  --fault NAME[=ARG]  inject a fault; may be given several times:\n"
    "      silent              never answer the bit-rate matching\n"
    "      handshake-answer=HH answer the matching with byte HH instead of 00\n"
    "      boot-answer=HH      answer 0x55 with HH instead of AA\n"
    "      no-echo             do not echo the writing-program bytes\n"
    "      drop-echo=N         do not echo byte N of the echoed stream (0 and 1 are\n"
    "                          the size bytes, 2 + i is writing-program byte i)\n"
    "      wrong-echo=N        echo byte N of that stream XOR FF\n"
    "      erase-error         answer the erase with FF (erase error)\n"
    "      erase-answer=HH     answer the erase with HH\n"
    "      fast-answer=HH      answer the 0x00 at the fast rate with HH instead of 55\n"
    "      block-error=N[:HH]  answer block N (0 = first) with HH (default 01);\n"
    "                          command families: that COM_WRITE gets 11 then HH\n"
    "      pause-block=N:MS    wait MS milliseconds before answering block N\n"
    "      disconnect-after=N  close the line after N block answers\n"
    "      wrong-end-echo      echo the end flags XOR 80\n"
    "      verify-diff=HEX     send the read-back byte at ROM offset HEX XOR 01,\n"
    "                          with a checksum (or CRC) that matches what is sent\n"
    "      wrong-sum           send a read-back checksum that is off by one\n"
    "                          (command families: every read-back frame's CRC)\n"
    "      drop-ack=N          command families: carry out frame N (0 = the first\n"
    "                          COM_ALIVET) without acknowledging it\n"
    "      silent-from=N       command families: answer nothing from frame N on\n"
    "      wrong-rom-crc       command4: COM_CRC16 answers the flash's CRC plus one\n"
    "      drop-sent=N         drop byte N of what the board sends in a job (its\n"
    "                          answer to 0x55 is byte 0)\n"
    "      corrupt-sent=N      send that byte XOR FF\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 after Ctrl-C (or a completed job with --once), 1 when the\n"
    "job of --once failed or the line was closed by a fault, 2 for a usage error.\n";

bool ParseLong(const std::string& s, int base, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

bool ParseByte(const std::string& s, uint8_t* out) {
    long v;
    if (!ParseLong(s, 16, &v) || v > 0xFF) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

bool ApplyFault(const std::string& fault, k2sim::Config& cfg) {
    k2sim::Faults& f = cfg.faults;
    const size_t eq = fault.find('=');
    const std::string name = fault.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : fault.substr(eq + 1);
    long n = 0;
    if (eq == std::string::npos) {
        if (name == "silent") cfg.answerHandshakeOnTry = 0;
        else if (name == "no-echo") cfg.echoProgram = false;
        else if (name == "erase-error") cfg.eraseAnswer = 0xFF;
        else if (name == "wrong-end-echo") f.wrongEndEcho = true;
        else if (name == "wrong-sum") f.wrongSum = true;
        else if (name == "wrong-rom-crc") f.wrongRomCrc = true;
        else return false;
        return true;
    }
    if (name == "handshake-answer") return ParseByte(arg, &f.handshakeAnswer);
    if (name == "boot-answer") return ParseByte(arg, &f.bootAnswer);
    if (name == "erase-answer") return ParseByte(arg, &cfg.eraseAnswer);
    if (name == "fast-answer") return ParseByte(arg, &f.fastSwitchAnswer);
    if (name == "drop-echo" && ParseLong(arg, 10, &n)) return f.dropEchoAt = n, true;
    if (name == "wrong-echo" && ParseLong(arg, 10, &n)) return f.wrongEchoAt = n, true;
    if (name == "disconnect-after" && ParseLong(arg, 10, &n)) return f.disconnectAfterBlocks = int(n), true;
    if (name == "verify-diff" && ParseLong(arg, 16, &n)) return f.verifyDiffAt = n, true;
    if (name == "drop-sent" && ParseLong(arg, 10, &n)) return f.dropSentAt = n, true;
    if (name == "drop-ack" && ParseLong(arg, 10, &n)) return f.dropAckAtFrame = int(n), true;
    if (name == "silent-from" && ParseLong(arg, 10, &n)) return f.silentFromFrame = int(n), true;
    if (name == "corrupt-sent" && ParseLong(arg, 10, &n)) return f.corruptSentAt = n, true;
    const size_t colon = arg.find(':');
    const std::string first = arg.substr(0, colon);
    const std::string second = colon == std::string::npos ? "" : arg.substr(colon + 1);
    if (name == "block-error" && ParseLong(first, 10, &n)) {
        f.blockErrorAt = int(n);
        return colon == std::string::npos || ParseByte(second, &f.blockErrorCode);
    }
    long ms = 0;
    if (name == "pause-block" && ParseLong(first, 10, &n) && ParseLong(second, 10, &ms)) {
        f.pauseBeforeBlock = int(n);
        f.pauseMs = int(ms);
        return true;
    }
    return false;
}

void PrintHelp() {
    std::printf(kUsageHead, k2sim::FamilyName(k2sim::Config{}.family));
    for (const k2sim::FamilyEntry& f : k2sim::Families()) std::printf("      %-20s%s\n", f.name, f.description);
    std::fputs(kUsageOptions, stdout);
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
            if (!ParseLong(v, 16, &n) || n == 0 || n > 0x4000000) return Usage("bad ROM size " + v);
            cfg.romSize = static_cast<uint32_t>(n);
        } else if (a == "--block-size") {
            if (!value(&v) || !ParseLong(v, 10, &n) || n == 0 || n > 65536) return Usage("bad block size");
            cfg.blockSize = int(n);
        } else if (a == "--erase-delay") {
            if (!value(&v) || !ParseLong(v, 10, &n)) return Usage("bad erase delay");
            cfg.eraseDelayMs = int(n);
        } else if (a == "--answer-on-try") {
            if (!value(&v) || !ParseLong(v, 10, &n)) return Usage("bad try number");
            cfg.answerHandshakeOnTry = int(n);
        } else if (a == "--idle-timeout") {
            if (!value(&v) || !ParseLong(v, 10, &n) || n == 0) return Usage("bad idle time-out");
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
            if (!value(&v) || !ApplyFault(v, cfg)) return Usage("bad fault " + v);
        } else {
            return Usage("unknown option " + a);
        }
    }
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
