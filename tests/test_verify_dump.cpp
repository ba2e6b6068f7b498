// The verify dump file and the way every flow offers it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/verify_dump.h"
#include "link/context.h"
#include "link/file_prompts.h"
#include "link/messages.h"
#include "settings/settings_store.h"
#include "recording_operator.h"

namespace {

namespace fs = std::filesystem;

// Steps of 7 starting at 0xA5 repeat only after 256 bytes, so neighbouring dump lines differ. Byte
// 16 is 0x70 + 0xA5 = 0x115, stored as 0x15.
std::vector<uint8_t> Bytes(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 0xA5);
    return v;
}

// What f returns with every file limited to limit bytes: a write beyond it
// fails (EFBIG), as on a full disk.
template <class F>
auto WithFileSizeLimit(rlim_t limit, F f) {
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // Just the soft limit is lowered. The hard limit stays as it was, because an unprivileged
    // process could not raise it again afterwards.
    const rlimit limited{limit, before.rlim_max};
    // By default SIGXFSZ ends the process. It has to be ignored before the limit applies, so that
    // the oversized write returns an error instead.
    void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    auto result = f();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, xfsz);
    return result;
}

// Binary mode keeps the CR LF pairs as they are in the file. A file that cannot be opened reads as
// an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture for each test, so recorded boxes and dialog counts start afresh.
// ctx is constructed from op and store and therefore has to be declared after them.
class VerifyDumpTest : public ::testing::Test {
protected:
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store, nullptr};
    fs::path dir;

    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable string, and dir
        // is taken from it only after the call.
        std::string tmpl = (fs::temp_directory_path() / "k2-dump-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Gives the text the writer itself produces, which other tests use as the expected file
    // content. Mode "wb" empties direct.txt on each call, and closing the file flushes it before
    // it is read back.
    std::string Dump(const std::vector<uint8_t>& data, uint32_t firstOffset = 0) {
        fs::path p = dir / "direct.txt";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        k2::WriteVerifyDump(f, data.data(), static_cast<uint32_t>(data.size()), firstOffset);
        std::fclose(f);
        return Slurp(p);
    }
};

TEST_F(VerifyDumpTest, LineLayout) {
    const std::string line0 = "00000000 A5 AC B3 BA C1 C8 CF D6 DD E4 EB F2 F9 00 07 0E ";
    // 8 hex digits, a space and 16 groups of "XX " make 9 + 48 = 57 characters.
    ASSERT_EQ(line0.size(), 57u);
    struct Case {
        uint32_t count;
        std::string text;
    };
    // CR LF comes before a line, not after it, so an empty dump has no bytes at all and the text
    // ends without a line break. A short last line is not padded.
    const std::vector<Case> cases = {
        {0, ""},
        {1, "\r\n00000000 A5 "},
        {16, "\r\n" + line0},
        {17, "\r\n" + line0 + "\r\n00000010 15 "},
        {32, "\r\n" + line0 + "\r\n00000010 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69 70 77 7E "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Dump(Bytes(c.count)), c.text);
    }
}

TEST_F(VerifyDumpTest, BlocksCarryTheirTrueOffsets) {
    // A flow that saves block by block writes each block with its own first offset.
    fs::path p = dir / "blocks.txt";
    op.dumpAnswer = p.string();
    std::FILE* f = k2::OpenVerifyDumpFile(ctx);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(op.dumpDialogCount, 1);
    std::vector<uint8_t> a(16, 0x00), b(20, 0xFF);
    k2::WriteVerifyDump(f, a.data(), 16, 0);
    // The 20 bytes split into 16 at 0x2000 and 4 at 0x2010. The gap after the first block is not
    // filled in.
    k2::WriteVerifyDump(f, b.data(), 20, 0x2000);
    std::fclose(f);
    std::string ff16;
    for (int i = 0; i < 16; ++i) ff16 += "FF ";
    std::string zero16;
    for (int i = 0; i < 16; ++i) zero16 += "00 ";
    EXPECT_EQ(Slurp(p), "\r\n00000000 " + zero16 + "\r\n00002000 " + ff16 + "\r\n00002010 FF FF FF FF ");
}

TEST_F(VerifyDumpTest, WholeReadBackBuffer) {
    std::vector<uint8_t> data(ctx.rom->ReadBackBuffer.begin(), ctx.rom->ReadBackBuffer.end());
    // Each byte holds bits 8 to 15 of its own offset, so the value changes every 256 bytes, or
    // every 16 lines.
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i >> 8);
    std::string text = Dump(data);
    const size_t lines = k2::kReadBackSize / 16;
    // A full line takes 59 characters with its leading CR LF. The last offset 0x3FFFF0 plus 16
    // means 0x400000 bytes, hence 262144 lines.
    ASSERT_EQ(text.size(), lines * (2 + 57));
    const std::string last = "\r\n003FFFF0 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.substr(59 * 0x10, 2 + 9 + 3), "\r\n00000100 01 ");
}

TEST_F(VerifyDumpTest, SaveReportsWhatBecameOfTheFile) {
    struct Case {
        const char* what;
        std::string path;
        k2::DumpSaveStatus status;
    };
    // The link dangles when it is made, but the first case creates its target, so the link case is
    // tried against an existing regular file.
    fs::create_symlink(dir / "SAVED.TXT", dir / "LINK.TXT");
    ASSERT_EQ(mkfifo((dir / "FIFO.TXT").c_str(), 0600), 0);
    std::vector<Case> cases = {
        {"new file", (dir / "SAVED.TXT").string(), k2::DumpSaveStatus::Written},
        {"no such folder", (dir / "no-such-folder" / "SAVED.TXT").string(), k2::DumpSaveStatus::CannotCreate},
        // Only a regular file is written: never through a link, onto a FIFO or a device.
        {"link", (dir / "LINK.TXT").string(), k2::DumpSaveStatus::CannotCreate},
        {"FIFO", (dir / "FIFO.TXT").string(), k2::DumpSaveStatus::CannotCreate},
    };
    if (fs::exists("/dev/full")) cases.push_back({"device", "/dev/full", k2::DumpSaveStatus::CannotCreate});
    std::vector<uint8_t> data = Bytes(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(k2::SaveVerifyDump(c.path, data.data(), 4096), c.status);
    }
    // Compared after all the cases have run, so this also shows that the refused attempt through
    // the link left the target's content alone.
    EXPECT_EQ(Slurp(dir / "SAVED.TXT"), Dump(data));
    // A disk that fills up on the way.
    EXPECT_EQ(
        WithFileSizeLimit(4096, [&] { return k2::SaveVerifyDump((dir / "FULL.TXT").string(), data.data(), 4096); }),
        k2::DumpSaveStatus::WriteFailed);
    // Saving reports through its return value alone; dialogs and message boxes are left to the
    // offering functions.
    EXPECT_EQ(op.dumpDialogCount, 0);
    EXPECT_TRUE(op.boxes.empty());
}

TEST_F(VerifyDumpTest, OfferWritesTheChosenFile) {
    fs::path p = dir / "VERIFY.TXT";
    // The new dump is 153 characters long, so leftovers of the 5000 old ones would show up in the
    // comparison.
    std::ofstream(p, std::ios::binary) << std::string(5000, 'x');  // replaced, not appended to
    op.dumpAnswer = p.string();
    std::vector<uint8_t> data = Bytes(40);
    EXPECT_EQ(k2::OfferVerifyDump(ctx, data.data(), 40), k2::DumpOffer::Written);
    EXPECT_EQ(op.dumpDialogCount, 1);
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(Slurp(p), Dump(data));
}

TEST_F(VerifyDumpTest, CancelledDialogWritesNothing) {
    std::vector<uint8_t> data = Bytes(16);
    // No answer and an empty path both count as cancelling: no box appears and no file is created.
    for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("")}) {
        op.dumpAnswer = answer;
        EXPECT_EQ(k2::OfferVerifyDump(ctx, data.data(), 16), k2::DumpOffer::Declined);
    }
    EXPECT_EQ(op.dumpDialogCount, 2);
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(VerifyDumpTest, WriteFailureIsReportedAndNotSuccess) {
    op.dumpAnswer = (dir / "FULL.TXT").string();
    std::vector<uint8_t> data = Bytes(4096);
    // 4096 data bytes become 256 lines of 59 characters, 15104 bytes in all, so the limit is hit
    // partway through the dump.
    EXPECT_EQ(WithFileSizeLimit(4096, [&] { return k2::OfferVerifyDump(ctx, data.data(), 4096); }),
              k2::DumpOffer::Failed);
    // A dump that did not reach the disk whole is reported.
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, k2::Pick(ctx.language(), k2::kMsgDumpIncomplete));
}

TEST_F(VerifyDumpTest, FileThatCannotBeCreatedShowsTheBox) {
    struct Case {
        bool english;
        const char* text;
    };
    std::vector<uint8_t> data = Bytes(16);
    for (Case c : {Case{false, "ファイルが開けません"}, Case{true, "File cannot open."}}) {
        ctx.EnglishMode = c.english;
        // The boxes of the previous language are dropped, so the count of two below belongs to
        // this round: one from the offer and one from opening the file directly.
        op.Clear();
        op.dumpAnswer = (dir / "no-such-folder" / "VERIFY.TXT").string();
        EXPECT_EQ(k2::OfferVerifyDump(ctx, data.data(), 16), k2::DumpOffer::Failed);
        EXPECT_EQ(k2::OpenVerifyDumpFile(ctx), nullptr);
        ASSERT_EQ(op.boxes.size(), 2u);
        EXPECT_EQ(op.boxes[0].text, c.text);
        // The title stays Japanese in both language modes; only the text follows EnglishMode.
        EXPECT_EQ(op.boxes[0].title, "エラー");
        EXPECT_EQ(op.boxes[1].text, c.text);
    }
}

}  // namespace
