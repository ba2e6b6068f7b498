// Intel HEX and plain binary programs: the loaders that take them beside
// S-records, and the user program as a job takes it (scrambled or not).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/rom_image.h"
#include "files/scramble.h"
#include "link/messages.h"
#include "protocols/boot_steps.h"
#include "protocols/flow_texts.h"
#include "recording_operator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using k2test::DataRecord;
using k2test::IntelHexRecord;

constexpr k2::LoadStatus kOk = k2::LoadStatus::Ok;
constexpr k2::LoadStatus kIllegal = k2::LoadStatus::IllegalRecord;
constexpr k2::LoadStatus kOver = k2::LoadStatus::AddressOver;

// Counts up from first and wraps after 0xFF. Seq(40, 0x10) gives 0x10 to 0x37, so a byte that
// lands in the wrong place usually shows by its value.
Bytes Seq(size_t n, uint8_t first) {
    Bytes v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + i));
    return v;
}

// The records as S3 records and an S7 end record.
std::string SRecordsOf(const std::vector<DataRecord>& records) {
    std::string out;
    char two[3];
    for (const DataRecord& r : records) {
        // The count byte covers the four address bytes, the data and the checksum, hence the 5. A
        // record of 40 bytes gets 45, or 0x2D. The count must fit one byte, so a record given here
        // may hold at most 250 data bytes.
        Bytes bytes{static_cast<uint8_t>(r.data.size() + 5)};
        // The address goes out high byte first: 0x0001FFF0 becomes 00 01 FF F0.
        for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(r.address >> (8 * i)));
        bytes.insert(bytes.end(), r.data.begin(), r.data.end());
        // The checksum is the ones' complement of the low byte of the sum over count, address and
        // data. The fixed end record below follows the same rule: its bytes add up to 05, and the
        // complement of that is FA.
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        bytes.push_back(static_cast<uint8_t>(~sum));
        out += "S3";
        for (uint8_t b : bytes) {
            std::snprintf(two, sizeof two, "%02X", b);
            out += two;
        }
        out += "\r\n";
    }
    return out + "S70500000000FA\r\n";
}

// The ROM a program is loaded into: unit is the block size in bytes, and romBase is the address of
// the ROM's first byte. Addresses in files are absolute, while the image is indexed from romBase.
struct Layout {
    int unit;
    uint32_t romSize;
    uint32_t romBase;
};

// A load's result and the image it left: every block's flag and data.
struct Loaded {
    k2::LoadStatus status;
    // Set in these tests when an address falls below the ROM base. Running past the end of a ROM
    // based at 0 leaves it empty and is told through bytesPastEnd instead.
    std::optional<uint32_t> outside;
    int blocks;
    Bytes image;
    uint32_t line = 0;  // where and why, as the operator is told
    std::string reason;
    std::optional<uint32_t> bytesPastEnd;
    bool looksBinary = false;
};

class ProgramLoadTest : public ::testing::Test {
protected:
    // One image serves all loads of a test, so a later load must not show bytes of an earlier one.
    // Load copies the content out, which lets two results be compared after the second load has
    // replaced the first.
    std::unique_ptr<k2::rom_image_t> rom = std::make_unique<k2::rom_image_t>();

    // Loads the file's bytes through a real file, as the write job does.
    Loaded Load(const std::string& file, const Layout& layout, k2::LoadOptions options = {}) {
        std::FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        // Writing leaves the position at the end of the file. Without the rewind the loader would
        // find nothing to read, and C also requires a repositioning between writing and reading
        // the same stream.
        std::rewind(f);
        const k2::LoadResult r = k2::LoadSRecordFile(*rom, f, layout.unit, layout.romSize, layout.romBase, options);
        std::fclose(f);
        // Filled by position, so the order must match the members of Loaded. The empty braces are
        // the image, which the loop below fills.
        Loaded out{r.status, r.outsideAddress, rom->DataBlockCount, {},
                   r.line,   r.reason,         r.bytesPastEnd,      r.looksBinary};
        // Each block adds its used flag and then its data, 33 bytes for a unit of 32. Equal images
        // therefore mean that the same blocks are marked as used, not only that the bytes agree: a
        // block written with 0xFF differs from one left alone if their flags differ.
        for (int b = 0; b < static_cast<int>(k2::RomBlockCount(layout.unit, layout.romSize)); ++b) {
            out.image.push_back(rom->BlockUsed(layout.unit, b));
            const uint8_t* d = rom->BlockData(layout.unit, b);
            out.image.insert(out.image.end(), d, d + layout.unit);
        }
        return out;
    }

    // Takes an offset from the start of the ROM, not an address; callers subtract romBase first.
    // With a unit of 32, offset 0x1FFFF is byte 31 of block 4095.
    uint8_t At(const Layout& layout, uint32_t offset) {
        return rom->BlockData(layout.unit, static_cast<int>(offset / layout.unit))[offset % layout.unit];
    }
};

// With a base the file is loaded as a plain binary from that address. An empty base leaves it to
// be read as records, so one call can serve both kinds.
k2::LoadOptions BinaryAt(std::optional<uint32_t> base) {
    k2::LoadOptions options;
    options.binaryBase = base;
    return options;
}

const Layout kLow{32, 0x40000, 0};             // addresses from 0
// The end of this ROM is 0xFFF80000 + 0x80000, which is 0 in 32 bits. Cases with this layout thus
// also exercise address arithmetic that wraps.
const Layout kHigh{256, 0x80000, 0xFFF80000};  // a ROM based at the top

// The S-record load of the same data is the reference, so no expected image has to be written out
// by hand. Status, block count and image must all agree.
TEST_F(ProgramLoadTest, IntelHexGivesTheImageOfTheSameSRecords) {
    // Records above 64 KiB, one crossing a 64 KiB boundary, one at the ROM's end.
    const std::vector<DataRecord> low{{0x0100, Seq(40, 0x10)}, {0x1FFF0, Seq(32, 0x80)}, {0x3FFE0, Seq(32, 0x40)}};
    // The second record starts 8 bytes before 0xFFFC0000 and so needs a new upper address half for
    // its last 12 bytes. The last record ends exactly at 0xFFFFFFFF.
    const std::vector<DataRecord> high{
        {0xFFF80000, Seq(16, 1)}, {0xFFFBFFF8, Seq(20, 2)}, {0xFFFFFF00, Seq(128, 3)}, {0xFFFFFF80, Seq(128, 4)}};
    struct Case {
        const char* name;
        Layout layout;
        std::vector<DataRecord> records;
        bool segmented;
        std::string lead;  // before the first record
    };
    const Case cases[] = {
        {"extended linear addresses", kLow, low, false, ""},
        {"extended segment addresses", kLow, low, true, ""},
        {"blank lines before the first record", kLow, low, false, "\r\n \t\r\n"},
        {"a ROM based at the top", kHigh, high, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded s = Load(SRecordsOf(c.records), c.layout);
        // Without a good reference load the comparison below would mean nothing, so the test stops
        // here.
        ASSERT_EQ(s.status, kOk);
        const Loaded h = Load(c.lead + k2test::IntelHexOf(c.records, c.segmented), c.layout);
        EXPECT_EQ(h.status, kOk);
        EXPECT_EQ(h.blocks, s.blocks);
        EXPECT_TRUE(h.image == s.image);
    }
}

// Types 03 and 05 carry a start address, not data. One is put before the data and one after it, so
// neither position may disturb the records around it or change the image.
TEST_F(ProgramLoadTest, StartAddressRecordsPutNothingIntoTheImage) {
    const std::vector<DataRecord> program{{0x0200, Seq(48, 7)}};
    const std::string body = k2test::IntelHexBody(program);
    const Loaded plain = Load(body + k2test::kIntelHexEnd, kLow);
    ASSERT_EQ(plain.status, kOk);
    const Loaded started = Load(IntelHexRecord(0x03, 0, {0x12, 0x34, 0x56, 0x78}) + body +
                                    IntelHexRecord(0x05, 0, {0x00, 0x00, 0x02, 0x00}) + k2test::kIntelHexEnd,
                                kLow);
    EXPECT_EQ(started.status, kOk);
    EXPECT_TRUE(started.image == plain.image);
}

// The same data record, 8 bytes at offset 0xFFFC, is loaded under two kinds of base that both come
// to 0x10000. Only the first four bytes fit below the 64 KiB boundary, and the kind of base
// decides where the fifth goes.
TEST_F(ProgramLoadTest, SegmentOffsetsWrapWithinTheirSegmentLinearOnesRunOn) {
    const std::string data = IntelHexRecord(0x00, 0xFFFC, {1, 2, 3, 4, 5, 6, 7, 8});
    // Type 02 gives a segment: 0x1000 times 16 is 0x10000. Bytes 1 to 4 go to 0x1FFFC-0x1FFFF,
    // then the offset wraps to 0 and byte 5 lands at 0x10000. Nothing reaches 0x20000.
    ASSERT_EQ(Load(IntelHexRecord(0x02, 0, {0x10, 0x00}) + data + k2test::kIntelHexEnd, kLow).status, kOk);
    EXPECT_EQ(At(kLow, 0x1FFFF), 4);
    EXPECT_EQ(At(kLow, 0x10000), 5);
    EXPECT_EQ(At(kLow, 0x20000), 0xFF);
    // Type 04 gives the upper address half: 0x0001 makes the base 0x10000. Here the address runs
    // on, so byte 5 lands at 0x20000.
    ASSERT_EQ(Load(IntelHexRecord(0x04, 0, {0x00, 0x01}) + data + k2test::kIntelHexEnd, kLow).status, kOk);
    EXPECT_EQ(At(kLow, 0x20000), 5);
    // The previous load had put a 5 here. Reading 0xFF shows that a load starts from an empty
    // image.
    EXPECT_EQ(At(kLow, 0x10000), 0xFF);
}

// Each refusal names its record's line and what was wrong with it.
TEST_F(ProgramLoadTest, BadIntelHexIsRefused) {
    const std::string data = IntelHexRecord(0x00, 0x0100, Seq(16, 0));  // checksum 0x77
    std::string nonHex = data;
    // Index 12 is the low digit of the second data byte: the colon, count, address and type take
    // indexes 0 to 8, and each data byte takes two more.
    nonHex[12] = 'G';
    // Expected wherever a line of hex digits has no colon, and also for an S-record in the middle
    // of Intel HEX, where the S does not count as a start character.
    const std::string lost = "a line of hex digits without a record's start character (S or :)";
    struct Case {
        const char* name;
        Layout layout;
        std::string file;
        k2::LoadStatus status;
        std::optional<uint32_t> outside;
        // Counted from 1, with comment and blank lines included. It is 0 when no single line is to
        // blame, as for a missing end record, and after a good load.
        uint32_t line;
        std::string reason;
        // Counts from the first address after the ROM to the last byte the file would put there,
        // gaps included. A 16 byte record at 0x40100 against a ROM ending at 0x3FFFF gives 0x110.
        std::optional<uint32_t> bytesPastEnd;
    };
    // The last argument of IntelHexRecord shifts the checksum: 1 turns 0x77 into 0x78. Records
    // with a wrong count are expected to be refused for their length, not their checksum. In the
    // case of the farthest record, the line and address stay those of the first bad record, while
    // the byte at 0x42000 raises the distance to 0x2001 and the later one at 0x40000 does not
    // lower it.
    const Case cases[] = {
        {"a bad checksum",
         kLow,
         IntelHexRecord(0x00, 0x0100, Seq(16, 0), 1) + k2test::kIntelHexEnd,
         kIllegal,
         {},
         1,
         "checksum expected 0x77, found 0x78",
         {}},
        {"a bad checksum on the end record",
         kLow,
         data + ":00000001FE\r\n",
         kIllegal,
         {},
         2,
         "checksum expected 0xFF, found 0xFE",
         {}},
        {"a character that is no hexadecimal digit",
         kLow,
         nonHex + k2test::kIntelHexEnd,
         kIllegal,
         {},
         1,
         "non-hex character 'G'",
         {}},
        {"no end record", kLow, data, kIllegal, {}, 0, "the program ends without an end record (01)", {}},
        {"a record cut short",
         kLow,
         data + ":1001",
         kIllegal,
         {},
         2,
         "the record is shorter than its count 0x10 says",
         {}},
        {"a count too large",
         kLow,
         data + ":110100000102\r\n" + k2test::kIntelHexEnd,
         kIllegal,
         {},
         2,
         "the record is shorter than its count 0x11 says",
         {}},
        {"a count too small",
         kLow,
         ":0101000000AAFE55\r\n" + k2test::kIntelHexEnd,
         kIllegal,
         {},
         1,
         "the record is longer than its count 0x01 says",
         {}},
        {"an unknown record type",
         kLow,
         IntelHexRecord(0x06, 0, {}) + data + k2test::kIntelHexEnd,
         kIllegal,
         {},
         1,
         "unknown record type 0x06",
         {}},
        {"a base record of the wrong length",
         kLow,
         IntelHexRecord(0x04, 0, {0x01}) + data + k2test::kIntelHexEnd,
         kIllegal,
         {},
         1,
         "bad count 0x01 for a type 04 record (it carries 2 bytes)",
         {}},
        {"an end record with data",
         kLow,
         data + IntelHexRecord(0x01, 0, {0x00}),
         kIllegal,
         {},
         2,
         "bad count 0x01 for a type 01 record (it carries 0 bytes)",
         {}},
        {"a record without its colon", kLow, data + data.substr(1) + k2test::kIntelHexEnd, kIllegal, {}, 2, lost, {}},
        {"the first record without its colon",
         kLow,
         data.substr(1) + data + k2test::kIntelHexEnd,
         kIllegal,
         {},
         1,
         lost,
         {}},
        {"S-records among the records",
         kLow,
         data + "S1130000285F245F2212226A000424290008237C2A\r\n" + k2test::kIntelHexEnd,
         kIllegal,
         {},
         2,
         lost,
         {}},
        {"a record after the end record",
         kLow,
         data + k2test::kIntelHexEnd + data,
         kIllegal,
         {},
         3,
         "a record after the end record",
         {}},
        {"two programs put together",
         kLow,
         data + k2test::kIntelHexEnd + IntelHexRecord(0x04, 0, {0x00, 0x01}) + data + k2test::kIntelHexEnd,
         kIllegal,
         {},
         3,
         "a record after the end record",
         {}},
        {"comments and blank lines",
         kLow,
         data + "; ABCDEF0123456789 data\r\n\r\n" + data + k2test::kIntelHexEnd + "\r\nnote: done\r\n",
         kOk,
         {},
         0,
         "",
         {}},
        {"a bad record after comments and blank lines",
         kLow,
         data + "; more\n\n" + IntelHexRecord(0x00, 0x0110, Seq(4, 0), -1) + k2test::kIntelHexEnd,
         kIllegal,
         {},
         4,
         "checksum expected 0xE5, found 0xE4",
         {}},
        {"an address outside the ROM",
         kLow,
         IntelHexRecord(0x04, 0, {0x00, 0x04}) + data + k2test::kIntelHexEnd,
         kOver,
         {},
         2,
         "address 0x00040100 is outside the ROM 0x00000000-0x0003FFFF",
         0x110u},
        {"the farthest record counts",
         kLow,
         IntelHexRecord(0x04, 0, {0x00, 0x04}) + data + IntelHexRecord(0x00, 0x2000, {1}) +
             IntelHexRecord(0x00, 0x0000, {2}) + k2test::kIntelHexEnd,
         kOver,
         {},
         2,
         "address 0x00040100 is outside the ROM 0x00000000-0x0003FFFF",
         0x2001u},
        {"an address below the ROM base",
         kHigh,
         IntelHexRecord(0x04, 0, {0xFF, 0xF7}) + data + k2test::kIntelHexEnd,
         kOver,
         0xFFF70100u,
         2,
         "address 0xFFF70100 is outside the ROM 0xFFF80000-0xFFFFFFFF",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = Load(c.file, c.layout);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.outside, c.outside);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.bytesPastEnd, c.bytesPastEnd);
        // A faulty text program must not be taken for a binary, whatever its fault.
        EXPECT_FALSE(r.looksBinary);
    }
}

// A binary loaded as records is refused as one would expect, and said to look
// like a binary; text with a bad record is not.
TEST_F(ProgramLoadTest, BinaryReadAsRecordsIsToldApart) {
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // the E of ELF would become part of the escape.
    std::string elf =
        "\x7F"
        "ELF";
    // The explicit length of 6 is needed because the bytes contain NULs; without it the string
    // would end after the third byte.
    elf += std::string("\x02\x01\x01\x00\x00\x00", 6) + std::string(200, '\0');
    std::string noNul;
    // Runs through 0x80 to 0xE3 over and over, so there is no NUL that could give the binary away.
    for (int i = 0; i < 300; ++i) noNul += static_cast<char>(0x80 + i % 100);
    // Two accented letters make four bytes above ASCII. Such a comment must neither make a text
    // file look like a binary nor stop a good program from loading.
    const std::string utf8Comment = "; Programm f\xC3\xBCr den Z\xC3\xA4hler\r\n";
    struct Case {
        const char* name;
        std::string file;
        k2::LoadStatus status;
        bool looksBinary;
    };
    const Case cases[] = {
        {"an executable's head", elf, kIllegal, true},
        {"bytes above ASCII without a NUL", noNul, kIllegal, true},
        {"a vector table", std::string("\x00\x10\x00\x20\x41\x01\x00\x00", 8) + std::string(64, '\xFF'), kIllegal,
         true},
        {"a bad Intel HEX record", IntelHexRecord(0x00, 0, {1}, 1) + k2test::kIntelHexEnd, kIllegal, false},
        {"a comment with a few accented letters, then no end", utf8Comment + ":00000001", kIllegal, false},
        {"a good program after such a comment", utf8Comment + "S104000001FA\r\nS9030000FC\r\n", kOk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = Load(c.file, kLow);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.looksBinary, c.looksBinary);
    }
    // Given its base, a binary is just loaded.
    EXPECT_EQ(Load(elf, kLow, BinaryAt(0)).status, kOk);
}

// A binary running past the ROM's end says by how much, from its first byte
// outside to its last.
TEST_F(ProgramLoadTest, BinaryPastTheRomSaysHowFar) {
    // The base is 0x3FFC4: 60 of the 100 bytes fit and 40 run past the end. A binary has no lines,
    // so the line stays 0.
    const Loaded r = Load(std::string(100, '\x5A'), kLow, BinaryAt(0x40000 - 60));
    EXPECT_EQ(r.status, kOver);
    EXPECT_EQ(r.line, 0u);
    EXPECT_EQ(r.reason, "address 0x00040000 is outside the ROM 0x00000000-0x0003FFFF");
    EXPECT_EQ(r.bytesPastEnd, 40u);
    // The result is built by hand to show the text with a line in front. The 40 here is the line
    // number and has nothing to do with the 40 bytes above.
    EXPECT_EQ(k2::PlaceAndReason(k2::LoadResult{kOver, {}, 40, "address 0x00040000 is outside", {}, false}),
              "line 40: address 0x00040000 is outside");
}

TEST_F(ProgramLoadTest, BinaryLandsAtItsBase) {
    struct Case {
        const char* name;
        Layout layout;
        std::string file;
        // An absolute address, not an offset into the ROM: the first byte of the high ROM is
        // 0xFFF80000.
        uint32_t base;
        k2::LoadStatus status;
        std::optional<uint32_t> outside;
    };
    const std::string bytes(100, '\x5A');
    // A binary is never read as records, whatever its first character.
    const std::string recordLike = k2test::kIntelHexEnd;
    // The base 0x1010 starts in the middle of a 32 byte block, and 100 bytes from there also end
    // inside one. At 0x40000 - 99 a single byte is too many. At 0xFFFFFFA0 only 96 bytes fit; the
    // 97th wraps to address 0, which lies below the ROM base, so that address is reported as
    // outside.
    const Case cases[] = {
        {"at a base inside the ROM", kLow, bytes, 0x1010, kOk, {}},
        {"text that looks like records", kLow, recordLike, 0, kOk, {}},
        {"running past the ROM's end", kLow, bytes, 0x40000 - 99, kOver, {}},
        {"at a ROM base", kHigh, bytes, 0xFFF80000, kOk, {}},
        // The byte after FFFFFFFF would go to address 0.
        {"running past the top of the ROM", kHigh, bytes, 0xFFFFFFA0, kOver, 0u},
        {"below the ROM base", kHigh, bytes, 0xFFF7FFFF, kOver, 0xFFF7FFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = Load(c.file, c.layout, BinaryAt(c.base));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.outside, c.outside);
        // A refused load makes no promise here about what the image holds, so only good loads are
        // compared byte by byte.
        if (c.status != kOk) continue;
        const uint32_t first = c.base - c.layout.romBase;
        for (size_t i = 0; i < c.file.size(); ++i) {
            ASSERT_EQ(At(c.layout, first + static_cast<uint32_t>(i)), static_cast<uint8_t>(c.file[i])) << i;
        }
        // The bytes next to the binary must still read as empty, which catches a load that is
        // shifted or writes too much.
        EXPECT_EQ(At(c.layout, first + static_cast<uint32_t>(c.file.size())), 0xFF);
        // At a first offset of 0 there is no byte before it, and first - 1 would wrap to
        // 0xFFFFFFFF and index far outside the image.
        if (first > 0) {
            EXPECT_EQ(At(c.layout, first - 1), 0xFF);
        }
    }
}

// The 16 data bytes start 8 below the window at 0x1000, so one record is divided: 0x20 to 0x27 go
// to the ROM and 0x28 to 0x2F to the sink. Both file kinds must split at the same byte.
TEST_F(ProgramLoadTest, OptionAreaBytesOfIntelHexAndBinariesGoToTheWindow) {
    k2::SplitWindow window{0x1000, 0x100F, nullptr};
    std::vector<std::pair<uint32_t, uint8_t>> sunk;
    // Records each address with its byte, in the order they arrive. The list is shared by both
    // passes and is therefore cleared at the start of each.
    window.sink = [&sunk](uint32_t a, uint8_t b) { sunk.emplace_back(a, b); };
    const std::vector<DataRecord> program{{0x0FF8, Seq(16, 0x20)}};
    // The empty value selects Intel HEX and 0x0FF8 a binary. A binary has no addresses of its own,
    // so its base must equal the record's address for the same bytes to reach the window.
    for (std::optional<uint32_t> binaryBase : {std::optional<uint32_t>{}, std::optional<uint32_t>{0x0FF8}}) {
        SCOPED_TRACE(binaryBase ? "binary" : "Intel HEX");
        sunk.clear();
        const Bytes& data = program[0].data;
        const std::string file = binaryBase ? std::string(data.begin(), data.end()) : k2test::IntelHexOf(program);
        std::FILE* f = std::tmpfile();
        std::fwrite(file.data(), 1, file.size(), f);
        std::rewind(f);
        const k2::LoadResult r = k2::LoadSRecordFileSplit(*rom, f, 256, 0x10000, 0, BinaryAt(binaryBase), window);
        std::fclose(f);
        ASSERT_EQ(r.status, kOk);
        ASSERT_EQ(sunk.size(), 8u);
        // The sink is given the absolute address, not an offset into the window.
        EXPECT_EQ(sunk.front(), std::make_pair(0x1000u, uint8_t{0x28}));
        EXPECT_EQ(At({256, 0x10000, 0}, 0x0FF8), 0x20);
        // Bytes for the window must not go into the ROM image as well, so this place stays empty.
        EXPECT_EQ(At({256, 0x10000, 0}, 0x1000), 0xFF);
    }
}

// ---- The user program as a job takes it -------------------------------------

struct UserProgramTest : ::testing::Test {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    // Built from op and store, which must stay declared before it because members are constructed
    // in order of declaration.
    k2::Context ctx{op, store};
    k2test::TempDir tmp;
    k2::cpu_info_t info;

    void SetUp() override {
        // The message tests compare box texts with the English wording.
        ctx.EnglishMode = true;
        // The same geometry as kLow: a 256 KiB ROM from address 0 in blocks of 32 bytes. Image
        // relies on these numbers.
        info.blockSize = 32;
        info.romLast = 0x3FFFF;
        info.romBase = 0;
    }

    // Loads the file (named name) as a family that takes scrambled programs does.
    bool Take(const std::string& name, const Bytes& content) {
        // The name matters as well as the content, because the key of a scrambled program is
        // derived from it. Returns what LoadUserProgram returns; the image is then in ctx.rom and
        // any message in op.
        ctx.CommandLineFile = tmp.file(name);
        k2test::WriteText(*ctx.CommandLineFile, std::string(content.begin(), content.end()));
        return k2::LoadUserProgram(ctx, info, {.mayBeScrambled = true});
    }

    // Lays out flag and data per block as Load does above, but from the context's image. The 32
    // and 0x40000 must agree with SetUp.
    Bytes Image() {
        Bytes out;
        for (int b = 0; b < static_cast<int>(k2::RomBlockCount(32, 0x40000)); ++b) {
            out.push_back(ctx.rom->BlockUsed(32, b));
            out.insert(out.end(), ctx.rom->BlockData(32, b), ctx.rom->BlockData(32, b) + 32);
        }
        return out;
    }
};

TEST_F(UserProgramTest, ScrambledOrNotIntelHexAndBinariesLoadAsTheirPlainSRecords) {
    // The second record starts at byte 22 of a block and runs into the next one, so a load that
    // handles only whole blocks would show.
    const std::vector<DataRecord> program{{0x0400, Seq(64, 0x51)}, {0x23456, Seq(20, 9)}};
    const std::string srec = SRecordsOf(program);
    ASSERT_TRUE(Take("p.mot", Bytes(srec.begin(), srec.end()))) << op.LastBoxText();
    // Copied now, since the later calls of Take load into the same context.
    const Bytes expected = Image();

    const std::string hex = k2test::IntelHexOf(program, true);
    // A binary of the first record only, and the image of that.
    const Bytes binary = program[0].data;  // its first byte is 'Q', the tag's first byte
    const std::string firstOnly = SRecordsOf({program[0]});
    ASSERT_TRUE(Take("first.mot", Bytes(firstOnly.begin(), firstOnly.end()))) << op.LastBoxText();
    const Bytes expectedBinary = Image();

    struct Case {
        const char* name;
        std::string file;
        Bytes content;
        std::optional<uint32_t> binaryBase;
        bool scrambled;
        // Points to one of the two images above. The binary cases hold only the first record and
        // so need their own.
        const Bytes* image;
    };
    const Case cases[] = {
        {"Intel HEX", "p.hex", Bytes(hex.begin(), hex.end()), {}, false, &expected},
        {"scrambled Intel HEX", "p.hex", Bytes(hex.begin(), hex.end()), {}, true, &expected},
        {"a binary starting with the tag's first byte", "p.bin", binary, 0x0400, false, &expectedBinary},
        {"a scrambled binary", "p.bin", binary, 0x0400, true, &expectedBinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, also to empty, because the context is shared: a base left over from a
        // binary would make the next file load as one.
        ctx.BinaryBase = c.binaryBase;
        // The key must come from the same name Take stores the file under, as the loader has only
        // that file to work from. Plain content passes unchanged through the same call, so the
        // loader itself must tell the two apart.
        const Bytes content = c.scrambled ? k2::ScrambleData(c.content, k2::ScrambleKeyForName(c.file)) : c.content;
        ASSERT_TRUE(Take(c.file, content)) << op.LastBoxText();
        EXPECT_FALSE(ctx.rom->MemorySource);
        EXPECT_TRUE(Image() == *c.image);
    }
}

// Whatever the format, a bad program ends in one of two messages: illegal for a fault in the
// records, address over for data that does not fit.
TEST_F(UserProgramTest, BadProgramsShowTheSRecordMessages) {
    const std::string data = IntelHexRecord(0x00, 0x0100, Seq(16, 0));
    struct Case {
        const char* name;
        std::string content;
        std::optional<uint32_t> binaryBase;
        const char* box;
    };
    // The binary starts 16 bytes before the end of the ROM, so 48 of its 64 bytes do not fit. It
    // is stored as p.hex like the others and is still treated as a binary, because the base
    // decides and not the extension.
    const Case cases[] = {
        {"a bad checksum", IntelHexRecord(0x00, 0x0100, Seq(16, 0), -1) + k2test::kIntelHexEnd, {}, k2::kMsgIllegal.en},
        {"no end record", data, {}, k2::kMsgIllegal.en},
        {"an address outside the ROM",
         IntelHexRecord(0x04, 0, {0x00, 0x04}) + data + k2test::kIntelHexEnd,
         {},
         k2::kMsgAddressOver.en},
        {"a binary that does not fit", std::string(64, 'x'), 0x3FFF0, k2::kMsgAddressOver.en},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.BinaryBase = c.binaryBase;
        // Without this, a case that shows no box could pass on the message of the case before it.
        op.boxes.clear();
        EXPECT_FALSE(Take("p.hex", Bytes(c.content.begin(), c.content.end())));
        EXPECT_EQ(op.LastBoxText(), c.box);
    }
}

}  // namespace
