// Bounded file reads: whole files up to a limit, larger ones refused from
// their size before reading, and reads into a caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/file_util.h"
#include "files/rom_image.h"
#include "scramble_util.h"

namespace {

using namespace k2test::scramble;

// ---------------------------------------------------------------- bounded reads

struct ReadFixture : ::testing::Test {
    k2test::TempDir dir;
    // The file is created empty and then stretched to the size asked for, so a 5 GiB file costs no
    // time to write. Its bytes read back as zeros, so tests using it can check lengths but not
    // content.
    std::string MakeFile(const std::string& name, uint64_t size) {
        const std::string path = dir.file(name);
        k2test::WriteText(path, "");
        std::filesystem::resize_file(path, size);  // sparse: no data written
        return path;
    }
};

TEST_F(ReadFixture, FilesUpToTheLimitAreReadAndLargerOnesRefusedBeforeReading) {
    struct Case {
        uint64_t size;
        size_t limit;
        bool ok;
    };
    // The limit itself is still allowed: 65536 bytes pass a limit of 65536 and 65537 do not. The
    // same pair is repeated around kReadBackSize, and an empty file counts as a good read.
    const Case cases[] = {
        {0, 65536, true},
        {65536, 65536, true},
        {65537, 65536, false},
        {k2::kReadBackSize, k2::kReadBackSize, true},
        {k2::kReadBackSize + 1, k2::kReadBackSize, false},
        {5ull << 30, k2::kReadBackSize, false},  // 5 GiB: refused from its size alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
        const std::string path = MakeFile("f.bin", c.size);
        // Filled beforehand so that both outcomes show: a good read must replace these three
        // bytes, even with nothing for the empty file, and a refused one must leave them.
        std::vector<uint8_t> out = {1, 2, 3};
        std::string why;
        k2::FileReadInfo info;
        EXPECT_EQ(k2::ReadWholeFile(path, c.limit, out, &why, &info), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.size(), c.size);
            EXPECT_EQ(info.error, k2::FileReadError::kNone);
        } else {
            EXPECT_EQ(info.error, k2::FileReadError::kTooLarge);
            // The full size is reported even for the 5 GiB case, whose 5368709120 does not fit 32
            // bits.
            EXPECT_EQ(info.size, c.size);
            EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));  // untouched
            EXPECT_NE(why.find(std::to_string(c.size) + " bytes long"), std::string::npos) << why;
            EXPECT_NE(why.find("at most " + std::to_string(c.limit)), std::string::npos) << why;
            EXPECT_NE(why.find("not read"), std::string::npos) << why;
            EXPECT_NE(k2::FileReadErrorText(path, info, false).find(std::to_string(c.limit)), std::string::npos);
        }
    }
}

TEST_F(ReadFixture, IntoACallersBufferNeverPastItsEnd) {
    const Bytes content = Pattern(1000, 11);
    const std::string path = dir.file("p.bin");
    k2test::WriteText(path, std::string(content.begin(), content.end()));
    // The file has 1000 bytes, so the first buffer fits exactly and the second is one byte short.
    for (size_t capacity : {size_t{1000}, size_t{999}}) {
        GuardedBuffer buf(Bytes(capacity, 0xEE), true);
        // A value that neither outcome gives: the call must set 1000 on success and 0 on a
        // refusal.
        size_t length = 12345;
        k2::FileReadInfo info;
        const bool ok = k2::ReadWholeFileInto(path, buf.data(), capacity, length, nullptr, &info);
        EXPECT_EQ(ok, capacity == 1000);
        if (ok) {
            EXPECT_EQ(length, 1000u);
            EXPECT_EQ(std::memcmp(buf.data(), content.data(), 1000), 0);
        } else {
            EXPECT_EQ(info.error, k2::FileReadError::kTooLarge);
            EXPECT_EQ(length, 0u);
            // No partial copy: all 999 bytes still hold the fill value after the refusal.
            EXPECT_TRUE(std::all_of(buf.data(), buf.data() + capacity, [](uint8_t x) { return x == 0xEE; }));
        }
    }
}

TEST_F(ReadFixture, FilesWithoutASizeFoldersAndMissingFiles) {
    std::vector<uint8_t> out;
    std::string why;
    // Shared by the three calls below, so each one has to set its own error over the last one's.
    k2::FileReadInfo info;
    // A device without end: refused once more than the limit has arrived.
    EXPECT_FALSE(k2::ReadWholeFile("/dev/zero", 1000, out, &why, &info));
    EXPECT_EQ(info.error, k2::FileReadError::kTooLarge);
    // With no size to ask for, only a lower bound is known, so the message says "longer than" the
    // limit instead of giving a length.
    EXPECT_TRUE(info.sizeIsLowerBound);
    EXPECT_NE(why.find("longer than 1000 bytes"), std::string::npos) << why;

    EXPECT_FALSE(k2::ReadWholeFile(dir.path.string(), 1000, out, &why, &info));
    EXPECT_EQ(info.error, k2::FileReadError::kNotAFile);
    EXPECT_NE(why.find("folder"), std::string::npos) << why;

    const std::string missing = dir.file("missing.bin");
    EXPECT_FALSE(k2::ReadWholeFile(missing, 1000, out, &why, &info));
    EXPECT_EQ(info.error, k2::FileReadError::kCannotOpen);
    EXPECT_NE(why.find(missing), std::string::npos) << why;
    // Holds for all three refusals, since out started empty and was passed to each of them.
    EXPECT_TRUE(out.empty());
}

}  // namespace
