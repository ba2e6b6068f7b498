// The one table of what differs between CPU types, and the families that
// serve them. A new family is a folder under protocols/, its flow object and
// a row here.
#include <algorithm>

#include "protocols/classic/classic.h"
#include "protocols/classic/classic_texts.h"
#include "protocols/command/command_texts.h"
#include "protocols/command/command_protocol.h"
#include "protocols/family.h"
#include "protocols/standard/standard.h"
#include "protocols/standard/standard_texts.h"

namespace k2 {

namespace {

// Types 0 and 10 share this row and differ only in whether an external clock is allowed.
CpuTypeRow ClassicRow(int cpuType, bool externalClock) {
    CpuTypeRow r;
    r.cpuType = cpuType;
    r.flow = &ClassicFamily();
    r.familyName = "classic";
    r.texts = &ClassicTexts();
    r.writeUnits = {32, 128};
    r.sendsWritingProgram = true;
    r.externalClockAllowed = externalClock;
    r.bootAnswers = {0xAA, 0};
    return r;
}

// The part that types 2 and 4 have in common. The caller must still set writeUnits and command:
// with the defaults no block size is accepted and writeTries is 0.
CpuTypeRow CommandRow(int cpuType) {
    CpuTypeRow r;
    r.cpuType = cpuType;
    r.flow = &CommandFamily();
    r.familyName = "command";
    r.texts = &CommandTexts();
    r.sendsWritingProgram = true;
    r.bootAnswers = {0xAA, 0};
    r.externalClockAllowed = true;
    r.window.extClockOption = true;
    return r;
}

CpuTypeRow CommandType2() {
    CpuTypeRow r = CommandRow(2);
    r.writeUnits = {32, 128};
    // Each write frame is answered before the next, so a failed one can be sent again, and verify
    // reads back one block at a time.
    r.command = {.fastSetupSendsBrr = true,
                 .oneFrameInFlight = false,
                 .writeTries = 3,
                 .romCrcCheck = false,
                 .windowedVerify = false};
    r.window.badge = PageBadge::FastTransfer;
    return r;
}

CpuTypeRow CommandType4() {
    CpuTypeRow r = CommandRow(4);
    // The 0 only fills the second slot; AcceptsWriteUnit never matches it.
    r.writeUnits = {128, 0};
    r.writingProgramMayBeScrambled = true;
    // These settings depend on each other. With one frame in flight, the last write reply is
    // collected in the CRC check, so romCrcCheck must stay on, and windowedVerify counts in
    // 128-byte blocks.
    r.command = {.fastSetupSendsBrr = false,
                 .oneFrameInFlight = true,
                 .writeTries = 1,
                 .romCrcCheck = true,
                 .windowedVerify = true};
    r.window.badge = PageBadge::Usb;
    return r;
}

CpuTypeRow StandardRow(int cpuType, bool externalClock, bool userBootMat) {
    CpuTypeRow r;
    r.cpuType = cpuType;
    r.flow = &StandardFamily();
    r.familyName = "standard";
    r.texts = &StandardTexts();
    // The device code "1000" (external flash) has its own unit; the device table says so.
    r.writeUnits = {128, 256};
    r.needsFastTransferAndClock = true;
    r.externalClockAllowed = externalClock;
    r.bootAnswers = {0xE6, 0xC1};  // the standard boot ROM, and RX v2's
    r.window.standardMark = true;
    r.window.runWritesUserBootMat = userBootMat;
    return r;
}

// Built on first use and kept for the whole run, so pointers to rows stay valid. The array size
// must match the number of rows: a spare element would be a default row with cpuType 0 and no
// flow.
const std::array<CpuTypeRow, 6>& Table() {
    static const std::array<CpuTypeRow, 6> table = {
        ClassicRow(0, false), StandardRow(1, false, false), CommandType2(),
        CommandType4(),       StandardRow(5, true, true),   ClassicRow(10, true),
    };
    return table;
}

}  // namespace

std::span<const CpuTypeRow> CpuTypeTable() { return Table(); }

const CpuTypeRow* FindCpuType(int cpuType) {
    for (const CpuTypeRow& r : Table())
        if (r.cpuType == cpuType) return &r;
    return nullptr;
}

// Null has two causes: a page index outside cpuInfo, or a page whose CPU type has no row.
const CpuTypeRow* JobCpuType(const Context& ctx) {
    const int page = ctx.JobSettings.pageIndex;
    if (page < 0 || page >= static_cast<int>(ctx.cpuInfo.size())) return nullptr;
    return FindCpuType(ctx.cpuInfo[static_cast<size_t>(page)].cpuType);
}

bool AcceptsWriteUnit(const CpuTypeRow& row, int blockSize) {
    // The test for a positive size keeps a blockSize of 0 from matching an unused slot, as in type
    // 4's {128, 0}. A row with no units set accepts nothing.
    return blockSize > 0 && std::find(row.writeUnits.begin(), row.writeUnits.end(), blockSize) != row.writeUnits.end();
}

}  // namespace k2
