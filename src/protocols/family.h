// Protocol families as data: one row per CPU type says what differs between
// them, and each family's flow implements one small interface. The rows live
// in one table (families.cpp); nothing else in the program tests a CPU type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "files/cpu_info.h"
#include "link/context.h"
#include "link/outcome.h"

namespace k2 {

// What a family prepared for one job before the port opened (its writing
// program, its device's addressing, ...): made by its LoadInputs, used by its
// Run, gone with the job. Only the family that made it looks inside.
class FamilyJob {
public:
    virtual ~FamilyJob() = default;
    // The target address of the ROM image's first byte: the job's written
    // range counts from it.
    uint32_t imageBase = 0;
};

// How a family's target reaches a fast rate.
struct FastRateBasis {
    // The host switches the line to the fast rate (else fast transfer keeps
    // the page's rate and there is no rate to choose).
    bool switchesRate = true;
    // The clock in Hz the target's serial interface divides for the rate,
    // when it is known: the BRR error of a rate is that of this clock.
    std::optional<uint64_t> dividedClock;
    // The host sends that BRR (else the target works it out itself).
    bool hostSendsBrr = false;
    // The rates the exchange can carry: multiples of rateStep up to maxRate.
    int rateStep = 1;
    int maxRate = 0x7FFFFFFF;
};

// A family's flow: what it checks of a page before the port opens, and
// everything it does from the hand-over point on.
class FamilyFlow {
public:
    virtual ~FamilyFlow() = default;
    // Checks that the family can serve the page's CPU information at all;
    // false when it cannot (the refusal has been shown, the port is untouched).
    virtual bool CheckPage(Context& ctx, const cpu_info_t& info) const = 0;
    // Loads and checks everything the job will send that comes from files
    // (the writing program, the user program), still before the port opens:
    // nothing that leads to an erase goes out for a program that cannot be
    // written. Returns what the job's Run takes; null after a reported refusal.
    virtual std::unique_ptr<FamilyJob> LoadInputs(Context& ctx, int pageIndex) const = 0;
    // Runs from the hand-over point with what LoadInputs prepared: the port is
    // open at the page's bit rate, the target has matched it and 0x55 has gone
    // out; nothing of the target's answer to it has been read. Every end
    // closes the port.
    virtual JobOutcome Run(Context& ctx, FamilyJob& job, int pageIndex, const std::string& portName) const = 0;
    // How the page's target reaches a fast rate, with the job's settings
    // taken from the page and the target's clock in Hz (0: not known).
    virtual FastRateBasis FastRateBasisOf(const Context& ctx, const cpu_info_t& info, int targetClock) const = 0;
};

// The variant knobs of the writing-program command protocol.
struct CommandTraits {
    bool fastSetupSendsBrr = false;  // the fast-transfer flag is followed by the BRR bytes
    bool oneFrameInFlight = false;   // the reply to a write frame comes with the next frame
    int writeTries = 0;              // sends of one write frame before giving up
    bool romCrcCheck = false;        // the target's CRC of its whole ROM is compared
    bool windowedVerify = false;     // the read-back comes in 4 KiB windows
};

// A family's text that says an awaited answer did not come, and that answer.
struct AwaitedAnswerText {
    const Msg* message;
    const char* expected;  // e.g. "0xAA (the erase answer)"
};

// What the explanations of a failed job and the English meanings of
// Japanese-only texts need of a family's texts; each family keeps its own
// beside its texts.
struct FamilyTexts {
    std::span<const JapaneseOnlyText> japaneseOnly;
    std::span<const AwaitedAnswerText> awaitedAnswers;
    // The text that says the board refused the device the CPU information
    // file names; null when the family has none.
    const Msg* deviceRefused = nullptr;
};

// What the window shows for a page of the CPU type.
enum class PageBadge { None, FastTransfer, Usb };

struct WindowLook {
    PageBadge badge = PageBadge::None;
    bool standardMark = false;          // the tab carries the mark; no BRR calculator
    bool runWritesUserBootMat = false;  // the run option writes the user boot mat instead
    bool extClockOption = false;        // the external-clock option is offered
};

struct CpuTypeRow {
    int cpuType = 0;
    const FamilyFlow* flow = nullptr;
    const char* familyName = "";
    // Write units (blockSize) the family can program; all zero: the family
    // takes its unit from the target and nothing is checked before the port opens.
    std::array<int, 2> writeUnits{};
    bool sendsWritingProgram = false;
    bool writingProgramMayBeScrambled = false;
    // Fast transfer must be on and the BRR field holds the clock in Hz.
    bool needsFastTransferAndClock = false;
    bool externalClockAllowed = false;
    // What the boot ROM answers to the handshake's 0x55 (0: no second answer).
    std::array<uint8_t, 2> bootAnswers{};
    CommandTraits command{};
    WindowLook window{};
    const FamilyTexts* texts = nullptr;
};

// Every CPU type a family serves.
std::span<const CpuTypeRow> CpuTypeTable();
// The row of a CPU type; null when no family serves it.
const CpuTypeRow* FindCpuType(int cpuType);
// The row of the running job's page (JobSettings.pageIndex); null when none.
const CpuTypeRow* JobCpuType(const Context& ctx);
// Whether the row's family can program blocks of this size.
bool AcceptsWriteUnit(const CpuTypeRow& row, int blockSize);

}  // namespace k2
