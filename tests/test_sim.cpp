// The simulated target on its own, driven over a real pseudo-terminal with
// plain POSIX calls on the writer's side (none of the writer's link code).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "sim/sim.h"

// Plays the writer by hand against k2sim::Simulator and checks both the bytes that come back and
// the job report the simulator keeps. A typical test builds a small config, starts the simulator,
// opens its device path with HostPort, passes bit-rate matching with Boot, exchanges bytes and
// waits for the job to end before reading lastJob(). Classic targets then take a writing program
// through SendProgram, while the standard boot ROM takes checksummed frames through Ask. The tool
// tests instead spawn kestro2-sim and judge its output, messages and exit status. The port must be
// open before matching, and a rate switch means reopening it.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The writer's end of the line.
class HostPort {
public:
    // The opening is left to reopen because gtest's ASSERT macros return from the function they
    // stand in and so need one that returns void, which a constructor is not.
    HostPort(const std::string& path, speed_t rate) { reopen(path, rate); }
    ~HostPort() { close(); }

    // Closes before opening, so the simulator sees the port go away and come back, as when a
    // writer changes its rate. hungUp_ is not reset here.
    void reopen(const std::string& path, speed_t rate) {
        close();
        // O_NONBLOCK lets send and get do their own waiting with poll and a time limit. O_NOCTTY
        // keeps the pseudo-terminal from becoming the test process's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd_, 0) << path;
        struct termios t {};
        ASSERT_EQ(tcgetattr(fd_, &t), 0);
        // Raw mode is needed because the protocol uses all byte values: with line editing, echo or
        // CR/LF translation on, the terminal would alter or hold back binary data.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        // The rate matters even on a pseudo-terminal: the paced test computes its minimum times
        // from 19200, and the standard tests expect 9600 to be reported as the line rate of a
        // request.
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    }
    // Can be called repeatedly: fd_ goes back to -1, so the destructor does nothing after an
    // explicit close. The :: is needed because the member name hides the POSIX call.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Writes until the terminal has taken the whole buffer. A short write moves done forward;
    // EAGAIN means the queue is full, so it waits up to 100 ms for room and tries again. Another
    // error fails the test and leaves the rest unsent.
    void send(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                ASSERT_TRUE(n < 0 && errno == EAGAIN) << "write failed";
                struct pollfd p {
                    fd_, POLLOUT, 0
                };
                poll(&p, 1, 100);
            }
        }
    }
    // The braces make a vector holding the one value b; with parentheses it would be b zero bytes.
    void send(uint8_t b) { send(Bytes{b}); }

    // Up to n bytes, waiting at most timeoutMs in all.
    Bytes get(size_t n, int timeoutMs = 10000) {
        // The result is shorter than n when the time runs out or the line hangs up, so callers
        // compare the size or the whole content. The time limit covers the whole call and does not
        // start again with each byte.
        Bytes out;
        const auto start = Clock::now();
        while (out.size() < n) {
            uint8_t buf[4096];
            // Asking for no more than is still missing leaves later bytes in the terminal for the
            // next call. This is what lets a test read an echo and then the read-back separately.
            ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) {
                out.insert(out.end(), buf, buf + r);
                continue;
            }
            if (r == 0 || (r < 0 && errno != EAGAIN)) {  // end of file, or EIO after a hang-up
                hungUp_ = true;
                break;
            }
            // The time is checked after a read has found nothing, so bytes already waiting are
            // returned even when the limit has passed.
            const auto left =
                timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (left <= 0) break;
            struct pollfd p {
                fd_, POLLIN, 0
            };
            // Waits in slices of at most 100 ms and then reads again; with 700 ms left the first
            // poll lasts 100 ms at most, with 40 ms left it lasts 40.
            poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
        }
        return out;
    }
    // An empty result stands for both a timeout and a hang-up; hungUp() tells the two apart.
    std::optional<uint8_t> getByte(int timeoutMs = 10000) {
        Bytes b = get(1, timeoutMs);
        if (b.empty()) return std::nullopt;
        return b[0];
    }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    // Set by get at end of file or a read error other than EAGAIN, and never cleared for the life
    // of the object.
    bool hungUp_ = false;
};

// Bit-rate matching as the writer does it: 0x00 until answered (a generous wait
// per try), then 0x55. Returns the answer to 0x55.
std::optional<uint8_t> Boot(HostPort& host, int tries = 11) {
    // With the default 11 tries and 700 ms each, a silent board costs about 7.7 seconds before the
    // empty result. Tests compare the answer with 0xAA for a classic target and 0xE6 for the
    // standard boot ROM.
    for (int i = 0; i < tries; ++i) {
        host.send(0x00);
        if (auto a = host.getByte(700)) {
            // An answer other than 0x00 ends the matching without 0x55 being sent, so the caller
            // gets the same empty result as from a silent board.
            if (*a != 0x00) return std::nullopt;
            host.send(0x55);
            return host.getByte();
        }
    }
    return std::nullopt;
}

// Size bytes and program, one echo per byte; returns the echo and the erase answer.
Bytes SendProgram(HostPort& host, const Bytes& program) {
    // The size goes out high byte first: 300 bytes become 0x01, 0x2C. Two bytes limit a program to
    // 65535 bytes.
    Bytes sent{static_cast<uint8_t>(program.size() >> 8), static_cast<uint8_t>(program.size())};
    sent.insert(sent.end(), program.begin(), program.end());
    host.send(sent);
    // Asks for the echo of size and program plus one byte for the erase answer. When an echo is
    // dropped, the count is never reached and the call returns what it has after 3 seconds.
    return host.get(sent.size() + 1, 3000);
}

// A fixed pattern starting 7, 38, 69. As 31 is odd, the values repeat only after 256 bytes, so
// neighbouring bytes differ and a lost or shifted byte shows in a comparison.
Bytes Program(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
    return p;
}

// Four offset bytes, high byte first, then unit data bytes rising by 3 from seed, modulo 256. The
// data therefore starts at index 4; in a programming frame, which puts a command byte in front, it
// starts at index 5.
Bytes Block(uint32_t offset, size_t unit, uint8_t seed) {
    Bytes b{uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)};
    for (size_t i = 0; i < unit; ++i) b.push_back(static_cast<uint8_t>(seed + i * 3));
    return b;
}

// Adds the first n bytes modulo 256; n must not exceed b.size(). It gives the classic read-back
// sum, and 0 over a whole frame whose checksum is right.
uint8_t Sum(const Bytes& b, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + b[i]);
    return s;
}

// The ROM is 2048 bytes, or 16 blocks of 128, which keeps a full read-back short. The erase delay
// of 10 ms is also the target time the paced test expects in the report.
k2sim::Config SmallClassic() {
    k2sim::Config c;
    c.romSize = 0x800;
    c.blockSize = 128;
    c.eraseDelayMs = 10;
    return c;
}

struct MatchingCase {
    const char* name;
    int answerOnTry;                  // 0: silent
    // Passed on as the handshakeAnswer fault; 0x00 is the regular answer, so it changes nothing.
    uint8_t answer;                   // the board's answer to the matching
    int tries;                        // 0x00 bytes the writer sends at most
    std::optional<uint8_t> expected;  // first byte the writer gets back
};

// Sends the matching bytes itself rather than through Boot, because it must count the 0x00 bytes
// sent and see a wrong answer, which Boot turns into an empty result.
TEST(SimBootRom, AnswersTheBitRateMatchingAsConfigured) {
    const MatchingCase cases[] = {
        {"first try", 1, 0x00, 11, 0x00},
        {"fourth try", 4, 0x00, 11, 0x00},
        {"silent", 0, 0x00, 3, std::nullopt},
        {"wrong answer", 1, 0x3C, 11, 0x3C},
    };
    for (const MatchingCase& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallClassic();
        cfg.answerHandshakeOnTry = c.answerOnTry;
        cfg.faults.handshakeAnswer = c.answer;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        std::optional<uint8_t> got;
        int sent = 0;
        // Stops at the first answer, whatever its value. The case answering 0x3C ends after one
        // byte, the silent one after its three tries.
        while (sent < c.tries && !got) {
            host.send(0x00);
            ++sent;
            got = host.getByte(700);
        }
        EXPECT_EQ(got, c.expected);
        // An empty optional does not equal 0x00, so the silent and the wrong-answer cases both go
        // to the branch that expects no job to have started.
        if (c.expected == 0x00) {
            EXPECT_EQ(sent, c.answerOnTry);
            host.send(0x55);
            EXPECT_EQ(host.getByte(), 0xAA);
            // The log must hold the unanswered tries too: for the fourth-try case it is 00 00 00
            // 00 55.
            Bytes expectedLog(static_cast<size_t>(c.answerOnTry), 0x00);
            expectedLog.push_back(0x55);
            EXPECT_EQ(sim.hostBytes(), expectedLog);
            EXPECT_EQ(sim.jobsStarted(), 1);
        } else {
            EXPECT_EQ(sim.jobsStarted(), 0);
        }
    }
}

// The echo faults alter what the writer hears, not what the board stores, so the received program
// is compared with the one sent in all the cases.
TEST(SimBootRom, EchoesTheWritingProgramThenAnswersTheErase) {
    const Bytes program = Program(300);
    struct Case {
        const char* name;
        // Positions count from the start of the echo, size bytes included: 7 is program byte 5
        // after the two size bytes, and 1 is the low size byte. -1 switches the fault off.
        long wrongEchoAt, dropEchoAt;
        uint8_t eraseAnswer;
    } cases[] = {
        {"sound", -1, -1, 0xAA},
        {"wrong echo of program byte 5", 7, -1, 0xAA},
        {"size echo dropped", -1, 1, 0xAA},
        {"erase error", -1, -1, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallClassic();
        cfg.faults.wrongEchoAt = c.wrongEchoAt;
        cfg.faults.dropEchoAt = c.dropEchoAt;
        cfg.eraseAnswer = c.eraseAnswer;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);

        // 0x012C is 300, the program's length. The faults are then applied to this sound echo: a
        // wrong echo is the byte inverted, a dropped one is missing and the later bytes move up by
        // one.
        Bytes expected{0x01, 0x2C};
        expected.insert(expected.end(), program.begin(), program.end());
        if (c.wrongEchoAt >= 0) expected[static_cast<size_t>(c.wrongEchoAt)] ^= 0xFF;
        if (c.dropEchoAt >= 0) expected.erase(expected.begin() + c.dropEchoAt);
        expected.push_back(c.eraseAnswer);
        EXPECT_EQ(SendProgram(host, program), expected);
        EXPECT_EQ(sim.receivedProgram(), program);
        // An erase answer other than 0xAA ends the job from the board's side: the port is still
        // open here, and the job must end without the flash counting as erased.
        if (c.eraseAnswer != 0xAA) {
            ASSERT_TRUE(sim.waitJobsEnded(1));
            EXPECT_FALSE(sim.lastJob().completed);
            EXPECT_FALSE(sim.lastJob().erased);
        }
    }
}

// Writes two blocks that are not adjacent, so that the read-back also proves the gap between them
// stayed erased.
TEST(SimClassicKernel, WritesBlocksIntoFlashAndReadsThemBackWithTheirSum) {
    k2sim::Config cfg = SmallClassic();
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B19200);
    ASSERT_EQ(Boot(host), 0xAA);
    ASSERT_EQ(SendProgram(host, Program(40)).back(), 0xAA);

    const Bytes b0 = Block(0x000, 128, 0x10), b5 = Block(0x280, 128, 0x80);
    // The count takes two bytes, high byte first, so 0x00, 0x02 announces two blocks. F is 0x00,
    // which means no rate switch follows.
    host.send(Bytes{0x00, 0x07, 0x00, 0x02});  // F, wait, count
    // Each block is answered before the next is sent; 0x00 is the good answer.
    host.send(b0);
    EXPECT_EQ(host.getByte(), 0x00);
    host.send(b5);
    EXPECT_EQ(host.getByte(), 0x00);
    // The flag byte comes back as its own echo ahead of the read-back, so it has to be read before
    // the ROM bytes are counted.
    host.send(0x03);  // run and verify
    EXPECT_EQ(host.getByte(), 0x03);

    // Builds the expected image: erased flash reads 0xFF, and the first four bytes of a block are
    // its offset, not data. Block offset 0x280 is the sixth 128-byte block.
    Bytes rom(cfg.romSize, 0xFF);
    std::copy(b0.begin() + 4, b0.end(), rom.begin());
    std::copy(b5.begin() + 4, b5.end(), rom.begin() + 0x280);
    // The whole ROM comes back, not just the written blocks, followed by one byte with the 8-bit
    // sum: 2049 bytes in all.
    const Bytes back = host.get(cfg.romSize + 1);
    ASSERT_EQ(back.size(), cfg.romSize + 1);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), rom);
    EXPECT_EQ(back.back(), Sum(rom, rom.size()));
    // The writer's closing byte after the verify; the report shows it as finalByte.
    host.send(0x00);

    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_EQ(sim.flash(), rom);
    const k2sim::JobReport job = sim.lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    EXPECT_EQ(job.waitParameter, 0x07);
    EXPECT_EQ(job.blocksWritten, 2);
    EXPECT_EQ(job.blockOffsets, (std::vector<uint32_t>{0x000, 0x280}));
    EXPECT_EQ(job.endFlags, 0x03);
    EXPECT_EQ(job.finalByte, 0x00);
    // Counts flash bytes that are no longer 0xFF. Here it equals 2 times 128 because neither
    // pattern contains 0xFF: from 0x10 in steps of 3 the values pass from 0xFD to 0x00, from 0x80
    // from 0xFE to 0x01.
    EXPECT_EQ(job.programmedBytes, 256u);
}

// The job has to survive the port being closed and opened again in its middle, since that is how
// this writer changes its rate.
TEST(SimClassicKernel, SwitchesToTheFastRateAcrossAReopenOfThePort) {
    k2sim::Simulator sim(SmallClassic());
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);
    ASSERT_EQ(SendProgram(host, Program(16)).back(), 0xAA);
    host.send(Bytes{0x01, 0x0C});  // F with fast transfer, BRR
    // From here on both sides must be at the new rate. The 0x00 sent next is the writer's test
    // byte, and 0x55 is the board's answer that the switch worked.
    host.reopen(sim.devicePath(), B115200);
    host.send(0x00);
    EXPECT_EQ(host.getByte(), 0x55);
    // One byte of wait, two of count, one of end flags. The flags are echoed as before, but
    // without the verify bit nothing follows the echo and the writer may close the port.
    host.send(Bytes{0x01, 0x00, 0x00, 0x00});  // wait, no blocks, end flags without verify
    EXPECT_EQ(host.getByte(), 0x00);
    host.close();

    ASSERT_TRUE(sim.waitJobsEnded(1));
    const k2sim::JobReport job = sim.lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    EXPECT_TRUE(job.fastSwitch);
    EXPECT_EQ(job.brr, 0x0C);
    EXPECT_EQ(job.fastLineRate, 115200u);
    EXPECT_FALSE(job.readBackSent);
}

// Each case runs the same two-block job with one fault set, so a difference in the outcome comes
// from that fault.
TEST(SimClassicKernel, InjectsBlockAndReadBackFaults) {
    struct Case {
        const char* name;
        // Counts blocks from 0, so 1 refuses the second block. The first must still be accepted
        // and stay counted in blocksWritten.
        int blockErrorAt;
        // An offset into the ROM. 0x82 lies in the block written at 0x080, as its third data byte.
        long verifyDiffAt;
        bool wrongSum;
    } cases[] = {
        {"second block refused", 1, -1, false},
        {"read-back byte differs, sum consistent", -1, 0x82, false},
        {"wrong read-back sum", -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallClassic();
        cfg.faults.blockErrorAt = c.blockErrorAt;
        cfg.faults.verifyDiffAt = c.verifyDiffAt;
        cfg.faults.wrongSum = c.wrongSum;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);
        ASSERT_EQ(SendProgram(host, Program(8)).back(), 0xAA);
        const Bytes b0 = Block(0x080, 128, 0x21), b1 = Block(0x100, 128, 0x42);
        host.send(Bytes{0x00, 0x01, 0x00, 0x02});
        host.send(b0);
        EXPECT_EQ(host.getByte(), 0x00);
        host.send(b1);
        const auto answer = host.getByte();
        // The refused block is answered with 0x01. Nothing of it may reach the flash, so its first
        // byte at 0x100 must still read 0xFF.
        if (c.blockErrorAt == 1) {
            EXPECT_EQ(answer, 0x01);
            host.close();  // the writer gives up
            ASSERT_TRUE(sim.waitJobsEnded(1));
            EXPECT_FALSE(sim.lastJob().completed);
            EXPECT_EQ(sim.lastJob().blocksWritten, 1);
            EXPECT_EQ(sim.flash()[0x100], 0xFF);
            // The port is closed and the job over, so the read-back checks below do not apply to
            // this case.
            continue;
        }
        EXPECT_EQ(answer, 0x00);
        host.send(0x02);
        EXPECT_EQ(host.getByte(), 0x02);
        const Bytes back = host.get(cfg.romSize + 1);
        ASSERT_EQ(back.size(), cfg.romSize + 1);
        // The flash as the simulator holds it is the reference. A read-back fault changes what is
        // sent, not this content, so comparing the two isolates the fault.
        const Bytes rom = sim.flash();
        size_t diffs = 0;
        for (size_t i = 0; i < rom.size(); ++i) diffs += back[i] != rom[i];
        // Summed over the bytes received, including an altered one. The byte fault must keep the
        // sum consistent, so that the writer can find it only by comparing the data.
        const uint8_t sum = Sum(back, cfg.romSize);
        if (c.verifyDiffAt >= 0) {
            EXPECT_EQ(diffs, 1u);
            EXPECT_EQ(back[static_cast<size_t>(c.verifyDiffAt)], rom[static_cast<size_t>(c.verifyDiffAt)] ^ 0x01);
            EXPECT_EQ(back.back(), sum);
        } else {
            EXPECT_EQ(diffs, 0u);
            // The sum fault shows as exactly one more than the right sum, modulo 256, with the
            // data itself unchanged.
            EXPECT_EQ(back.back(), static_cast<uint8_t>(sum + 1));
        }
        host.send(0x00);
        ASSERT_TRUE(sim.waitJobsEnded(1));
        EXPECT_TRUE(sim.lastJob().completed);
    }
}

// Fills a report by hand and checks the text made from it; no simulator runs here.
TEST(SimReport, SummaryCountsBlocksAgainstTheAnnouncedCountOnlyWhenThereIsOne) {
    struct Case {
        const char* name;
        // With a count the text reads 2 of 3 blocks, with an empty optional just 2 blocks.
        std::optional<int> announced;
        bool fast;
        const char* line;
        k2sim::Family family = k2sim::Family::Classic;
    } cases[] = {
        {"classic count", 3, false,
         "Job 1: completed; writing program 40 bytes; 2 of 3 blocks written; 256 flash bytes differ from erased"},
        {"no count announced", std::nullopt, true,
         "Job 1: completed; writing program 40 bytes; 2 blocks written; 256 flash bytes differ from erased; "
         "fast rate 115200 bit/s (BRR 4)"},
        {"no writing program", std::nullopt, true,
         "Job 1: completed; device 2201; 2 blocks written; 256 flash bytes differ from erased; "
         "fast rate 115200 bit/s",
         k2sim::Family::Standard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::JobReport job;
        job.number = 1;
        job.family = c.family;
        job.outcome = "completed";
        // A standard job has a device code where the other families' jobs have a writing program,
        // and the summary names the one that applies.
        if (c.family == k2sim::Family::Standard) job.deviceCode = "2201";
        else job.program = Program(40);
        job.blockCount = c.announced;
        job.blocksWritten = 2;
        job.programmedBytes = 256;
        // The rate and BRR are filled in for all the cases, but the line mentions them only after
        // a fast switch, and the standard family's line leaves the BRR out.
        job.fastSwitch = c.fast;
        job.fastLineRate = 115200;
        job.brr = 4;
        EXPECT_EQ(k2sim::JobSummary(job), c.line);
    }
}

// Abandons a job halfway through the writing program, then runs a second one on the same simulator
// to show that no state is carried over.
TEST(SimLine, AClosedPortEndsTheJobAndTheBoardServesTheNextOne) {
    k2sim::Config cfg = SmallClassic();
    cfg.reopenGraceMs = 100;  // the board waits in its boot ROM for longer than that
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    {
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);
        // The size bytes 0x00, 0x20 promise 32 program bytes and two follow. Reading the four
        // echoes makes sure the board is waiting for the third when the port closes.
        host.send(Bytes{0x00, 0x20, 0x01, 0x02});  // 32-byte program, only two bytes of it
        EXPECT_EQ(host.get(4).size(), 4u);
    }
    ASSERT_TRUE(sim.waitJobsEnded(1));
    // The outcome text has to give the closed port as the reason the job ended.
    EXPECT_NE(sim.lastJob().outcome.find("closed"), std::string::npos) << sim.lastJob().outcome;
    EXPECT_TRUE(sim.waitIdle());
    // Waits 400 ms, four times the grace period, and expects the simulator not to have stopped: an
    // unused port must not end it.
    EXPECT_FALSE(sim.waitStopped(4 * cfg.reopenGraceMs));

    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);
    const Bytes program = Program(32);
    EXPECT_EQ(SendProgram(host, program).back(), 0xAA);
    // The whole program must match, so the two bytes left from the abandoned job may not appear at
    // its head.
    EXPECT_EQ(sim.receivedProgram(), program);
    EXPECT_EQ(sim.jobsStarted(), 2);
}

// The paced line: a byte to the writer comes no sooner than the line (and an
// adapter's latency timer, or a receive FIFO) lets it, and the job counts what
// its ideal time is made of.
TEST(SimLine, APacedLineHandsBytesOverNoSoonerThanTheLineCarriesThemAndCountsTheJob) {
    struct Case {
        int latencyMs;
        int fifoBytes;
    };
    // Three lines: neither latency nor FIFO, a latency of 60 ms, and a FIFO of 16 bytes without
    // latency. The timing checks are lower bounds, so a slow machine cannot make them fail.
    for (const Case c : {Case{0, 1}, Case{60, 1}, Case{0, 16}}) {
        SCOPED_TRACE(testing::Message() << "latency " << c.latencyMs << " ms, FIFO " << c.fifoBytes);
        const int latencyMs = c.latencyMs;
        k2sim::Config cfg = SmallClassic();
        cfg.pace = true;
        cfg.latencyMs = latencyMs;
        cfg.fifoBytes = c.fifoBytes;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B19200);
        // Ten bit times a byte: start bit, eight data bits, stop bit. Two bytes at 19200 give 20 *
        // 1000000 / 19200 = 1041 microseconds; the integer division rounds down, which keeps the
        // bound on the lenient side.
        const auto bitTimes = [](size_t bytes) { return std::chrono::microseconds(bytes * 10 * 1000000 / 19200); };
        const auto since = [](Clock::time_point t) { return Clock::now() - t; };
        ASSERT_EQ(Boot(host), 0xAA);
        ASSERT_EQ(SendProgram(host, Program(40)).back(), 0xAA);

        host.send(Bytes{0x00, 0x07, 0x00, 0x01});  // F, wait, count
        host.send(Block(0x000, 128, 0x10));
        EXPECT_EQ(host.getByte(), 0x00);
        // The flag, its echo, then the read-back and its sum, back to back.
        const auto t = Clock::now();
        host.send(0x02);  // verify
        EXPECT_EQ(host.getByte(), 0x02);
        // Two bytes are the flag going out and its echo coming back. With the 60 ms latency the
        // echo may not arrive before about 61 ms.
        EXPECT_GE(since(t), bitTimes(2) + std::chrono::milliseconds(latencyMs));
        EXPECT_EQ(host.get(cfg.romSize + 1).size(), cfg.romSize + 1);
        // The flag, its echo, 2048 ROM bytes and the sum are 2051 bytes, so at least 1.068 seconds
        // must have passed. The latency is left out of this bound.
        EXPECT_GE(since(t), bitTimes(2 + cfg.romSize + 1));
        host.send(0x00);

        ASSERT_TRUE(sim.waitJobsEnded(1));
        const k2sim::JobReport job = sim.lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        // The byte counts must agree with the simulator's own logs of both directions, matching
        // bytes included.
        EXPECT_EQ(job.bytesFromWriter, sim.hostBytes().size());
        EXPECT_EQ(job.bytesToWriter, sim.targetLog().size());
        // The erase delay is the one pause this job has on the target's side.
        EXPECT_EQ(job.targetTimeMs, cfg.eraseDelayMs);
        EXPECT_EQ(job.prescribedWaitMs, 200);  // after the 0x00 of the matching, before F
        EXPECT_GE(job.roundTrips, 4);          // 0x00, 0x55, the block, the verify flag
        // Without a latency nothing is held; with it, each round trip's answer
        // at most the latency after its last bit.
        if (latencyMs == 0) EXPECT_EQ(job.adapterHoldUs, 0);
        else EXPECT_GT(job.adapterHoldUs, 0);
        // Converts to microseconds: four round trips at 60 ms allow at most 240000. Without a
        // latency the bound is 0, the same as the exact check above.
        EXPECT_LE(job.adapterHoldUs, int64_t{job.roundTrips} * latencyMs * 1000);
        EXPECT_EQ(job.inFlightHoldUs, 0);  // classic answers every block before the next comes
    }
}

// A board busy sending its read-back must still notice that the writer has gone, and must be free
// for the next job.
TEST(SimLine, AWriterThatStopsReadingTheReadBackDoesNotHoldTheBoard) {
    k2sim::Config cfg = SmallClassic();
    cfg.romSize = 0x40000;  // far more than the line's queues hold
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    {
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);
        ASSERT_EQ(SendProgram(host, Program(8)).back(), 0xAA);
        // F, wait, a count of 0 in two bytes, then the verify flag. With no blocks to write, the
        // read-back of 262144 bytes starts straight after the echo.
        host.send(Bytes{0x00, 0x01, 0x00, 0x00, 0x02});  // no blocks, verify
        EXPECT_EQ(host.getByte(), 0x02);
        // Takes 100 bytes and no more, so most of the read-back is unread when the port closes at
        // the end of this scope.
        EXPECT_EQ(host.get(100).size(), 100u);
    }  // the writer gives up in the middle of the read-back
    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_FALSE(sim.lastJob().completed);

    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);  // nothing of the old read-back is left on the line
    EXPECT_EQ(sim.jobsStarted(), 2);
}

// The simulator itself drops the line here, in contrast to the tests where the writer closes its
// port.
TEST(SimLine, DisconnectFaultHangsUpTheWritersPort) {
    k2sim::Config cfg = SmallClassic();
    cfg.faults.disconnectAfterBlocks = 1;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);
    ASSERT_EQ(SendProgram(host, Program(8)).back(), 0xAA);
    // Announces two blocks although the line goes after the first, so the job cannot count as
    // completed.
    host.send(Bytes{0x00, 0x01, 0x00, 0x02});
    host.send(Block(0x000, 128, 1));
    EXPECT_EQ(host.getByte(), 0x00);
    // An empty result alone could be a timeout; hungUp() below confirms that the line was dropped.
    EXPECT_EQ(host.getByte(), std::nullopt);
    EXPECT_TRUE(host.hungUp());
    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_TRUE(sim.disconnected());
    EXPECT_FALSE(sim.lastJob().completed);
}

// ---- Faults a family cannot apply --------------------------------------------

TEST(SimFaults, AFaultItsFamilyCannotApplyKeepsTheSimulatorFromStarting) {
    // A fault counts as set even with the value 0: fastSwitchAnswer = 0 and silentFromFrame = 0
    // are both refused. With two refused faults, both are named in one message, in an order that
    // does not follow the order of setting.
    struct Case {
        k2sim::Family family;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*fault)(k2sim::Config&);
        const char* refusal;  // nullptr: it starts
    } cases[] = {
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.pauseBeforeBlock = 1, c.faults.pauseMs = 10; },
         nullptr},
        {k2sim::Family::Command4, [](k2sim::Config& c) { c.faults.disconnectAfterBlocks = 2; }, nullptr},
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.wrongEndEcho = true; }, nullptr},
        {k2sim::Family::Command4, [](k2sim::Config& c) { c.faults.wrongRomCrc = true; }, nullptr},
        {k2sim::Family::Classic, [](k2sim::Config& c) { c.faults.fastSwitchAnswer = 0x3C; }, nullptr},
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.fastSwitchAnswer = 0x3C; },
         "the command2 target cannot apply the fault fast-answer"},
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.wrongRomCrc = true, c.faults.fastSwitchAnswer = 0; },
         "the command2 target cannot apply the faults fast-answer, wrong-rom-crc"},
        {k2sim::Family::Classic, [](k2sim::Config& c) { c.faults.dropAckAtFrame = 3; },
         "the classic target cannot apply the fault drop-ack"},
        {k2sim::Family::Classic, [](k2sim::Config& c) { c.faults.silentFromFrame = 0; },
         "the classic target cannot apply the fault silent-from"},
    };
    for (const Case& c : cases) {
        k2sim::Config cfg = SmallClassic();
        cfg.family = c.family;
        c.fault(cfg);
        SCOPED_TRACE(std::string(k2sim::FamilyName(c.family)) + " " + (c.refusal ? c.refusal : "starts"));
        k2sim::Simulator sim(cfg);
        std::string error;
        // start must return false and fill in the error for a refused fault. After that there is
        // no running simulator and no device path a writer could open.
        EXPECT_EQ(sim.start(&error), c.refusal == nullptr) << error;
        if (!c.refusal) continue;
        EXPECT_EQ(error, c.refusal);
        EXPECT_FALSE(sim.running());
        EXPECT_TRUE(sim.devicePath().empty());
    }
}

// ---- kestro2-sim -------------------------------------------------------------

struct ToolRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
};

// Returns at end of file, which for a pipe comes once all its write ends are closed. The parent
// must therefore close its own copies before calling this, or it would wait for ever.
std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Runs kestro2-sim with args. Once it serves (its first line is a device path)
// it is ended with SIGTERM, or with whileServing given, that is called with the
// path and the simulator left to end by itself (--once).
ToolRun RunSimTool(const std::vector<std::string>& args,
                   const std::function<void(const std::string& device)>& whileServing = {}) {
    ToolRun run;
    int out[2], err[2];
    // Without pipes nothing is started, and the status stays -1.
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The child's standard output and error become the write ends of the two pipes, and it drops
    // the read ends, which belong to the parent.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::string tool = std::string(KESTRO2_BIN_DIR) + "/kestro2-sim";
    // argv needs pointers to writable characters, so the arguments are copied into strings that
    // live until the spawn call is over. The null pointer at the end closes the list.
    std::vector<std::string> argsCopy = args;
    std::vector<char*> argv{tool.data()};
    for (std::string& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0) {
        char c;
        // Reads one byte at a time up to the first newline, because the tool must be acted on as
        // soon as it prints its path; waiting for end of file would block while it is serving.
        while (::read(out[0], &c, 1) == 1) {
            run.out += c;
            if (c == '\n') {
                // A first line that is not a device path, as with --help, means the tool is not
                // serving and ends without a signal.
                if (run.out.rfind("/dev/", 0) != 0) break;
                // The newline is cut off, so the callback gets a path it can open. It runs while
                // the tool is serving and should finish the job that lets --once end.
                if (whileServing) whileServing(run.out.substr(0, run.out.size() - 1));
                else kill(pid, SIGTERM);
                break;
            }
        }
        run.out += ReadAll(out[0]);
        run.err = ReadAll(err[0]);
        int status = 0;
        // A tool killed by the signal would leave the status at -1. The tests expect 0 after
        // SIGTERM, so the tool has to catch it and exit normally.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

// Usage errors are checked to the letter: status 2, one line of reason, the hint to --help, and no
// output. The case with --family after --fault shows that the check waits until all the options
// are read.
TEST(SimTool, FaultsItsFamilyCannotApplyAndBadFaultsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"--family", "command2", "--fault", "fast-answer=3C"},
         "the command2 target cannot apply the fault fast-answer"},
        {{"--fault", "drop-ack=1", "--fault", "silent-from=2"},
         "the classic target cannot apply the faults drop-ack, silent-from"},
        {{"--fault", "wrong-rom-crc", "--family", "command2"},
         "the command2 target cannot apply the fault wrong-rom-crc"},
        {{"--family", "command4", "--fault", "pause-block=3"}, "bad fault pause-block=3"},
        {{"--family", "command2", "--fault", "wrong-end-echo=1"}, "bad fault wrong-end-echo=1"},
        {{"--family", "command2", "--fault", "disconnect-after"}, "bad fault disconnect-after"},
        {{"--fault", "silent", "--fault-jobs", "-1"}, "bad job count -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun run = RunSimTool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "kestro2-sim: " + std::string(c.why) + "\nTry kestro2-sim --help.\n");
        EXPECT_TRUE(run.out.empty()) << run.out;  // no device path: it never served
    }
}

// --flash-out: after the job the file holds the flash the board was left
// with (the program, the rest erased), written through FILE.tmp; a link
// there is refused, not written through, and said so.
TEST(SimTool, FlashOutHoldsWhatTheBoardWasLeftWith) {
    k2test::TempDir dir;
    const std::string flash = dir.file("flash.bin");
    const std::string program = k2test::BinPath("SAMPLE.MOT");
    // The first pass leaves a flash file behind. The second puts a link where the temporary file
    // goes.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked);
        const std::string target = dir.file("target.bin");
        // The link points to a file that does not exist, so writing through it would create
        // target, which the check below would notice.
        if (linked) std::filesystem::create_symlink(target, flash + ".tmp");
        // The callback runs the real writer against the device path. --once lets the simulator end
        // after that job, so no signal is sent.
        const ToolRun run = RunSimTool({"--once", "--flash-out", flash}, [&](const std::string& device) {
            const auto r = k2test::RunCli(
                {"write", "--lang", "en", "-k", "SIMCLS.KSI", "-p", device, "-b", "9600", "--no-reset-prompt", program},
                {}, {"XDG_CONFIG_HOME=" + dir.path.string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        });
        // Both passes expect status 0: a flash file that cannot be written is reported on standard
        // error without changing the exit status.
        EXPECT_EQ(run.status, 0) << run.err;
        if (linked) {
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_NE(run.err.find("kestro2-sim: cannot write the flash to " + flash + ": "), std::string::npos)
                << run.err;
            continue;
        }
        const std::string bytes = k2test::ReadText(flash);
        // The expected image comes from the S-record file the writer was given, laid out over
        // 0x8000 bytes, so the size and the erased remainder are compared too.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                  k2test::ImageFromSRecords(k2test::ReadText(program), 0x8000));
    }
}

// The families of --help with the faults each is listed with, and the faults
// of --help with their argument ("" for none).
struct HelpLists {
    std::map<std::string, std::vector<std::string>> familyFaults;
    std::map<std::string, std::string> faultArgument;
};

// The list items under an option of --help: a name at six spaces, its text and
// further lines below it.
HelpLists ParseHelp(const std::string& help) {
    HelpLists lists;
    // Remembers which option the current line belongs to, since a list item does not say so
    // itself.
    enum { Other, Families, Faults } option = Other;
    std::string family;
    bool inFaults = false;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        // Two spaces and two dashes start an option and end the list before it. Options other than
        // the two wanted set the state to Other, and their lines are passed over.
        if (line.rfind("  --", 0) == 0) {
            option = line.rfind("  --family", 0) == 0 ? Families : line.rfind("  --fault", 0) == 0 ? Faults : Other;
            continue;
        }
        std::istringstream words(line);
        std::string first;
        words >> first;
        // An item has its name exactly at column six; deeper lines continue the text above. The
        // length is tested first so that line[6] exists.
        const bool item = line.rfind("      ", 0) == 0 && line.size() > 6 && line[6] != ' ';
        if (option == Faults && item) {
            // A name such as pause=N:MS would be split into pause and N:MS. Without an equals
            // sign, find gives npos, and substr then takes the whole word as the name.
            const size_t eq = first.find('=');
            lists.faultArgument[first.substr(0, eq)] = eq == std::string::npos ? "" : first.substr(eq + 1);
        } else if (option == Families && item) {
            family = first;
            // Indexing creates the entry, so a family listed without faults still appears, with an
            // empty list.
            lists.familyFaults[family];
            inFaults = false;
        } else if (option == Families && !family.empty()) {
            std::istringstream all(line);
            // Collects the words after faults: until the next item, across line breaks, and cuts
            // each at its comma. Text before faults: is ignored.
            for (std::string w; all >> w;) {
                if (w == "faults:") inFaults = true;
                else if (inFaults) lists.familyFaults[family].push_back(w.substr(0, w.find(',')));
            }
        }
    }
    return lists;
}

// An argument of the form --help gives for a fault.
std::string ExampleArgument(const std::string& form) {
    // Maps the form of an argument, not the name of a fault, so a new fault with a known form
    // needs no change here.
    const std::map<std::string, std::string> examples = {{"", ""},
                                                         {"HH", "=3C"},
                                                         {"N", "=1"},
                                                         {"N:MS", "=1:10"},
                                                         {"N[:HH]", "=1:12"},
                                                         {"HEX", "=80"},
                                                         {"CC:EE[:N]", "=40:51"},

                                                         {"HH[:CC]", "=38:D1"},
                                                         {"HH:MS", "=38:10"}};
    const auto it = examples.find(form);
    // A form missing from the table gives text such as =?N:N, which puts the unknown form into the
    // test's trace.
    return it == examples.end() ? "=?" + form : it->second;
}

// What --help lists for each family is what kestro2-sim takes with it: every
// fault listed starts the simulator, every other one is a usage error.
TEST(SimTool, HelpListsTheFaultsEachFamilyTakes) {
    const ToolRun help = RunSimTool({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const HelpLists lists = ParseHelp(help.out);
    // Checks the help text against the simulator's own tables, so a family or fault added there
    // without a help entry is caught.
    for (const k2sim::FamilyEntry& f : k2sim::Families()) EXPECT_EQ(lists.familyFaults.count(f.name), 1u) << f.name;
    for (const k2sim::FaultEntry& f : k2sim::FaultTable()) EXPECT_EQ(lists.faultArgument.count(f.name), 1u) << f.name;
    // The faults this simulator was given for the command families.
    for (const char* family : {"command2", "command4"}) {
        const std::vector<std::string>& taken = lists.familyFaults.at(family);
        for (const char* fault : {"pause-block", "disconnect-after", "wrong-end-echo", "drop-ack"})
            EXPECT_NE(std::find(taken.begin(), taken.end(), fault), taken.end()) << family << " " << fault;
    }

    // Tries all the pairs of family and fault, one run of the tool for each. A fault missing from
    // a family's list must be refused, and one listed there by mistake fails to start.
    for (const auto& [family, taken] : lists.familyFaults) {
        for (const auto& [fault, argument] : lists.faultArgument) {
            const bool listed = std::find(taken.begin(), taken.end(), fault) != taken.end();
            const std::string spec = fault + ExampleArgument(argument);
            SCOPED_TRACE(family + " " + spec);
            // A run that gets as far as printing its path is ended by SIGTERM inside RunSimTool,
            // hence status 0 for the listed faults.
            const ToolRun run = RunSimTool({"--family", family, "--fault", spec});
            if (listed) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.out.rfind("/dev/", 0), 0u) << run.out;
            } else {
                EXPECT_EQ(run.status, 2);
                // The newline after the name makes sure this fault is the only one named in the
                // message.
                EXPECT_NE(run.err.find("cannot apply the fault " + fault + "\n"), std::string::npos) << run.err;
            }
        }
    }
}

// ---- The standard boot ROM and its external-flash variant ---------------------
// Frames are written out byte by byte (the checksum makes the 8-bit sum of a
// frame 0); only the long programming frames are built.

k2sim::Config SmallStandard(k2sim::Family family = k2sim::Family::Standard) {
    k2sim::Config c;
    c.family = family;
    // The external-flash variant gets four blocks of 0x10000 bytes, matching the block list its
    // test expects; 0x8000 bytes suffice for the standard one.
    c.romSize = family == k2sim::Family::ExtFlash ? 0x40000 : 0x8000;
    c.eraseDelayMs = 10;
    return c;
}

// 0x50, the address, unit bytes from Block() and the checksum.
Bytes ProgrammingFrame(uint32_t address, size_t unit, uint8_t seed) {
    // The checksum brings the frame's sum to 0 modulo 256. In the end frame 50 FF FF FF FF, for
    // example, the bytes add up to 0x4C, and 0x100 - 0x4C is the 0xB4 that follows.
    Bytes f{0x50};
    const Bytes b = Block(address, unit, seed);
    f.insert(f.end(), b.begin(), b.end());
    f.push_back(static_cast<uint8_t>(0x100 - Sum(f, f.size())));
    return f;
}

// Sends the frame; the n bytes that come back (fewer when they do not come),
// and any that follow at once.
Bytes Ask(HostPort& host, const Bytes& frame, size_t n) {
    host.send(frame);
    Bytes answer = host.get(n, 3000);
    // Keeps reading until 20 ms pass without a byte. An answer that is too long therefore fails
    // the caller's comparison and cannot be taken for the start of the next answer.
    for (Bytes more; !(more = host.get(1, 20)).empty();) answer.insert(answer.end(), more.begin(), more.end());
    return answer;
}

// Command 0x10, length 4, the characters 2201 and the checksum: the first six bytes add up to
// 0xD9, and 0xD9 + 0x27 is 0x100.
const Bytes kSelect2201 = {0x10, 0x04, 0x32, 0x32, 0x30, 0x31, 0x27};
const Bytes kClockMode6 = {0x11, 0x01, 0x06, 0xE8};
const Bytes kClockMode0 = {0x11, 0x01, 0x00, 0xEE};
// The rate field 0x0480 is 1152, in units of 100 bit/s; the clock field 0x07D0 is 2000, in units
// of 10 kHz. Then come the number of multipliers, 2, and the multipliers 4 and 4.
const Bytes kBitRate2201 = {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x04, 0x55};  // 115200, 20 MHz

// The writer's side of the rate switch: reopen at 115200 and confirm.
std::optional<uint8_t> ConfirmAt115200(HostPort& host, const std::string& path) {
    // The bit-rate frame must already have been answered with 0x06 at the old rate. 0x06 at the
    // new rate then asks for confirmation, and 0x06 coming back grants it.
    host.reopen(path, B115200);
    host.send(0x06);
    return host.getByte(3000);
}

// Each code goes through selection, clock mode and bit rate with the values its device takes; they
// differ in clock mode, multipliers, and in one case the selection answer.
TEST(SimStandardBootRom, SelectsDevicesByItsOwnDeviceTable) {
    struct Case {
        const char* code;
        Bytes selection;
        uint8_t selectionAnswer;
        Bytes clockMode;
        Bytes bitRate;
        uint16_t clockField;
        std::vector<uint8_t> multipliers;
    } cases[] = {
        {"2201", kSelect2201, 0x06, kClockMode6, kBitRate2201, 0x07D0, {4, 4}},
        {"6x04",
         {0x10, 0x04, 0x36, 0x78, 0x30, 0x34, 0xDA},
         0x06,
         kClockMode0,
         {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x02, 0x57},
         0x07D0,
         {4, 2}},
        {"7z0C",
         {0x10, 0x04, 0x37, 0x7A, 0x30, 0x43, 0xC8},
         0x06,
         kClockMode0,
         {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x08, 0x04, 0x51},
         0x07D0,
         {8, 4}},
        {"9004",
         {0x10, 0x04, 0x39, 0x30, 0x30, 0x34, 0x1F},
         0x46,
         kClockMode0,
         {0x3F, 0x07, 0x04, 0x80, 0x00, 0x00, 0x02, 0x01, 0x01, 0x32},
         0x0000,
         {1, 1}},
        {"ABCD",
         {0x10, 0x04, 0x41, 0x42, 0x43, 0x44, 0xE2},
         0x06,
         kClockMode0,
         {0x3F, 0x06, 0x04, 0x80, 0x07, 0xD0, 0x01, 0x01, 0x5E},
         0x07D0,
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        k2sim::Config cfg = SmallStandard();
        // The other device listed first makes sure that the selection is matched by its code and
        // not by taking the first entry.
        cfg.devices = std::vector<k2sim::StdDevice>{{"0000", "OTHER"}, {c.code, "SIM"}};
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xE6);
        EXPECT_EQ(Ask(host, c.selection, 1), Bytes{c.selectionAnswer});
        EXPECT_EQ(Ask(host, c.clockMode, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, c.bitRate, 1), Bytes{0x06});
        EXPECT_EQ(ConfirmAt115200(host, sim.devicePath()), 0x06);
        host.close();

        ASSERT_TRUE(sim.waitJobsEnded(1));
        const k2sim::JobReport job = sim.lastJob();
        EXPECT_EQ(job.deviceCode, c.code);
        // Index 2 is the mode itself, after the command and the length byte.
        EXPECT_EQ(job.clockMode, c.clockMode[2]);
        ASSERT_EQ(job.bitRateRequests.size(), 1u);
        const k2sim::BitRateRequest& r = job.bitRateRequests[0];
        EXPECT_EQ(r.rateField, 1152);
        EXPECT_EQ(r.clockField, c.clockField);
        EXPECT_EQ(r.multipliers, c.multipliers);
        // The rate the line had when the request came, before the switch; the new one is in
        // fastLineRate.
        EXPECT_EQ(r.lineRate, 9600u);
        EXPECT_TRUE(r.confirmed);
        EXPECT_EQ(job.fastLineRate, 115200u);
        EXPECT_FALSE(job.rateFallback);
    }
}

// Runs the same programming once for each mat. Both the command and the area byte of the read
// choose the mat, so they have to change together.
TEST(SimStandardBootRom, ProgramsTheSelectedMatAndReadsItBack) {
    struct Case {
        const char* name;
        uint8_t matCommand;
        // After command and length come the area byte, four address bytes, four size bytes and the
        // checksum. The area is 1 for the user mat and 0 for the user boot mat.
        Bytes read;  // 128 bytes at 0x100
        k2sim::FlashArea mat;
    } cases[] = {
        {"user mat",
         0x43,
         {0x52, 0x09, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x23},
         k2sim::FlashArea::UserMat},
        {"user boot mat",
         0x42,
         {0x52, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x24},
         k2sim::FlashArea::UserBootMat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallStandard();
        cfg.devices = std::vector<k2sim::StdDevice>{{"2201", "SIM"}};
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xE6);
        // The answer's length 9 covers the device count 1, the character count 7, and the seven
        // characters of 2201 and SIM; a checksum closes it.
        EXPECT_EQ(Ask(host, {0x20}, 12),
                  (Bytes{0x30, 0x09, 0x01, 0x07, 0x32, 0x32, 0x30, 0x31, 0x53, 0x49, 0x4D, 0x11}));
        EXPECT_EQ(Ask(host, kSelect2201, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, kClockMode6, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, kBitRate2201, 1), Bytes{0x06});
        ASSERT_EQ(ConfirmAt115200(host, sim.devicePath()), 0x06);

        EXPECT_EQ(Ask(host, {0x40}, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, {c.matCommand}, 1), Bytes{0x06});
        const Bytes unit1 = ProgrammingFrame(0x100, 128, 0x11), unit5 = ProgrammingFrame(0x280, 128, 0x55);
        EXPECT_EQ(Ask(host, unit1, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, unit5, 1), Bytes{0x06});
        // A frame with the address FFFFFFFF and no data ends the programming.
        EXPECT_EQ(Ask(host, {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}, 1), Bytes{0x06});
        // Command echo, four size bytes, 128 data bytes and the checksum make 134 bytes.
        const Bytes back = Ask(host, c.read, 1 + 4 + 128 + 1);
        ASSERT_EQ(back.size(), 1u + 4 + 128 + 1);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), (Bytes{0x52, 0x00, 0x00, 0x00, 0x80}));
        // Leaves out the five leading bytes and the checksum on both sides, so data is compared
        // with data.
        EXPECT_EQ(Bytes(back.begin() + 5, back.end() - 1), Bytes(unit1.begin() + 5, unit1.end() - 1));
        EXPECT_EQ(Sum(back, back.size()), 0);
        host.close();

        ASSERT_TRUE(sim.waitJobsEnded(1));
        const k2sim::JobReport job = sim.lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        EXPECT_TRUE(job.erased);
        EXPECT_EQ(job.mat, c.mat);
        EXPECT_EQ(job.blockOffsets, (std::vector<uint32_t>{0x100, 0x280}));
        EXPECT_EQ(job.memoryReads, (std::vector<k2sim::MemoryRead>{{c.read[2], 0x100, 0x80}}));
        // The selected mat must hold the second unit too, and the other mat must still be erased
        // throughout, which shows that the two do not share storage.
        const Bytes written = c.mat == k2sim::FlashArea::UserMat ? sim.flash() : sim.userBootMat();
        const Bytes untouched = c.mat == k2sim::FlashArea::UserMat ? sim.userBootMat() : sim.flash();
        EXPECT_TRUE(std::equal(unit5.begin() + 5, unit5.end() - 1, written.begin() + 0x280));
        EXPECT_EQ(untouched, Bytes(untouched.size(), 0xFF));
    }
}

// This device answers the first confirmation with something other than 0x06. The writer has to go
// back to 9600 and send a second bit-rate frame before confirming again.
TEST(SimStandardBootRom, U85NFailsItsFirstConfirmationThenTakesTheFallbackFrame) {
    k2sim::Config cfg = SmallStandard();
    cfg.devices = std::vector<k2sim::StdDevice>{{"U85N", "SIM"}};
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xE6);
    EXPECT_EQ(Ask(host, {0x10, 0x04, 0x55, 0x38, 0x35, 0x4E, 0xDC}, 1), Bytes{0x06});
    EXPECT_EQ(Ask(host, kClockMode0, 1), Bytes{0x06});
    EXPECT_EQ(Ask(host, {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x02, 0x57}, 1), Bytes{0x06});
    const std::optional<uint8_t> first = ConfirmAt115200(host, sim.devicePath());
    ASSERT_TRUE(first.has_value());  // an answer, promptly, but not the confirmation
    EXPECT_NE(*first, 0x06);
    host.reopen(sim.devicePath(), B9600);
    // Differs from the first frame in the last multiplier, 1 in place of 2, and so in the
    // checksum, 0x58 in place of 0x57.
    EXPECT_EQ(Ask(host, {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x01, 0x58}, 1), Bytes{0x06});
    EXPECT_EQ(ConfirmAt115200(host, sim.devicePath()), 0x06);
    host.close();

    ASSERT_TRUE(sim.waitJobsEnded(1));
    const k2sim::JobReport job = sim.lastJob();
    EXPECT_TRUE(job.rateFallback);
    // Both requests are kept in order. Each shows 9600 as its line rate, since the second also
    // came after the return to the old rate.
    ASSERT_EQ(job.bitRateRequests.size(), 2u);
    EXPECT_FALSE(job.bitRateRequests[0].confirmed);
    EXPECT_EQ(job.bitRateRequests[1].multipliers, (std::vector<uint8_t>{4, 1}));
    EXPECT_EQ(job.bitRateRequests[1].lineRate, 9600u);
    EXPECT_TRUE(job.bitRateRequests[1].confirmed);
    EXPECT_EQ(job.fastLineRate, 115200u);
}

// Each case starts a fresh simulator, sends the frames that must succeed, then one that must be
// refused, and finally checks that the refusal left no trace in the report.
TEST(SimStandardBootRom, AnswersBadFramesAndInjectedErrorsWithTheirErrorCodes) {
    using F = k2sim::Family;
    const Bytes unit0 = ProgrammingFrame(0x000, 128, 1);
    Bytes badSum = unit0;
    // One flipped bit in the checksum makes the sum of the frame wrong while address and data stay
    // valid.
    badSum.back() ^= 0x01;
    struct Case {
        const char* name;
        F family;
        // A null pointer leaves the config as SmallStandard made it.
        void (*configure)(k2sim::Config&);
        std::vector<Bytes> before;  // each answered 06
        // The programming cases try an address just past the ROM (0x8000), one off the 128-byte
        // grid (0x040) and one below the flash base. The read cases tell a start outside the ROM,
        // code 2A, from a read running past its end, code 2B: 0x7F80 + 0x100 is 0x8080.
        Bytes frame;
        // A refusal is the command with its top bit set and then a code: 0x3F is answered with
        // 0xBF and 0x25. The protected ROM is the exception, with the single byte 0x16.
        Bytes answer;
    } cases[] = {
        {"device not listed", F::Standard, nullptr, {}, {0x10, 0x04, 0x36, 0x78, 0x30, 0x34, 0xDA}, {0x90, 0x21}},
        {"device selection checksum",
         F::Standard,
         nullptr,
         {},
         {0x10, 0x04, 0x32, 0x32, 0x30, 0x31, 0x00},
         {0x90, 0x11}},
        {"clock mode of another device", F::Standard, nullptr, {kSelect2201}, kClockMode0, {0x91, 0x22}},
        {"clock mode checksum", F::Standard, nullptr, {kSelect2201}, {0x11, 0x01, 0x06, 0x00}, {0x91, 0x11}},
        {"bit-rate form of another device",
         F::Standard,
         nullptr,
         {kSelect2201},
         {0x3F, 0x06, 0x04, 0x80, 0x07, 0xD0, 0x01, 0x01, 0x5E},
         {0xBF, 0x26}},
        {"bit rate 300000",
         F::Standard,
         nullptr,
         {kSelect2201},
         {0x3F, 0x07, 0x0B, 0xB8, 0x07, 0xD0, 0x02, 0x04, 0x04, 0x16},
         {0xBF, 0x24}},
        {"no clock",
         F::Standard,
         nullptr,
         {kSelect2201},
         {0x3F, 0x07, 0x04, 0x80, 0x00, 0x00, 0x02, 0x04, 0x04, 0x2C},
         {0xBF, 0x25}},
        {"bit-rate checksum",
         F::Standard,
         nullptr,
         {kSelect2201},
         {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x04, 0x00},
         {0xBF, 0x11}},
        {"injected 3F:25",
         F::Standard,
         [](k2sim::Config& c) {
             // Command and code of the answer to inject. The frame sent is a valid one, so the
             // refusal can come only from this setting.
             c.faults.errorAnswers = {{0x3F, 0x25}};
         },
         {kSelect2201},
         kBitRate2201,
         {0xBF, 0x25}},
        {"protected", F::Standard, [](k2sim::Config& c) { c.faults.protectedRom = true; }, {}, {0x40}, {0x16}},
        {"injected 40:51",
         F::Standard,
         [](k2sim::Config& c) {
             c.faults.errorAnswers = {{0x40, 0x51}};
         },
         {},
         {0x40},
         {0xC0, 0x51}},
        {"no user boot mat", F::Standard, [](k2sim::Config& c) { c.userBootMatSize = 0; }, {}, {0x42}, {0xC2, 0x54}},
        {"injected 43:54",
         F::Standard,
         [](k2sim::Config& c) {
             c.faults.errorAnswers = {{0x43, 0x54}};
         },
         {},
         {0x43},
         {0xC3, 0x54}},
        {"programming checksum", F::Standard, nullptr, {{0x40}}, badSum, {0xD0, 0x11}},
        {"programming beyond the ROM", F::Standard, nullptr, {{0x40}}, ProgrammingFrame(0x8000, 128, 1), {0xD0, 0x2A}},
        {"programming off the unit grid",
         F::Standard,
         nullptr,
         {{0x40}},
         ProgrammingFrame(0x040, 128, 1),
         {0xD0, 0x2A}},
        {"programming below the flash base",
         F::Standard,
         [](k2sim::Config& c) { c.flashBase = 0xFFFF8000; },
         {{0x40}},
         unit0,
         {0xD0, 0x2A}},
        {"second programming frame refused 50:53:1",
         F::Standard,
         [](k2sim::Config& c) {
             // The third value counts frames of that command from 0: the first programming frame
             // is answered 0x06, the second is refused.
             c.faults.errorAnswers = {{0x50, 0x53, 1}};
         },
         {{0x40}, unit0},
         ProgrammingFrame(0x080, 128, 2),
         {0xD0, 0x53}},
        {"memory read checksum",
         F::Standard,
         nullptr,
         {},
         {0x52, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
         {0xD2, 0x11}},
        {"memory read beyond the ROM",
         F::Standard,
         nullptr,
         {},
         {0x52, 0x09, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0xA4},
         {0xD2, 0x2A}},
        {"memory read running off the ROM",
         F::Standard,
         nullptr,
         {},
         {0x52, 0x09, 0x01, 0x00, 0x00, 0x7F, 0x80, 0x00, 0x00, 0x01, 0x00, 0xA4},
         {0xD2, 0x2B}},
        {"injected 52:2A",
         F::Standard,
         [](k2sim::Config& c) {
             c.faults.errorAnswers = {{0x52, 0x2A}};
         },
         {},
         {0x52, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA3},
         {0xD2, 0x2A}},
        {"block 4 of 4", F::ExtFlash, nullptr, {}, {0x58, 0x01, 0x04, 0xA3}, {0xD8, 0x29}},
        {"block erase checksum", F::ExtFlash, nullptr, {}, {0x58, 0x01, 0x02, 0x00}, {0xD8, 0x11}},
        {"injected 58:51",
         F::ExtFlash,
         [](k2sim::Config& c) {
             c.faults.errorAnswers = {{0x58, 0x51}};
         },
         {},
         {0x58, 0x01, 0x02, 0xA5},
         {0xD8, 0x51}},
        {"injected 26:51",
         F::ExtFlash,
         [](k2sim::Config& c) {
             c.faults.errorAnswers = {{0x26, 0x51}};
         },
         {},
         {0x26},
         {0xA6, 0x51}},
        {"injected 48:54",
         F::ExtFlash,
         [](k2sim::Config& c) {
             c.faults.errorAnswers = {{0x48, 0x54}};
         },
         {},
         {0x48},
         {0xC8, 0x54}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallStandard(c.family);
        if (c.configure) c.configure(cfg);
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xE6);
        for (const Bytes& frame : c.before) ASSERT_EQ(Ask(host, frame, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, c.frame, c.answer.size()), c.answer);
        host.close();
        ASSERT_TRUE(sim.waitJobsEnded(1));
        const k2sim::JobReport job = sim.lastJob();
        EXPECT_FALSE(job.completed);
        // Just one case programs a unit before the refused frame, and it must keep that one block;
        // the others must report none.
        const bool programmedBefore = std::find(c.before.begin(), c.before.end(), unit0) != c.before.end();
        EXPECT_EQ(job.blocksWritten, programmedBefore ? 1 : 0);
        EXPECT_TRUE(job.erasedBlocks.empty());
        // A refused 0x40 must not have erased anything. The check is limited to this frame because
        // other cases send 0x40 successfully beforehand.
        if (c.frame == Bytes{0x40}) {
            EXPECT_FALSE(job.erased);
        }
    }
}

// The first two cases lose the line around the first programming frame; the last two complete it
// and then get a faulty read-back.
TEST(SimStandardBootRom, ProgrammingAndReadBackFaults) {
    struct Case {
        const char* name;
        // The number of frames answered before the line drops. With 0 the first frame gets no
        // answer and is not written, so the same number is expected in blocksWritten.
        int disconnectAfter;
        // A flash address, not a position in the answer: 0x105 is byte 5 of a read that starts at
        // 0x100.
        long verifyDiffAt;
        bool wrongSum;
    } cases[] = {
        {"line closed when the first frame comes", 0, -1, false},
        {"line closed after the first answer", 1, -1, false},
        {"read-back byte differs, checksum consistent", -1, 0x105, false},
        {"read-back checksum off", -1, -1, true},
    };
    const Bytes read = {0x52, 0x09, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x23};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallStandard();
        cfg.faults.disconnectAfterBlocks = c.disconnectAfter;
        cfg.faults.verifyDiffAt = c.verifyDiffAt;
        cfg.faults.wrongSum = c.wrongSum;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xE6);
        EXPECT_EQ(Ask(host, {0x40}, 1), Bytes{0x06});
        const Bytes unit = ProgrammingFrame(0x100, 128, 7);
        if (c.disconnectAfter >= 0) {
            EXPECT_EQ(Ask(host, unit, 1), c.disconnectAfter == 0 ? Bytes{} : Bytes{0x06});
            EXPECT_EQ(host.getByte(), std::nullopt);
            EXPECT_TRUE(host.hungUp());
            ASSERT_TRUE(sim.waitJobsEnded(1));
            EXPECT_TRUE(sim.disconnected());
            EXPECT_EQ(sim.lastJob().blocksWritten, c.disconnectAfter);
            continue;
        }
        ASSERT_EQ(Ask(host, unit, 1), Bytes{0x06});
        const Bytes back = Ask(host, read, 1 + 4 + 128 + 1);
        ASSERT_EQ(back.size(), 1u + 4 + 128 + 1);
        Bytes expected(unit.begin() + 5, unit.end() - 1);
        if (c.verifyDiffAt >= 0) expected[static_cast<size_t>(c.verifyDiffAt - 0x100)] ^= 0x01;
        EXPECT_EQ(Bytes(back.begin() + 5, back.end() - 1), expected);
        // A good frame sums to 0 and the checksum fault makes it 1. The altered data byte still
        // gives 0, because the checksum is expected to cover the byte as sent.
        EXPECT_EQ(Sum(back, back.size()), c.wrongSum ? 1 : 0);
    }
}

// Follows one job through its phases: erase blocks, hand over units, have them written by the end
// frame, then check by ROM sum and read-back.
TEST(SimExtFlashBootRom, ErasesBlocksKeepsUnitsAndWritesThemInItsWritePhase) {
    for (const bool wrongRomSum : {false, true}) {
        SCOPED_TRACE(wrongRomSum ? "wrong ROM sum" : "sound");
        k2sim::Config cfg = SmallStandard(k2sim::Family::ExtFlash);
        cfg.faults.wrongRomSum = wrongRomSum;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xE6);
        EXPECT_EQ(Ask(host, {0x10, 0x04, 0x31, 0x30, 0x30, 0x30, 0x2B}, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, kClockMode0, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, {0x3F, 0x06, 0x04, 0x80, 0x07, 0xD0, 0x01, 0x01, 0x5E}, 1), Bytes{0x06});
        ASSERT_EQ(ConfirmAt115200(host, sim.devicePath()), 0x06);

        // The length 0x0021 is 33: one byte for the count of 4, then four pairs of start and end
        // address at 8 bytes a pair. The ends are inclusive.
        const Bytes blockList = {0x36, 0x00, 0x21, 0x04,                          //
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,  //
                                 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF,  //
                                 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF,  //
                                 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF};
        Bytes expectedList = blockList;
        expectedList.push_back(static_cast<uint8_t>(0x100 - Sum(blockList, blockList.size())));
        EXPECT_EQ(Ask(host, {0x26}, expectedList.size()), expectedList);
        EXPECT_EQ(Ask(host, {0x40}, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, {0x48}, 1), Bytes{0x06});
        // Selects block 2 for erasing. The next frame has 0xFF as its block number, which ends the
        // erasing and is not reported as an erased block.
        EXPECT_EQ(Ask(host, {0x58, 0x01, 0x02, 0xA5}, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, {0x58, 0x01, 0xFF, 0xA8}, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, {0x43}, 1), Bytes{0x06});
        // Units are 0x2000 bytes here, so 0x4000 is unit 2, in block 0, and 0x24000 is unit 18, in
        // block 2.
        const Bytes unit2 = ProgrammingFrame(0x4000, 8192, 0x21), unit18 = ProgrammingFrame(0x24000, 8192, 0x42);
        EXPECT_EQ(Ask(host, unit2, 1), Bytes{0x06});
        EXPECT_EQ(Ask(host, unit18, 1), Bytes{0x06});
        EXPECT_EQ(sim.flash(), Bytes(cfg.romSize, 0xFF));  // kept, not written yet
        // The address FFFFFFFE starts the writing of the kept units. Progress comes as D0 F0, then
        // D0 F1 twice for the two units, and 0x06 at the end, so a plain D0 does not mean an error
        // here.
        EXPECT_EQ(Ask(host, {0x50, 0xFF, 0xFF, 0xFF, 0xFE, 0xB5}, 7),
                  (Bytes{0xD0, 0xF0, 0xD0, 0xF1, 0xD0, 0xF1, 0x06}));

        // Blocks 0 (unit 2 written) and 2 (erased, unit 18 written); the rest of them erased.
        uint32_t sum = 2 * (0x10000 - 0x2000) * 0xFF;
        // Adds the data of both units to the erased remainder of blocks 0 and 2, which is 2 *
        // 57344 bytes of 0xFF, or 29245440. Blocks 1 and 3 are not part of the sum.
        for (const Bytes* u : {&unit2, &unit18})
            for (size_t i = 5; i + 1 < u->size(); ++i) sum += (*u)[i];
        // The fault makes the reported sum one too large. The frame around it stays sound, so its
        // checksum is still expected to come out at 0.
        if (wrongRomSum) ++sum;
        const Bytes sumAnswer = Ask(host, {0x4B}, 7);
        ASSERT_EQ(sumAnswer.size(), 7u);
        EXPECT_EQ(Bytes(sumAnswer.begin(), sumAnswer.begin() + 6),
                  (Bytes{0x5B, 0x04, uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum)}));
        EXPECT_EQ(Sum(sumAnswer, sumAnswer.size()), 0);

        const Bytes back =
            Ask(host, {0x52, 0x09, 0x01, 0x00, 0x02, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x42}, 1 + 4 + 8192 + 1);
        ASSERT_EQ(back.size(), 1u + 4 + 8192 + 1);
        EXPECT_EQ(Bytes(back.begin() + 5, back.end() - 1), Bytes(unit18.begin() + 5, unit18.end() - 1));
        host.close();

        ASSERT_TRUE(sim.waitJobsEnded(1));
        const k2sim::JobReport job = sim.lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        // Block 0 was written without an erase command, so only block 2 is listed.
        EXPECT_EQ(job.erasedBlocks, std::vector<int>{2});
        EXPECT_EQ(job.blockOffsets, (std::vector<uint32_t>{0x4000, 0x24000}));
        // The report holds the sum as it was sent, with the fault's extra 1 where it applies.
        EXPECT_EQ(job.romSum, sum);
        EXPECT_EQ(job.memoryReads, (std::vector<k2sim::MemoryRead>{{0x01, 0x24000, 0x2000}}));
        const Bytes rom = sim.flash();
        EXPECT_TRUE(std::equal(unit2.begin() + 5, unit2.end() - 1, rom.begin() + 0x4000));
    }
}

}  // namespace
