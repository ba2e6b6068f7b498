/*
 * Builds, sends, receives and checks the frames of the RX v2 exchange, with a _control_blk_t
 * carrying all the state between steps. The builder turns command and phase into bytes in
 * send_buffer, the sender clears old input and writes them, and the receiver collects one answer
 * into receive_buffer. The checker then reads that answer by the same command and phase, so
 * neither may change between receiving and checking. Each step leaves its result in status, and
 * frame_length serves both directions: the length to send, then the length received.
 */
#include "protocols/rxv2/rxv2_packet.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "link/link.h"
#include "link/messages.h"
#include "protocols/rxv2/rxv2_texts.h"

namespace k2 {

namespace {

constexpr uint8_t kCommandStart = 0x01;
constexpr uint8_t kAnswerStart = 0x81;  // also the start of request and data frames
constexpr uint8_t kEnd = 0x03;
constexpr uint8_t kErrorBit = 0x80;
constexpr uint8_t kWriteCommand = 0x13;

constexpr uint32_t kInputClock = 16000000;       // 00F42400
constexpr uint32_t kSystemClock = 120000000;     // 07270E00
constexpr uint32_t kPeripheralClock = 60000000;  // 03938700

// The error codes the target answers with that have a text of their own.
constexpr uint8_t kTargetErrorCodes[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xD0, 0xD1, 0xD2,
                                         0xD4, 0xD5, 0xD7, 0xDA, 0xDC, 0xE1, 0xE2};

std::string Text(bool english, const Msg& m) { return english ? m.en : m.ja; }

bool OneOf(uint8_t v, std::initializer_list<uint8_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// Negating the sum makes the covered bytes plus SUM add up to 0 modulo 256. For the request 81 00
// 01 38, the sum 00+01+38 is 39, so SUM is C7.
uint8_t SumOf(const uint8_t* p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
    return static_cast<uint8_t>(-s);
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// start, LEN, body, SUM over LEN and body, end.
void Frame(_control_blk_t& b, uint8_t start, const uint8_t* body, size_t bodyLength, uint8_t end) {
    // No length is checked here: the caller must keep bodyLength + 5 within kRxv2FrameBuffer. The
    // five are start, two length bytes, SUM and end.
    uint8_t* out = b.send_buffer.data();
    out[0] = start;
    out[1] = static_cast<uint8_t>(bodyLength >> 8);
    out[2] = static_cast<uint8_t>(bodyLength);
    std::memcpy(out + 3, body, bodyLength);
    out[3 + bodyLength] = SumOf(out + 1, bodyLength + 2);
    out[4 + bodyLength] = end;
    b.frame_length = static_cast<int32_t>(bodyLength + 5);
}

void BuildCommandFrame(_control_blk_t& b) {
    // body[0] is the command and n counts it, so parameters start at body + 1. The longest case
    // uses 9 of the 16 bytes.
    uint8_t body[16] = {b.command};
    size_t n = 1;
    switch (b.command) {
    case 0x00:
    case 0x21:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x2C:
    case 0x38:
    case 0x3A:
    case 0x4F: break;
    case 0x13:
    case 0x15:
        PutBe32(body + 1, b.start_address);
        PutBe32(body + 5, b.end_address);
        n = 9;
        break;
    case 0x32:
        // The target is told the input and system clocks here; CheckData later expects its answer
        // to give the system and peripheral clocks.
        PutBe32(body + 1, kInputClock);
        PutBe32(body + 5, kSystemClock);
        n = 9;
        break;
    case 0x34:
        PutBe32(body + 1, static_cast<uint32_t>(b.bit_rate));
        n = 5;
        break;
    case 0x36:
        body[1] = 0x01;
        n = 2;
        break;
    case 0x48:
        std::memcpy(body + 1, b.option_area.data(), 8);
        n = 9;
        break;
    case 0x50:
        body[1] = b.erase_area;
        n = 2;
        break;
    default:
        // The frame is built with an empty body, so send_buffer still holds something well formed.
        // Callers must test status before sending.
        Frame(b, kCommandStart, body, 0, kEnd);
        b.status = kRxv2Unsupported;
        return;
    }
    Frame(b, kCommandStart, body, n, kEnd);
}

// The status check: 81 00 01 command SUM 03, or an error answer.
std::string CheckStatus(_control_blk_t& b, bool english) {
    if (!OneOf(b.command,
               {0x00, 0x13, 0x15, 0x21, 0x23, 0x24, 0x25, 0x2C, 0x32, 0x34, 0x36, 0x38, 0x3A, 0x48, 0x4F, 0x50})) {
        b.status = kRxv2UnknownCommand;
        return Text(english, Rxv2StatusMessage(b.status));
    }
    const uint8_t* a = b.receive_buffer.data();
    // Six bytes are start, two length bytes, command, SUM and end. The length is tested first
    // because receive_buffer may still hold bytes of an earlier answer.
    if (b.frame_length == 6 && a[3] == b.command && a[0] == kAnswerStart) {
        b.status = 0;
        return "";
    }
    b.status = kRxv2Failed;
    // An error answer echoes the command with the top bit set, for example 0x93 for 0x13. A failed
    // receive has length -1 and stops here too.
    if (b.frame_length < 5 || a[3] != (b.command | kErrorBit)) return kMsgRxv2UnknownError;
    const uint8_t code = a[4];
    if (std::find(std::begin(kTargetErrorCodes), std::end(kTargetErrorCodes), code) == std::end(kTargetErrorCodes))
        return kMsgRxv2UndefinedError;
    return Text(english, Rxv2StatusMessage(code));
}

bool All(const uint8_t* p, size_t n, uint8_t v) {
    return std::all_of(p, p + n, [v](uint8_t x) { return x == v; });
}

// The data-answer check; 0 or a status code.
int32_t CheckData(_control_blk_t& b) {
    const uint8_t* a = b.receive_buffer.data();
    const int32_t n = b.frame_length;
    // Lengths count the whole frame: 5 bytes around the body, and the command byte within it. They
    // must match before a field is read, since a shorter answer leaves older bytes behind it.
    auto length = [n](int32_t required) { return n == required; };
    switch (b.command) {
    case 0x38:
        // 30 is 5 + 1 + 8 bytes + four 4-byte clocks. The 8 bytes are kept even if a clock check
        // below fails.
        if (!length(30)) return kRxv2WrongSize;
        std::copy(a + 4, a + 12, b.reply38_bytes.begin());
        if (Be32(a + 12) != kInputClock) return kRxv2InputFreqMax;
        if (Be32(a + 16) != kInputClock) return kRxv2InputFreqMin;
        if (Be32(a + 20) != kSystemClock) return kRxv2SystemClockMax;
        if (Be32(a + 24) != kSystemClock) return kRxv2SystemClockMin;
        return 0;
    case 0x32:
        if (!length(14)) return kRxv2WrongSize;
        if (Be32(a + 4) != kSystemClock) return kRxv2SystemClockMax;
        if (Be32(a + 8) != kPeripheralClock) return kRxv2PeripheralClock;
        return 0;
    case 0x2C:
        if (!length(7)) return kRxv2WrongSize;
        return a[4] == 0xFF ? 0 : kRxv2IdAuthentication;
    case 0x3A: {
        if (!length(64)) return kRxv2WrongSize;
        if (a[3] != b.command) return kRxv2OtherCommand;
        std::copy(a + 4, a + 20, b.reply3a_text.begin());
        // After byte 20, alternately a 4-byte and a 2-byte number.
        const int at[] = {21, 25, 28, 32, 49, 53, 56, 60};
        // Even entries are 4 bytes wide and odd ones 2. The offsets are not contiguous: bytes 27,
        // 34 to 48 and 55 are passed over, and the last number ends at 61, just before SUM.
        for (size_t i = 0; i < 8; ++i) b.reply3a_values[i] = i % 2 == 0 ? Be32(a + at[i]) : Be16(a + at[i]);
        return 0;
    }
    case 0x4F:
        if (!length(19)) return kRxv2WrongSize;
        if (a[3] != b.command) return kRxv2OtherCommand;
        b.reply4f_byte = a[4];
        // Bytes 13 to 16 belong to the answer's length but are not stored.
        b.reply4f_values = {Be32(a + 5), Be32(a + 9)};
        return 0;
    case 0x23:
        if (!length(104)) return kRxv2WrongSize;
        if (a[3] != b.command) return kRxv2OtherCommand;
        // The 98 bytes fill the body after the command; a single one other than 0xFF fails the
        // check.
        return All(a + 4, 98, 0xFF) ? 0 : kRxv2LockBit;
    case 0x21:
        if (!length(7)) return kRxv2WrongSize;
        if (a[3] != b.command) return kRxv2OtherCommand;
        return a[4] == 0xFF ? 0 : kRxv2CommandProtection;
    case 0x15:
        // This answer varies in length, so just a minimum is required, which also keeps n - 1 a
        // valid index after a failed receive. The receiver does not examine the end byte; it is
        // saved here for the caller.
        if (n < 5 || a[3] != b.command) return kRxv2OtherCommand;
        b.terminator = a[n - 1];
        return 0;
    case 0x30: return length(22) ? 0 : kRxv2WrongSize;
    default: return kRxv2Failed;
    }
}

}  // namespace

void Rxv2BuildFrame(_control_blk_t& b) {
    b.status = 0;
    switch (b.phase) {
    case kRxv2CommandPhase: BuildCommandFrame(b); return;
    case kRxv2RequestPhase:
        // The body is the command alone, giving for 0x38 the frame 81 00 01 38 C7 03. Commands
        // 0x13, 0x48 and 0x50 have no request frame, though CheckStatus accepts them.
        if (OneOf(b.command, {0x00, 0x15, 0x21, 0x23, 0x24, 0x25, 0x2C, 0x32, 0x34, 0x36, 0x38, 0x3A, 0x4F})) {
            Frame(b, kAnswerStart, &b.command, 1, kEnd);
            return;
        }
        break;
    case kRxv2DataPhase:
        // The 6 is the command byte plus the five frame bytes, so one frame carries at most 2042
        // data bytes although data_buffer holds 8192. The sign test must come before the cast,
        // which would turn a negative length into a huge one.
        if (b.command == kWriteCommand && b.data_length >= 0 &&
            static_cast<size_t>(b.data_length) + 6 <= kRxv2FrameBuffer) {
            uint8_t body[kRxv2FrameBuffer];
            body[0] = kWriteCommand;
            std::memcpy(body + 1, b.data_buffer.data(), static_cast<size_t>(b.data_length));
            Frame(b, kAnswerStart, body, static_cast<size_t>(b.data_length) + 1, b.terminator);
            return;
        }
        break;
    // An unknown phase leaves send_buffer and frame_length as they were; status alone reports it.
    default: b.status = kRxv2Unsupported; return;
    }
    // Reached by a command the phase cannot frame, or by data of an unusable length. The empty
    // frame replaces what the previous step left in send_buffer.
    Frame(b, kAnswerStart, &b.command, 0, kEnd);
    b.status = kRxv2Unsupported;
}

std::string Rxv2CheckAnswer(_control_blk_t& b, bool english) {
    // Every phase other than the request phase is checked as a data answer, where a command
    // without a case yields kRxv2Failed.
    if (b.phase == kRxv2RequestPhase) return CheckStatus(b, english);
    b.status = CheckData(b);
    return b.status == 0 ? std::string() : Text(english, Rxv2StatusMessage(b.status));
}

void Rxv2OptionAreaInit(uint8_t* area, uint32_t* first, uint32_t* last) {
    // Bytes the program never supplies stay 0xFF. The area must have room for kRxv2OptionAreaSize
    // bytes.
    std::fill(area, area + kRxv2OptionAreaSize, 0xFF);
    *first = kRxv2OptionAreaFirst;
    *last = kRxv2OptionAreaLast;
}

void Rxv2OptionAreaStore(uint8_t* area, uint32_t address, uint8_t byte) {
    // Addresses outside the window are ignored, so a caller can pass any address. 0x00120050 lands
    // at index 16.
    if (address >= kRxv2OptionAreaFirst && address <= kRxv2OptionAreaLast) area[address - kRxv2OptionAreaFirst] = byte;
}

void Rxv2SendFrame(Context& ctx, _control_blk_t& b) {
    // Leftover bytes of an earlier exchange would otherwise be taken as the start of the next
    // answer. Operator events are served after each dropped byte so that a long drain does not
    // block them.
    while (LinkPending(ctx) > 0) {
        LinkReadByte(ctx);
        PumpOperator(ctx);
    }
    // A successful write leaves status untouched, so an error set by the builder is still there
    // afterwards.
    if (!LinkWrite(ctx, b.send_buffer.data(), b.frame_length)) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgPortError));
        b.status = kRxv2Failed;
    }
}

namespace {

// One answer byte after another; the time-out bounds the gap before each
// byte, not the whole frame.
class FrameReceiver {
public:
    FrameReceiver(Context& ctx, _control_blk_t& b) : ctx_(ctx), b_(b) {}

    void Run() {
        TickStart(ctx_, ctx_.answerTickMs);
        for (;;) {
            // Bytes already received are taken before a failure, abort or time-out is looked at,
            // so an answer that has fully arrived is still accepted.
            if (LinkAnswerPending(ctx_) > 0) {
                if (Take(LinkReadByte(ctx_))) return;
                TickStart(ctx_, ctx_.answerTickMs);
                continue;
            }
            if (ctx_.LinkFailed) return Fail(kRxv2Failed);  // a port error, reported
            if (b_.abortable_wait && ctx_.AbortRequested) return Fail(kRxv2Aborted);
            if (ctx_.TickCount > b_.byte_time_out) {
                ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgNoResponse));
                // Marks the link as failed for the rest of the job: a later receive with no byte
                // waiting ends at once instead of timing out again.
                ctx_.LinkFailed = true;
                return Fail(kRxv2TimeOut);
            }
            WaitPass(ctx_);
        }
    }

private:
    // Stores the byte at index i_; true when the frame has ended (complete or refused).
    bool Take(uint8_t byte) {
        const int i = i_++;
        b_.receive_buffer[static_cast<size_t>(i)] = byte;
        if (i == 1) remaining_ = byte * 256;
        if (i == 2) {
            // Counts the bytes still to come after the length: body, SUM and end. For LEN 00 01
            // that is 3, total is 6, and the count reaches 0 at index 5.
            remaining_ += byte + 2;
            // LEN + 5 bytes in all: an answer the buffer cannot hold is refused at once.
            const int total = remaining_ + 3;
            // This limit keeps the store at the top of Take inside receive_buffer, as LEN alone
            // could announce up to 65540 bytes.
            if (total > static_cast<int>(kRxv2FrameBuffer)) {
                ShowMessageBox(ctx_, Format(Pick(ctx_.language(), kMsgRxv2AnswerTooLong).c_str(), total,
                                            static_cast<int>(kRxv2FrameBuffer)));
                Fail(kRxv2Failed);
                return true;
            }
            LinkExpectBytes(ctx_, remaining_);
        }
        // The countdown must not start before index 3, because remaining_ is incomplete until both
        // length bytes are in.
        if (i < 3 || --remaining_ != 0) return false;
        // Length, body and SUM add up to 0; the start and end bytes are not examined.
        uint8_t sum = 0;
        for (int k = 1; k < i; ++k) sum = static_cast<uint8_t>(sum + b_.receive_buffer[static_cast<size_t>(k)]);
        if (sum != 0) {
            ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgRxv2ChecksumError));
            Fail(kRxv2Failed);
            return true;
        }
        b_.frame_length = i + 1;
        b_.status = 0;
        return true;
    }

    void Fail(int32_t status) {
        // A length of -1 matches no expected size, so a check run after a failure cannot accept
        // old buffer contents.
        b_.frame_length = -1;
        b_.status = status;
    }

    Context& ctx_;
    _control_blk_t& b_;
    int i_ = 0;
    int remaining_ = 0;
};

}  // namespace

// A new receiver for each answer starts its index and countdown at 0.
void Rxv2ReceiveFrame(Context& ctx, _control_blk_t& b) { FrameReceiver(ctx, b).Run(); }

std::unique_ptr<_control_blk_t> NewRxv2ControlBlock(Context& ctx, int pageIndex, const std::string& portName) {
    auto b = std::make_unique<_control_blk_t>();
    b->device_name = "RX64M";
    b->page_index = pageIndex;
    b->build_frame = Rxv2BuildFrame;
    // These operations hold ctx by reference, so it must outlive the block. The block itself comes
    // in as an argument and is not captured.
    b->send_frame = [&ctx](_control_blk_t& blk) { Rxv2SendFrame(ctx, blk); };
    b->receive_frame = [&ctx](_control_blk_t& blk) { Rxv2ReceiveFrame(ctx, blk); };
    b->check_answer = [&ctx](_control_blk_t& blk) {
        const std::string text = Rxv2CheckAnswer(blk, ctx.EnglishMode);
        if (blk.status != 0) ShowError(ctx, text);
    };
    b->option_area_init = Rxv2OptionAreaInit;
    b->option_area_store = Rxv2OptionAreaStore;
    b->port_name = portName;
    // Copied once at creation; a step that raises it for a slow operation changes this block
    // alone.
    b->byte_time_out = ctx.link.TimeOut1;
    return b;
}

}  // namespace k2
