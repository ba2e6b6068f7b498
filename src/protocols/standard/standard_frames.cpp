/*
 * Maps a device code to the parameters of its exchange and builds the command frames byte by byte.
 * Small helpers compose the rows of one static table, which FindDeviceRow searches; BitRateFrame
 * takes its multipliers and clock field from such a row. A frame is filled front to back and
 * closed by AppendChecksum, which has to come last because it sums what is already there.
 */
#include "protocols/standard/standard_frames.h"

#include <algorithm>

namespace k2 {

namespace {

DeviceRow Row(std::array<std::string_view, 3> codes, uint8_t clockMode, uint8_t m1, uint8_t m2) {
    DeviceRow r;
    r.codes = codes;
    r.clockMode = clockMode;
    r.multiplierCount = 2;
    r.multiplier1 = m1;
    r.multiplier2 = m2;
    return r;
}

DeviceRow TopAligned(DeviceRow r) {
    r.topAligned = true;
    return r;
}

DeviceRow OneMultiplier(std::array<std::string_view, 3> codes, uint8_t clockMode, uint8_t m1) {
    DeviceRow r;
    r.codes = codes;
    r.clockMode = clockMode;
    r.multiplierCount = 1;
    r.multiplier1 = m1;
    return r;
}

DeviceRow SelectedWith46(DeviceRow r) {
    r.selectionAnswer = 0x46;
    r.clockFieldZero = true;
    return r;
}

// U85N sends multipliers 4 and 2, its retry code 0p01 sends 4 and 1. The row keeps only a view, so
// pass a string literal.
DeviceRow RetriedAs(DeviceRow r, std::string_view code) {
    r.retryAs = code;
    return r;
}

DeviceRow ExternalFlash(std::string_view code) {
    DeviceRow r = OneMultiplier({code}, 0x00, 1);
    r.externalFlash = true;
    r.writeUnit = 8192;
    return r;
}

}  // namespace

// Built on the first call and never changed afterwards, so references to its rows stay valid. New
// rows go before the last one.
const std::vector<DeviceRow>& DeviceTable() {
    static const std::vector<DeviceRow> table = {
        Row({"2201"}, 0x06, 4, 4),
        Row({"4m01"}, 0x01, 4, 4),
        OneMultiplier({"3if1"}, 0x01, 2),
        TopAligned(Row({"6x04"}, 0x00, 4, 2)),
        Row({"7i05", "7505"}, 0x00, 4, 2),
        Row({"7z0C", "760C", "7608"}, 0x00, 8, 4),
        TopAligned(Row({"7805"}, 0x00, 1, 1)),
        Row({"7803", "7j03"}, 0x00, 1, 1),
        SelectedWith46(Row({"9004", "8a02", "8a03"}, 0x00, 1, 1)),
        Row({"0601", "0w21", "5N01"}, 0x00, 4, 2),
        Row({"0p01", "1i51"}, 0x00, 4, 1),
        RetriedAs(Row({"U85N"}, 0x00, 4, 2), "0p01"),
        ExternalFlash("1000"),
        OneMultiplier({}, 0x00, 1),  // every other code
    };
    return table;
}

const DeviceRow& FindDeviceRow(std::string_view code) {
    const auto& table = DeviceTable();
    // Unused code slots are empty views; without the empty check a page with no code would match
    // the 2201 row instead of the last one.
    for (const DeviceRow& r : table)
        for (std::string_view c : r.codes)
            if (!c.empty() && c == code) return r;
    return table.back();
}

// Example: 10 04 32 32 30 31 adds up to D9, so the result is 27. An empty range gives 0.
uint8_t FrameChecksum(const uint8_t* begin, const uint8_t* end) {
    uint8_t sum = 0;
    for (const uint8_t* p = begin; p != end; ++p) sum = static_cast<uint8_t>(sum + *p);
    return static_cast<uint8_t>(-sum);
}

void AppendChecksum(Frame& frame) { frame.push_back(FrameChecksum(frame.data(), frame.data() + frame.size())); }

uint16_t RateField(int bitRate) { return static_cast<uint16_t>(bitRate / 100); }

uint16_t ClockField(int32_t clockHz) { return static_cast<uint16_t>(clockHz / 10000); }

namespace {

void AppendBig16(Frame& f, uint16_t v) {
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
}

void AppendBig32(Frame& f, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

// A shorter code is padded with spaces and a longer one cut, so the payload matches the announced
// size.
Frame DeviceSelectionFrame(std::string_view code) {
    Frame f = {0x10, static_cast<uint8_t>(kDeviceCodeLength)};
    for (size_t i = 0; i < kDeviceCodeLength; ++i) f.push_back(i < code.size() ? static_cast<uint8_t>(code[i]) : ' ');
    AppendChecksum(f);
    return f;
}

Frame ClockModeFrame(uint8_t mode) {
    Frame f = {0x11, 0x01, mode};
    AppendChecksum(f);
    return f;
}

// The size counts two rate bytes, two clock bytes, the count and the multipliers. Row 2201 at
// 115200 and 20 MHz gives 3F 07 04 80 07 D0 02 04 04 55.
Frame BitRateFrame(const DeviceRow& device, int bitRate, int32_t clockHz) {
    const int count = device.multiplierCount == 2 ? 2 : 1;
    Frame f = {0x3F, static_cast<uint8_t>(5 + count)};
    AppendBig16(f, RateField(bitRate));
    AppendBig16(f, device.clockFieldZero ? 0 : ClockField(clockHz));
    f.push_back(static_cast<uint8_t>(count));
    f.push_back(device.multiplier1);
    if (count == 2) f.push_back(device.multiplier2);
    AppendChecksum(f);
    return f;
}

// A negative count is taken as 0. Address FFFFFFFF without data would produce exactly
// kProgrammingEndFrame.
void PutProgrammingFrame(Frame& f, uint32_t address, const uint8_t* data, int count) {
    f.assign(1, 0x50);
    AppendBig32(f, address);
    f.insert(f.end(), data, data + std::max(count, 0));
    AppendChecksum(f);
}

Frame ProgrammingFrame(uint32_t address, const uint8_t* data, int count) {
    Frame f;
    PutProgrammingFrame(f, address, data, count);
    return f;
}

void PutMemoryReadFrame(Frame& f, uint8_t area, uint32_t address, uint32_t size) {
    f.assign({0x52, 0x09, area});
    AppendBig32(f, address);
    AppendBig32(f, size);
    AppendChecksum(f);
}

Frame MemoryReadFrame(uint8_t area, uint32_t address, uint32_t size) {
    Frame f;
    PutMemoryReadFrame(f, area, address, size);
    return f;
}

// Block FF would give 58 01 FF A8, the same bytes as kBlockEraseEndFrame, so it cannot name a
// block.
Frame BlockEraseFrame(uint8_t block) {
    Frame f = {0x58, 0x01, block};
    AppendChecksum(f);
    return f;
}

}  // namespace k2
