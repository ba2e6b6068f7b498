// The RX v2 packet layer: the control block of one write, the frames the host
// sends, and the checks of the frames the target returns.
//
// Frames (lengths big-endian; SUM is the two's complement of the 8-bit sum of
// the bytes from the first length byte up to the byte before SUM):
//   command frame  01 LEN LEN command payload SUM 03      (LEN = 1 + payload)
//   request frame  81 00 01 command SUM 03
//   data frame     81 LEN LEN 13 data SUM terminator      (0x13 only)
//   answer         start LEN LEN (command or error) ... SUM end
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace k2 {

class Context;

constexpr size_t kRxv2FrameBuffer = 2048;
constexpr size_t kRxv2DataBuffer = 8192;
constexpr size_t kRxv2OptionAreaSize = 48;
constexpr uint32_t kRxv2OptionAreaFirst = 0x00120040;
constexpr uint32_t kRxv2OptionAreaLast = 0x0012006F;

// Phases of an exchange.
constexpr uint8_t kRxv2CommandPhase = 1;  // command frame
constexpr uint8_t kRxv2RequestPhase = 2;  // request frame, or the status check
constexpr uint8_t kRxv2DataPhase = 3;     // data frame, or the data-answer check

// Status codes of the writer's own (the target's error codes are 0xC0 to 0xE2).
enum : int32_t {
    kRxv2Failed = -1,  // a failure that has been reported
    kRxv2InputFreqMax = -10,
    kRxv2InputFreqMin = -11,
    kRxv2SystemClockMax = -12,
    kRxv2SystemClockMin = -13,
    kRxv2PeripheralClock = -14,
    kRxv2LockBit = -16,
    kRxv2CommandProtection = -17,
    kRxv2IdAuthentication = -20,
    kRxv2UnknownCommand = -21,  // the status check of a command it does not know
    kRxv2TimeOut = -100,
    kRxv2Aborted = -102,       // an abortable wait ended by an abort (not reported)
    kRxv2OtherCommand = -101,  // the data answer echoes another command
    kRxv2Unsupported = -200,   // build_frame: a command or phase it cannot frame
    kRxv2WrongSize = -300,     // a data answer of the wrong length
};

struct _control_blk_t;
using Rxv2Operation = std::function<void(_control_blk_t&)>;

// The state of one RX v2 write. The write flow fills in command, phase and the
// parameter fields, then calls the operations in a fixed order and tests
// status after each.
struct _control_blk_t {
    std::string device_name;  // "RX64M" (also for RX71M pages)
    int32_t page_index = 0;
    Rxv2Operation build_frame;    // frame for command and phase into send_buffer, frame_length
    Rxv2Operation send_frame;     // drops pending input, sends frame_length bytes of send_buffer
    Rxv2Operation receive_frame;  // one answer into receive_buffer, frame_length and status
    Rxv2Operation check_answer;   // checks the answer for command and phase, sets status
    // Gives the option area's window (first and last address) and fills the area with 0xFF.
    std::function<void(uint8_t* area, uint32_t* first, uint32_t* last)> option_area_init;
    // Puts a byte of the window at its place in the area.
    std::function<void(uint8_t* area, uint32_t address, uint8_t byte)> option_area_store;
    uint8_t command = 0;
    uint8_t phase = 0;
    int32_t frame_length = 0;  // after receive_frame: bytes received, -1 after a failure
    std::array<uint8_t, kRxv2FrameBuffer> send_buffer{};
    std::array<uint8_t, kRxv2FrameBuffer> receive_buffer{};
    std::array<uint8_t, kRxv2DataBuffer> data_buffer{};
    int32_t data_length = 0;
    int32_t status = 0;
    std::string port_name;
    int32_t bit_rate = 0;
    uint32_t start_address = 0, end_address = 0;  // both inclusive
    std::array<uint8_t, 8> reply38_bytes{};
    std::array<uint8_t, 16> reply3a_text{};
    std::array<uint32_t, 8> reply3a_values{};
    uint8_t reply4f_byte = 0;
    std::array<uint32_t, 2> reply4f_values{};
    uint8_t erase_area = 0;
    // The last byte of the next data frame (0x03 last of a range, else 0x17);
    // during a read, the last byte of the latest data answer.
    uint8_t terminator = 0;
    std::array<uint8_t, kRxv2OptionAreaSize> option_area{};
    // How long receive_frame waits for each byte, in answer ticks (TimeOut1
    // unless a step raises it).
    int byte_time_out = 0;
    // Set: an abort ends receive_frame's wait at once (status kRxv2Aborted,
    // nothing shown); the erase sets it, the operator may cancel it.
    bool abortable_wait = false;
};

// A control block whose operations work on ctx's port and operator. The
// block is released with the write.
std::unique_ptr<_control_blk_t> NewRxv2ControlBlock(Context& ctx, int pageIndex, const std::string& portName);

// ---- The operations' pure parts (no port, no operator) ----

// build_frame: the frame for b.command in b.phase; status 0, or -200 for a
// command or phase it cannot frame.
void Rxv2BuildFrame(_control_blk_t& b);
// check_answer without reporting: sets b.status (and the reply fields) from
// the answer in receive_buffer; the text to show when status is not 0.
std::string Rxv2CheckAnswer(_control_blk_t& b, bool english);
// The option-area operations.
void Rxv2OptionAreaInit(uint8_t* area, uint32_t* first, uint32_t* last);
void Rxv2OptionAreaStore(uint8_t* area, uint32_t address, uint8_t byte);

// ---- The operations on a port ----
void Rxv2SendFrame(Context& ctx, _control_blk_t& b);
void Rxv2ReceiveFrame(Context& ctx, _control_blk_t& b);

}  // namespace k2
