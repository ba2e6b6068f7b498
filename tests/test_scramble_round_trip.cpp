// Scrambling and descrambling round trips over keys, lengths and block edges,
// the descrambler against a step-by-step one, the format's check value, and the
// container sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "files/rom_image.h"
#include "files/scramble.h"
#include "files/scramble_internal.h"
#include "scramble_util.h"
#include "scramblegen/scramblegen.h"

namespace {

using namespace k2test::scramble;
namespace si = k2::scramble_internal;

// ---------------------------------------------------------------- round trips

TEST(ScrambleRoundTrip, EveryKeyOffsetAndLengthAroundBlockEdges) {
    // Keys whose low three bits cover all eight starting permutations, the
    // zero key, all-ones, and the keys of table names; lengths around the block
    // edges (P + 8 = 4096 is the most one block holds) and several blocks, so
    // the permutation index wraps modulo 8 in both directions.
    const uint32_t keys[] = {0u,
                             1u,
                             2u,
                             3u,
                             4u,
                             5u,
                             6u,
                             7u,
                             0xFFFFFFFFu,
                             0x80000000u,
                             k2::ScrambleKeyForName(kSimProgram),
                             k2::ScrambleKeyForName("FIRMWARE.MOT")};
    const size_t lengths[] = {0, 1, 4087, 4088, 4089, 4095, 4096, 9 * 4096 + 17};
    for (uint32_t key : keys) {
        for (size_t len : lengths) {
            SCOPED_TRACE(testing::Message() << "key " << std::hex << key << std::dec << " length " << len);
            const Bytes plain = Pattern(len, key ^ uint32_t(len));
            Bytes c = k2::ScrambleData(plain, key);
            ASSERT_EQ(c.size(), ExpectedContainerSize(len));
            ASSERT_EQ(k2::ScrambledSize(len), c.size());
            EXPECT_EQ(std::memcmp(c.data(), "QPRZ0100", 8), 0);
            EXPECT_EQ(Le32(c.data() + 8), c.size() - 16);
            if (len >= 64) {
                // The plain bytes do not survive in the body.
                EXPECT_EQ(std::search(c.begin(), c.end(), plain.begin() + 8, plain.begin() + 40), c.end());
            }
            ASSERT_EQ(k2::DescrambleFile(c.data(), c.size(), key), static_cast<int>(len));
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), c.begin()));
            EXPECT_TRUE(std::all_of(c.begin() + static_cast<long>(len), c.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST(ScrambleRoundTrip, EveryKeyBitMatters) {
    const uint32_t key = k2::ScrambleKeyForName(kSimProgram);
    const Bytes plain = Pattern(5000, 7);
    const Bytes c = k2::ScrambleData(plain, key);
    for (int bit = 0; bit < 32; ++bit) {
        Bytes copy = c;
        const int r = k2::DescrambleFile(copy.data(), copy.size(), key ^ (1u << bit));
        EXPECT_TRUE(r == k2::kDescrambleBadCrc || r == k2::kDescrambleBadLength) << "bit " << bit << " gave " << r;
    }
}

// The descrambler written out step by step as the format describes it: each
// pass over the whole body before the next, the permutation table taken from
// the generator's plain output. The production code interleaves the passes
// block by block; both must agree.
int ReferenceDescramble(Bytes& f, uint32_t key) {
    const Bytes perm = k2::scramblegen::PlainPermTable();
    auto entry = [&](uint32_t t, uint32_t k) {
        return uint32_t(perm[(t * 4096 + k) * 2]) | uint32_t(perm[(t * 4096 + k) * 2 + 1]) << 8;
    };
    auto step = [](uint32_t& r, int a, int b, int steps) {
        for (int i = 0; i < steps; ++i) r = (r << 1) | (((r >> a) & 1u) ^ ((r >> b) & 1u));
        return r;
    };
    if (f.size() < 16 || std::memcmp(f.data(), "QPRZ0100", 8) != 0) return -1;
    const uint32_t L = Le32(f.data() + 8);
    if (uint64_t(L) + 16 != f.size()) return -4;
    const uint32_t stored = Le32(f.data() + 12);
    PutLe32(f.data() + 12, 0);
    if (k2::Crc32(f.data(), f.size()) != stored) return -3;
    if (L < 4096 || L % 4096) return -4;
    uint8_t* body = f.data() + 16;
    uint32_t r2 = key;
    for (uint32_t i = 0; i < L; ++i) body[i] ^= uint8_t(step(r2, si::kG2.tapA, si::kG2.tapB, si::kG2.steps) >> 24);
    for (uint32_t blk = 0, t = ~key & 7; blk < L / 4096; ++blk, t = (t + 7) % 8) {
        Bytes in(body + blk * 4096, body + blk * 4096 + 4096);
        for (uint32_t k = 0; k < 4096; ++k) body[blk * 4096 + entry(t, k)] = in[k];
    }
    uint32_t r3 = key;
    for (uint32_t i = 0; i < L; ++i) body[i] ^= uint8_t(step(r3, si::kG3.tapA, si::kG3.tapB, si::kG3.steps));
    for (uint32_t blk = 0, t = key & 7; blk < L / 4096; ++blk, t = (t + 1) % 8) {
        Bytes in(body + blk * 4096, body + blk * 4096 + 4096);
        for (uint32_t k = 0; k < 4096; ++k) body[blk * 4096 + entry(t, k)] = in[k];
    }
    const uint32_t P = Le32(body);
    if (P > L - 8 || P > 0x7FFFFFFFu) return -4;
    const uint32_t crc = Le32(body + 4);
    Bytes plain(body + 8, body + 8 + P);
    std::fill(f.begin(), f.end(), 0);
    std::copy(plain.begin(), plain.end(), f.begin());
    return k2::Crc32(plain.data(), plain.size()) == crc ? int(P) : -3;
}

TEST(ScrambleRoundTrip, DescramblerMatchesTheStepByStepDescription) {
    for (uint32_t key : {0x00000000u, 0x00000005u, 0xDEADBEEFu, k2::ScrambleKeyForName("K2SIMCLS.BIN")}) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        const Bytes c = k2::ScrambleData(Pattern(11 * 4096, key), key);  // 12 blocks: t wraps both ways
        Bytes ours = c, reference = c;
        ASSERT_EQ(k2::DescrambleFile(ours.data(), ours.size(), key), 11 * 4096);
        ASSERT_EQ(ReferenceDescramble(reference, key), 11 * 4096);
        EXPECT_TRUE(ours == reference);
    }
}

// Pins the file format: the container's CRC field for the plain text
// "123456789" scrambled with the key of K2SIMCMD4.BIN is the check value
// docs/scramble.md gives. Any change to the tables, generators or passes moves
// it, and would make the containers already made unreadable.
TEST(ScrambleRoundTrip, FormatCheckValueMatchesTheDocumentation) {
    const Bytes c = k2::ScrambleData(FromText("123456789"), k2::ScrambleKeyForName(kSimProgram));
    ASSERT_EQ(c.size(), 4112u);
    EXPECT_EQ(Le32(c.data() + 12), 0x796EB495u);
}

TEST(ScrambleSizes, ContainerCapacities) {
    EXPECT_EQ(k2::MaxPlainForContainer(4111), -1);
    EXPECT_EQ(k2::MaxPlainForContainer(4112), 4088);
    EXPECT_EQ(k2::MaxPlainForContainer(65536), 15 * 4096 - 8);
    EXPECT_EQ(k2::MaxPlainForContainer(k2::kReadBackSize), 1023 * 4096 - 8);
    for (long long p : {4088LL, 15 * 4096LL - 8, 1023 * 4096LL - 8}) {
        EXPECT_EQ(k2::ScrambledSize(static_cast<size_t>(p)), ExpectedContainerSize(static_cast<size_t>(p)));
        EXPECT_GT(k2::ScrambledSize(static_cast<size_t>(p) + 1), k2::ScrambledSize(static_cast<size_t>(p)));
    }
}

}  // namespace
