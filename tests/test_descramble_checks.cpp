// The descrambler's checks: each malformed container gives its result code
// without reading outside the buffer, single changed bytes and wrong keys fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/scramble.h"
#include "files/scramble_internal.h"
#include "scramble_util.h"

namespace {

using namespace k2test::scramble;
namespace si = k2::scramble_internal;

// ---------------------------------------------------------------- bad containers

struct BadCase {
    std::string what;
    Bytes file;
    // A negative number is an error code; zero or more is the length of the plain content, so good
    // containers fit in the same table.
    int expect;
};

// A body in descrambled form: P, the plain CRC, the plain bytes, zero padding.
Bytes PlainBody(const Bytes& plain, size_t blocks, uint32_t pField, uint32_t crcField) {
    // At least one block is needed: with none, the field writes have no room and the size minus 8
    // below wraps around in size_t.
    Bytes body(blocks * 4096, 0);
    PutLe32(body.data(), pField);
    PutLe32(body.data() + 4, crcField);
    // The copy is cut to the room after the two 4-byte fields, 4088 bytes for one block. The
    // length field is set separately, so it may disagree with what is copied.
    std::memcpy(body.data() + 8, plain.data(), std::min(plain.size(), body.size() - 8));
    return body;
}

// The cases come in three groups: a good container cut or edited, headers whose CRC is made valid
// again, and bodies with chosen inner fields. Each group gets past the checks that stopped the one
// before, so the later checks are reached too.
std::vector<BadCase> BadCases(uint32_t key) {
    const Bytes plain = FromText("KESTRO2 writing program image");
    // The 29 plain bytes and the 8 bytes of inner fields fit in one block, so the container is 16
    // + 4096 = 4112 bytes.
    const Bytes good = k2::ScrambleData(plain, key);
    const uint32_t plainCrc = k2::Crc32(plain.data(), plain.size());
    std::vector<BadCase> cases;
    // Each edit works on a fresh copy of the good container, so the changes never add up.
    auto edited = [&](const std::string& what, int expect, auto edit) {
        Bytes c = good;
        edit(c);
        cases.push_back({what, c, expect});
    };
    cases.push_back({"empty file", {}, -1});
    cases.push_back({"one byte Q", FromText("Q"), -1});
    // The 8 bytes of tag and version are judged before any length: 6 bytes give -1, while 8
    // correct ones give -4 for the rest of the header.
    cases.push_back({"tag and half the version", Bytes(good.begin(), good.begin() + 6), -1});
    cases.push_back({"tag and version only", Bytes(good.begin(), good.begin() + 8), -4});
    cases.push_back({"header cut in the CRC field", Bytes(good.begin(), good.begin() + 15), -4});
    cases.push_back({"header only", Bytes(good.begin(), good.begin() + 16), -4});
    cases.push_back({"one byte short", Bytes(good.begin(), good.end() - 1), -4});
    edited("one byte too many", -4, [](Bytes& c) { c.push_back(0); });
    edited("tag QPRY", -1, [](Bytes& c) { c[3] = 'Y'; });
    edited("tag in lower case", -1, [](Bytes& c) { c[0] = 'q'; });
    edited("version 02", -1, [](Bytes& c) { c[5] = '2'; });
    edited("second version field 01", -1, [](Bytes& c) { c[7] = '1'; });
    edited("length field 8192 in a 4112-byte file", -4, [](Bytes& c) { PutLe32(c.data() + 8, 8192); });
    // With both fields wrong the answer is still -4, which fixes the order: the length field is
    // compared with the file size before the CRC is looked at.
    edited("length field 8192, CRC field also wrong", -4, [](Bytes& c) {
        PutLe32(c.data() + 8, 8192);
        c[12] ^= 0x55;
    });
    edited("length field 0xFFFFFFFF", -4, [](Bytes& c) { PutLe32(c.data() + 8, 0xFFFFFFFFu); });
    edited("CRC field changed", -3, [](Bytes& c) { c[15] ^= 0x80; });
    // The body begins at offset 16, right after the header. The CRC covers its scrambled bytes, so
    // a change there needs no key to be noticed.
    edited("first body byte changed", -3, [](Bytes& c) { c[16] ^= 0x01; });
    edited("last body byte changed", -3, [](Bytes& c) { c.back() ^= 0x40; });
    {
        Bytes c = FromText("QPRZ0100");
        c.resize(16, 0);  // L = 0, valid CRC: the length check after the CRC
        FixCrc(c);
        cases.push_back({"L = 0 with a valid CRC", c, -4});
    }
    {
        Bytes c = FromText("QPRZ0100");
        // 116 is the 16-byte header and 100 bytes of body, so the length field agrees with the
        // file size and only the block rule is left to refuse it.
        c.resize(116, 0xA5);
        PutLe32(c.data() + 8, 100);  // not a multiple of 4096
        FixCrc(c);
        cases.push_back({"L = 100 with a valid CRC", c, -4});
    }
    const uint32_t L = 4096;
    // One byte too many: 8 + 4089 = 4097 in a block of 4096.
    cases.push_back({"P = L - 7", si::ContainerFromBody(PlainBody(plain, 1, L - 7, plainCrc), key), -4});
    // Adding 8 to this P in 32 bits wraps to 7, so a check written as that sum would let it
    // through.
    cases.push_back(
        {"P = 0xFFFFFFFF (negative)", si::ContainerFromBody(PlainBody(plain, 1, 0xFFFFFFFFu, plainCrc), key), -4});
    cases.push_back({"P = 0x80000000", si::ContainerFromBody(PlainBody(plain, 1, 0x80000000u, plainCrc), key), -4});
    cases.push_back({"P = 8192 in one block", si::ContainerFromBody(PlainBody(plain, 1, 8192, plainCrc), key), -4});
    // P is right here, so only the inner CRC can give the -3.
    cases.push_back({"plain CRC wrong",
                     si::ContainerFromBody(PlainBody(plain, 1, uint32_t(plain.size()), plainCrc ^ 1u), key), -3});
    {
        // P = L - 8 is the largest allowed: the whole body is plain content.
        const Bytes full = Pattern(L - 8, 99);
        cases.push_back({"P = L - 8",
                         si::ContainerFromBody(PlainBody(full, 1, L - 8, k2::Crc32(full.data(), full.size())), key),
                         int(L - 8)});
    }
    // The 0 is an accepted length, not a failure.
    cases.push_back({"P = 0", k2::ScrambleData(Bytes{}, key), 0});
    cases.push_back({"the good container", good, int(plain.size())});
    return cases;
}

TEST(DescrambleFile, EachMalformedContainerGivesItsCodeWithinTheBuffer) {
    const uint32_t key = k2::ScrambleKeyForName(kSimProgram);
    for (const BadCase& c : BadCases(key)) {
        for (bool atEnd : {true, false}) {
            SCOPED_TRACE(c.what + (atEnd ? " (against the upper guard)" : " (against the lower guard)"));
            // The buffer is made anew for each run because descrambling overwrites it in place.
            // The two positions try reads beyond the end and before the start.
            GuardedBuffer buf(c.file, atEnd);
            ASSERT_TRUE(buf.ok());
            EXPECT_EQ(k2::DescrambleFile(buf.data(), c.file.size(), key), c.expect);
        }
    }
}

TEST(DescrambleFile, OneBlockWithEmptyPlainContentGivesZeroAndAZeroBuffer) {
    Bytes c = k2::ScrambleData(Bytes{}, 0x12345678u);
    ASSERT_EQ(c.size(), 4112u);
    EXPECT_EQ(k2::DescrambleFile(c.data(), c.size(), 0x12345678u), 0);
    // The test covers all 4112 bytes, so the tag, the length and the CRC of the header must be
    // gone as well.
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](uint8_t b) { return b == 0; }));
}

TEST(DescrambleFile, AnySingleChangedByteOfCrcFieldOrBodyGivesCrcMismatch) {
    const uint32_t key = k2::ScrambleKeyForName("K2SIMCMD4Q.BIN");
    const Bytes good = k2::ScrambleData(Pattern(6000, 3), key);  // two blocks
    // The CRC field, the inner P and CRC fields, a stride through both blocks
    // and the last byte; each with a different non-zero change.
    std::vector<size_t> positions = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 4111, 4112, good.size() - 1};
    for (size_t p = 24; p < good.size(); p += 97) positions.push_back(p);
    for (size_t p : positions) {
        Bytes c = good;
        // Setting the lowest bit keeps the mask from being zero after the cast to a byte. For p =
        // 12 the sum is 445, which gives 0xBD.
        c[p] ^= static_cast<uint8_t>((p * 37 + 1) | 1);
        EXPECT_EQ(k2::DescrambleFile(c.data(), c.size(), key), k2::kDescrambleBadCrc) << "byte " << p;
    }
}

TEST(DescrambleFile, WrongKeyForAGoodContainerFails) {
    // The key of another name, and key 0 (a name not in the table).
    const Bytes good = k2::ScrambleData(Pattern(300, 5), k2::ScrambleKeyForName(kSimProgram));
    for (uint32_t key : {k2::ScrambleKeyForName("K2SIMCLS.BIN"), k2::ScrambleKeyForName("k2simcmd4.bin")}) {
        Bytes c = good;
        const int r = k2::DescrambleFile(c.data(), c.size(), key);
        // The header's CRC does not depend on the key and still matches, so the failure shows only
        // after descrambling. The P read then is arbitrary: out of range it gives the length code,
        // otherwise the inner CRC fails.
        EXPECT_TRUE(r == k2::kDescrambleBadCrc || r == k2::kDescrambleBadLength) << r;
    }
}

TEST(DescrambleFile, ResultTextsNameEveryCode) {
    for (int code : {-1, -3, -4, -5}) {
        // -2 is not in the list; its text is the one that the listed codes must not share.
        EXPECT_NE(k2::DescrambleResultText(code, true), k2::DescrambleResultText(-2, true)) << code;
        EXPECT_NE(k2::DescrambleResultText(code, false), k2::DescrambleResultText(code, true)) << code;
    }
    EXPECT_NE(k2::DescrambleResultText(-3).find("CRC-32 mismatch"), std::string::npos);
    EXPECT_NE(k2::DescrambleResultText(-5).find("permutation table"), std::string::npos);
}

}  // namespace
