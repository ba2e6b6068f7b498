// Scrambled writing programs end to end: the job's caller of the descrambler,
// a type 4 write with a program scrambled by the tool, and the kestro2-cli
// scramble / descramble commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/rom_image.h"
#include "files/scramble.h"
#include "settings/settings_store.h"
#include "protocols/classic/classic.h"
#include "recording_operator.h"
#include "scramble_util.h"
#include "sim/sim.h"

namespace {

using namespace k2test::scramble;

// ---------------------------------------------------------------- the writing-program caller

TEST(ScrambledWritingProgram, EmptyPlainContentIsReportedAsDecodingError1) {
    k2test::TempDir dir;
    // Even empty content produces a full container: 4112 bytes is one 4096-byte block plus 16
    // bytes. The key is looked up from the same name the file is stored under.
    const Bytes c = k2::ScrambleData(Bytes{}, k2::ScrambleKeyForName(kSimProgram));
    ASSERT_EQ(c.size(), 4112u);
    k2test::WriteText(dir.file(kSimProgram), std::string(c.begin(), c.end()));

    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    // The box text checked below is the English one, so the language has to be set before the
    // transfer runs.
    ctx.EnglishMode = true;
    ctx.AppDirectory = dir.path.string() + "/";
    ctx.cpuInfo[0].cpuType = 4;
    ctx.cpuInfo[0].programFile = kSimProgram;
    // DescrambleFile gives the plain length, so an intact but empty container yields 0 (the round
    // trip below shows this). The transfer treats that 0 as a failure and shows a box, whereas the
    // command line tool accepts the same content.
    EXPECT_FALSE(k2::TransferWritingProgram(ctx, 0));
    EXPECT_TRUE(op.SawBoxText("File decoding error 1")) << op.LastBoxText();
}

// A CPU type 4 write whose writing program comes scrambled (made by the tool):
// the simulated target receives the plain program and the job completes.
TEST(ScrambledWritingProgram, TypeFourWriteSendsTheDescrambledProgram) {
    k2test::TempDir app, cfgHome;
    const std::string plainProgram = k2test::ReadText(k2test::BinPath(kSimProgram));
    ASSERT_FALSE(plainProgram.empty());
    k2test::WriteText(app.file(kSimProgram), plainProgram);
    // With neither --name nor --key, scramble takes the key from the output's name. The page
    // edited below must therefore name the program exactly as it is written here.
    k2test::CliResult r = k2test::RunCli({"scramble", app.file(kSimProgram), app.file("K2SIMCMD4Q.BIN")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(app.file(kSimProgram));  // only the scrambled one is there to send

    // The sample page with the scrambled program named instead.
    std::string ksi = k2test::ReadText(k2test::BinPath("SIMCMD4.KSI"));
    const size_t at = ksi.find("\"K2SIMCMD4.BIN\"");
    ASSERT_NE(at, std::string::npos);
    // 15 is the 13 characters of the file name plus its two quotes. Searching with the quotes
    // included makes sure that the whole quoted name is replaced.
    ksi.replace(at, 15, "\"K2SIMCMD4Q.BIN\"");
    k2test::WriteText(app.file("SIMCMD4Q.KSI"), ksi);
    // One S1 record of 16 bytes at 0x0100.
    k2test::WriteText(app.file("user.mot"), "S11301000102030405060708090A0B0C0D0E0F1063\r\nS9030000FC\r\n");

    k2sim::Config cfg;
    cfg.family = k2sim::Family::Command4;
    // The simulator is told to expect the plain bytes, not the scrambled file, so a program sent
    // without descrambling would not match.
    cfg.expectedProgram = Bytes(plainProgram.begin(), plainProgram.end());
    k2sim::Simulator sim(cfg);
    std::string err;
    ASSERT_TRUE(sim.start(&err)) << err;
    // XDG_CONFIG_HOME points at a temporary folder, which keeps the settings of the user running
    // the tests out of the run. --app-dir names the folder that holds the scrambled program.
    r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", app.file("SIMCMD4Q.KSI"), "--port", sim.devicePath(), "--baud-index", "3",
         "--no-reset-prompt", "--timeout1", "1", "--app-dir", app.path.string(), app.file("user.mot")},
        {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Writing is finished completely."), std::string::npos) << r.err;
    // The target runs apart from the CLI process, so wait until it is idle before reading what it
    // received and what its flash holds.
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_TRUE(sim.receivedProgram() == cfg.expectedProgram);
    const Bytes flash = sim.flash();
    // The record covers 0x0100 to 0x010F, so the flash must be at least 0x110 bytes long before
    // the loop may index it. Data byte i is i + 1: 0x0100 holds 1 and 0x010F holds 16.
    ASSERT_GE(flash.size(), 0x110u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(flash[0x100 + i], i + 1) << i;
}

// ---------------------------------------------------------------- kestro2-cli

struct ScrambleCli : ::testing::Test {
    // Googletest builds a new fixture object for each test, so each test works in a TempDir of its
    // own.
    k2test::TempDir dir;
    Bytes Read(const std::string& path) {
        const std::string s = k2test::ReadText(path);
        return Bytes(s.begin(), s.end());
    }
    void Write(const std::string& path, const Bytes& b) { k2test::WriteText(path, std::string(b.begin(), b.end())); }
    // This follows symbolic links, so a dangling link counts as absent. Tests that care about the
    // node itself use symlink_status instead.
    bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(ScrambleCli, RoundTripThroughTheToolAndTheDescrambler) {
    const uint32_t key = k2::ScrambleKeyForName(kSimProgram);
    // The lengths cover nothing, a single byte, both sides of the 4096-byte block edge, and
    // several blocks with a partial one at the end (20603 bytes).
    for (size_t len : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{5 * 4096 + 123}}) {
        SCOPED_TRACE(testing::Message() << "length " << len);
        const Bytes plain = Pattern(len, static_cast<uint32_t>(len) + 1);
        const std::string in = dir.file("plain.bin"), packed = dir.file(kSimProgram), out = dir.file("back.bin");
        Write(in, plain);
        // The loop reuses its file names. Removing the previous output means that a descramble
        // which wrote nothing cannot pass on the bytes of the round before.
        std::filesystem::remove(out);

        // Key from the output's name.
        k2test::CliResult r = k2test::RunCli({"scramble", in, packed});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Bytes c = Read(packed);
        ASSERT_EQ(c.size(), ExpectedContainerSize(len));
        // DescrambleFile works in place: it returns the plain length and leaves the plain bytes at
        // the start of c. Failures are negative numbers, so 0 is a valid result for empty content.
        ASSERT_EQ(k2::DescrambleFile(c.data(), c.size(), key), static_cast<int>(len));
        // Only the range of plain is bounded here. That is enough because the container, whose
        // size was checked above, is longer than its content.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), c.begin()));

        // And back through the tool, key from the input's name.
        r = k2test::RunCli({"descramble", packed, out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Read(out), plain);
        // Empty content is no error for the tool: it exits with 0 and writes the empty file, but
        // mentions on stderr that the result is empty.
        if (len == 0) {
            EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
        }
    }
}

TEST_F(ScrambleCli, NameAndKeyOptionsChooseTheKey) {
    const Bytes plain = FromText("S00600004844521B\r\nS9030000FC\r\n");
    const std::string in = dir.file("prog.mot");
    Write(in, plain);

    // --name: the key of that table entry, whatever the output is called.
    ASSERT_EQ(k2test::RunCli({"scramble", "--name", "FIRMWARE.MOT", in, dir.file("a.q")}).exitCode, 0);
    // Descrambling changes only this copy in memory. The file a.q stays scrambled for the two
    // descramble runs that follow.
    Bytes a = Read(dir.file("a.q"));
    EXPECT_EQ(k2::DescrambleFile(a.data(), a.size(), k2::ScrambleKeyForName("FIRMWARE.MOT")), int(plain.size()));
    // descramble takes the key from a.q's name (not in the table: key 0) and fails...
    k2test::CliResult r = k2test::RunCli({"descramble", dir.file("a.q"), dir.file("a.out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not in the name table"), std::string::npos) << r.err;
    // A wrong key must not leave a partial or garbled output behind.
    EXPECT_FALSE(Exists(dir.file("a.out")));
    // ...unless told the name.
    r = k2test::RunCli({"descramble", "--name=FIRMWARE.MOT", dir.file("a.q"), dir.file("a.out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(dir.file("a.out")), plain);

    // --key in hexadecimal, with or without 0x.
    ASSERT_EQ(k2test::RunCli({"scramble", "--key", "0xC0FFEE01", in, dir.file("b.q")}).exitCode, 0);
    Bytes b = Read(dir.file("b.q"));
    // Descrambling with the numeric constant shows that the option's text was read as hexadecimal
    // into exactly this 32-bit value.
    EXPECT_EQ(k2::DescrambleFile(b.data(), b.size(), 0xC0FFEE01u), int(plain.size()));
    r = k2test::RunCli({"descramble", "--key", "c0ffee01", dir.file("b.q"), dir.file("b.out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(dir.file("b.out")), plain);
}

TEST_F(ScrambleCli, FailuresAreReportedInWordsAndWriteNothing) {
    const std::string in = dir.file("p.bin"), packed = dir.file(kSimProgram), out = dir.file("out.bin");
    Write(in, Pattern(3000, 4));
    ASSERT_EQ(k2test::RunCli({"scramble", in, packed}).exitCode, 0);
    Bytes c = Read(packed);

    struct Case {
        std::string what;
        Bytes file;
        std::string words;
    };
    // Each copy starts as a good container and is damaged in one place, so that each case reaches
    // a different check and its own result number.
    Bytes crc = c, len = c;
    // Offset 2000 lies well past the 16 header bytes. Flipping a bit with XOR changes the byte
    // whatever its value was, which a fixed assignment would not guarantee.
    crc[2000] ^= 0x10;
    // Offset 8 comes right after the eight tag and version bytes. The 8192 put there is more than
    // the whole file holds, since 3000 plain bytes fit in a single block.
    PutLe32(len.data() + 8, 8192);
    const Case cases[] = {
        {"body byte changed", crc, "CRC-32 mismatch) (result -3)"},
        {"length field", len, "length or size field wrong) (result -4)"},
        {"plain S-record", FromText("S9030000FC\r\n"), "tag or version bytes wrong) (result -1)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The damaged file goes back under the same name, so the key stays right and only the
        // damage can cause the failure.
        Write(packed, k.file);
        const k2test::CliResult r = k2test::RunCli({"descramble", packed, out});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(out));
    }
    // An input that does not exist also exits with 1. Exit code 2 is kept for wrong usage, as the
    // last test shows.
    const k2test::CliResult r = k2test::RunCli({"descramble", dir.file("none.bin"), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot open"), std::string::npos) << r.err;
}

TEST_F(ScrambleCli, FilesLargerThanTheWritersBufferAreRefusedBeforeReading) {
    // descramble: more than the 4 MiB ReadBackBuffer.
    const std::string big = dir.file(kSimProgram);
    k2test::WriteText(big, "QPRZ0100");
    // Growing the file fills it with zeros after the tag and version, so it begins like a real
    // container and is one byte over the limit.
    std::filesystem::resize_file(big, k2::kReadBackSize + 1);
    k2test::CliResult r = k2test::RunCli({"descramble", big, dir.file("out.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::to_string(k2::kReadBackSize + 1) + " bytes long"), std::string::npos) << r.err;
    // The limit must appear as well as the actual size. The two numbers differ in their last digit
    // (4194304 and 4194305), so the check above cannot satisfy this one.
    EXPECT_NE(r.err.find(std::to_string(k2::kReadBackSize)), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.file("out.bin")));

    // scramble: a plain file whose container would not fit 4 MiB; the largest
    // that fits is accepted and comes back whole.
    const size_t maxPlain = 1023 * 4096 - 8;
    const std::string plain = dir.file("plain.bin");
    k2test::WriteText(plain, "");
    std::filesystem::resize_file(plain, maxPlain + 1);
    r = k2test::RunCli({"scramble", plain, dir.file("FIRMWARE.MOT")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::to_string(maxPlain + 1) + " bytes long"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at most " + std::to_string(maxPlain) + " plain bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.file("FIRMWARE.MOT")));

    // Taking off the one excess byte turns the refused file into the largest accepted one, so the
    // limit is tested from both sides.
    std::filesystem::resize_file(plain, maxPlain);
    r = k2test::RunCli({"scramble", plain, dir.file("FIRMWARE.MOT")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("FIRMWARE.MOT")), 1023u * 4096 + 16);
    r = k2test::RunCli({"descramble", dir.file("FIRMWARE.MOT"), dir.file("back.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("back.bin")), maxPlain);
}

// A character device to give as OUT: a null device of the test's own where it
// may make one (as root), so that a fault cannot replace the system's
// /dev/null; else /dev/null itself, whose folder the test cannot write then.
std::string DeviceNode(const k2test::TempDir& dir) {
    const std::string own = dir.file("null");
    // Major 1, minor 3 is the null device on Linux. If mknod fails, for example for lack of
    // privilege, the system's own node is used.
    return mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? own : "/dev/null";
}

// OUT is replaced only when it is a regular file (or absent): any other node
// there is refused, named, and left exactly as it was.
TEST_F(ScrambleCli, OutputThatIsNoRegularFileIsRefusedAndLeftAlone) {
    const std::string in = dir.file("p.bin"), packed = dir.file(kSimProgram), target = dir.file("target.bin");
    Write(in, Pattern(100, 7));
    ASSERT_EQ(k2test::RunCli({"scramble", in, packed}).exitCode, 0);
    Write(target, FromText("keep me"));

    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string out;
        // An empty std::function throws when called, so the loop tests it first. The device node
        // needs no maker because DeviceNode runs while the table is being built.
        std::function<void(const std::string&)> make;  // null: the node exists already
        fs::file_type type;
        const char* words;
    };
    const Case cases[] = {
        {"symbolic link to a regular file", dir.file("link"),
         [&](const std::string& p) { fs::create_symlink(target, p); }, fs::file_type::symlink, "is a symbolic link"},
        {"dangling symbolic link", dir.file("dangling"),
         [&](const std::string& p) { fs::create_symlink(dir.file("nowhere"), p); }, fs::file_type::symlink,
         "is a symbolic link"},
        {"FIFO", dir.file("fifo"), [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         fs::file_type::fifo, "is a FIFO"},
        {"device node", DeviceNode(dir), nullptr, fs::file_type::character, "is a character device"},
        {"folder", dir.file("folder"), [](const std::string& p) { fs::create_directory(p); }, fs::file_type::directory,
         "is a folder"},
    };
    for (const Case& c : cases) {
        if (c.make) c.make(c.out);
        // Both commands get valid input, so only the node at OUT can make them fail. They run one
        // after the other on the same node, so the second also meets whatever the first left
        // there.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"scramble", "--key", "1", in, c.out}, {"descramble", packed, c.out}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << args[0]);
            const k2test::CliResult r = k2test::RunCli(args);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.err.find("\"" + c.out + "\" " + c.words + ", not a regular file; it was left unchanged."),
                      std::string::npos)
                << r.err;
            // symlink_status looks at the node itself. A plain status call would follow the link
            // and miss its replacement by a regular file.
            EXPECT_EQ(fs::symlink_status(c.out).type(), c.type);
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.out + ".k2tmp")));
        }
    }
    // The type alone does not show that nothing was written through the node, so the link's
    // destination, the target's content, the dangling name and the folder are checked too.
    EXPECT_EQ(fs::read_symlink(dir.file("link")), target);
    EXPECT_EQ(Read(target), FromText("keep me"));
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// The temporary file beside OUT is created afresh: a symbolic link or FIFO
// already at that name is not written through.
TEST_F(ScrambleCli, TemporaryNameTakenByAnotherNodeIsNotWrittenThrough) {
    namespace fs = std::filesystem;
    const std::string in = dir.file("p.bin"), out = dir.file("out.q"), target = dir.file("target.bin");
    Write(in, Pattern(100, 7));
    Write(target, FromText("keep me"));
    fs::create_symlink(target, out + ".k2tmp");
    k2test::CliResult r = k2test::RunCli({"scramble", "--key", "1", in, out});
    EXPECT_EQ(r.exitCode, 1);
    // The message names the temporary file rather than OUT, because that is the node which could
    // not be created.
    EXPECT_NE(r.err.find("Cannot create \"" + out + ".k2tmp\""), std::string::npos) << r.err;
    EXPECT_EQ(Read(target), FromText("keep me"));
    EXPECT_FALSE(fs::exists(out));

    fs::remove(out + ".k2tmp");
    // Opening a FIFO for writing normally blocks until a reader appears, and there is none here.
    // The run must therefore refuse the name rather than open it and wait.
    ASSERT_EQ(mkfifo((out + ".k2tmp").c_str(), 0600), 0);
    r = k2test::RunCli({"scramble", "--key", "1", in, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fs::symlink_status(out + ".k2tmp").type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(ScrambleCli, UsageErrorsExitWithTwo) {
    const std::string in = dir.file("p.bin");
    // The input really exists, so exit code 2 must come from the arguments and not from a file
    // that cannot be opened.
    Write(in, FromText("x"));
    // In order: too few or too many paths, both key options together, a key that is not
    // hexadecimal, one of nine digits that exceeds 32 bits, an empty one, an unknown option, and
    // an option without its value.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {in},
        {in, dir.file("o"), dir.file("extra")},
        {"--name", "FIRMWARE.MOT", "--key", "1", in, dir.file("o")},
        {"--key", "xyz", in, dir.file("o")},
        {"--key", "123456789", in, dir.file("o")},
        {"--key", "", in, dir.file("o")},
        {"--bogus", in, dir.file("o")},
        {in, dir.file("o"), "--name"},
    };
    for (const char* cmd : {"scramble", "descramble"}) {
        for (const auto& args : bad) {
            std::vector<std::string> full = {cmd};
            full.insert(full.end(), args.begin(), args.end());
            const k2test::CliResult r = k2test::RunCli(full);
            EXPECT_EQ(r.exitCode, 2) << cmd << " " << testing::PrintToString(args) << "\n" << r.err;
            EXPECT_NE(r.err.find("usage: kestro2-cli"), std::string::npos) << r.err;
        }
        // Checked once after all the argument lists, since a single run that wrote the output
        // would leave it there.
        EXPECT_FALSE(Exists(dir.file("o")));
    }
}

}  // namespace
