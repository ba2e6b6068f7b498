// The S-record loader, its RX v2 twin and the ROM image.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files/rom_image.h"

namespace {

constexpr k2::LoadStatus kLoadOk = k2::LoadStatus::Ok;
constexpr k2::LoadStatus kLoadIllegalRecord = k2::LoadStatus::IllegalRecord;
constexpr k2::LoadStatus kLoadAddressOver = k2::LoadStatus::AddressOver;

// One record in text form; the checksum is the one's complement of the byte
// sum, plus delta to spoil it on purpose.
std::string Rec(char type, uint32_t address, const std::vector<uint8_t>& data, int delta = 0) {
    int addressBytes = (type == '1' || type == '9' || type == '0' || type == '5') ? 2
                       : (type == '2' || type == '8')                             ? 3
                                                                                  : 4;
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(static_cast<uint8_t>(static_cast<uint8_t>(~sum) + delta));
    std::string out = "S";
    out += type;
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out + "\r\n";
}

std::vector<uint8_t> Seq(int n, uint8_t first = 0) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + i));
    return v;
}

const std::string kEnd = "S9030000FC\r\n";

class SRecordTest : public ::testing::Test {
protected:
    std::unique_ptr<k2::rom_image_t> rom = std::make_unique<k2::rom_image_t>();
    k2::LoadOptions options;
    // The address the last load found outside its ROM base's window.
    std::optional<uint32_t> outside;

    // The last load's whole result: its line, reason and how far past the ROM.
    k2::LoadResult last;

    k2::LoadStatus Keep(const k2::LoadResult& r) {
        last = r;
        outside = r.outsideAddress;
        return r.status;
    }

    // Loads text through a real file, as the write job does.
    k2::LoadStatus Load(const std::string& text, int unit, uint32_t romSize, uint32_t romBase = 0) {
        std::FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        k2::LoadResult r = k2::LoadSRecordFile(*rom, f, unit, romSize, romBase, options);
        std::fclose(f);
        return Keep(r);
    }

    k2::LoadStatus LoadSplit(const std::string& text, int unit, uint32_t romSize, uint32_t romBase, uint32_t low,
                             uint32_t high, std::vector<std::pair<uint32_t, uint8_t>>& sunk) {
        k2::SplitWindow w;
        w.low = low;
        w.high = high;
        w.sink = [&sunk](uint32_t a, uint8_t b) { sunk.emplace_back(a, b); };
        std::FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        k2::LoadResult r = k2::LoadSRecordFileSplit(*rom, f, unit, romSize, romBase, options, w);
        std::fclose(f);
        return Keep(r);
    }

    // The blocks of the 32-byte map that hold the first bytes of the ROM, flags and data.
    std::vector<uint8_t> Map32(uint32_t bytes) {
        std::vector<uint8_t> out;
        for (int b = 0; b < static_cast<int>(bytes / 32); ++b) {
            out.push_back(rom->BlockUsed(32, b));
            out.insert(out.end(), rom->BlockData(32, b), rom->BlockData(32, b) + 32);
        }
        return out;
    }

    uint8_t At(int unit, uint32_t offset) {
        const uint8_t* d = rom->BlockData(unit, static_cast<int>(offset / unit));
        EXPECT_NE(d, nullptr);
        return d ? d[offset % unit] : 0;
    }
};

TEST_F(SRecordTest, SixteenBytesAtZeroFillHalfABlock) {
    ASSERT_EQ(Load(Rec('1', 0x0000, Seq(16, 0xA0)) + kEnd, 32, 0x10000), kLoadOk);
    EXPECT_TRUE(rom->BlockUsed(32, 0));
    EXPECT_FALSE(rom->BlockUsed(32, 1));
    EXPECT_EQ(rom->DataBlockCount, 1);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(At(32, i), 0xA0 + i) << i;
    for (uint32_t i = 16; i < 32; ++i) EXPECT_EQ(At(32, i), 0xFF) << i;
}

TEST_F(SRecordTest, LiteralRecordsAndAddressWidths) {
    // Records as a tool chain writes them, then the three address widths.
    std::string text =
        "S1137AF00A0A0D0000000000000000000000000061\r\n"
        "S1130000285F245F2212226A000424290008237C2A\r\n" +
        Rec('2', 0x012345, {0x11, 0x22}) + Rec('3', 0x00023456, {0x33}) + kEnd;
    ASSERT_EQ(Load(text, 128, 0x40000), kLoadOk);
    EXPECT_EQ(At(128, 0x7AF0), 0x0A);
    EXPECT_EQ(At(128, 0x7AF2), 0x0D);
    EXPECT_EQ(At(128, 0x0000), 0x28);
    EXPECT_EQ(At(128, 0x000F), 0x7C);
    EXPECT_EQ(At(128, 0x12345), 0x11);
    EXPECT_EQ(At(128, 0x12346), 0x22);
    EXPECT_EQ(At(128, 0x23456), 0x33);
    EXPECT_EQ(rom->DataBlockCount, 4);
}

TEST_F(SRecordTest, BlocksAreCountedOncePerUnit) {
    struct Case {
        int unit;
        uint32_t romSize;
    };
    for (Case c : {Case{32, 0x100000}, Case{128, 0x100000}, Case{256, 0x400000}, Case{8192, 0x400000}}) {
        SCOPED_TRACE(c.unit);
        // Two records into the first block, one straddling into the next, one far up.
        uint32_t u = static_cast<uint32_t>(c.unit);
        std::string text = Rec('3', 0, {1, 2}) + Rec('3', 4, {3}) + Rec('3', u - 1, {4, 5}) +
                           Rec('3', c.romSize - 1, {6}) + "S70500000000FA\r\n";
        ASSERT_EQ(Load(text, c.unit, c.romSize), kLoadOk);
        EXPECT_EQ(rom->DataBlockCount, 3);
        EXPECT_TRUE(rom->BlockUsed(c.unit, 0));
        EXPECT_TRUE(rom->BlockUsed(c.unit, 1));
        EXPECT_FALSE(rom->BlockUsed(c.unit, 2));
        EXPECT_TRUE(rom->BlockUsed(c.unit, static_cast<int>((c.romSize - 1) / u)));
        EXPECT_EQ(At(c.unit, u - 1), 4);
        EXPECT_EQ(At(c.unit, u), 5);
        EXPECT_EQ(At(c.unit, u + 1), 0xFF);
        EXPECT_EQ(At(c.unit, c.romSize - 1), 6);
    }
}

TEST_F(SRecordTest, ByteStoredTwiceKeepsTheLaterValue) {
    ASSERT_EQ(Load(Rec('1', 0x10, {0x11, 0x22}) + Rec('1', 0x11, {0x99}) + kEnd, 32, 0x1000), kLoadOk);
    EXPECT_EQ(At(32, 0x10), 0x11);
    EXPECT_EQ(At(32, 0x11), 0x99);
    EXPECT_EQ(rom->DataBlockCount, 1);
}

TEST_F(SRecordTest, EveryLoadStartsFromErasedMap) {
    ASSERT_EQ(Load(Rec('1', 0x40, {0x55}) + Rec('1', 0x20, {0x66}) + kEnd, 32, 0x80), kLoadOk);
    ASSERT_EQ(rom->DataBlockCount, 2);
    // A ROM size that is no multiple of the unit: its partial last block is erased too.
    ASSERT_EQ(Load(Rec('1', 0x00, {0x77}) + kEnd, 32, 0x50), kLoadOk);
    EXPECT_EQ(rom->DataBlockCount, 1);
    EXPECT_FALSE(rom->BlockUsed(32, 1));
    EXPECT_FALSE(rom->BlockUsed(32, 2));
    EXPECT_EQ(At(32, 0x20), 0xFF);
    EXPECT_EQ(At(32, 0x40), 0xFF);
}

TEST_F(SRecordTest, TerminationEndsTheLoadAtOnce) {
    // Whatever follows S7, S8 or S9 is not loaded, not even their checksums;
    // only a further data record would refuse the load (below).
    for (std::string end : {"S70500000000", "S804000000", "S9030000"}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(Load(Rec('1', 0, {1}) + end + "ZZ\r\nS5030003F9\r\n; the end\r\n", 32, 0x100), kLoadOk);
        EXPECT_EQ(At(32, 0), 1);
        EXPECT_EQ(At(32, 1), 0xFF);
    }
}

// A data record after the end record is a second program (two files put
// together) or a misplaced end: loading only the first part would write a
// board that verify then passes. Text and other records after it stay harmless.
TEST_F(SRecordTest, DataRecordsAfterTheEndRecordAreIllegal) {
    const std::string first = Rec('0', 0, {'a'}) + Rec('1', 0, {1}) + kEnd;
    const std::string second = Rec('0', 0, {'b'}) + Rec('1', 1, {2}) + kEnd;
    struct Case {
        const char* what;
        std::string text;
        k2::LoadStatus status;
    };
    const std::vector<Case> cases = {
        {"two programs put together", first + second, kLoadIllegalRecord},
        {"an S2 record after S8", Rec('1', 0, {1}) + "S804000000FB\r\n" + Rec('2', 2, {3}), kLoadIllegalRecord},
        {"an S3 record after S7", Rec('1', 0, {1}) + "S70500000000FA\r\n" + Rec('3', 2, {3}), kLoadIllegalRecord},
        {"an S1 record in lower case", first + "s1040001020A\r\n", kLoadIllegalRecord},
        {"a record without its S", first + Rec('1', 1, {2}).substr(1), kLoadIllegalRecord},
        {"a header and a count", first + Rec('0', 0, {'x'}) + "S5030001FB\r\n", kLoadOk},
        {"a note naming S1 records", first + "; S1 records above, Sources: main.c\r\n", kLoadOk},
        {"two end records", first + kEnd, kLoadOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.text, 32, 0x100), c.status);
        std::vector<std::pair<uint32_t, uint8_t>> sunk;
        EXPECT_EQ(LoadSplit(c.text, 32, 0x100, 0, 1, 0, sunk), c.status);
    }
    // From memory too (a descrambled program).
    const std::string text = first + second;
    EXPECT_EQ(Keep(k2::LoadSRecordBytes(*rom, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 32, 0x100,
                                        0, options)),
              kLoadIllegalRecord);
}

// A record whose start character was lost (or written in lower case) is no
// comment: skipping it would leave an erased hole in the program that verify
// cannot see. Comment text between records is still skipped.
TEST_F(SRecordTest, RecordsThatLostTheirStartAreIllegal) {
    const std::string a = Rec('1', 0x00, Seq(16, 0x10));
    const std::string b = Rec('1', 0x10, Seq(16, 0x20));
    struct Case {
        const char* what;
        std::string text;
        k2::LoadStatus status;
    };
    const std::vector<Case> cases = {
        {"the S lost", a + b.substr(1) + kEnd, kLoadIllegalRecord},
        {"the S lost, LF line ends", a + b.substr(1, b.size() - 3) + "\n" + kEnd, kLoadIllegalRecord},
        {"the S lost, blanks around", a + "  " + b.substr(1, b.size() - 3) + " \t\r\n" + kEnd, kLoadIllegalRecord},
        {"the S lost in the first record", a.substr(1) + b + kEnd, kLoadIllegalRecord},
        {"the S lost in the last line before the end of the file", a + b.substr(1, b.size() - 3), kLoadIllegalRecord},
        {"a lower-case s", a + "s" + b.substr(1) + kEnd, kLoadIllegalRecord},
        {"the S and the type lost", a + b.substr(2) + kEnd, kLoadIllegalRecord},
        {"a comment", a + "; 0123 made by hand\r\n* DEAD\r\n" + b + kEnd, kLoadOk},
        {"a short run of digits", a + "0123ABCD\r\n" + b + kEnd, kLoadOk},
        {"blank lines", a + "\r\n \t\r\n\n" + b + kEnd, kLoadOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.text, 32, 0x100), c.status);
        std::vector<std::pair<uint32_t, uint8_t>> sunk;
        EXPECT_EQ(LoadSplit(c.text, 32, 0x100, 0, 1, 0, sunk), c.status);
        if (c.status == kLoadOk) {
            EXPECT_EQ(At(32, 0x00), 0x10);
            EXPECT_EQ(At(32, 0x1F), 0x2F);
        }
    }
}

TEST_F(SRecordTest, TextBetweenRecordsIsSkipped) {
    std::string text = "\r\n\r\n  ; made by hand\n\n" + Rec('1', 0, {0x42}) + "\n\n\t\r\r" + kEnd;
    ASSERT_EQ(Load(text, 32, 0x100), kLoadOk);
    EXPECT_EQ(At(32, 0), 0x42);
    // An "S" anywhere between records starts one.
    EXPECT_EQ(Load(Rec('1', 0, {0x42}) + "NOTES\r\n" + kEnd, 32, 0x100), kLoadIllegalRecord);
}

TEST_F(SRecordTest, LowerCaseDigitsLoadLikeUpperCase) {
    std::string upper = Rec('2', 0x00ABCD, {0xAB, 0xCD, 0xEF, 0xFA});
    std::string lower = upper;
    for (size_t i = 2; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    ASSERT_NE(upper, lower);
    ASSERT_EQ(Load(lower + kEnd, 256, 0x10000), kLoadOk);
    EXPECT_EQ(At(256, 0xABCD), 0xAB);
    EXPECT_EQ(At(256, 0xABD0), 0xFA);
}

TEST_F(SRecordTest, IllegalRecordsGiveOne) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"S0 header checksum + 1", Rec('0', 0, {'H', 'D', 'R'}, +1) + Rec('1', 0, {1}) + kEnd},
        {"S0 header cut short", Rec('0', 0, {'H', 'D', 'R'}).substr(0, 10)},
        {"S5 count", Rec('1', 0, {1}) + "S5030003F9\r\n" + kEnd},
        {"S4", Rec('1', 0, {1}) + "S4030000FC\r\n" + kEnd},
        {"S6", "S6040000010A\r\n" + kEnd},
        {"type letter", "SX030000FC\r\n" + kEnd},
        {"checksum + 1", Rec('1', 0, {1}) + Rec('1', 4, {2, 3}, +1) + kEnd},
        {"checksum - 1", Rec('3', 0, {1}, -1) + kEnd},
        {"not hexadecimal", "S1040000GG00\r\n" + kEnd},
        {"no termination record", Rec('1', 0, {1}) + Rec('1', 1, {2})},
        {"empty source", ""},
        {"cut in the data", Rec('1', 0, {1}) + Rec('1', 1, {2, 3, 4}).substr(0, 12)},
        {"cut before the checksum", Rec('1', 0, {1}) + Rec('1', 1, {2}).substr(0, 10)},
        {"cut in the termination", Rec('1', 0, {1}) + "S903000"},
        {"only an S", Rec('1', 0, {1}) + "S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.text, 32, 0x1000), kLoadIllegalRecord);
    }
}

// Each refusal names the line of its record (counted over every line, blank
// or comment, CR LF or LF) and what was wrong with it.
TEST_F(SRecordTest, IllegalRecordsSayWhereAndWhy) {
    const std::string lost = "a line of hex digits without a record's start character (S or :)";
    struct Case {
        const char* what;
        std::string text;
        uint32_t line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"checksum", Rec('1', 0, {1}) + Rec('1', 4, {2, 3}, +1) + kEnd, 2, "checksum expected 0xF1, found 0xF2"},
        {"non-hex character", "* header\n" + Rec('1', 0, {1}) + "S1040000GG00\r\n" + kEnd, 3, "non-hex character 'G'"},
        {"a control character",
         "S1040000\x01"
         "000\r\n" +
             kEnd,
         1, "non-hex character 0x01"},
        {"unknown type", Rec('1', 0, {1}) + "S5030003F9\r\n" + kEnd, 2, "unknown record type S5"},
        {"count too large", Rec('1', 0, {1}) + "\n\nS1050000AA50\r\n" + kEnd, 4,
         "the record is shorter than its count 0x05 says"},
        {"count too small", "S1030000AA52\n" + kEnd, 1, "the record is longer than its count 0x03 says"},
        {"cut before its count", Rec('1', 0, {1}) + "S1", 2, "the record ends before its count"},
        {"lost its S", Rec('1', 0, {1}) + "1030000AAAA\r\n" + kEnd, 2, lost},
        {"lost its S on the last line, no newline", Rec('1', 0, {1}) + kEnd.substr(0, 10) + "\n103000AAAA", 3, lost},
        {"data after the end record", Rec('1', 0, {1}) + kEnd + "; next\n" + Rec('1', 0, {1}) + kEnd, 4,
         "a data record after the end record"},
        {"no end record", Rec('1', 0, {1}), 0, "the program ends without an end record (S7, S8 or S9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.text, 32, 0x1000), kLoadIllegalRecord);
        EXPECT_EQ(last.line, c.line);
        EXPECT_EQ(last.reason, c.reason);
        EXPECT_FALSE(last.looksBinary);
    }
}

// Lines are counted across the chunks a large file is read in, and in text
// loaded from memory alike.
TEST_F(SRecordTest, LinesCountAcrossTheWholeFile) {
    std::string text;
    const uint32_t records = 6000;  // about 270 KB: several chunks
    for (uint32_t i = 0; i < records; ++i) text += Rec('3', i * 16, Seq(16, static_cast<uint8_t>(i)));
    text += Rec('3', records * 16, {1}, +1) + kEnd;
    ASSERT_EQ(Load(text, 256, 0x100000), kLoadIllegalRecord);
    EXPECT_EQ(last.line, records + 1);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const k2::LoadResult fromMemory = k2::LoadSRecordBytes(*rom, bytes, 256, 0x100000, 0, options);
    EXPECT_EQ(fromMemory.status, kLoadIllegalRecord);
    EXPECT_EQ(fromMemory.line, records + 1);
    EXPECT_EQ(k2::PlaceAndReason(fromMemory), "line 6001: " + fromMemory.reason);
}

// A byte outside the ROM names its record's line, its address and the ROM;
// the rest of the program is still read to tell how far it runs past the end.
TEST_F(SRecordTest, AddressOverSaysWhereAndHowFar) {
    ASSERT_EQ(Load(Rec('1', 0x0FF0, Seq(16)) + Rec('1', 0x0FF8, Seq(16)) + Rec('1', 0x2000, {1, 2}) +
                       Rec('1', 0x0000, {9}) + kEnd,
                   32, 0x1000),
              kLoadAddressOver);
    EXPECT_EQ(last.line, 2u);
    EXPECT_EQ(last.reason, "address 0x00001000 is outside the ROM 0x00000000-0x00000FFF");
    EXPECT_EQ(last.bytesPastEnd, 0x1002u);  // 0x1000 to 0x2001
    EXPECT_EQ(At(32, 0), 0xFF) << "nothing after the first byte outside goes into the image";
    // Below a ROM base: nothing runs past the end.
    ASSERT_EQ(Load(Rec('3', 0x0000FFFF, {1}) + kEnd, 32, 0x10000, 0x10000), kLoadAddressOver);
    EXPECT_EQ(last.line, 1u);
    EXPECT_EQ(last.reason, "address 0x0000FFFF is outside the ROM 0x00010000-0x0001FFFF");
    EXPECT_EQ(last.bytesPastEnd, std::nullopt);
    // A top-aligned ROM.
    options = {true, 0xFFF80000};
    ASSERT_EQ(Load(Rec('3', 0xFFF7FFF0, {1}) + kEnd, 256, 0x80000), kLoadAddressOver);
    EXPECT_EQ(last.reason, "address 0xFFF7FFF0 is outside the ROM 0xFFF80000-0xFFFFFFFF");
}

// Only 0-9, A-F and a-f are digits. Each spoiled record below has the
// checksum it would have if the stray character counted as its code minus 55
// (G as 16, ':' as 3), so only the character check can refuse it.
TEST_F(SRecordTest, CharactersOtherThanHexadecimalDigitsAreIllegal) {
    struct Case {
        const char* what;
        std::string record;  // a good record
        size_t at;           // where its pair of digits...
        const char* pair;    // ...is spelled differently
    };
    const std::vector<Case> cases = {
        {"count", Rec('1', 0, Seq(13)), 2, "0G"},
        {"address", Rec('1', 0x0010, {1}), 6, "0G"},
        {"data", Rec('1', 0x0200, {0x10}), 8, "0G"},
        {"data, lower case", Rec('2', 0x000200, {0x10}), 10, "0g"},
        {"data, a colon", Rec('3', 0x00000200, {0x03}), 12, "0:"},
        {"checksum", Rec('1', 0, {0xEB}), 10, "0G"},
        {"S0 header data", Rec('0', 0, {'H', 0x10}), 10, "0G"},
    };
    // The record of the report, whole.
    EXPECT_EQ(Load("S10702000G0G0G0GB6\r\n" + kEnd, 32, 0x1000), kLoadIllegalRecord);
    EXPECT_EQ(rom->DataBlockCount, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(c.record + kEnd, 32, 0x1000), kLoadOk);
        std::string spoiled = c.record;
        ASSERT_EQ(spoiled.substr(c.at, 2), c.pair[1] == ':' ? "03" : "10");
        spoiled.replace(c.at, 2, c.pair);
        EXPECT_EQ(Load(spoiled + kEnd, 32, 0x1000), kLoadIllegalRecord);
        std::vector<std::pair<uint32_t, uint8_t>> sunk;
        EXPECT_EQ(LoadSplit(spoiled + kEnd, 32, 0x1000, 0, 0x200, 0x2FF, sunk), kLoadIllegalRecord);
    }
}

// Tool chains start their output with an S0 header: both loaders read it as a
// record, check it, and put nothing of it into the image.
TEST_F(SRecordTest, HeaderRecordsAreCheckedAndLeaveNoTrace) {
    const std::string header = Rec('0', 0, {'p', 'r', 'o', 'g', '.', 'm', 'o', 't'});
    struct Case {
        const char* what;
        std::string header;  // put in front of body
        std::string body;
        k2::LoadStatus status;
    };
    const std::string s1 =
        Rec('1', 0x0100, {0x11, 0x12}) + Rec('2', 0x000200, {0x21}) + Rec('3', 0x00000300, {0x31, 0x32}) + kEnd;
    const std::string s3 =
        Rec('3', 0x00000400, Seq(16, 0x40)) + Rec('3', 0x00000410, Seq(4, 0x50)) + "S70500000000FA\r\n";
    const std::vector<Case> cases = {
        {"S1, S2, S3 and S9", header, s1, kLoadOk},
        {"S3 and S7, CR LF", header, s3, kLoadOk},
        {"S3 and S7, LF only", Rec('0', 0, {'x'}).substr(0, 12) + "\n", s3, kLoadOk},
        {"empty header", "S0030000FC\r\n", s1, kLoadOk},
        {"header address outside the ROM", Rec('0', 0xFFFF, {'H'}), s1, kLoadOk},
        {"lower-case digits", "S0050000abcd82\r\n", s1, kLoadOk},
        {"header checksum - 1", Rec('0', 0, {'H', 'D', 'R'}, -1), s1, kLoadIllegalRecord},
        {"header count one short", "S0040000414243B8\r\n", s1, kLoadIllegalRecord},
    };
    auto image = [this] { return Map32(0x800); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(c.body, 32, 0x1000), kLoadOk);
        const std::vector<uint8_t> bodyAlone = image();
        const int bodyBlocks = rom->DataBlockCount;

        EXPECT_EQ(Load(c.header + c.body, 32, 0x1000), c.status);
        if (c.status == kLoadOk) {
            EXPECT_EQ(image(), bodyAlone);
            EXPECT_EQ(rom->DataBlockCount, bodyBlocks);
        }
        std::vector<std::pair<uint32_t, uint8_t>> sunk;  // an empty window: every byte goes to the image
        EXPECT_EQ(LoadSplit(c.header + c.body, 32, 0x1000, 0, 1, 0, sunk), c.status);
        if (c.status == kLoadOk) {
            EXPECT_EQ(image(), bodyAlone);
            EXPECT_EQ(rom->DataBlockCount, bodyBlocks);
        }
    }
}

TEST_F(SRecordTest, RecordsBeforeABadOneAreAlreadyStored) {
    ASSERT_EQ(Load(Rec('1', 0x00, {0xAA}) + Rec('1', 0x40, {0xBB}, +1) + kEnd, 32, 0x1000), kLoadIllegalRecord);
    EXPECT_EQ(At(32, 0), 0xAA);
    EXPECT_TRUE(rom->BlockUsed(32, 0));
    EXPECT_EQ(rom->DataBlockCount, 2);  // the bad record's byte went in before its checksum
}

TEST_F(SRecordTest, AddressOverWithRomBaseNamesTheAddress) {
    struct Case {
        uint32_t address;
        k2::LoadStatus result;
    };
    const std::vector<Case> cases = {
        {0xFFF7FFFF, kLoadAddressOver},
        {0xFFF80000, kLoadOk},
        {0xFFFFFFFF, kLoadOk},
        {0x00000000, kLoadAddressOver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Load(Rec('3', c.address, {0x5A}) + kEnd, 128, 0x80000, 0xFFF80000), c.result);
        if (c.result == kLoadAddressOver) {
            EXPECT_EQ(outside, c.address);
        } else {
            EXPECT_EQ(outside, std::nullopt);
            EXPECT_EQ(At(128, c.address - 0xFFF80000), 0x5A);
        }
    }
    // A record that runs over the top: the bytes before the edge are stored.
    EXPECT_EQ(Load(Rec('3', 0x1FFFE, {1, 2, 3}) + kEnd, 32, 0x10000, 0x10000), kLoadAddressOver);
    EXPECT_EQ(outside, 0x20000u);
    EXPECT_EQ(At(32, 0xFFFE), 1);
    EXPECT_EQ(At(32, 0xFFFF), 2);
}

TEST_F(SRecordTest, AddressOverWithoutRomBaseNamesNoAddress) {
    EXPECT_EQ(Load(Rec('1', 0x0FFF, {0x12}) + kEnd, 32, 0x1000), kLoadOk);
    EXPECT_EQ(At(32, 0xFFF), 0x12);
    EXPECT_EQ(Load(Rec('1', 0x1000, {0x12}) + kEnd, 32, 0x1000), kLoadAddressOver);
    EXPECT_EQ(outside, std::nullopt);
}

TEST_F(SRecordTest, TopAlignedDevicesCountFromTheTopOfTheAddressSpace) {
    options = {true, 0xFFF80000};  // 2^32 minus the ROM size
    ASSERT_EQ(Load(Rec('3', 0xFFF80000, {0xC3}) + Rec('3', 0xFFFFFFFF, {0x3C}) + kEnd, 256, 0x80000), kLoadOk);
    EXPECT_EQ(At(256, 0), 0xC3);
    EXPECT_EQ(At(256, 0x7FFFF), 0x3C);
    EXPECT_EQ(Load(Rec('3', 0x00000000, {0xC3}) + kEnd, 256, 0x80000), kLoadAddressOver);
    EXPECT_EQ(outside, std::nullopt);
    // Other devices take addresses as offsets.
    options = {false, 0xFFF80000};
    EXPECT_EQ(Load(Rec('3', 0xFFF80000, {0xC3}) + kEnd, 256, 0x80000), kLoadAddressOver);
    EXPECT_EQ(Load(Rec('3', 0x00000000, {0xC3}) + kEnd, 256, 0x80000), kLoadOk);
}

TEST_F(SRecordTest, TextInMemoryLoadsAsFromAFile) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t romBase;
        k2::LoadStatus status;
        std::optional<uint32_t> outside;
    };
    const std::vector<Case> cases = {
        {"whole program", Rec('1', 0x10, {1, 2}) + Rec('1', 0x40, {3}) + kEnd, 0, kLoadOk, std::nullopt},
        {"bad checksum", Rec('1', 0x10, {1}) + Rec('1', 0x40, {3}, +1) + kEnd, 0, kLoadIllegalRecord, std::nullopt},
        {"no termination record", Rec('1', 0x10, {1}), 0, kLoadIllegalRecord, std::nullopt},
        {"past the ROM", Rec('1', 0x20, {1}) + Rec('1', 0x1000, {2}) + kEnd, 0, kLoadAddressOver, std::nullopt},
        {"below the ROM base", Rec('3', 0x1020, {1}) + Rec('3', 0x0FFF, {2}) + kEnd, 0x1000, kLoadAddressOver, 0x0FFFu},
    };
    auto image = [this] { return Map32(0x1000); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(c.text, 32, 0x1000, c.romBase), c.status);
        EXPECT_EQ(outside, c.outside);
        const std::vector<uint8_t> fromFile = image();
        const int fileBlocks = rom->DataBlockCount;
        EXPECT_GT(fileBlocks, 0);

        rom = std::make_unique<k2::rom_image_t>();  // nothing of the first load left
        const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        k2::LoadResult r = k2::LoadSRecordBytes(*rom, text, 32, 0x1000, c.romBase, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.outsideAddress, c.outside);
        EXPECT_EQ(rom->DataBlockCount, fileBlocks);
        EXPECT_EQ(image(), fromFile);
    }
}

TEST(RomLayout, FitsOnlyWhatTheMapCanHold) {
    struct Case {
        int unit;
        uint32_t romSize;
        bool fits;
    };
    const std::vector<Case> cases = {
        {32, 0x100000, true},    {32, 0x100001, false}, {32, 1, true},          {128, 0x100000, true},
        {128, 0x100080, false},  {256, 0x400000, true}, {256, 0x400001, false}, {8192, 0x400000, true},
        {8192, 0x402000, false}, {64, 0x1000, false},   {0, 0x1000, false},     {32, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(k2::RomLayoutFits(c.unit, c.romSize), c.fits) << c.unit << " " << c.romSize;
    }
    EXPECT_EQ(k2::RomBlockCount(32, 0x50), 3u);
    EXPECT_EQ(k2::RomBlockCount(8192, 0x400000), 512u);
    EXPECT_EQ(k2::RomBlockCount(64, 0x400000), 0u);
}

TEST_F(SRecordTest, LayoutTheMapCannotHoldIsRefused) {
    // First a good load, so that a stale count would show.
    ASSERT_EQ(Load(Rec('1', 0, {1}) + kEnd, 32, 0x1000), kLoadOk);
    struct Case {
        int unit;
        uint32_t romSize;
    };
    for (Case c : {Case{32, 0x200000}, Case{128, 0x100001}, Case{256, 0x800000}, Case{8192, 0x1000000},
                   Case{64, 0x1000}, Case{32, 0}}) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(Load(Rec('3', 0x180000, {1}) + kEnd, c.unit, c.romSize), kLoadAddressOver);
        EXPECT_EQ(rom->DataBlockCount, 0);
    }
}

TEST_F(SRecordTest, StoreImageByteKeepsToTheMaps) {
    k2::StoreImageByte(*rom, 0x1F, 0x10, 32);
    k2::StoreImageByte(*rom, 0x00, 0x11, 32);
    EXPECT_EQ(rom->DataBlockCount, 1);
    EXPECT_EQ(At(32, 0x1F), 0x10);
    k2::StoreImageByte(*rom, 0x20, 0x12, 32);
    EXPECT_EQ(rom->DataBlockCount, 2);
    // Units without a map and offsets beyond a map drop the byte.
    k2::StoreImageByte(*rom, 0x00, 0x13, 64);
    k2::StoreImageByte(*rom, 0x100000, 0x14, 32);
    k2::StoreImageByte(*rom, 0x400000, 0x15, 8192);
    EXPECT_EQ(rom->DataBlockCount, 2);
    EXPECT_EQ(rom->BlockData(64, 0), nullptr);
    EXPECT_EQ(rom->BlockData(32, 32768), nullptr);
    EXPECT_EQ(rom->BlockData(8192, -1), nullptr);
    EXPECT_FALSE(rom->BlockUsed(32, 40000));
    EXPECT_EQ(k2::rom_image_t::Capacity(256), 16384);
}

class MemorySourceTest : public SRecordTest {
protected:
    void PutText(const std::string& text, uint32_t at = 0) {
        std::memcpy(rom->ReadBackBuffer.data() + at, text.data(), text.size());
    }
    void Start(uint32_t length) {
        rom->MemorySource = true;
        rom->MemoryPosition = 0;
        rom->MemoryLength = length;
    }
};

TEST_F(MemorySourceTest, LoadsFromTheReadBackBuffer) {
    std::string text = Rec('1', 0x100, {0xDE, 0xAD}) + kEnd;
    PutText(text);
    Start(static_cast<uint32_t>(text.size()));
    ASSERT_EQ(Keep(k2::LoadSRecordFile(*rom, nullptr, 32, 0x1000, 0, options)), kLoadOk);
    EXPECT_EQ(At(32, 0x100), 0xDE);
    EXPECT_EQ(At(32, 0x101), 0xAD);
    EXPECT_EQ(rom->DataBlockCount, 1);
}

TEST_F(MemorySourceTest, TextEndsAtItsLength) {
    // A termination record beyond the text's length is not part of the source.
    std::string body = Rec('1', 0x100, {0xDE, 0xAD});
    PutText(body + kEnd);
    Start(static_cast<uint32_t>(body.size()));
    EXPECT_EQ(Keep(k2::LoadSRecordFile(*rom, nullptr, 32, 0x1000, 0, options)), kLoadIllegalRecord);
}

TEST_F(MemorySourceTest, TextRunningToTheEndOfTheBufferStopsThere) {
    // Blank text up to a record that the end of the buffer cuts short, and a
    // length that claims more than the buffer holds.
    std::memset(rom->ReadBackBuffer.data(), '\n', k2::kReadBackSize);
    std::string rec = Rec('1', 0, {1, 2, 3, 4});
    PutText(rec.substr(0, 9), k2::kReadBackSize - 9);
    for (uint32_t length : {k2::kReadBackSize, k2::kReadBackSize + 100, 0xFFFFFFFFu}) {
        Start(length);
        EXPECT_EQ(Keep(k2::LoadSRecordFile(*rom, nullptr, 32, 0x1000, 0, options)), kLoadIllegalRecord);
        EXPECT_EQ(rom->MemoryPosition, k2::kReadBackSize);
    }
}

TEST_F(SRecordTest, SplitLoaderSkipsHeadersAndFeedsTheWindow) {
    std::vector<std::pair<uint32_t, uint8_t>> sunk;
    // An S0 header, option bytes in the window, program bytes around it, and
    // a record straddling its start.
    std::string text = Rec('0', 0, {'R', 'X', '6', '4', 'M'}) + Rec('3', 0x00120040, {0xA1, 0xA2, 0xA3}) +
                       Rec('3', 0x0012003E, {0x01, 0x02, 0x03}) + Rec('3', 0x0012006F, {0xB0, 0x04}) +
                       Rec('3', 0x00000000, {0x05}) + "S70500000000FA\r\n";
    ASSERT_EQ(LoadSplit(text, 256, 0x200000, 0, 0x00120040, 0x0012006F, sunk), kLoadOk);
    const std::vector<std::pair<uint32_t, uint8_t>> expected = {
        {0x120040, 0xA1}, {0x120041, 0xA2}, {0x120042, 0xA3}, {0x120040, 0x03}, {0x12006F, 0xB0}};
    EXPECT_EQ(sunk, expected);
    EXPECT_EQ(At(256, 0x12003E), 0x01);
    EXPECT_EQ(At(256, 0x12003F), 0x02);
    EXPECT_EQ(At(256, 0x120040), 0xFF);
    EXPECT_EQ(At(256, 0x120070), 0x04);
    EXPECT_EQ(At(256, 0x000000), 0x05);
    // Window bytes take no block: 0x12003E, 0x12003F and 0x120070 share one, 0 has its own.
    EXPECT_EQ(rom->DataBlockCount, 2);
    // The plain loader takes the same file and stores the window's bytes.
    ASSERT_EQ(Load(text, 256, 0x200000), kLoadOk);
    EXPECT_EQ(At(256, 0x120040), 0x03);
    EXPECT_EQ(At(256, 0x120041), 0xA2);
}

TEST_F(SRecordTest, SplitWindowComesBeforeTheRomBaseRules) {
    std::vector<std::pair<uint32_t, uint8_t>> sunk;
    std::string text = Rec('3', 0x00120040, {0x11}) + Rec('3', 0xFFE00000, {0x22}) + "S70500000000FA\r\n";
    ASSERT_EQ(LoadSplit(text, 256, 0x200000, 0xFFE00000, 0x00120040, 0x0012006F, sunk), kLoadOk);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(At(256, 0), 0x22);
    EXPECT_EQ(rom->DataBlockCount, 1);
    // Outside the window the ROM base rules apply as in the plain loader.
    sunk.clear();
    EXPECT_EQ(LoadSplit(Rec('3', 0x00120070, {0x11}) + "S70500000000FA\r\n", 256, 0x200000, 0xFFE00000, 0x00120040,
                        0x0012006F, sunk),
              kLoadAddressOver);
    EXPECT_EQ(outside, 0x00120070u);
    // Types 4, 5, 6 still give 1; so does a source without a termination record.
    EXPECT_EQ(LoadSplit("S5030003F9\r\n", 256, 0x200000, 0, 1, 0, sunk), kLoadIllegalRecord);
    EXPECT_EQ(LoadSplit(Rec('0', 0, {'H'}), 256, 0x200000, 0, 1, 0, sunk), kLoadIllegalRecord);
}

}  // namespace
