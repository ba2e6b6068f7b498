// The command protocol's frames, reply reader and one exchange per command.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "link/link.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/sjis.h"
#include "protocols/command/command_protocol.h"
#include "protocols/command/command_texts.h"
#include "protocols/family.h"

namespace k2 {

namespace {

// The command-protocol variant of the running job's CPU type.
CommandTraits JobTraits(const Context& ctx) {
    // Without a table row for the CPU type, the default-constructed traits apply.
    const CpuTypeRow* row = JobCpuType(ctx);
    return row ? row->command : CommandTraits{};
}

// The CRC is taken over the four plain address bytes, high byte first; the escapes that FramePut
// adds are not part of it. The address thus has its own check, apart from the CRC of the data.
void PutAddressWithCrc(CommandLink& link, uint32_t address) {
    const uint8_t a[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    for (uint8_t b : a) FramePut(link, b);
    const uint16_t crc = Crc16Modbus(a, 4);
    FramePut(link, static_cast<uint8_t>(crc >> 8));
    FramePut(link, static_cast<uint8_t>(crc));
}

// Discards received bytes until a wait ends without one; the line is then quiet.
CmdResult Drain(CommandLink& link) {
    ByteStatus status = ByteStatus::Ok;
    do {
        // A port error does not end the loop; only a wait that brings no byte does.
        ReplyGetByte(link, &status);
    } while (status != ByteStatus::TimeOut);
    // Draining follows a failure, so the result is fixed and callers can return Drain(link)
    // directly.
    return CmdResult::CommFailure;
}

// A port error or a time-out of a reply byte, traced; none when the byte came.
std::optional<CmdResult> ReplyFault(CommandLink& link, CommLog& log, ByteStatus status, const char* timeOutLine,
                                    bool drainAfterPortError = true) {
    // After a port error the rest of the reply may still be arriving; draining keeps those bytes
    // from being read as the answer to the next command. A time-out needs no drain, as the line
    // has just been quiet for a whole wait.
    if (status == ByteStatus::PortError) {
        log.Write("受信通信エラー発生\n");
        return drainAfterPortError ? Drain(link) : CmdResult::CommFailure;
    }
    if (status == ByteStatus::TimeOut) {
        log.Write(timeOutLine);
        return CmdResult::CommFailure;
    }
    return std::nullopt;
}

// The acknowledgement pair of COM_WRITE, COM_START and COM_ALIVET.
// writeNgMeansNg: RES_WRITE_NG as second byte gives WriteNg (write commands only).
CmdResult AckCheck(CommandLink& link, CommLog& log, bool writeNgMeansNg) {
    for (int k = 0; k < 2; ++k) {
        ByteStatus status = ByteStatus::Ok;
        const uint8_t b = ReplyGetByte(link, &status);
        // Passes false, so a port error ends the check at once, without draining.
        if (auto fault = ReplyFault(link, log, status, "タイムアウト発生\n", false)) return *fault;
        if (k == 0) {
            // The first byte must be RES_OK whatever the command; only the second can report a
            // failed write.
            if (b != RES_OK) {
                log.Write("フレーム転送失敗\n");
                return CmdResult::CommFailure;
            }
            continue;
        }
        if (b == RES_OK) {
            log.Write("フレーム転送成功\n");
            return CmdResult::Done;
        }
        // Kept apart from CommFailure: the frame was accepted, but the write itself failed. With
        // writeNgMeansNg false, the same byte counts as a plain transfer failure.
        if (b == RES_WRITE_NG && writeNgMeansNg) {
            log.Write("書き込み失敗\n");
            return CmdResult::WriteNg;
        }
        log.Write("フレーム転送失敗\n");
        return CmdResult::CommFailure;
    }
    return CmdResult::CommFailure;
}

// The acknowledgement pair of the read commands: leading FRAME_EOF bytes are
// skipped; failures other than a time-out drain the line.
CmdResult ReadAckPair(CommandLink& link, CommLog& log) {
    ByteStatus status = ByteStatus::Ok;
    uint8_t b;
    // Closing bytes left over from an earlier frame are skipped here. Each one restarts the wait,
    // so the loop ends at another byte, a port error or a time-out.
    do {
        b = ReplyGetByte(link, &status);
        if (auto fault = ReplyFault(link, log, status, "タイムアウト発生 1\n")) return *fault;
    } while (b == FRAME_EOF);
    if (b != RES_OK) {
        log.Write("フレーム転送失敗 2\n");
        // A data frame may follow the pair, so the line is emptied before the failure goes back.
        return Drain(link);
    }
    b = ReplyGetByte(link, &status);
    if (auto fault = ReplyFault(link, log, status, "タイムアウト発生 2\n")) return *fault;
    if (b != RES_OK) {
        log.Write("フレーム転送失敗 1\n");
        return Drain(link);
    }
    log.Write("フレーム転送成功\n");
    return CmdResult::Done;
}

// A data frame's FRAME_BOF, data bytes, CRC and closing byte, up to the
// closing byte (not read). None when the frame body is good so far.
std::optional<CmdResult> ReadDataFrameBody(CommandLink& link, CommLog& log, uint8_t* dest, int count) {
    ByteStatus status = ByteStatus::Ok;
    uint8_t b = ReplyGetByte(link, &status);
    if (auto fault = ReplyFault(link, log, status, "タイムアウト発生 3\n")) return fault;
    if (b != FRAME_BOF) {
        log.Write("BOF受信せず\n");
        return Drain(link);
    }
    LinkExpectBytes(link.ctx, count + 3);  // the data, its CRC and the closing byte
    for (int k = 0; k < count; ++k) {
        dest[k] = ReplyGetDataByte(link, &status);
        if (auto fault = ReplyFault(link, log, status, "タイムアウト発生 4\n")) return fault;
    }
    uint8_t crc[2];
    const char* timeOutLines[2] = {"タイムアウト発生 6\n", "タイムアウト発生 8\n"};
    for (int k = 0; k < 2; ++k) {
        crc[k] = ReplyGetDataByte(link, &status);
        if (auto fault = ReplyFault(link, log, status, timeOutLines[k])) return fault;
    }
    const uint16_t received = static_cast<uint16_t>(crc[0] << 8 | crc[1]);
    const uint16_t computed = Crc16Modbus(dest, static_cast<size_t>(count));
    if (received != computed) {
        log.Printf("CRCエラー %04X %04X\n", received, computed);
        return Drain(link);
    }
    return std::nullopt;
}

// The closing byte of a data frame: true for FRAME_EOF. A port error or a
// time-out is traced and drained (the failure is returned).
std::optional<CmdResult> ReadClosingByte(CommandLink& link, CommLog& log, bool* closed) {
    ByteStatus status = ByteStatus::Ok;
    const uint8_t b = ReplyGetByte(link, &status);
    *closed = false;
    // Handled ahead of ReplyFault because a time-out is drained here, which ReplyFault does not
    // do; its empty trace line is therefore never written.
    if (status == ByteStatus::TimeOut) {
        log.Write("タイムアウト発生 10\n");
        return Drain(link);
    }
    if (auto fault = ReplyFault(link, log, status, "")) return fault;
    *closed = (b == FRAME_EOF);
    return std::nullopt;
}

// A data frame after its acknowledgement pair: body and closing byte. Done
// when the frame closed properly; else the failure (traced by the caller's
// onBadClose for a wrong closing byte, then drained).
template <class OnBadClose>
CmdResult ReadDataFrame(CommandLink& link, CommLog& log, uint8_t* dest, int count, const char* goodLine,
                        OnBadClose onBadClose) {
    if (auto fault = ReadDataFrameBody(link, log, dest, count)) return *fault;
    bool closed = false;
    if (auto fault = ReadClosingByte(link, log, &closed)) return *fault;
    if (closed) {
        log.Write(goodLine);
        return CmdResult::Done;
    }
    // Reached only when the CRC matched but the closing byte was wrong, so dest is filled and the
    // callback may trace it.
    onBadClose();
    return Drain(link);
}

}  // namespace

uint16_t Crc16Modbus(const uint8_t* data, size_t count) {
    // The start value is 0xFFFF, so an empty range gives 0xFFFF and not 0.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        // Bits are taken lowest first, with 0xA001 as the reflected polynomial. A single 0x00 byte
        // gives 0x40BF, which a frame carries as 0x40, then 0xBF.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// ---- The communication log ----

CommLog::~CommLog() { Close(); }

bool CommLog::Open(const std::string& path) {
    // Reopening ends the earlier log first, so its file handle is not leaked.
    Close();
    // Never through a link, onto a FIFO or a device.
    file_ = CreateRegularFileForWriting(path, nullptr);
    return file_ != nullptr;
}

bool CommLog::AddKeptCopy(const std::string& path, bool utf8) {
    std::FILE* f = CreateNewRegularFile(path, nullptr);
    if (f) copies_.push_back({f, utf8, true});
    return f != nullptr;
}

void CommLog::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    for (const KeptCopy& copy : copies_) std::fclose(copy.file);
    copies_.clear();
    keptUnflushed_ = false;
}

void CommLog::Emit(const std::string& utf8) {
    if (!file_) return;
    const std::string sjis = Utf8ToSjis(utf8);
    std::fwrite(sjis.data(), 1, sjis.size(), file_);
    for (KeptCopy& copy : copies_) {
        std::string out;
        for (size_t start = 0; start < utf8.size();) {
            const size_t end = std::min(utf8.find('\n', start), utf8.size() - 1) + 1;
            if (copy.lineStart) out += UtcNowToTheMillisecond() + " ";
            out.append(utf8, start, end - start);
            copy.lineStart = utf8[end - 1] == '\n';
            start = end;
        }
        const std::string bytes = copy.utf8 ? out : Utf8ToSjis(out);
        std::fwrite(bytes.data(), 1, bytes.size(), copy.file);
        keptUnflushed_ = true;
    }
    if (keptUnflushed_ && std::chrono::steady_clock::now() - keptFlushedAt_ >= std::chrono::seconds(1))
        FlushKeptCopies();
}

void CommLog::FlushKeptCopies() {
    if (!keptUnflushed_) return;
    for (const KeptCopy& copy : copies_) std::fflush(copy.file);
    keptUnflushed_ = false;
    keptFlushedAt_ = std::chrono::steady_clock::now();
}

void CommLog::Write(std::string_view utf8) {
    if (!file_) return;
    std::string text;
    text.reserve(utf8.size() + 8);
    for (char c : utf8) {
        if (c == '\n') text += '\r';
        text += c;
    }
    Emit(text);
}

void CommLog::Printf(const char* fmt, ...) {
    if (!file_) return;
    // A formatted line is cut at 511 bytes; block data goes through WriteHex, which has no such
    // limit.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Write(buf);
}

void CommLog::WriteHex(const uint8_t* data, int count) {
    if (!file_) return;
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    Emit(out);
}

// ---- Frame assembly ----

void FrameReset(CommandLink& link) {
    link.frame.count = 0;
    link.frame.overflow = false;
}

void FramePutRaw(CommandLink& link, uint8_t byte) {
    FrameBuffer& f = link.frame;
    // A byte that does not fit is dropped and the flag stays set until FrameReset, so the callers
    // can add bytes without checking each one.
    if (f.count >= kFrameBufferSize) {
        f.overflow = true;
        return;
    }
    f.bytes[f.count++] = byte;
}

void FramePut(CommandLink& link, uint8_t byte) {
    // A data byte equal to a control byte gets FRAME_ESC in front, so it takes two places in the
    // buffer. The delimiters themselves must go through FramePutRaw.
    if (byte == FRAME_ESC || byte == FRAME_BOF || byte == FRAME_EOF) FramePutRaw(link, FRAME_ESC);
    FramePutRaw(link, byte);
}

bool FrameSend(CommandLink& link) {
    // An overflowed frame is not sent at all, rather than sent cut short; the operator gets the
    // same message as for a failed write.
    bool ok = !link.frame.overflow && LinkWrite(link.ctx, link.frame.bytes.data(), link.frame.count);
    if (!ok) ShowMessageBox(link.ctx, Pick(link.ctx.language(), kMsgFrameSendFailed));
    return ok;
}

// ---- The reply reader ----

int ReplyPending(CommandLink& link, bool* portError) { return LinkAnswerPendingQuiet(link.ctx, portError); }

namespace {

// A reply that keeps the writer waiting longer than a round trip (an erase, a
// slow or silent target) first has the kept logs' lines put in their files,
// so they are there when the program ends during the wait.
void FlushLogOnALongWait(CommandLink& link, std::optional<std::chrono::steady_clock::time_point>& waitBegan) {
    const auto now = std::chrono::steady_clock::now();
    if (!waitBegan) waitBegan = now;
    else if (link.log && now - *waitBegan >= std::chrono::milliseconds(20)) link.log->FlushKeptCopies();
}

}  // namespace

uint8_t ReplyGetByte(CommandLink& link, ByteStatus* status) {
    Context& ctx = link.ctx;
    TickStart(ctx, ctx.answerTickMs);
    // One pump per poll: the first here, the later ones inside WaitPass.
    PumpOperator(ctx);
    std::optional<std::chrono::steady_clock::time_point> waitBegan;
    for (;;) {
        bool portError = false;
        if (ReplyPending(link, &portError) > 0) {
            const uint8_t b = LinkReadByte(ctx);
            *status = portError ? ByteStatus::PortError : ByteStatus::Ok;
            return b;
        }
        if (ctx.TickCount > 0) {
            *status = ByteStatus::TimeOut;
            return 0;
        }
        FlushLogOnALongWait(link, waitBegan);
        WaitPass(ctx);
    }
}

uint8_t ReplyGetDataByte(CommandLink& link, ByteStatus* status) {
    uint8_t b = ReplyGetByte(link, status);
    if (*status == ByteStatus::TimeOut) return 0;
    if (b != FRAME_ESC) return b;
    // The byte after FRAME_ESC is taken literally, so an escaped FRAME_EOF comes back as data. The
    // second read has its own full wait.
    b = ReplyGetByte(link, status);
    return *status == ByteStatus::TimeOut ? 0 : b;
}

// ---- The exchanges ----

CmdResult SendWriteBlock(CommandLink& link, const uint8_t* data, uint32_t address, int count, CommLog& log) {
    FrameReset(link);
    // The delimiters go in raw and everything between them through FramePut, so an unescaped
    // FRAME_BOF or FRAME_EOF can only be a frame border.
    FramePutRaw(link, FRAME_BOF);
    FramePut(link, COM_WRITE);
    PutAddressWithCrc(link, address);
    for (int i = 0; i < count; ++i) FramePut(link, data[i]);
    // Computed over the plain data, so the receiver must remove the escapes before it checks.
    const uint16_t crc = Crc16Modbus(data, static_cast<size_t>(count));
    FramePut(link, static_cast<uint8_t>(crc >> 8));
    FramePut(link, static_cast<uint8_t>(crc));
    FramePutRaw(link, FRAME_EOF);
    if (!FrameSend(link)) return CmdResult::CommFailure;

    log.Printf("フレーム アドレス=%08X DataCount=%d\n", address, count);
    log.WriteHex(data, count);
    log.Write("\nフレーム終わり\n");

    // The first block returns without reading its reply, and each later call reads the reply of
    // the block before it. With three blocks, call 2 reads reply 1, call 3 reads reply 2, and
    // GetWriteReply must fetch reply 3. A WriteNg therefore belongs to the previous block. The
    // flag clears itself and must be set again for another run.
    if (JobTraits(link.ctx).oneFrameInFlight && link.SkipFirstReply) {
        link.SkipFirstReply = false;
        return CmdResult::Done;
    }
    return AckCheck(link, log, true);
}

CmdResult GetWriteReply(CommandLink& link, CommLog& log) { return AckCheck(link, log, true); }

CmdResult ReadBackBlock(CommandLink& link, uint8_t* dest, uint32_t address, int count, CommLog& log) {
    // The window command is used only for exactly kVerifyWindowBytes; any other count goes out as
    // COM_VERIFY, even on a CPU type with windowed verify.
    const bool window = JobTraits(link.ctx).windowedVerify && count == kVerifyWindowBytes;
    FrameReset(link);
    FramePutRaw(link, FRAME_BOF);
    FramePut(link, window ? COM_VERIFY_4K : COM_VERIFY);
    // The request carries no length, so count must equal what the target sends for this command;
    // otherwise the CRC is looked for in the wrong place.
    PutAddressWithCrc(link, address);
    FramePutRaw(link, FRAME_EOF);
    if (!FrameSend(link)) return CmdResult::CommFailure;
    log.Write("フレーム ベリファイ準備\n");

    const CmdResult ack = ReadAckPair(link, log);
    if (ack != CmdResult::Done) return ack;
    log.Write("ベリファイデータフレーム受信開始\n");
    // dest must have room for count bytes, and its content can be relied on only when the result
    // is Done.
    return ReadDataFrame(link, log, dest, count, "ベリファイデータフレーム受信成功\n", [&] {
        log.Write("ベリファイデータフレーム受信失敗\n");
        log.WriteHex(dest, count);
        log.Write("\n");
    });
}

CmdResult RequestRomCrc(CommandLink& link, uint8_t* dest, CommLog& log) {
    FrameReset(link);
    FramePutRaw(link, FRAME_BOF);
    FramePut(link, COM_CRC16);
    FramePutRaw(link, FRAME_EOF);
    if (!FrameSend(link)) return CmdResult::CommFailure;
    log.Write("フレーム CRC16準備\n");

    const CmdResult ack = ReadAckPair(link, log);
    if (ack != CmdResult::Done) return ack;
    log.Write("CRC16受信開始\n");
    // The ROM's CRC is itself the two data bytes of the frame, which has a CRC of its own around
    // them.
    return ReadDataFrame(link, log, dest, 2, "CRC16フレーム受信成功\n", [&] {
        // Traced with dest[1] as the high byte, the reverse of the frame CRC's order: bytes 34 12
        // show as 1234.
        log.Printf("CRC16フレーム受信失敗\n%04X\n", static_cast<unsigned>(dest[1] << 8 | dest[0]));
    });
}

namespace {
CmdResult SendFlagCommand(CommandLink& link, CommLog& log, uint8_t command, int value, const char* name) {
    // Only the low byte of value travels.
    const uint8_t v = static_cast<uint8_t>(value);
    FrameReset(link);
    FramePutRaw(link, FRAME_BOF);
    FramePut(link, command);
    FramePut(link, v);
    // The complement takes the place of a CRC in these short frames: a value of 0x01 is followed
    // by 0xFE.
    FramePut(link, static_cast<uint8_t>(v ^ 0xFF));
    FramePutRaw(link, FRAME_EOF);
    if (!FrameSend(link)) return CmdResult::CommFailure;
    log.Printf("フレーム開始　%s\n", name);
    log.Write("フレーム終わり\n");
    // Nothing is written by these commands, so RES_WRITE_NG counts as a transfer failure here.
    return AckCheck(link, log, false);
}
}  // namespace

CmdResult SendStart(CommandLink& link, CommLog& log, int runFlag) {
    return SendFlagCommand(link, log, COM_START, runFlag, "COM_START");
}

CmdResult SendAlive(CommandLink& link, CommLog& log, int parameter) {
    return SendFlagCommand(link, log, COM_ALIVET, parameter, "COM_ALIVET");
}

}  // namespace k2
