// The standard boot protocol's frames and device table, held to the literal
// examples of the wire format.
#include <gtest/gtest.h>

#include <vector>

#include "protocols/standard/standard_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The comparison is byte for byte, so a change in field order, byte order or checksum shows up
// here. The checksum brings the sum of the whole frame to 0 modulo 256: for "6x04", 0x10 + 0x04 +
// 0x36 + 0x78 + 0x30 + 0x34 is 0x126, and adding 0xDA gives 0x200. In the bit rate frames 115200
// becomes 0x0480 and 20000000 becomes 0x07D0, followed by the multiplier count and the
// multipliers; the "9004" row sends a clock of 0 whatever clock is passed in.
TEST(StandardFrames, LiteralExamples) {
    // A code the table does not hold still yields a usable row. It has one multiplier, which makes
    // its bit rate frame one byte shorter, with 0x06 as the size byte instead of 0x07.
    const auto& unlisted = k2::FindDeviceRow("ZZZZ");
    struct Case {
        const char* name;
        k2::Frame frame;
        Bytes expected;
    } cases[] = {
        {"device selection 6x04", k2::DeviceSelectionFrame("6x04"), {0x10, 0x04, 0x36, 0x78, 0x30, 0x34, 0xDA}},
        {"clock mode 0", k2::ClockModeFrame(0x00), {0x11, 0x01, 0x00, 0xEE}},
        {"bit rate 7z0C",
         k2::BitRateFrame(k2::FindDeviceRow("7z0C"), 115200, 20000000),
         {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x08, 0x04, 0x51}},
        {"bit rate unlisted",
         k2::BitRateFrame(unlisted, 115200, 20000000),
         {0x3F, 0x06, 0x04, 0x80, 0x07, 0xD0, 0x01, 0x01, 0x5E}},
        {"bit rate 9004",
         k2::BitRateFrame(k2::FindDeviceRow("9004"), 115200, 20000000),
         {0x3F, 0x07, 0x04, 0x80, 0x00, 0x00, 0x02, 0x01, 0x01, 0x32}},
        {"bit rate 0p01 (the U85N retry)",
         k2::BitRateFrame(k2::FindDeviceRow("0p01"), 115200, 20000000),
         {0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x01, 0x58}},
        {"memory read, user mat",
         k2::MemoryReadFrame(k2::kAreaUserMat, 0, 256),
         {0x52, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA3}},
        {"block erase 2", k2::BlockEraseFrame(2), {0x58, 0x01, 0x02, 0xA5}},
        {"block erase end", k2::BlockEraseFrame(0xFF),
         Bytes(k2::kBlockEraseEndFrame.begin(), k2::kBlockEraseEndFrame.end())},
    };
    for (const Case& c : cases) EXPECT_EQ(c.frame, c.expected) << c.name;

    // Each fixed frame sums to 0 like the built ones.
    for (auto frame : {Bytes(k2::kProgrammingEndFrame.begin(), k2::kProgrammingEndFrame.end()),
                       Bytes(k2::kTransferEndFrame.begin(), k2::kTransferEndFrame.end())})
        EXPECT_EQ(k2::FrameChecksum(frame.data(), frame.data() + frame.size()), 0);
}

// The 134 bytes are 1 command byte, 4 address bytes with the highest first, 128 data bytes and 1
// checksum.
TEST(StandardFrames, ProgrammingFrameHasNoSizeByteAndSumsToZero) {
    Bytes data(128);
    // Since 7 is odd, the 128 values all differ modulo 256, so a shifted or swapped byte cannot go
    // unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const k2::Frame f = k2::ProgrammingFrame(0xFFF80100, data.data(), 128);
    // The slices below index into the frame, so a wrong size has to stop the test here.
    ASSERT_EQ(f.size(), 134u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{0x50, 0xFF, 0xF8, 0x01, 0x00}));
    EXPECT_EQ(Bytes(f.begin() + 5, f.end() - 1), data);
    EXPECT_EQ(k2::FrameChecksum(f.data(), f.data() + f.size()), 0);
}

// The clock is divided by 10000 and the rate by 100. 12288000 gives 1228.8 and must become 1228,
// which rounding would turn into 1229; 115200 gives 1152, or 0x0480.
TEST(StandardFrames, ClockFieldIsTruncatedHz) {
    EXPECT_EQ(k2::ClockField(12288000), 1228);
    EXPECT_EQ(k2::ClockField(19660800), 1966);
    EXPECT_EQ(k2::RateField(115200), 0x0480);
}

TEST(DeviceTable, CodesAreComparedWholeAndCaseSensitively) {
    // The last row of the table doubles as the answer for unknown codes, so a new device row has
    // to go in front of it.
    const k2::DeviceRow& other = k2::DeviceTable().back();
    struct Case {
        const char* code;
        uint8_t selectionAnswer, clockMode;
        int multipliers;
        bool topAligned, externalFlash;
    } cases[] = {
        {"2201", 0x06, 0x06, 2, false, false},  {"4m01", 0x06, 0x01, 2, false, false},
        {"3if1", 0x06, 0x01, 1, false, false},  {"6x04", 0x06, 0x00, 2, true, false},
        {"7505", 0x06, 0x00, 2, false, false},  {"7805", 0x06, 0x00, 2, true, false},
        {"7j03", 0x06, 0x00, 2, false, false},  {"8a03", 0x46, 0x00, 2, false, false},
        {"1000", 0x06, 0x00, 1, false, true},   {"6X04", 0x06, 0x00, 1, false, false},
        {"6x04 ", 0x06, 0x00, 1, false, false}, {"", 0x06, 0x00, 1, false, false},
    };
    // "6X04", "6x04 " and the empty code differ from a listed code by case, a trailing space or
    // everything, and must all get the fallback values rather than those of "6x04".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const k2::DeviceRow& row = k2::FindDeviceRow(c.code);
        EXPECT_EQ(row.selectionAnswer, c.selectionAnswer);
        EXPECT_EQ(row.clockMode, c.clockMode);
        EXPECT_EQ(row.multiplierCount, c.multipliers);
        EXPECT_EQ(row.topAligned, c.topAligned);
        EXPECT_EQ(row.externalFlash, c.externalFlash);
    }
    // Comparing addresses proves that the lookup returns the fallback row itself, not some other
    // row with equal fields.
    EXPECT_EQ(&k2::FindDeviceRow("6X04"), &other);
    EXPECT_EQ(k2::FindDeviceRow("U85N").retryAs, "0p01");
    // An empty retryAs ends the chain: "U85N" leads to "0p01", and from there no further code is
    // tried.
    EXPECT_TRUE(k2::FindDeviceRow("0p01").retryAs.empty());
    EXPECT_EQ(k2::FindDeviceRow("1000").writeUnit, 8192);
}

}  // namespace
