// The serial link operations and the operator-channel helpers every flow uses.
#pragma once

#include <cstdint>
#include <string>

#include "link/context.h"
#include "link/messages.h"

namespace k2 {

bool LinkOpen(Context& ctx, const std::string& name, int bitRate);
void LinkClose(Context& ctx);
bool LinkIsOpen(const Context& ctx);
// Bytes waiting (our buffer plus the driver's); a port error shows
// "Communication to the target was failed." and sets LinkFailed.
int LinkPending(Context& ctx);
// Like LinkPending, but reports a port error to the caller instead of showing it.
int LinkPendingQuiet(Context& ctx, bool* portError);
// LinkPending and LinkPendingQuiet for a reader that waits for an answer
// byte by byte (they are no way to drain the line): while the rest of an
// answer of known length (LinkExpectBytes) is still a sleep away, only the
// link's own buffer counts and the driver is left to the next wait pass,
// which sleeps through the stream. (A read that finds bytes on their way
// waits for the driver to hand them over: asking it at every byte follows
// the line a byte or two at a time.) A port error shows at the stream's end.
int LinkAnswerPending(Context& ctx);
int LinkAnswerPendingQuiet(Context& ctx, bool* portError);
uint8_t LinkReadByte(Context& ctx);
int LinkRead(Context& ctx, uint8_t* buf, int count);
// Hands every byte to the driver; false (and LinkFailed set) when they could
// not all go out. The caller reports it: LinkWriteFailed, or its own text.
bool LinkWriteByte(Context& ctx, uint8_t byte);
bool LinkWrite(Context& ctx, const uint8_t* buf, int count);
// A flow ends after a link failure that has been reported: closes the port;
// always false.
bool LinkLost(Context& ctx);
// A flow ends after a failed write: "Communication to the target was
// failed.", the port closed; always false.
bool LinkWriteFailed(Context& ctx);
// The byte waits (and LinkWaitCount) end at once, as a line failure
// ("Communication to the target was failed.", LinkFailed), when the line is
// gone and nothing is left to read: a hang-up needs no time-out.
uint8_t LinkGetByte(Context& ctx);
uint8_t LinkGetByteLong(Context& ctx);
// The wait for an erase answer, limit + 1 answer ticks (TimeOut2 for most):
// as LinkGetByteLong, but an abort ends it at once with 0, AbortRequested
// still set, no box and LinkFailed untouched; the caller cancels the job.
uint8_t LinkGetEraseAnswer(Context& ctx, int limit);
bool LinkWaitCount(Context& ctx, int count, int ticks);
// The answer awaited has at least count more bytes (its length is known from
// the protocol): while they come, the waits for them (the byte waits,
// WaitPass, LinkWaitCount) sleep for the time the missing bytes take on the
// line instead of waking for each byte. Every byte read counts down; a write
// (the next exchange) ends it. A shorter answer costs at most one short sleep.
void LinkExpectBytes(Context& ctx, int count);
// Sends a byte and waits for its echo; a wrong echo shows "Communications
// error 3" and, like a time-out or a failed write, sets LinkFailed.
void LinkPutEcho(Context& ctx, uint8_t byte);
// Waits one tick of ctx.pauseTickMs (100 ms unless shortened), pumping.
void Delay100ms(Context& ctx);

// Tick-measured waits for other layers: restart the tick counter, then
// WaitPass pumps once and waits briefly for input; ticks of periodMs advance TickCount.
void TickStart(Context& ctx, int periodMs);
void WaitPass(Context& ctx);

// One pass of the operator's event loop; an abort the operator asked for
// (AbortWanted) raises AbortRequested.
void PumpOperator(Context& ctx);

// Operator channels.
void ShowStatus(Context& ctx, const std::string& text);
// "Error"/"エラー" box, then the port is closed.
void ShowError(Context& ctx, const std::string& text);
// "エラー" box in both languages; the port is untouched.
void ShowMessageBox(Context& ctx, const std::string& text);

}  // namespace k2
