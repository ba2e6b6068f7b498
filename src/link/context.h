// The state of a write job, held in one object that the program creates once
// per job runner; procedures take it by reference.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/rom_image.h"
#include "link/operator.h"
#include "settings/job_inputs.h"
#include "settings/settings_store.h"
#include "platform/network_serial_port.h"
#include "platform/serial_port.h"

namespace k2 {

// The serial link's own state: the port and a receive buffer of our own (the
// kernel's queue of a tty holds only about 4 KiB).
struct SerialLinkState {
    std::unique_ptr<SerialPort> port;
    std::vector<uint8_t> rx;  // received, not yet read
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
    // The open port's bit rate: how long the bytes a wait still needs take.
    int bitRate = 0;
    // Bytes of the awaited answer still to come, as the protocol told
    // (LinkExpectBytes); counted down by the reads, ended by a write.
    int expected = 0;
    // Bytes are coming in: the last pull took some and the line has not
    // paused since (a wait that slept through found more).
    bool streaming = false;
};

// What the target answered during a job, kept to explain a failure
// afterwards. Cleared when a job starts.
struct AnswerTrace {
    std::optional<uint8_t> matchAnswer;  // the answer to the bit-rate matching's 0x00
    bool bootAnswerDue = false;          // 0x55 went out; its answer not yet read
    bool bootAnswerRead = false;
    std::optional<uint8_t> bootAnswer;  // none: the wait for it timed out
    bool answerRead = false;
    std::optional<uint8_t> lastAnswer;  // the last single byte waited for; none: timed out
    uint8_t lastSent = 0;
    std::optional<std::string> portNotOpened;  // the port a LinkOpen could not open
    bool portBusy = false;                     // ... because another program holds it
    bool lineClosed = false;                   // the line hung up (adapter unplugged, board without power)
    bool commLogOpened = false;                // the job began its communication log (and its kept copies)
    std::vector<std::string> boxes;            // every message-box text shown, in order
    // A program that was refused: where and why ("line 12: checksum expected
    // 0x3C, found 0x3D", the system's reason it would not open, how far it
    // runs past the ROM's end), and whether it looked like a plain binary.
    std::vector<std::string> programNotes;
    bool programLooksBinary = false;
};

// The link session of a job: the port and what it received, the clocks of
// its waits, and what the target answered.
struct LinkSession {
    bool LinkFailed = false;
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
    int TransferTimeout = 5;

    SerialLinkState serial;
    AnswerTrace trace;
};

// What the running job has done so far: its progress phase, what it wrote,
// the program it loaded. Cleared when a job starts.
struct JobTally {
    // What the progress bar counts, for a front end that shows it in bytes:
    // the phase and the bytes its whole range stands for. Each phase's start
    // counts up serial.
    using Phase = ProgressPhase;
    struct Progress {
        Phase phase = Phase::None;
        int64_t totalBytes = 0;
        int serial = 0;
    } progress;
    // What the running job has written: blocks the target acknowledged and
    // their bytes, and the target address of the ROM image's first byte.
    struct Tally {
        int blocks = 0;
        int64_t bytes = 0;
        uint32_t imageBase = 0;
    } written;
    void CountWritten(int blocks, int64_t bytes) {
        written.blocks += blocks;
        written.bytes += bytes;
    }
    // The fast rate the job switched to last (0: none, or the page's rate
    // kept), its BRR when the host sent one, and how many rates the job fell
    // back past before it.
    struct FastRateUsed {
        int rate = 0;
        std::optional<int> brr;
        int fallbacks = 0;
    } fastRate;
    // The SHA-256 of the program file the running job loaded (of its bytes as
    // they were read for the load); none until a program was opened.
    std::optional<std::string> programSha256;
};

// The owner of a job's parts: its inputs (a value a front end prepares and
// may copy), its link session and its tally, with the operator channel, the
// settings store and the ROM image they work on.
class Context : public JobInputs, public LinkSession, public JobTally {
public:
    Context(OperatorChannel& op, SettingsStore& store, std::unique_ptr<SerialPort> port = CreateSerialPort());
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    JobInputs& inputs() { return *this; }
    const JobInputs& inputs() const { return *this; }

    OperatorChannel& op;
    SettingsStore& store;

    bool AbortRequested = false;
    bool jobRunning = false;
    std::unique_ptr<rom_image_t> rom;  // allocated once (about 14 MiB)

    // What the next message box is about, for a front end that names it. Set
    // just before such a box; the box takes it to the operator.
    using MessageSubject = k2::MessageSubject;
    std::optional<MessageSubject> messageSubject;

    // A new progress phase: counted in the tally and told to the operator.
    void BeginPhase(Phase phase, int64_t totalBytes) {
        progress = {phase, totalBytes, progress.serial + 1};
        op.BeginPhase(phase, totalBytes);
    }
};

}  // namespace k2
