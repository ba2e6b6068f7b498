// The writing-program command protocol (CPU types 2 and 4): the framed
// commands that the writing program on the target serves once it runs, and
// the write flow built on them.
//
// Frames: FRAME_BOF, command byte, payload, FRAME_EOF; every byte between the
// two markers that is 0xFC, 0xFD or 0xFE goes out as FRAME_ESC followed by the
// byte. Numbers are big-endian; addresses and data carry CRC-16/MODBUS.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "link/context.h"
#include "link/messages.h"
#include "link/outcome.h"

namespace k2 {

// Frame bytes.
constexpr uint8_t FRAME_BOF = 0xFD;
constexpr uint8_t FRAME_EOF = 0xFE;
constexpr uint8_t FRAME_ESC = 0xFC;

// Command codes.
constexpr uint8_t COM_WRITE = 0x10;
constexpr uint8_t COM_ALIVET = 0x13;
constexpr uint8_t COM_START = 0x14;
constexpr uint8_t COM_VERIFY = 0x15;
constexpr uint8_t COM_VERIFY_4K = 0x16;
constexpr uint8_t COM_CRC16 = 0x17;

// Acknowledgement bytes.
constexpr uint8_t RES_OK = 0x11;
constexpr uint8_t RES_WRITE_NG = 0x12;

// How an exchange ended.
enum class CmdResult { Done, CommFailure, WriteNg };

// Status of a received byte.
enum class ByteStatus { Ok, PortError, TimeOut };

constexpr int kFrameBufferSize = 4096;
constexpr int kVerifyWindowBytes = 4096;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
uint16_t Crc16Modbus(const uint8_t* data, size_t count);

// The communication log COMM.KSL: text given in UTF-8 is stored in Shift-JIS
// (code page 932), each "\n" as CR LF. Writing to a closed log does nothing.
// Kept copies get the same lines, each begun with the time it was begun; what
// they are given is in their files within a second, and before any long wait
// for the target (FlushKeptCopies), without a write to the disk per line.
class CommLog {
public:
    CommLog() = default;
    ~CommLog();
    CommLog(const CommLog&) = delete;
    CommLog& operator=(const CommLog&) = delete;

    // Creates the file anew (truncated); false when it cannot be created.
    bool Open(const std::string& path);
    // Also writes every line, stamped "2027-01-03T13:47:05.123Z " (UTC), into
    // a new file at path: in Shift-JIS as the log, or in UTF-8. Nothing there
    // already is written over; false when the file cannot be created.
    bool AddKeptCopy(const std::string& path, bool utf8);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // Puts the lines the kept copies still hold into their files.
    void FlushKeptCopies();

    void Write(std::string_view utf8);
    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Bytes as "%02X" each, nothing between them.
    void WriteHex(const uint8_t* data, int count);

private:
    struct KeptCopy {
        std::FILE* file;
        bool utf8;
        bool lineStart;
    };
    // Text with its line ends already CR LF, into the log and its copies.
    void Emit(const std::string& utf8);
    std::FILE* file_ = nullptr;
    std::vector<KeptCopy> copies_;
    bool keptUnflushed_ = false;
    std::chrono::steady_clock::time_point keptFlushedAt_{};
};

// One frame under assembly: 4096 bytes and a byte count. A byte that would
// not fit is dropped and marks the frame as overflowed (FrameSend refuses it).
struct FrameBuffer {
    std::array<uint8_t, kFrameBufferSize> bytes{};
    int count = 0;
    bool overflow = false;
};

// The command link of one run of the flow: the port of the context, the
// transmit buffer and the one-frame-in-flight switch.
struct CommandLink {
    explicit CommandLink(Context& c) : ctx(c) {}
    Context& ctx;
    FrameBuffer frame;
    // The job's log, whose kept copies a long wait for a reply flushes; none: no log.
    CommLog* log = nullptr;
    // Set before the write loop; where one frame is in flight, the next
    // COM_WRITE then returns without reading a reply.
    bool SkipFirstReply = false;
};

// Frame assembly.
void FrameReset(CommandLink& link);
void FramePutRaw(CommandLink& link, uint8_t byte);
void FramePut(CommandLink& link, uint8_t byte);
// Writes the whole buffer with one write; a short write shows
// "Frame transfer failed." / "フレーム送信失敗". True when every byte went out.
bool FrameSend(CommandLink& link);

// Bytes waiting and the port-error flag of the same query; no message, LinkFailed untouched.
int ReplyPending(CommandLink& link, bool* portError);
// One received byte (0 on time-out) and its status. Waits at most one answer
// tick, pumping the operator channel.
uint8_t ReplyGetByte(CommandLink& link, ByteStatus* status);
// One data byte with its escape removed, and its status.
uint8_t ReplyGetDataByte(CommandLink& link, ByteStatus* status);

// The exchanges; each returns Done, CommFailure or (write only) WriteNg, and
// traces what it sent and received in log. A frame that could not be sent
// is a CommFailure.
CmdResult SendWriteBlock(CommandLink& link, const uint8_t* data, uint32_t address, int count, CommLog& log);
CmdResult GetWriteReply(CommandLink& link, CommLog& log);
// count is the block size (COM_VERIFY) or 4096 (COM_VERIFY_4K where the page
// reads back in windows).
CmdResult ReadBackBlock(CommandLink& link, uint8_t* dest, uint32_t address, int count, CommLog& log);
// dest receives the two data bytes as received (high byte first).
CmdResult RequestRomCrc(CommandLink& link, uint8_t* dest, CommLog& log);
CmdResult SendStart(CommandLink& link, CommLog& log, int runFlag);
CmdResult SendAlive(CommandLink& link, CommLog& log, int parameter);

class FamilyFlow;
// The command family's flow.
const FamilyFlow& CommandFamily();

// Writes the loaded ROM image through the command protocol: log, fast-transfer
// set-up, synchronisation, write loop, (where the page's CPU type has it) ROM
// CRC check, (option) verify, start command. Every outcome is shown to the
// operator; the port is closed on return.
JobOutcome WriteByCommandProtocol(Context& ctx, int pageIndex, const std::string& portName);

}  // namespace k2
