// The scrambled container's CRC-32 and the name table that gives each
// writing program its key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/scramble.h"
#include "scramble_util.h"
#include "scramblegen/scramblegen.h"

namespace {

using namespace k2test::scramble;

// ---------------------------------------------------------------- CRC-32

TEST(Crc32, StandardCheckValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        const Bytes b = FromText(c.text);
        EXPECT_EQ(k2::Crc32(b.data(), b.size()), c.crc) << c.text;
    }
}

// ---------------------------------------------------------------- name table

TEST(ScrambleNameTable, EveryNameHasItsOwnKeyAndOnlyExactNamesMatch) {
    // The simulated targets' writing programs are in the table.
    for (const char* name : {"K2SIMCLS.BIN", "K2SIMCMD2.BIN", "K2SIMCMD4.BIN", "K2SIMCMD4Q.BIN"})
        EXPECT_NE(k2::ScrambleKeyForName(name), 0u) << name;

    // The built-in table gives each of the 20 names the key it was made with;
    // keys are non-zero and distinct.
    const std::vector<uint32_t> keys = k2::scramblegen::Keys();
    ASSERT_EQ(keys.size(), 20u);
    for (size_t e = 0; e < keys.size(); ++e) {
        EXPECT_EQ(k2::ScrambleKeyForName(k2::scramblegen::kNames[e]), keys[e]) << k2::scramblegen::kNames[e];
        EXPECT_NE(keys[e], 0u);
        for (size_t f = 0; f < e; ++f) EXPECT_NE(keys[e], keys[f]);
    }

    const std::string nearMisses[] = {
        "k2simcmd4.bin",  // letter case differs
        "K2SIMCMD4.bin",
        "K2SIMCMD4",  // a prefix of an entry
        "K2SIMCMD4.BI",
        "K2SIMCMD4.BINX",  // an entry is a prefix of it
        " K2SIMCMD4.BIN",
        "/opt/kestro2/K2SIMCMD4.BIN",        // with a directory part
        std::string("K2SIMCMD4.BIN\0", 14),  // a zero byte inside
        std::string("K2SIMCMD4.BIN\0X", 15),
        "",
        std::string(27, 'A'),
        std::string(200, 'K'),
    };
    for (const std::string& name : nearMisses) EXPECT_EQ(k2::ScrambleKeyForName(name), 0u) << name;
}

}  // namespace
