// The standard boot protocol's device codes and frames: what each device
// code changes in the exchange (as data), and the frame builders. Pure: no
// port, no context.
//
// A frame that carries data is: command, size (payload bytes), payload,
// checksum; the checksum makes the 8-bit sum of the whole frame 0. Numbers go
// most significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace k2 {

using Frame = std::vector<uint8_t>;

// What a device code (the page's programFile for CPU types 1 and 5) selects.
struct DeviceRow {
    // The codes of the row, compared whole and case-sensitively; all empty
    // for the row of every other code.
    std::array<std::string_view, 3> codes{};
    uint8_t selectionAnswer = 0x06;  // the target's accepting answer to the device selection
    uint8_t clockMode = 0x00;
    // The bit-rate frame: one multiplier (six-byte payload) or two (seven).
    int multiplierCount = 1;
    uint8_t multiplier1 = 1;
    uint8_t multiplier2 = 0;
    bool clockFieldZero = false;  // the clock field goes out as 0000
    // With ROM start address 0 the ROM ends at FFFFFFFF: the image counts
    // from TopRomBase.
    bool topAligned = false;
    // The code whose bit-rate frame is tried once at the page's bit rate when
    // the new rate is not confirmed; empty: no retry.
    std::string_view retryAs{};
    // The whole exchange is the external-flash variant.
    bool externalFlash = false;
    // The one write unit the device's pages must have; 0: one of the CPU
    // type's write units.
    int writeUnit = 0;
};

// Every device code's row; the last row is that of every other code.
const std::vector<DeviceRow>& DeviceTable();
// The row of a device code (the default row for a code not listed).
const DeviceRow& FindDeviceRow(std::string_view code);

// A device code has four characters.
constexpr size_t kDeviceCodeLength = 4;

// Two's complement of the 8-bit sum of bytes [begin, end).
uint8_t FrameChecksum(const uint8_t* begin, const uint8_t* end);
// Appends the checksum of everything in the frame so far.
void AppendChecksum(Frame& frame);

// The rate field of the bit-rate frame: the bit rate / 100.
uint16_t RateField(int bitRate);
// The clock field: the clock in Hz / 10000, truncated.
uint16_t ClockField(int32_t clockHz);

// 0x10: the device selection of a four-character code.
Frame DeviceSelectionFrame(std::string_view code);
// 0x11: the clock mode.
Frame ClockModeFrame(uint8_t mode);
// 0x3F: the new bit rate with the device's multipliers and clock field.
Frame BitRateFrame(const DeviceRow& device, int bitRate, int32_t clockHz);
// 0x50 without a size byte: address and count data bytes, checksum.
Frame ProgrammingFrame(uint32_t address, const uint8_t* data, int count);
// The same into frame, which keeps its room (a write loop allocates once).
void PutProgrammingFrame(Frame& frame, uint32_t address, const uint8_t* data, int count);
// 0x52: memory read of size bytes of an area (0x00 user boot mat, 0x01 user mat).
Frame MemoryReadFrame(uint8_t area, uint32_t address, uint32_t size);
void PutMemoryReadFrame(Frame& frame, uint8_t area, uint32_t address, uint32_t size);
// 0x58: erase of one block of the external flash's block list.
Frame BlockEraseFrame(uint8_t block);

constexpr uint8_t kAreaUserBootMat = 0x00;
constexpr uint8_t kAreaUserMat = 0x01;
constexpr std::array<uint8_t, 6> kProgrammingEndFrame = {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};
constexpr std::array<uint8_t, 6> kTransferEndFrame = {0x50, 0xFF, 0xFF, 0xFF, 0xFE, 0xB5};
constexpr std::array<uint8_t, 4> kBlockEraseEndFrame = {0x58, 0x01, 0xFF, 0xA8};

}  // namespace k2
