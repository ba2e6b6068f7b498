/*
 * Carries the shared steps of a write: sending, reading, judging an answer and ending the job. A
 * step that returns false has already reported the problem and set the outcome, so callers only
 * pass the false on and add no second message.
 */
#include "protocols/standard/standard_session.h"

#include "link/link.h"
#include "protocols/flow_texts.h"
#include "protocols/standard/standard_texts.h"

namespace k2 {

bool StandardWrite::Fail(const Msg& m) {
    ShowError(ctx, Text(m));
    outcome = JobOutcome::Of(JobEnd::Failed);
    return false;
}

bool StandardWrite::Lost() {
    outcome = JobOutcome::Of(JobEnd::Failed);
    return LinkLost(ctx);
}

bool StandardWrite::Send(std::span<const uint8_t> bytes) {
    if (LinkWrite(ctx, bytes.data(), static_cast<int>(bytes.size()))) return true;
    outcome = JobOutcome::Of(JobEnd::Failed);
    return LinkWriteFailed(ctx);
}

bool StandardWrite::Read(uint8_t& byte) {
    byte = LinkGetByte(ctx);
    return !ctx.LinkFailed || Lost();
}

bool StandardWrite::Cancel(const Msg& status) {
    ctx.op.SetAbortEnabled(false);
    LinkClose(ctx);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Text(status));
    outcome = JobOutcome::Of(JobEnd::Cancelled);
    return false;
}

// An unset alsoAccepted is -1, which no answer byte equals. The code byte is read only after the
// rule's error byte, since other answers bring none.
bool CheckAnswer(StandardWrite& w, uint8_t answer, const AnswerRule& rule) {
    if (answer == rule.accepted || answer == rule.alsoAccepted) return true;
    if (answer != rule.error) return w.Fail(rule.otherAnswer);
    const uint8_t code = LinkGetByte(w.ctx);
    for (const CodeText& c : rule.codes)
        if (c.code == code) return w.Fail(c.text);
    return w.Fail(rule.otherCode);
}

bool Command(StandardWrite& w, std::span<const uint8_t> bytes, const AnswerRule& rule) {
    return w.Send(bytes) && CheckAnswer(w, LinkGetByte(w.ctx), rule);
}

// The sum starts at 52 because the caller has already consumed that first answer byte. Example:
// size 00 00 00 01 and data 10 bring it to 63, so the checksum must be 9D.
bool ReadMemoryAnswer(StandardWrite& w, std::span<uint8_t> into, int waitSeconds, const Msg* timeOutFailure) {
    Context& ctx = w.ctx;
    const int size = static_cast<int>(into.size());
    uint8_t sum = 0x52;
    for (int b = 0; b < 4; ++b) sum = static_cast<uint8_t>(sum + LinkGetByte(ctx));
    if (!LinkWaitCount(ctx, size, waitSeconds) && timeOutFailure) return w.Fail(*timeOutFailure);
    if (LinkRead(ctx, into.data(), size) != size) return w.Fail(kMsgReadCount);
    const uint8_t checksum = LinkGetByte(ctx);
    if (ctx.LinkFailed) return w.Lost();
    for (const uint8_t byte : into) sum = static_cast<uint8_t>(sum + byte);
    if (static_cast<uint8_t>(sum + checksum) != 0) return w.Fail(kMsgSumError);
    return true;
}

// The complement equals FFFFFFFF - romLast: 0007FFFF gives FFF80000.
uint32_t TopRomBase(const cpu_info_t& info) { return ~info.romLast; }

// A nonzero ROM base wins even for a top-aligned device.
uint32_t ImageBase(const cpu_info_t& info) {
    if (info.romBase != 0) return info.romBase;
    return FindDeviceRow(info.programFile).topAligned ? TopRomBase(info) : 0;
}

TextLanguage LanguageOf(const DeviceRow& device) {
    return device.externalFlash ? TextLanguage::JapaneseOnly : TextLanguage::ByEnglishMode;
}

}  // namespace k2
