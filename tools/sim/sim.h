// Simulated targets on a pseudo-terminal.
//
// A Simulator opens a pseudo-terminal, hands out the slave's device path for the
// writer to open, and plays the target board on a background thread: the
// bit-rate matching, shared by every family, then the configured family's boot
// ROM (for the classic and command families: writing-program reception with
// echo, erase answer, then the writing program's kernel). It keeps a flash
// model, a log of every byte on the line, and one report per job, and injects
// faults on request. It decodes the line with its own code only.
//
//   k2sim::Config cfg;                // classic target, 32 KiB, 128-byte blocks
//   k2sim::Simulator sim(cfg);
//   sim.start();
//   RunTheWriterOn(sim.devicePath()); // e.g. /dev/pts/7
//   sim.waitIdle();                   // the target finished what it was doing
//   auto rom = sim.flash();
//
// Jobs: a job starts when the boot ROM receives 0x55 after answering the bit-rate
// matching, and ends when the family's boot ROM step has run to its end, when
// the writer closes the port in the middle of it (the operator resets the board
// before the next job), or after the idle time-out. The boot ROM then waits for
// the next bit-rate matching.
//
// Families: the table in families.cpp lists the families the simulator plays,
// keyed by Family. Adding one takes an enumerator, a row of that table (with the
// faults its target applies), and the family's target file with its BootRom
// (its factory declared below).
//
// The pieces: the Simulator (sim.cpp) runs the bit-rate matching and the job
// loop; a family's target gets the line (a Wire) and the flash for a job.
//   pty_line.h     the pseudo-terminal: the slave device the writer opens,
//                  bytes both ways, the writer's opens and closes of the device
//                  (seen through inotify), the hang-up. The simulator keeps a
//                  descriptor of the slave open itself, so the writer may close
//                  and reopen the device (a switch to the fast rate, the next
//                  job) without the line hanging up; a target waiting across a
//                  rate switch says so (Wire::readByte's acrossReopen).
//   line_timing.h  the timing model: pacing at the writer's bit rate, an
//                  adapter's latency, a UART's FIFO, the target's own time, and
//                  the job's counts of the ideal time.
//   flash_model.h  the flash: both mats, erase, program, read back.
//   The Wire (sim.cpp) puts the first two together with the line faults and
//   the logs of every byte.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/flash_model.h"

namespace k2sim {

// The families the simulator plays; the key of the family table (families.cpp).
enum class Family { Classic, Command2, Command4, Standard, ExtFlash, Rxv2 };

// The external-flash target's transfer unit and the granularity of its sum.
constexpr int kExtFlashUnit = 8192;

// One error answer a target gives instead of its normal answer (the standard
// and external-flash boot ROMs): command byte | 0x80, then code.
struct ErrorAnswer {
    uint8_t command = 0;  // the command byte it answers, e.g. 0x40
    uint8_t code = 0;     // the error code sent after command | 0x80
    int occurrence = -1;  // only the n-th such command of a job (0 = first); -1 every one
};

// Faults injected on request. Indices are 0-based; -1 switches a fault off.
// Not every family's target can apply every fault: the family table says which
// ones each takes (by the Fault names below), and a Simulator whose Config sets
// a fault its family does not take refuses to start.
struct Faults {
    // Boot ROM: the bit-rate matching (every family), then the answer to 0x55 and
    // the writing-program echo (the families that take a writing program).
    uint8_t handshakeAnswer = 0x00;  // answer to the bit-rate matching 0x00 (else a wrong answer)
    // Answer to 0x55 instead of the family's own (0xAA for the writing-program
    // families, 0xE6 for the standard ones); another one ends the job there.
    std::optional<uint8_t> bootAnswer;
    long dropEchoAt = -1;   // echo not sent; index in the echoed stream: 0 and 1 are
                            // the size bytes, 2 + i is writing-program byte i
    long wrongEchoAt = -1;  // echo sent as the byte XOR 0xFF (same index)
    // Kernels: both the classic kernel (CPU types 0 and 10) and the command kernel
    // (CPU types 2 and 4, whose blocks are the COM_WRITE frames, counted from 0 in
    // the order received) apply these, unless a field says otherwise.
    uint8_t fastSwitchAnswer = 0x55;  // classic only: answer to the 0x00 at the fast rate
    int blockErrorAt = -1;            // this block (0 = first received) is answered blockErrorCode;
    uint8_t blockErrorCode = 0x01;    // command: RES_OK then the code (0x12 is RES_WRITE_NG)
    int pauseBeforeBlock = -1;        // wait pauseMs before writing and answering this block
    int pauseMs = 0;
    int disconnectAfterBlocks = -1;  // close the line after this many block answers; command
                                     // with 0: when the first COM_WRITE comes, unanswered
    bool wrongEndEcho = false;       // classic: the end flags come back XOR 0x80; command:
                                     // COM_START is carried out but acknowledged 0x11 0x91
    long verifyDiffAt = -1;          // read-back byte at this ROM offset sent XOR 0x01, with the
                                     // checksum (command: CRC) of what is sent
    bool wrongSum = false;           // read-back checksum off by one (command: every read-back
                                     // data frame's CRC)
    // Command kernel only. Frames count from 0 in the order received, the first
    // COM_ALIVET being frame 0.
    int dropAckAtFrame = -1;   // this frame is carried out but not acknowledged
    int silentFromFrame = -1;  // from this frame on nothing is answered
    bool wrongRomCrc = false;  // COM_CRC16 (type 4 only) answers the flash's CRC plus one
    // Standard and external-flash boot ROMs. Their programming (or transfer)
    // frames are the kernels' blocks for pauseBeforeBlock, disconnectAfterBlocks
    // (0: the line closes when the first one comes), verifyDiffAt and wrongSum
    // (the memory read's bytes and checksum).
    std::vector<ErrorAnswer> errorAnswers;
    bool protectedRom = false;  // 0x40 answered 0x16 (ID-code protected), nothing erased
    bool wrongRomSum = false;   // external flash: 0x4B answers the sum plus one
    // The line: counts every byte the target sends in a job, its answer to 0x55 being byte 0.
    long dropSentAt = -1;     // that byte is not sent
    long corruptSentAt = -1;  // that byte is sent XOR 0xFF
    // RX v2 boot ROM only. Commands are the command byte of a frame; data frames
    // of 0x13 count as blocks for blockErrorAt (code blockErrorCode),
    // pauseBeforeBlock and disconnectAfterBlocks.
    int rxv2ErrorCommand = -1;  // its first status answer is an error answer with rxv2ErrorCode
    uint8_t rxv2ErrorCode = 0xC3;
    bool rxv2IdAuthentication = false;  // 0x2C reports ID authentication active
    int rxv2LockBitAt = -1;             // 0x23 reports a lock bit set in this byte (0..97) of its answer
    int rxv2BadSumCommand = -1;         // the first data answer to this command (else its first status
                                        // answer) carries a SUM off by one
    int rxv2LongLengthCommand = -1;     // the same answer announces 0x1000 bytes instead of its length
    int rxv2GapCommand = -1;            // every answer to this command goes out byte by byte,
    int rxv2GapMs = 0;                  // rxv2GapMs apart
    int rxv2ReadExtra = 0;              // the last answer of every 0x15 range carries this many bytes more
};

struct JobReport;

// A change of a modem control line the board sees: DTR ('D') or RTS ('R').
struct LineChange {
    char line = 'D';
    bool asserted = false;
    bool operator==(const LineChange&) const = default;
};

// The line changes of a reset sequence, read by the writer's own grammar
// (k2::ParseResetSequence: "-rts,dtr,50,-dtr,100"); the pauses are not kept
// (the board goes by the order of the changes). False for a text the writer
// refuses; an empty text has no changes.
bool ParseLineChanges(const std::string& text, std::vector<LineChange>* out);

// A device the standard boot ROM lists in its supported-device inquiry.
struct StdDevice {
    std::string code;  // four characters, e.g. "2201"
    std::string name;  // product name
};

struct Config {
    Family family = Family::Classic;
    uint32_t romSize = 0x8000;             // bytes of flash
    int blockSize = 128;                   // write unit of the kernel; the standard boot ROM's
                                           // programming unit (128 or 256)
    int answerHandshakeOnTry = 1;          // answer the n-th 0x00 of the matching; 0 = never (silent)
    bool echoProgram = true;               // false: the writing-program bytes are not echoed at all
    int eraseDelayMs = 50;                 // time the writing program takes to erase
    uint8_t eraseAnswer = 0xAA;            // 0xAA erased; 0xFF erase error (flash left as it was)
    std::vector<uint8_t> expectedProgram;  // when set, a different writing program is
                                           // received but never answers (no erase answer)
    bool pace = false;                     // pace the line at the bit rate the writer has set
    int latencyMs = 0;                     // paced: an adapter's latency timer; bytes to the writer
                                           // go in bursts, each latencyMs after its first byte was due
    int fifoBytes = 1;                     // paced, no latency: bytes to the writer are handed over in
                                           // groups of up to this many, as a UART's receive FIFO does
                                           // (the last byte of an answer when its last bit is through)
    int jobIdleTimeoutMs = 60000;          // a job waiting this long for the writer is dropped
    int reopenGraceMs = 5000;              // the writer may stay closed this long while switching rates
    int writeTimeoutMs = 5000;             // a send that makes no progress this long ends the job
    // Standard and external-flash boot ROMs.
    std::optional<std::vector<StdDevice>> devices;  // the inquiry's list; none: the family's own
                                                    // (standard: "2201", extflash: "1000")
    uint32_t flashBase = 0;                         // target address of flash byte 0 in programming frames,
                                                    // memory reads and the block list
    uint32_t userBootMatSize = 0x8000;              // bytes of the user boot mat (area 0x00, mat 0x42);
                                                    // 0: there is none (0x42 answered C2 54)
    // standard, extflash, rxv2: the rates the bit-rate selection takes.
    std::vector<uint32_t> bitRates = {9600,   19200,  38400,  57600,  115200, 230400,
                                      250000, 460800, 500000, 921600, 1000000};
    // Every family: the fastest rate the target takes (0: no limit). A
    // selection above it is refused; a switch above it (classic, command) is
    // answered with 0xFF, as a line that cannot run that fast garbles it.
    uint32_t maxRate = 0;
    bool takesRate(uint32_t rate) const {
        return (maxRate == 0 || rate <= maxRate) && std::find(bitRates.begin(), bitRates.end(), rate) != bitRates.end();
    }
    bool runsAt(uint32_t lineRate) const { return maxRate == 0 || lineRate <= maxRate; }
    uint32_t extBlockSize = 0x10000;  // external flash: erase blocks of this size from flash
                                      // byte 0 on (the last one ends with the ROM)
    Faults faults;
    // Boot-mode entry by the modem lines: when set, the board ignores the line
    // until it has seen these changes in this order (the last ones it saw),
    // and again after every job. Linux carries no modem lines across a
    // pseudo-terminal: they reach the board through Simulator::setModemLine.
    std::vector<LineChange> resetOn;
    // The RX v2 boot ROM.
    size_t rxv2ReadChunk = 1024;  // data bytes at most in one answer to a 0x15 read request
    // Called on the simulator's thread at the end of every job.
    std::function<void(const JobReport&)> onJobEnd;
    // The faults for the first faultJobs jobs only (-1: for every job): after
    // them the target runs as withoutFaults says. A job is one 0x55 and what
    // follows, or a bit-rate matching the writer gave up (closed the port).
    // The simulator's thread takes withoutFaults in place of its Config then:
    // config() is not to be read from another thread while such a job ends.
    int faultJobs = -1;
    std::shared_ptr<const Config> withoutFaults;
};

// One byte on the line, with the time it was seen (microseconds since start())
// and the bit rate the writer had set on its side at that time.
struct WireByte {
    uint8_t value = 0;
    int64_t timeUs = 0;
    uint32_t lineRate = 0;
};

// A bit-rate selection (0x3F) the standard boot ROM received.
struct BitRateRequest {
    uint16_t rateField = 0;   // the bit rate / 100
    uint16_t clockField = 0;  // the clock / 10000
    std::vector<uint8_t> multipliers;
    uint32_t lineRate = 0;   // the writer's bit rate when the frame came
    uint8_t answer = 0;      // 0x06, or the error byte 0xBF
    bool confirmed = false;  // the 0x06 at the new rate was answered 0x06
};

// A memory read (0x52) the standard boot ROM received.
struct MemoryRead {
    uint8_t area = 0;  // 0x00 user boot mat, 0x01 user mat
    uint32_t address = 0;
    uint32_t size = 0;
    bool operator==(const MemoryRead&) const = default;
};

struct JobReport {
    int number = 0;  // 1 for the first job
    Family family = Family::Classic;
    bool completed = false;        // the kernel ran to its end
    std::string outcome;           // what ended the job, in words
    std::vector<uint8_t> program;  // writing program received (may be partial)
    bool erased = false;
    // Classic kernel.
    uint8_t modeFlags = 0;    // F
    bool fastSwitch = false;  // F bit 0: the BRR byte came and the fast rate answered
    uint8_t brr = 0;
    uint32_t fastLineRate = 0;  // the writer's bit rate when the 0x00 at the fast rate came
    uint8_t waitParameter = 0;
    std::optional<int> blockCount;       // the count the writer announced (none when the
                                         // family's protocol announces none)
    int blocksWritten = 0;               // blocks programmed into the flash
    std::vector<uint32_t> blockOffsets;  // offsets of the blocks received, in order
    uint8_t endFlags = 0;                // E
    bool readBackSent = false;
    uint8_t finalByte = 0xFF;  // the byte after the read-back (0x00 expected)
    // Standard and external-flash boot ROMs. blockOffsets holds the flash
    // offsets (address - flashBase) of the units programmed, blocksWritten their
    // count, erased whether 0x40 (standard) or a block erase (external flash)
    // erased flash, readBackSent whether a memory read was answered, and completed
    // whether programming was closed (standard: 50 FF FF FF FF B4 answered;
    // external flash: the write phase ended with 0x06).
    std::string deviceCode;                       // the code of the last device selection, as received
    std::optional<uint8_t> clockMode;             // the mode of the last clock-mode selection
    std::vector<BitRateRequest> bitRateRequests;  // in order
    bool rateFallback = false;                    // "U85N": a bit-rate selection came after the failed confirmation
    std::optional<FlashArea> mat;                 // the mat selected last (0x42 user boot mat, 0x43 user mat)
    std::vector<MemoryRead> memoryReads;          // in order
    std::vector<int> erasedBlocks;                // external flash: the block erases (0x58), in order
    std::optional<uint32_t> romSum;               // external flash: the sum 0x4B answered
    // Flash bytes that differ from erased (0xFF) when the job ended.
    size_t programmedBytes = 0;
    std::vector<std::string> notes;  // anything worth knowing (faults applied, odd input)
    // The line model, from the bit-rate matching before the job on: what the
    // ideal time of the job is made of.
    uint64_t bytesFromWriter = 0;
    uint64_t bytesToWriter = 0;
    int64_t targetTimeMs = 0;      // the target's own time (erase, pauses it makes)
    int64_t prescribedWaitMs = 0;  // the pauses the writer's protocol prescribes
    int roundTrips = 0;            // answers the target sent after the writer had sent
    // With an adapter latency: how long the last byte of those answers was
    // held after it was through, in all (what the latency costs the writer).
    int64_t adapterHoldUs = 0;
    // Of it, what the answers to write frames sent with the next frame
    // already allowed on its way (the command protocol's frame in flight)
    // were held: the part that depends on the rhythm the writer falls into.
    int64_t inFlightHoldUs = 0;
    // Bytes to the writer that a full-duplex line would carry while bytes
    // the writer had sent already still came in (an echo beside the rest of
    // its unit): their line time is what such a line saves on this one.
    uint64_t fullDuplexOverlap = 0;
};

// ---- The line as a target sees it -------------------------------------------

enum class ReadStatus { Ok, Timeout, HostClosed, Stopped, Disconnected };

struct ReadResult {
    ReadStatus status = ReadStatus::Timeout;
    uint8_t byte = 0;
    uint32_t lineRate = 0;  // the writer's bit rate when the byte was read
    bool ok() const { return status == ReadStatus::Ok; }
};

const char* ReadStatusText(ReadStatus s);  // e.g. "the writer closed the port"

std::string Hex(unsigned value, int digits);  // Hex(0x3C, 2) is "0x3C"

// One line about a job, as kestro2-sim prints it: its number, outcome, the
// writing program's size (the device selected, for families without one), the blocks written (of the count announced, when one
// was), the programmed flash bytes, the fast rate and the read-back.
std::string JobSummary(const JobReport& job);

// The target's side of the line as a family's target sees it. Every wait is bounded.
class Wire {
public:
    virtual ~Wire() = default;
    static constexpr int kIdle = -1;  // wait the configured job idle time-out

    // One byte from the writer. A close of the port by the writer ends the wait
    // with HostClosed, unless acrossReopen is set: the writer is switching rates
    // and reopens the port (it may then stay closed for reopenGraceMs).
    virtual ReadResult readByte(int timeoutMs = kIdle, bool acrossReopen = false) = 0;
    // count bytes; Ok or the status of the first failed wait.
    ReadStatus read(uint8_t* buf, size_t count, int timeoutMs = kIdle);
    // Sends bytes, with the line faults applied; false when they cannot go out
    // (the writer is gone or does not read).
    virtual bool write(const uint8_t* data, size_t count) = 0;
    bool writeByte(uint8_t b) { return write(&b, 1); }
    // Sleeps; false when the simulator is stopping.
    virtual bool sleepMs(int ms) = 0;
    // Closes the line for good: the writer sees the device hang up.
    virtual void disconnect() = 0;
    // The bit rate the writer has set on its side, 0 when unknown.
    virtual uint32_t lineRate() const = 0;
    // The writer's protocol has it pause ms before the byte the target waits
    // for now (a 100 ms tick): counted into the job's prescribed waits.
    void writerPauses(int ms) { report().prescribedWaitMs += ms; }

    virtual const Config& config() const = 0;
    // The running job's report; the target fills its part and sets completed.
    virtual JobReport& report() = 0;
    void note(std::string text) { report().notes.push_back(std::move(text)); }
    // The job's outcome when a wait failed: "<status> while the target waited for <what>".
    void readFailed(ReadStatus s, const std::string& what);
    // The job's outcome when a send failed: "could not send <what> (the writer does not read)".
    void sendFailed(const std::string& what);
    // The writing program received so far, for Simulator::receivedProgram().
    virtual void keepReceivedProgram(const std::vector<uint8_t>& program) = 0;
    // The next write answers a frame the writer may keep another one in
    // flight behind: its hold is counted apart (JobReport::inFlightHoldUs).
    virtual void nextAnswerToFrameInFlight() {}

    // The kernels' shared faults. The pause before the answer to a block ("block 3
    // of 5", "COM_WRITE 2"): noted, then pauseMs; false, with the outcome set,
    // when the simulator was stopped meanwhile.
    bool pauseBeforeAnswer(const std::string& block);
    // The line closed after this many block answers: noted, outcome set, line closed.
    void disconnectAfterBlocks(int answered);
};

// ---- Extension point: what a family's target runs ---------------------------

// What the target runs once the bit-rate matching is answered and the writer
// has sent 0x55 (the job has started): the answer to 0x55 and everything after
// it, on the line and the board's flash. A new one is made for every job (the
// board is reset between jobs).
class BootRom {
public:
    virtual ~BootRom() = default;
    // Returns when the job is over for the target, with the report filled:
    // completed, and the outcome in words when there is more to say.
    virtual void run(Wire& wire, FlashModel& flash) = 0;
};

// The writing program of a family, run after the boot ROM has received it and
// the flash was erased. run() returns when the job is over for the target.
class Kernel {
public:
    virtual ~Kernel() = default;
    virtual void run(Wire& wire, FlashModel& flash) = 0;
};

// The boot ROM of the families that take a writing program (classic, command):
// answers 0x55 with 0xAA, receives the writing program with an echo of every
// byte, erases the flash and answers, then runs the program's kernel.
std::unique_ptr<BootRom> MakeWritingProgramBootRom(std::unique_ptr<Kernel> kernel);  // writing_program_rom.cpp

std::unique_ptr<Kernel> MakeClassicKernel();             // classic_target.cpp
std::unique_ptr<Kernel> MakeCommandKernel(int cpuType);  // command_target.cpp: 2 or 4
// The RX v2 boot ROM: answers 0x55 with 0xC1, then serves the framed RX v2 protocol.
std::unique_ptr<BootRom> MakeRxv2BootRom();  // rxv2_target.cpp

// The boot ROMs that speak their own command protocol (CPU types 1 and 5):
// answer 0x55 with 0xE6, then serve the inquiry, selections and programming.
std::unique_ptr<BootRom> MakeStandardBootRom();  // standard_target.cpp
std::unique_ptr<BootRom> MakeExtFlashBootRom();  // extflash_target.cpp

// ---- Faults by name (faults.cpp) ---------------------------------------------

// The faults as kestro2-sim's --fault names them; what each sets is in the
// fault table, which families apply it in the family table.
enum class Fault {
    Silent,
    HandshakeAnswer,
    BootAnswer,
    NoEcho,
    DropEcho,
    WrongEcho,
    EraseError,
    EraseAnswer,
    FastAnswer,
    BlockError,
    PauseBlock,
    DisconnectAfter,
    WrongEndEcho,
    VerifyDiff,
    WrongSum,
    DropAck,
    SilentFrom,
    WrongRomCrc,
    DropSent,
    CorruptSent,
    ErrorAnswer,
    Protected,
    WrongRomSum,
    Rxv2Error,
    Rxv2IdAuthentication,
    Rxv2LockBit,
    Rxv2BadSum,
    Rxv2LongLength,
    Rxv2ByteGap,
    Rxv2ReadExtra,
};

using FaultSet = uint64_t;
constexpr FaultSet FaultBit(Fault f) { return FaultSet{1} << static_cast<unsigned>(f); }
template <class... F>
constexpr FaultSet FaultBits(F... f) {
    return (FaultBit(f) | ...);
}

struct FaultEntry {
    Fault fault;
    const char* name;      // as --fault takes it, e.g. "pause-block"
    const char* argument;  // what follows "=", e.g. "N:MS"; nullptr when it takes none
    const char* help;      // for --help; a further line starts after each '\n'
    // Sets the fault in cfg from its argument ("" when it takes none); false for a bad one.
    bool (*apply)(Config& cfg, const std::string& argument);
    bool (*isSet)(const Config& cfg);
};

std::span<const FaultEntry> FaultTable();  // in the order --help lists them
// Applies "NAME" or "NAME=ARG" as --fault takes it; the fault, or nullptr for an
// unknown name or a bad (or missing, or unwanted) argument.
const FaultEntry* ApplyFault(Config& cfg, const std::string& spec);
// Why the configured family's target cannot play cfg: "the command2 target cannot
// apply the fault(s) fast-answer, drop-ack"; empty when it applies every fault cfg sets.
std::string FaultsNotTakenReason(const Config& cfg);

// ---- The family table (families.cpp) -----------------------------------------

struct FamilyEntry {
    Family family;
    const char* name;         // as given to kestro2-sim --family
    const char* description;  // one line for kestro2-sim --help
    FaultSet faults;          // the faults its target applies
    bool writingProgram;      // its boot ROM receives a writing program
    uint32_t romSize;         // kestro2-sim's ROM size when --rom-size is not given
    int fixedUnit;            // write unit its protocol fixes; 0: Config::blockSize
    std::unique_ptr<BootRom> (*makeBootRom)(const Config& cfg);
    // A first write of this board with kestro2-cli: the options of its sample
    // page (the port left out) and the sample program.
    const char* firstWrite;
    const char* sampleProgram;
};

std::span<const FamilyEntry> Families();               // in the order --help lists them
const FamilyEntry* FindFamily(Family f);               // nullptr when the table has no row
const FamilyEntry* FindFamily(std::string_view name);  // nullptr for an unknown name
const char* FamilyName(Family f);                      // "classic", ...; "?" without a row
bool FamilyTakes(Family f, Fault fault);               // false without a row
int WriteUnit(const Config& cfg);                      // the configured family's write unit
// The configured family's boot ROM; nullptr when the table has no row for it.
std::unique_ptr<BootRom> MakeBootRom(const Config& cfg);

// ---- The simulator ----------------------------------------------------------

class Simulator {
public:
    explicit Simulator(Config cfg = {});
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pseudo-terminal and starts the target. False (with a reason) on
    // failure, also when the Config sets a fault its family does not apply.
    bool start(std::string* error = nullptr);
    // Stops the target and closes the pseudo-terminal; waits for the thread.
    void stop();
    bool running() const;
    // The slave device the writer opens, e.g. "/dev/pts/7"; empty before start().
    std::string devicePath() const;
    const Config& config() const { return cfg_; }

    int jobsStarted() const;
    int jobsEnded() const;      // ended in any way
    int jobsCompleted() const;  // the kernel ran to its end
    // Waits until at least n jobs have ended; false after timeoutMs.
    bool waitJobsEnded(int n, int timeoutMs = 20000) const;
    // Waits until no job is in progress (the boot ROM waits for the next one).
    bool waitIdle(int timeoutMs = 20000) const;
    // Waits until the target has stopped (stop(), or the line was closed for
    // good); false while it still runs after timeoutMs.
    bool waitStopped(int timeoutMs) const;
    // Waits until the simulator has read every byte that has arrived from the
    // writer, so hostBytes() holds it (a byte takes a moment to cross the
    // pseudo-terminal after the writer's write() returns).
    bool waitHostBytesRead(int timeoutMs = 20000) const;
    // Waits until the targets have programmed the flash n times (one write
    // unit each, as a block is written) since start().
    bool waitFlashWrites(int n, int timeoutMs = 20000) const;
    bool disconnected() const;  // the line was closed by a disconnect fault
    // A modem control line of the board moved (see Config::resetOn).
    void setModemLine(LineChange change);
    // The board is in its boot ROM: resetOn is empty or was seen since the last job.
    bool inBootMode() const;

    std::vector<uint8_t> flash() const;
    std::vector<uint8_t> userBootMat() const;
    std::vector<uint8_t> receivedProgram() const;  // of the last job that received one
    std::vector<JobReport> jobs() const;           // ended jobs, oldest first
    JobReport lastJob() const;                     // empty report when none
    std::vector<uint8_t> hostBytes() const;        // every byte the writer sent
    std::vector<WireByte> hostLog() const;
    std::vector<WireByte> targetLog() const;  // every byte the target sent
    void clearLogs();

private:
    class Line;
    friend class Line;
    void threadMain();
    bool matchBitRate();  // true when a job started
    // A job ended (or a matching was given up): after the first faultJobs of
    // them, the target leaves its faults.
    void countFaultyJob();
    int faultyJobs_ = 0;
    void runJob();
    void endJob();

    Config cfg_;
    FlashModel flash_;
    std::unique_ptr<Line> line_;
    std::thread thread_;
    std::string path_;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool running_ = false;
    bool jobActive_ = false;
    bool disconnected_ = false;
    int jobsStarted_ = 0;
    int jobsEnded_ = 0;
    int jobsCompleted_ = 0;
    std::vector<LineChange> lineChanges_;  // since the last job
    bool bootMode_ = false;
    std::vector<uint8_t> lastProgram_;
    std::vector<JobReport> jobs_;
    JobReport current_;
    std::vector<WireByte> hostLog_;
    std::vector<WireByte> targetLog_;
};

}  // namespace k2sim
