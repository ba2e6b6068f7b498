// The built-in tables of the scrambled container: the committed ones are the
// generator's output, a damaged permutation table is caught first, and the
// working copies are scrubbed after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/scramble.h"
#include "files/scramble_internal.h"
#include "scramble_util.h"
#include "scramblegen/scramblegen.h"

namespace {

using namespace k2test::scramble;
namespace si = k2::scramble_internal;

// ---------------------------------------------------------------- tables and working memory

// The unmasked built-in permutation table.
Bytes PlainPermFromBuiltIn() {
    Bytes t(si::kMaskedPermTable, si::kMaskedPermTable + si::kPermTableBytes);
    si::XorLowKeystream(t.data(), t.size(), si::kG1Seed, si::kG1);
    return t;
}

TEST(ScrambleTables, CommittedTablesAreTheGeneratorsOutput) {
    const std::string committed = k2test::ReadText(std::string(KESTRO2_SOURCE_DIR) + "/src/files/scramble_tables.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(committed == k2::scramblegen::TablesSource())
        << "src/files/scramble_tables.cpp differs from what tools/scramblegen writes";

    const Bytes plain = PlainPermFromBuiltIn();
    EXPECT_TRUE(plain == k2::scramblegen::PlainPermTable());
    EXPECT_TRUE(si::PermTableIsComplete(plain.data()));
    // Stored masked: the table as it sits in the program is not the plain one.
    EXPECT_NE(std::memcmp(plain.data(), si::kMaskedPermTable, plain.size()), 0);
    // No permutation leaves most bytes where they were.
    for (size_t t = 0; t < si::kPermutations; ++t) {
        size_t fixed = 0;
        for (size_t k = 0; k < si::kBlockSize; ++k) {
            const size_t at = (t * si::kBlockSize + k) * 2;
            fixed += (size_t(plain[at]) | size_t(plain[at + 1]) << 8) == k;
        }
        EXPECT_LT(fixed, 16u) << "permutation " << t;
    }
}

TEST(ScrambleTables, DamagedPermutationTableGivesMinusFiveBeforeAnyOtherCheck) {
    const uint32_t key = 0x2468ACE1u;
    const Bytes good = k2::ScrambleData(FromText("plain"), key);
    auto ws = std::make_unique<si::Workspace>();

    Bytes intact(si::kMaskedPermTable, si::kMaskedPermTable + si::kPermTableBytes);
    {
        Bytes c = good;
        EXPECT_EQ(si::DescrambleWithTable(c.data(), c.size(), key, intact.data(), *ws), 5);
    }

    // An entry out of range (its high byte gains 0x10: 4096 or more), and a
    // duplicate value in the last permutation (two entries made equal).
    Bytes outOfRange = intact;
    outOfRange[(2 * 4096 + 100) * 2 + 1] ^= 0x10;
    Bytes plain = PlainPermFromBuiltIn();
    const size_t a = (7 * 4096 + 4094) * 2, b = (7 * 4096 + 4095) * 2;
    plain[b] = plain[a];
    plain[b + 1] = plain[a + 1];
    Bytes duplicate = plain;
    si::XorLowKeystream(duplicate.data(), duplicate.size(), si::kG1Seed, si::kG1);

    for (const Bytes* table : {&outOfRange, &duplicate}) {
        for (const Bytes& file : {good, FromText("not a container at all")}) {
            Bytes c = file;
            EXPECT_EQ(si::DescrambleWithTable(c.data(), c.size(), key, table->data(), *ws), k2::kDescrambleBadTable);
        }
        Bytes body(4096, 0);
        EXPECT_FALSE(si::ScrambleBodyWithTable(body.data(), body.size(), key, table->data(), *ws));
        EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](uint8_t x) { return x == 0; }));
    }
}

TEST(ScrambleTables, WorkingCopiesAreScrubbedOnEveryWayOut) {
    // After a call, the working memory holds the plain table XORed with the
    // scrub keystream, never the plain table; the scratch block is zero.
    const Bytes plainPerm = PlainPermFromBuiltIn();
    Bytes expectPerm = plainPerm;
    si::XorLowKeystream(expectPerm.data(), expectPerm.size(), si::kG1ScrubSeed, si::kG1);
    ASSERT_NE(expectPerm, plainPerm);

    const uint32_t key = 77;
    auto ws = std::make_unique<si::Workspace>();
    const Bytes good = k2::ScrambleData(Pattern(5000, 1), key);
    for (const Bytes& file : {good, FromText("QPRZ0200"), Bytes(good.begin(), good.end() - 1)}) {
        std::memset(ws.get(), 0xEE, sizeof(si::Workspace));
        Bytes c = file;
        si::DescrambleWithTable(c.data(), c.size(), key, si::kMaskedPermTable, *ws);
        EXPECT_EQ(std::memcmp(ws->perm, expectPerm.data(), expectPerm.size()), 0);
        EXPECT_TRUE(std::all_of(ws->block, ws->block + sizeof ws->block, [](uint8_t x) { return x == 0; }));
    }

    Bytes expectNames = k2::scramblegen::PlainNameTable();
    si::XorLowKeystream(expectNames.data(), expectNames.size(), si::kG4ScrubSeed, si::kG4);
    for (const std::string& name : {kSimProgram, std::string("NOT-IN-TABLE")}) {
        uint8_t work[si::kNameTableBytes];
        const uint32_t k = si::KeyForNameWithTable(name, si::kMaskedNameTable, work);
        EXPECT_EQ(k, k2::ScrambleKeyForName(name));
        EXPECT_EQ(std::memcmp(work, expectNames.data(), sizeof work), 0);
    }
}

}  // namespace
