// The standard boot protocol's first half: the boot answer and its
// hand-overs, the supported-device inquiry, device and clock-mode selection,
// and the switch to the new bit rate.
#include <optional>

#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/flow_texts.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/standard/standard.h"
#include "protocols/standard/standard_session.h"
#include "protocols/standard/standard_texts.h"

namespace k2 {

namespace {

constexpr uint8_t kBootAnswerStandard = 0xE6;
constexpr uint8_t kBootAnswerRxv2 = 0xC1;

const CodeText kSelectCodes[] = {{0x11, kMsgSelectChecksum}, {0x21, kMsgSelectCode}};
const CodeText kClockCodes[] = {{0x11, kMsgClockChecksum}, {0x22, kMsgClockModeError}};
const CodeText kRateCodes[] = {{0x11, kMsgRateChecksum},
                               {0x24, kMsgRateIllegal},
                               {0x25, kMsgRateClockRange},
                               {0x26, kMsgRateMultiplier},
                               {0x27, kMsgRateFrequency}};

AnswerRule SelectionRule(uint8_t accepted) {
    return {accepted, -1, 0x90, kSelectCodes, kMsgSelectOther, kMsgSelectResponse};
}
const AnswerRule kClockRule{0x06, -1, 0x91, kClockCodes, kMsgClockOther, kMsgClockResponse};
const AnswerRule kRateRule{0x06, -1, 0xBF, kRateCodes, kMsgRateOther, kMsgRateResponse};

// Reads the rest of the inquiry answer (size, device count, the devices,
// checksum) and gives the code to select: the one listed device's code, or
// with any other count the page's own code. None when the write has ended.
std::optional<std::string> ReadDeviceList(StandardWrite& w) {
    uint8_t size = 0, count = 0;
    if (!w.Read(size) || !w.Read(count)) return std::nullopt;
    std::string received;
    for (int d = 0; d < count; ++d) {
        uint8_t characters = 0;
        if (!w.Read(characters)) return std::nullopt;
        if (characters < kDeviceCodeLength) {
            w.Fail(kMsgInquiryEntryShort);
            return std::nullopt;
        }
        received.clear();
        for (int c = 0; c < characters; ++c) {
            uint8_t byte = 0;
            if (!w.Read(byte)) return std::nullopt;
            if (c < static_cast<int>(kDeviceCodeLength)) received.push_back(static_cast<char>(byte));
        }
    }
    uint8_t checksum = 0;
    if (!w.Read(checksum)) return std::nullopt;
    if (count == 1) return received;
    return w.info.programFile.substr(0, kDeviceCodeLength);
}

// The fast bit rate the page asks for (its own rate without fast transfer);
// none for a fast-rate index outside the table.
std::optional<int> NewBitRate(const Context& ctx) {
    if (!ctx.JobSettings.fastTransfer) return ctx.JobSettings.bitRate;
    return JobFastRate(ctx.JobSettings);
}

// Reopens the port at another rate; false when the open failed (reported).
bool Reopen(StandardWrite& w, int bitRate) {
    LinkClose(w.ctx);
    return LinkOpen(w.ctx, w.portName, bitRate);
}

// The target refused the automatic rate (its error answer, whose code comes
// next) and a slower one is left to select instead.
bool RefusedWithSlowerLeft(const StandardWrite& w, uint8_t answer) {
    const JobSettingsT& js = w.ctx.JobSettings;
    return answer == kRateRule.error && !w.ctx.LinkFailed && js.fastAuto && !js.fastFallbacks.empty();
}

}  // namespace

bool SelectDeviceAndRate(StandardWrite& w) {
    Context& ctx = w.ctx;
    const uint8_t inquiry = 0x20;
    if (!w.Send({&inquiry, 1})) return false;
    if (LinkGetByte(ctx) != 0x30) return w.Fail(kMsgComm13);
    if (ctx.LinkFailed) return w.Lost();
    const std::optional<std::string> code = ReadDeviceList(w);
    if (!code) return false;

    const DeviceRow* device = &FindDeviceRow(w.info.programFile);
    if (!Command(w, DeviceSelectionFrame(*code), SelectionRule(device->selectionAnswer))) return false;
    if (!Command(w, ClockModeFrame(device->clockMode), kClockRule)) return false;

    const int32_t clock = ctx.JobSettings.brrValue;
    for (;;) {
        const std::optional<int> rate = NewBitRate(ctx);
        if (!rate) {
            ShowMessageBox(ctx, kMsgFastIndexStandard);
            return false;
        }
        const int newLineRate = RateField(*rate) * 100;
        if (!w.Send(BitRateFrame(*device, *rate, clock))) return false;
        const uint8_t rateAnswer = LinkGetByte(ctx);
        if (RefusedWithSlowerLeft(w, rateAnswer)) {
            uint8_t refusal = 0;
            if (!w.Read(refusal) || !FallBackOneRate(ctx)) return false;
            continue;  // the line stays at the page's rate
        }
        if (!CheckAnswer(w, rateAnswer, kRateRule)) return false;
        if (!Reopen(w, newLineRate)) return false;
        const uint8_t confirm = 0x06;
        if (!w.Send({&confirm, 1})) return false;
        const uint8_t answer = LinkGetByte(ctx);
        if (ctx.LinkFailed) return w.Lost();
        if (answer == 0x06) {
            w.lineRate = newLineRate;
            return true;
        }
        // The boot ROM goes back to the page's rate for another selection.
        if (FallBackOneRate(ctx)) {
            if (!Reopen(w, ctx.JobSettings.bitRate)) return false;
            continue;
        }
        if (device->retryAs.empty()) return w.Fail(kMsgStandardFastFailed);
        // The page behaves as the retry's device from now on (its CPU
        // information file is not touched).
        w.info.programFile = std::string(device->retryAs);
        device = &FindDeviceRow(w.info.programFile);
        if (!Reopen(w, ctx.JobSettings.bitRate)) return false;
    }
}

JobOutcome RunStandardBoot(Context& ctx, uint32_t imageBase, const Rxv2Inputs* rxv2, int pageIndex,
                           const std::string& portName) {
    cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    StandardWrite w(ctx, info, portName, TextLanguage::ByEnglishMode);
    w.imageBase = imageBase;
    const uint8_t answer = LinkGetByte(ctx);
    if (answer == kBootAnswerRxv2) return RunRxv2Boot(ctx, rxv2, pageIndex, portName);
    if (answer != kBootAnswerStandard) {
        w.Fail(kMsgComm12);
        return w.outcome;
    }
    if (ctx.LinkFailed) {
        w.Lost();
        return w.outcome;
    }
    if (!SelectDeviceAndRate(w)) return w.outcome;
    return ProgramAndVerify(w);
}

}  // namespace k2
