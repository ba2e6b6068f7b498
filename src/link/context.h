// The process-wide state of the writer, held in one object that the program
// creates once; procedures take it by reference.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/cpu_info.h"
#include "files/rom_image.h"
#include "link/language.h"
#include "link/operator.h"
#include "settings/reset_sequence.h"
#include "settings/settings_store.h"
#include "platform/network_serial_port.h"
#include "platform/serial_port.h"

namespace k2 {

// Link settings: read from the store's "Setting" section at every job.
struct LinkSettings {
    int TimeOut1 = 3;
    int TimeOut2 = 6;
    int TransSize = 4;
    int TimeOutBi = 0;
    bool FileOut = false;
    bool ResetMsg = false;
    bool PortSet = false;
    int PortNo = 0;
    std::string PortName;   // a device path typed for every page (PortNo then -1)
};

// The running job's values, filled by ValidatePage; kept after the job.
struct JobSettingsT {
    int pageIndex = 0;
    int portIndex = 0;
    int bitRate = 0;
    bool runAfterWrite = false;
    bool verifyAfterWrite = false;
    int16_t waitParameter = 0;
    bool fastTransfer = false;
    int fastRateIndex = 0;
    bool externalClock = false;
    int32_t brrValue = 0;
    // Boot-mode entry by the modem lines: run right after the port opens
    // (instead of the reset prompt), and after the job.
    std::vector<ResetStep> resetSteps;
    std::vector<ResetStep> exitSteps;
};

constexpr std::array<int, 5> FastRateTable = {19200, 38400, 57600, 115200, 230400};

// What the job reads from the active page's controls.
struct PageControls {
    std::string cpuInfoFile;   // the file box's text
    int portIndex = 0;         // COM-port list index 0..29
    std::string portName;      // a device path typed or given; empty: from portIndex
    int baudIndex = 0;         // item index of the bit-rate list; -1 none
    bool run = false;
    bool verify = false;
    int wait = 1;
    bool fast = false;
    int fastRateIndex = 0;
    bool extClock = false;
    std::string brrText;
    std::string resetSequence;   // e.g. "-rts,dtr,50,-dtr,100"; empty: the reset prompt
    std::string exitSequence;    // run after the job; empty: none
    bool operator==(const PageControls&) const = default;
};

// The serial link's own state: the port and a receive buffer of our own (the
// kernel's queue of a tty holds only about 4 KiB).
struct SerialLinkState {
    std::unique_ptr<SerialPort> port;
    std::vector<uint8_t> rx;   // received, not yet read
    size_t rxHead = 0;
    // The last read took everything the driver held and no wait came after
    // it: a wait pass need not ask the driver again before it sleeps.
    bool driverDrained = false;
    std::string openName;
    // The running wait's clock: ticks of tickPeriodMs since tickStartNs.
    int64_t tickStartNs = 0;
    int tickPeriodMs = 1000;
    // Bytes sent and received over the line (after each port's settling).
    int64_t bytesOut = 0;
    int64_t bytesIn = 0;
};

// What the target answered during a job, kept to explain a failure
// afterwards. Cleared when a job starts.
struct AnswerTrace {
    std::optional<uint8_t> matchAnswer;   // the answer to the bit-rate matching's 0x00
    bool bootAnswerDue = false;           // 0x55 went out; its answer not yet read
    bool bootAnswerRead = false;
    std::optional<uint8_t> bootAnswer;    // none: the wait for it timed out
    bool answerRead = false;
    std::optional<uint8_t> lastAnswer;    // the last single byte waited for; none: timed out
    uint8_t lastSent = 0;
    std::optional<std::string> portNotOpened;   // the port a LinkOpen could not open
    bool portBusy = false;                      // ... because another program holds it
    bool lineClosed = false;              // the line hung up (adapter unplugged, board without power)
    std::vector<std::string> boxes;       // every message-box text shown, in order
    // A program that was refused: where and why ("line 12: checksum expected
    // 0x3C, found 0x3D", the system's reason it would not open, how far it
    // runs past the ROM's end), and whether it looked like a plain binary.
    std::vector<std::string> programNotes;
    bool programLooksBinary = false;
};

class Context {
public:
    Context(OperatorChannel& op, SettingsStore& store,
            std::unique_ptr<SerialPort> port = CreateSerialPort());
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    OperatorChannel& op;
    SettingsStore& store;

    // Language and link flags.
    bool EnglishMode = false;
    Language language() const { return EnglishMode ? Language::English : Language::Japanese; }
    bool LinkFailed = false;
    bool AbortRequested = false;
    int TickCount = 0;
    bool TickSeen = false;
    // The tick that bounds every wait for the target's answer (a time-out of
    // n ticks lasts n times this long).
    int answerTickMs = 1000;
    // The link's fixed pauses: after a port opens, before what arrived until
    // then is dropped; and the tick of Delay100ms. A link over memory (fuzzing)
    // has nothing to settle and shortens both.
    int settleMs = 2;
    int pauseTickMs = 100;

    std::array<cpu_info_t, 5> cpuInfo{};
    std::unique_ptr<rom_image_t> rom;   // allocated once (about 14 MiB)
    JobSettingsT JobSettings;
    LinkSettings link;
    int TransferTimeout = 5;

    std::string AppDirectory;    // with its final separator
    // The folder each page's CPU information file was read from, with its
    // final separator: its writing program is looked for there too.
    std::array<std::string, 5> cpuInfoFolder{};
    // What the next message box is about, for a front end that names it: the
    // file or port, and the folders a data file was looked for in. Set just
    // before such a box; the front end takes it when it shows the box.
    struct MessageSubject {
        std::string path;
        std::vector<std::string> searched;
    };
    std::optional<MessageSubject> messageSubject;
    // What the progress bar counts, for a front end that shows it in bytes:
    // the phase and the bytes its whole range stands for. Each phase's start
    // counts up serial.
    enum class Phase { None, SendingProgram, Writing, Verifying };
    struct Progress {
        Phase phase = Phase::None;
        int64_t totalBytes = 0;
        int serial = 0;
    } progress;
    void BeginPhase(Phase phase, int64_t totalBytes) { progress = {phase, totalBytes, progress.serial + 1}; }
    // The command protocol's communication log, in AppDirectory. Several
    // jobs at once each name their own.
    std::string commLogName = "COMM.KSL";
    // What the running job has written: blocks the target acknowledged and
    // their bytes, and the target address of the ROM image's first byte.
    // Zeroed at the start of every job.
    struct Tally {
        int blocks = 0;
        int64_t bytes = 0;
        uint32_t imageBase = 0;
    } written;
    void CountWritten(int blocks, int64_t bytes)
    {
        written.blocks += blocks;
        written.bytes += bytes;
    }
    std::string ProgramDir;      // last user-program directory, with its final separator
    std::optional<std::string> CommandLineFile;   // the program file (S-records, Intel HEX) of every write
    // The SHA-256 of the program file the running job loaded (of its bytes as
    // they were read for the load); none until a program was opened.
    std::optional<std::string> programSha256;
    // Set: the user program is a plain binary whose first byte goes to this address.
    std::optional<uint32_t> BinaryBase;
    int activePage = 0;
    bool jobRunning = false;

    SerialLinkState serial;
    AnswerTrace trace;
};

}  // namespace k2
