#include "link/link.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace k2 {

namespace {

// How long one wait pass may sleep while it waits for input (input ends the
// sleep at once, and so does the next tick): how often a wait pumps.
constexpr int kPassMs = 10;
// A pass with no port open just sleeps this long.
constexpr int kClosedPassMs = 4;
// The longest sleep through a stream of bytes (the window is not pumped
// during it), and the least worth taking: shorter ones wait on the input.
constexpr int64_t kStreamSleepMaxNs = 4'000'000;
constexpr int64_t kStreamSleepMinNs = 20'000;
// How early a sleep through a stream ends before the missing bytes are due:
// a sleep wakes late by some 20 µs (the port's thread takes its timers
// without slack), the target's clock may run a few per cent fast; the last
// bytes are waited for on the input.
constexpr int64_t kStreamSleepMarginNs = 40'000;
constexpr int kStreamSleepBytes = 2;

void SleepNs(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    nanosleep(&ts, nullptr);
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

size_t Buffered(const Context& ctx) { return ctx.serial.rx.size() - ctx.serial.rxHead; }

// Moves what the driver holds into the link's own buffer, in one read while
// it holds less than a chunk (the buffer keeps its room: no allocation once warm).
void PullFromDriver(Context& ctx, int waiting) {
    constexpr int kChunk = 4096;
    auto& s = ctx.serial;
    if (!s.port || !s.port->IsOpen()) return;
    if (s.rxHead > 0 && s.rxHead == s.rx.size()) {
        s.rx.clear();
        s.rxHead = 0;
    } else if (s.rxHead > 65536) {
        s.rx.erase(s.rx.begin(), s.rx.begin() + static_cast<long>(s.rxHead));
        s.rxHead = 0;
    }
    int want = std::max(waiting, kChunk);
    for (;;) {
        const size_t old = s.rx.size();
        s.rx.resize(old + static_cast<size_t>(want));
        const int n = s.port->Read(s.rx.data() + old, want);
        s.rx.resize(old + static_cast<size_t>(std::max(n, 0)));
        s.bytesIn += std::max(n, 0);
        if (n > 0) s.streaming = true;
        if (n < want) {
            s.driverDrained = true;
            break;
        }
        want = kChunk;
    }
}

int64_t StreamSleepNs(const Context& ctx, int missing);

// Whether the rest of the awaited answer is still a sleep away.
bool RestIsASleepAway(const Context& ctx) {
    return StreamSleepNs(ctx, ctx.serial.expected - static_cast<int>(Buffered(ctx))) > 0;
}

enum class Ask { Always, NotWhileASleepAway };

// Bytes waiting, from our buffer alone while it holds at least wanted: the
// driver is asked (and its error state read) only when that is not enough.
int PendingAtLeast(Context& ctx, int wanted, bool* portError, Ask ask = Ask::Always) {
    *portError = false;
    auto& s = ctx.serial;
    if (static_cast<int>(Buffered(ctx)) < wanted && s.port && s.port->IsOpen() &&
        !(ask == Ask::NotWhileASleepAway && RestIsASleepAway(ctx))) {
        const int n = s.port->Pending(portError);
        if (n > 0) PullFromDriver(ctx, n);
    }
    return static_cast<int>(Buffered(ctx));
}

// Read bytes count down the awaited answer's length.
void TakenFromBuffer(Context& ctx, int n) {
    auto& s = ctx.serial;
    s.rxHead += static_cast<size_t>(n);
    s.expected = std::max(0, s.expected - n);
}

// True when no byte will come any more: the port's line is gone (a hang-up,
// an unplugged adapter) and the link holds nothing unread.
bool NothingMoreComes(const Context& ctx) {
    const auto& s = ctx.serial;
    return Buffered(ctx) == 0 && s.port && s.port->IsOpen() && s.port->LineGone();
}

// A wait ends because the line is gone: a line failure, shown once (the port
// error that noticed the hang-up has normally shown it already).
void EndWaitOnLostLine(Context& ctx) {
    ctx.trace.lineClosed = true;
    if (!ctx.LinkFailed) ShowMessageBox(ctx, Pick(ctx.language(), kMsgPortError));
    ctx.LinkFailed = true;
}

// PendingAtLeast with a port error shown and LinkFailed set.
int PendingReported(Context& ctx, int wanted, Ask ask = Ask::Always) {
    bool err = false;
    const int n = PendingAtLeast(ctx, wanted, &err, ask);
    if (err) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgPortError));
        ctx.LinkFailed = true;
    }
    return n;
}

void UpdateTicks(Context& ctx) {
    int64_t elapsedMs = (NowNs() - ctx.serial.tickStartNs) / 1000000LL;
    int ticks = static_cast<int>(elapsedMs / std::max(1, ctx.serial.tickPeriodMs));
    if (ticks > ctx.TickCount) {
        ctx.TickCount = ticks;
        ctx.TickSeen = true;
    }
}

std::string OpenFailureText(const std::string& name, const PortOpenFailure& why) {
    std::string text = why.stage == PortOpenFailure::OpenDevice ? kMsgPortCannotOpen : kMsgPortCannotConfigure;
    text += "\n" + name;
    if (!why.reason.empty()) text += ": " + why.reason;
    if (why.reason == std::strerror(EACCES)) text += "\n(add your user to the dialout group, then log in again)";
    return text;
}

}  // namespace

bool LinkOpen(Context& ctx, const std::string& name, int bitRate) {
    auto& s = ctx.serial;
    if (!s.port) s.port = CreateSerialPort();
    s.port->Close();
    s.rx.clear();
    s.rxHead = 0;
    s.driverDrained = false;
    s.expected = 0;
    s.streaming = false;
    s.bitRate = bitRate;
    PortOpenFailure why;
    if (!s.port->Open(name, bitRate, &why)) {
        ctx.trace.portNotOpened = name;
        ctx.trace.portBusy = why.reason == std::strerror(EBUSY);
        ShowMessageBox(ctx, OpenFailureText(name, why));
        return false;
    }
    s.openName = name;
    // Settling pause, then drop whatever arrived before (noise of a target
    // being reset). A line that never stops talking is drained for at most a second.
    if (ctx.settleMs > 0) {
        timespec pause{ctx.settleMs / 1000, (ctx.settleMs % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
    int64_t until = NowNs() + 1000000000LL;
    for (;;) {
        bool err = false;
        int n = s.port->Pending(&err);
        if (n <= 0 || NowNs() > until) break;
        uint8_t junk[1024];
        while (s.port->Read(junk, sizeof junk) > 0) {}
    }
    return true;
}

void LinkClose(Context& ctx) {
    auto& s = ctx.serial;
    if (s.port) s.port->Close();
    s.rx.clear();
    s.rxHead = 0;
    s.driverDrained = false;
    s.expected = 0;
    s.streaming = false;
}

bool LinkIsOpen(const Context& ctx) { return ctx.serial.port && ctx.serial.port->IsOpen(); }

int LinkPendingQuiet(Context& ctx, bool* portError) { return PendingAtLeast(ctx, 1, portError); }

int LinkPending(Context& ctx) { return PendingReported(ctx, 1); }

int LinkAnswerPending(Context& ctx) { return PendingReported(ctx, 1, Ask::NotWhileASleepAway); }

int LinkAnswerPendingQuiet(Context& ctx, bool* portError) {
    return PendingAtLeast(ctx, 1, portError, Ask::NotWhileASleepAway);
}

uint8_t LinkReadByte(Context& ctx) {
    auto& s = ctx.serial;
    if (Buffered(ctx) == 0) PullFromDriver(ctx, 0);
    if (Buffered(ctx) == 0) return 0;
    const uint8_t byte = s.rx[s.rxHead];
    TakenFromBuffer(ctx, 1);
    return byte;
}

int LinkRead(Context& ctx, uint8_t* buf, int count) {
    auto& s = ctx.serial;
    if (static_cast<int>(Buffered(ctx)) < count) PullFromDriver(ctx, count - static_cast<int>(Buffered(ctx)));
    int n = std::min<int>(count, static_cast<int>(Buffered(ctx)));
    if (n > 0) {
        std::memcpy(buf, s.rx.data() + s.rxHead, static_cast<size_t>(n));
        TakenFromBuffer(ctx, n);
    }
    return n;
}

bool LinkWriteByte(Context& ctx, uint8_t byte) { return LinkWrite(ctx, &byte, 1); }

bool LinkWrite(Context& ctx, const uint8_t* buf, int count) {
    auto& s = ctx.serial;
    s.expected = 0;
    s.streaming = false;
    if (s.port && s.port->IsOpen() && s.port->Write(buf, count)) {
        s.bytesOut += count;
        if (count > 0) ctx.trace.lastSent = buf[count - 1];
        return true;
    }
    ctx.LinkFailed = true;
    return false;
}

bool LinkLost(Context& ctx) {
    LinkClose(ctx);
    return false;
}

bool LinkWriteFailed(Context& ctx) {
    ShowMessageBox(ctx, Pick(ctx.language(), kMsgPortError));
    return LinkLost(ctx);
}

void TickStart(Context& ctx, int periodMs) {
    ctx.TickCount = 0;
    ctx.serial.tickPeriodMs = periodMs;
    ctx.serial.tickStartNs = NowNs();
}

// How long a wait pass may sleep: kPassMs, less when the next tick comes sooner.
static int PassMs(const Context& ctx) {
    const auto& s = ctx.serial;
    const int64_t nextTickNs = s.tickStartNs + static_cast<int64_t>(ctx.TickCount + 1) * s.tickPeriodMs * 1000000LL;
    return static_cast<int>(std::clamp<int64_t>((nextTickNs - NowNs()) / 1000000LL, 0, kPassMs));
}

namespace {

// While bytes are coming in and more than a couple are still missing, how
// long they surely take on the line (a little less: see the margin), up to
// the pass's end; 0 when the wait should sleep on the input instead.
int64_t StreamSleepNs(const Context& ctx, int missing) {
    const auto& s = ctx.serial;
    if (!s.streaming || s.bitRate <= 0 || missing <= kStreamSleepBytes) return 0;
    const int64_t byteNs = 10'000'000'000LL / s.bitRate;
    const int64_t due = static_cast<int64_t>(missing - 1) * byteNs * 95 / 100 -
                        std::max<int64_t>(kStreamSleepMarginNs, kStreamSleepBytes * byteNs);
    const int64_t sleep = std::min<int64_t>({due, kStreamSleepMaxNs, int64_t{PassMs(ctx)} * 1000000LL});
    return sleep >= kStreamSleepMinNs ? sleep : 0;
}

// Sleeps for the line time of the missing bytes and takes in what came, again
// for what is still missing (the last bytes of a sleep come in dribs: each
// read that finds them on their way waits for the driver), up to the
// longest sleep in all. Nothing new after a sleep: the line paused (a
// shorter answer, a target at work); the wait goes back to the input.
void SleepThroughStream(Context& ctx, int wanted) {
    auto& s = ctx.serial;
    const int64_t end = NowNs() + kStreamSleepMaxNs;
    for (int64_t ns; (ns = StreamSleepNs(ctx, wanted - static_cast<int>(Buffered(ctx)))) > 0;) {
        const size_t before = Buffered(ctx);
        ns = std::min(ns, end - NowNs());
        if (ns < kStreamSleepMinNs) break;
        SleepNs(ns);
        PullFromDriver(ctx, 0);
        if (Buffered(ctx) == before) {
            s.streaming = false;
            break;
        }
    }
}

// One wait pass for a caller that needs `wanted` bytes in the link's buffer.
// A stream of bytes is slept through (one wake-up for many bytes); the first
// byte of an answer, and the last ones, are waited for on the input, which
// wakes the writer as they come.
void WaitPassFor(Context& ctx, int wanted) {
    auto& s = ctx.serial;
    if (s.port && s.port->IsOpen()) {
        // Take in what arrived (unless the caller just did), so that the wait
        // below sleeps until new input comes (or the pass ends) instead of
        // waking at once on old bytes; a pass that took in new bytes does not
        // wait on the input.
        const size_t held = Buffered(ctx);
        if (!s.driverDrained) PullFromDriver(ctx, 0);
        const size_t now = Buffered(ctx);
        // Bytes that just came are no reason to return while the rest of the
        // answer is still a sleep away: a read that finds bytes on their way
        // waits for the driver to hand them over, so reading them in dribs
        // costs as many waits as reads.
        if (StreamSleepNs(ctx, wanted - static_cast<int>(now)) > 0) {
            SleepThroughStream(ctx, wanted);
        } else if (now == held) {
            ctx.op.WaitForInput(*s.port, PassMs(ctx));
        }
        s.driverDrained = false;
    } else {
        SleepNs(kClosedPassMs * 1000000LL);
    }
    PumpOperator(ctx);
    UpdateTicks(ctx);
}

}  // namespace

void WaitPass(Context& ctx) { WaitPassFor(ctx, std::max(1, ctx.serial.expected)); }

void LinkExpectBytes(Context& ctx, int count) { ctx.serial.expected = std::max(0, count); }

namespace {

// Keeps an awaited answer (none: its wait timed out) for explaining a failure.
void RecordAnswer(Context& ctx, std::optional<uint8_t> answer) {
    AnswerTrace& t = ctx.trace;
    if (t.bootAnswerDue) {
        t.bootAnswerDue = false;
        t.bootAnswerRead = true;
        t.bootAnswer = answer;
    }
    t.answerRead = true;
    t.lastAnswer = answer;
}

enum class OnAbort { Wait, EndWait };

// Waits for one byte for limit + 1 answer ticks; a line that is gone ends the
// wait at once, and so does an abort when the caller takes one.
uint8_t GetByteWithin(Context& ctx, int limit, OnAbort onAbort = OnAbort::Wait) {
    TickStart(ctx, ctx.answerTickMs);
    for (;;) {
        PumpOperator(ctx);
        UpdateTicks(ctx);
        if (LinkAnswerPending(ctx) > 0) {
            const uint8_t byte = LinkReadByte(ctx);
            RecordAnswer(ctx, byte);
            return byte;
        }
        if (onAbort == OnAbort::EndWait && ctx.AbortRequested) return 0;
        if (NothingMoreComes(ctx)) {
            EndWaitOnLostLine(ctx);
            return 0;
        }
        if (ctx.TickCount > limit) break;
        WaitPass(ctx);
    }
    RecordAnswer(ctx, std::nullopt);
    ShowMessageBox(ctx, Pick(ctx.language(), kMsgNoResponse));
    ctx.LinkFailed = true;
    return 0;
}

}  // namespace

uint8_t LinkGetByte(Context& ctx) { return GetByteWithin(ctx, ctx.link.TimeOut1); }

uint8_t LinkGetByteLong(Context& ctx) { return GetByteWithin(ctx, ctx.link.TimeOut2); }

uint8_t LinkGetEraseAnswer(Context& ctx, int limit) { return GetByteWithin(ctx, limit, OnAbort::EndWait); }

bool LinkWaitCount(Context& ctx, int count, int ticks) {
    TickStart(ctx, ctx.answerTickMs);
    for (;;) {
        PumpOperator(ctx);
        UpdateTicks(ctx);
        if (PendingReported(ctx, count) >= count) return true;
        if (ctx.serial.port && ctx.serial.port->IsOpen() && ctx.serial.port->LineGone()) {
            EndWaitOnLostLine(ctx);
            return false;
        }
        if (ctx.TickCount > ticks) break;
        WaitPassFor(ctx, std::max(count, ctx.serial.expected));
    }
    ctx.LinkFailed = true;
    return false;
}

void LinkPutEcho(Context& ctx, uint8_t byte) {
    if (!LinkWriteByte(ctx, byte)) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgPortError));
        return;
    }
    uint8_t answer = LinkGetByte(ctx);
    if (answer != byte) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgEcho));
        ctx.LinkFailed = true;
    }
}

void Delay100ms(Context& ctx) {
    ctx.TickSeen = false;
    TickStart(ctx, ctx.pauseTickMs);
    while (!ctx.TickSeen) WaitPass(ctx);
}

void ShowStatus(Context& ctx, const std::string& text) { ctx.op.ShowStatus(text); }

namespace {

// The box, about the subject set for it (which it uses up).
void ShowBoxAboutSubject(Context& ctx, const std::string& title, const std::string& text) {
    ctx.trace.boxes.push_back(text);
    const std::optional<MessageSubject> subject = std::move(ctx.messageSubject);
    ctx.messageSubject.reset();
    ctx.op.ShowBoxAbout(title, text, subject ? &*subject : nullptr);
}

}  // namespace

void PumpOperator(Context& ctx) {
    ctx.op.Pump();
    if (ctx.op.AbortWanted()) ctx.AbortRequested = true;
}

void ShowError(Context& ctx, const std::string& text) {
    ShowBoxAboutSubject(ctx, ctx.EnglishMode ? "Error" : kTitleErrorJa, text);
    LinkClose(ctx);
}

void ShowMessageBox(Context& ctx, const std::string& text) { ShowBoxAboutSubject(ctx, kTitleErrorJa, text); }

}  // namespace k2
