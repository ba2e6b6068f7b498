// The command protocol's frames, reply reader and exchanges, held to literal
// frames on a real pseudo-terminal: the link opens the slave, the test plays
// the writing program on the master side.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "link/context.h"
#include "link/link.h"
#include "settings/settings_store.h"
#include "protocols/command/command_protocol.h"
#include "protocols/command/command_texts.h"
#include "protocols/family.h"
#include "e2e_util.h"
#include "recording_operator.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using k2test::Sjis;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        slavePath_ = name;
        // The port comes with software flow control on, as a tty does; the
        // link must clear it at open: RES_OK is the XON byte and COM_ALIVET
        // the XOFF byte.
        termios tio{};
        ASSERT_EQ(::tcgetattr(slave, &tio), 0);
        ::cfmakeraw(&tio);
        tio.c_iflag |= IXON | IXOFF;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &tio), 0);
        ::close(slave);
        ctx_.cpuInfo[0].cpuType = 2;
        ctx_.cpuInfo[0].blockSize = 128;
        ctx_.JobSettings.pageIndex = 0;
        ASSERT_TRUE(k2::LinkOpen(ctx_, slavePath_, 9600));
        dir_ = fs::temp_directory_path() / ("k2cmdframe_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_TRUE(log_.Open((dir_ / "COMM.KSL").string()));
    }
    void TearDown() override {
        JoinWriters();
        log_.Close();
        k2::LinkClose(ctx_);
        if (master_ >= 0) ::close(master_);
        fs::remove_all(dir_);
    }

    // The writing program's answer, sent before the host asks (from a thread of
    // its own: the line holds only a few KiB until the host reads).
    void Reply(const Bytes& b) {
        JoinWriters();
        writers_.emplace_back([this, b] {
            size_t done = 0;
            while (done < b.size()) {
                ssize_t n = ::write(master_, b.data() + done, b.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        });
        // Small answers are in the link's queue before the exchange starts.
        if (b.size() < 1024) JoinWriters();
    }
    void JoinWriters() {
        for (auto& t : writers_) t.join();
        writers_.clear();
    }

    // Everything the host sent, read until the line stays quiet for a while.
    Bytes Sent() {
        JoinWriters();
        Bytes got;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 300) <= 0) break;
            uint8_t buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    std::string Log() {
        log_.Close();
        return Slurp(dir_ / "COMM.KSL");
    }

    k2test::RecordingOperator op_;
    k2::MemorySettingsStore store_;
    k2::Context ctx_{op_, store_, nullptr};
    k2::CommandLink link_{ctx_};
    k2::CommLog log_;
    int master_ = -1;
    std::string slavePath_;
    fs::path dir_;
    std::vector<std::thread> writers_;
};

TEST(CommandCrc, ModbusCheckValueAndFrameCrcs) {
    const std::string check = "123456789";
    EXPECT_EQ(k2::Crc16Modbus(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x4B37);
    const uint8_t a80[4] = {0, 0, 0, 0x80}, a1000[4] = {0, 0, 0x10, 0};
    EXPECT_EQ(k2::Crc16Modbus(a80, 4), 0x8401);
    EXPECT_EQ(k2::Crc16Modbus(a1000, 4), 0xE40D);
    Bytes ff(128, 0xFF);
    EXPECT_EQ(k2::Crc16Modbus(ff.data(), ff.size()), 0x8FFE);
    EXPECT_EQ(k2::Crc16Modbus(nullptr, 0), 0xFFFF);
}

TEST(CommandBlockSize, TypeTwoTakes32Or128TypeFourOnly128) {
    struct Case {
        int type, size;
        bool ok;
    } cases[] = {{2, 32, true},  {2, 128, true}, {2, 256, false}, {2, 64, false}, {2, 0, false},
                 {4, 128, true}, {4, 32, false}, {4, 256, false}, {4, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(k2::AcceptsWriteUnit(*k2::FindCpuType(c.type), c.size), c.ok) << c.type << " " << c.size;
    EXPECT_EQ(std::string(k2::kMsgCommandBlockSize.en).find('%'), std::string::npos);
}

TEST_F(CommandFrameTest, StartAndAliveFramesAreEscapedLiterally) {
    struct Case {
        bool start;
        int value;
        Bytes frame;
        const char* name;
    } cases[] = {
        {true, 1, {0xFD, 0x14, 0x01, 0xFC, 0xFE, 0xFE}, "COM_START"},
        {true, 0, {0xFD, 0x14, 0x00, 0xFF, 0xFE}, "COM_START"},
        {false, 3, {0xFD, 0x13, 0x03, 0xFC, 0xFC, 0xFE}, "COM_ALIVET"},
        {false, 0, {0xFD, 0x13, 0x00, 0xFF, 0xFE}, "COM_ALIVET"},
        {false, 0x103, {0xFD, 0x13, 0x03, 0xFC, 0xFC, 0xFE}, "COM_ALIVET"},  // low 8 bits only
    };
    std::string expectedLog;
    for (const Case& c : cases) {
        Reply({0x11, 0x11});
        k2::CmdResult r = c.start ? k2::SendStart(link_, log_, c.value) : k2::SendAlive(link_, log_, c.value);
        EXPECT_EQ(r, k2::CmdResult::Done) << c.name << " " << c.value;
        EXPECT_EQ(Sent(), c.frame) << c.name << " " << c.value;
        expectedLog += std::string("フレーム開始　") + c.name + "\nフレーム終わり\nフレーム転送成功\n";
    }
    const std::string log = Log();
    EXPECT_EQ(log, Sjis(expectedLog));
    // The gap is the full-width space of code page 932, and lines end in CR LF.
    EXPECT_NE(log.find("\x83\x74\x83\x8C\x81\x5B\x83\x80\x8A\x4A\x8E\x6E\x81\x40"
                       "COM_START\r\n"),
              std::string::npos);
    EXPECT_TRUE(op_.boxes.empty());
}

TEST_F(CommandFrameTest, WriteFrameCarriesAddressAndDataCrcs) {
    Bytes data(128, 0xFF);
    Reply({0x11, 0x11});
    EXPECT_EQ(k2::SendWriteBlock(link_, data.data(), 0x80, 128, log_), k2::CmdResult::Done);
    Bytes expected = {0xFD, 0x10, 0x00, 0x00, 0x00, 0x80, 0x84, 0x01};
    expected.insert(expected.end(), 128, 0xFF);
    expected.insert(expected.end(), {0x8F, 0xFC, 0xFE, 0xFE});
    EXPECT_EQ(Sent(), expected);

    // Address 0x1000, data holding every value that needs an escape.
    Bytes mixed = {0x01, 0xFD, 0xFC, 0xFE, 0x55, 0xFF, 0x00, 0x7E};
    Reply({0x11, 0x11});
    EXPECT_EQ(k2::SendWriteBlock(link_, mixed.data(), 0x1000, 8, log_), k2::CmdResult::Done);
    EXPECT_EQ(Sent(), (Bytes{0xFD, 0x10, 0x00, 0x00, 0x10, 0x00, 0xE4, 0x0D, 0x01, 0xFC, 0xFD,
                             0xFC, 0xFC, 0xFC, 0xFE, 0x55, 0xFF, 0x00, 0x7E, 0x3C, 0x31, 0xFE}));

    const std::string ffHex(256, 'F');
    EXPECT_EQ(Log(),
              Sjis("フレーム アドレス=00000080 DataCount=128\n" + ffHex +
                   "\nフレーム終わり\nフレーム転送成功\n"
                   "フレーム アドレス=00001000 DataCount=8\n01FDFCFE55FF007E\nフレーム終わり\nフレーム転送成功\n"));
}

// What the acknowledgement pair means to each command.
TEST_F(CommandFrameTest, AcknowledgementMeaningPerCommand) {
    using R = k2::CmdResult;
    ctx_.answerTickMs = k2test::kShortAnswerTickMs;
    struct Case {
        Bytes reply;
        R write, start, alive;
        const char* line;  // the last log line of each exchange
    } cases[] = {
        {{0x11, 0x11}, R::Done, R::Done, R::Done, "フレーム転送成功\n"},
        {{0x11, 0x12},
         R::WriteNg,
         R::CommFailure,
         R::CommFailure,
         nullptr},  // 書き込み失敗 for the write, フレーム転送失敗 else
        {{0x12, 0x11}, R::CommFailure, R::CommFailure, R::CommFailure, "フレーム転送失敗\n"},
        {{0xFE, 0x11},
         R::CommFailure,
         R::CommFailure,
         R::CommFailure,
         "フレーム転送失敗\n"},  // a leading FRAME_EOF is a failure here
        {{0x11, 0x33}, R::CommFailure, R::CommFailure, R::CommFailure, "フレーム転送失敗\n"},
    };
    uint8_t block[32];
    std::fill(std::begin(block), std::end(block), 0x5A);
    for (const Case& c : cases) {
        for (int which = 0; which < 3; ++which) {
            log_.Close();
            ASSERT_TRUE(log_.Open((dir_ / "COMM.KSL").string()));
            Reply(c.reply);
            R r = which == 0   ? k2::SendWriteBlock(link_, block, 0x20, 32, log_)
                  : which == 1 ? k2::SendStart(link_, log_, 1)
                               : k2::SendAlive(link_, log_, 1);
            const R want = which == 0 ? c.write : which == 1 ? c.start : c.alive;
            EXPECT_TRUE(r == want) << "reply " << int(c.reply[0]) << " " << int(c.reply[1]) << " command " << which;
            std::string line = c.line ? c.line : (which == 0 ? "書き込み失敗\n" : "フレーム転送失敗\n");
            const std::string log = Log();
            const std::string tail = Sjis(line);
            ASSERT_GE(log.size(), tail.size());
            EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << "command " << which;
            Sent();
            // A rejected first byte leaves the second one unread: clear the line.
            uint8_t junk[16];
            while (k2::LinkPending(ctx_) > 0) k2::LinkRead(ctx_, junk, 1);
        }
    }
}

TEST_F(CommandFrameTest, SilentTargetTimesOutAfterOneTick) {
    k2::ByteStatus status = k2::ByteStatus::Ok;
    EXPECT_EQ(k2::ReplyGetByte(link_, &status), 0);
    EXPECT_EQ(status, k2::ByteStatus::TimeOut);
    EXPECT_GE(ctx_.TickCount, 1);

    Reply({0x11});  // the second byte never comes
    EXPECT_EQ(k2::SendAlive(link_, log_, 0), k2::CmdResult::CommFailure);
    EXPECT_EQ(Log(), Sjis("フレーム開始　COM_ALIVET\nフレーム終わり\nタイムアウト発生\n"));
    EXPECT_FALSE(ctx_.LinkFailed);
    EXPECT_TRUE(op_.boxes.empty());
}

TEST_F(CommandFrameTest, ReadBackDecodesEscapedDataAndSkipsLeadingEof) {
    // Data 01 FD FC FE 55 FF 00 7E, CRC 0x3C31; FRAME_EOF bytes before the pair are skipped.
    Reply({0xFE, 0xFE, 0x11, 0x11, 0xFD, 0x01, 0xFC, 0xFD, 0xFC, 0xFC, 0xFC, 0xFE, 0x55, 0xFF, 0x00, 0x7E, 0x3C, 0x31,
           0xFE});
    uint8_t dest[8] = {};
    EXPECT_EQ(k2::ReadBackBlock(link_, dest, 0x1000, 8, log_), k2::CmdResult::Done);
    EXPECT_EQ(Bytes(dest, dest + 8), (Bytes{0x01, 0xFD, 0xFC, 0xFE, 0x55, 0xFF, 0x00, 0x7E}));
    EXPECT_EQ(Sent(), (Bytes{0xFD, 0x15, 0x00, 0x00, 0x10, 0x00, 0xE4, 0x0D, 0xFE}));
    EXPECT_EQ(Log(), Sjis("フレーム ベリファイ準備\nフレーム転送成功\nベリファイデータフレーム受信開始\n"
                          "ベリファイデータフレーム受信成功\n"));
}

TEST_F(CommandFrameTest, ReadBackCommandByTypeAndCount) {
    // A type 4 page asks 4096 bytes with COM_VERIFY_4K; a type 2 page uses COM_VERIFY.
    struct Case {
        int type;
        int count;
        uint8_t command;
    } cases[] = {{4, 4096, 0x16}, {4, 128, 0x15}, {2, 32, 0x15}};
    for (const Case& c : cases) {
        ctx_.cpuInfo[0].cpuType = c.type;
        Bytes data(static_cast<size_t>(c.count));
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
        Bytes reply = {0x11, 0x11, 0xFD};
        for (uint8_t b : data) {
            if (b >= 0xFC && b <= 0xFE) reply.push_back(0xFC);
            reply.push_back(b);
        }
        uint16_t crc = k2::Crc16Modbus(data.data(), data.size());
        for (uint8_t b : {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}) {
            if (b >= 0xFC && b <= 0xFE) reply.push_back(0xFC);
            reply.push_back(b);
        }
        reply.push_back(0xFE);
        Reply(reply);
        Bytes dest(data.size());
        EXPECT_EQ(k2::ReadBackBlock(link_, dest.data(), 0, c.count, log_), k2::CmdResult::Done)
            << c.type << " " << c.count;
        EXPECT_EQ(dest, data);
        Bytes sent = Sent();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1], c.command);
    }
}

TEST_F(CommandFrameTest, ReadBackCrcMismatchDrainsAndFails) {
    ctx_.answerTickMs = k2test::kShortAnswerTickMs;
    // The frame's CRC is off by one; the rest of the line is drained.
    Reply({0x11, 0x11, 0xFD, 0x12, 0x34, 0xC7, 0x0D, 0xFE, 0x99, 0x98});
    uint8_t dest[2] = {};
    EXPECT_EQ(k2::ReadBackBlock(link_, dest, 0, 2, log_), k2::CmdResult::CommFailure);
    EXPECT_EQ(k2::LinkPending(ctx_), 0);
    EXPECT_EQ(Log(), Sjis("フレーム ベリファイ準備\nフレーム転送成功\nベリファイデータフレーム受信開始\n"
                          "CRCエラー C70D C70C\n"));
}

TEST_F(CommandFrameTest, ReadBackWrongClosingByteTracesTheData) {
    ctx_.answerTickMs = k2test::kShortAnswerTickMs;
    Reply({0x11, 0x11, 0xFD, 0x12, 0x34, 0xC7, 0x0C, 0x55});
    uint8_t dest[2] = {};
    EXPECT_EQ(k2::ReadBackBlock(link_, dest, 0, 2, log_), k2::CmdResult::CommFailure);
    EXPECT_EQ(Log(), Sjis("フレーム ベリファイ準備\nフレーム転送成功\nベリファイデータフレーム受信開始\n"
                          "ベリファイデータフレーム受信失敗\n1234\n"));
}

TEST_F(CommandFrameTest, RomCrcRequestKeepsBytesAsReceived) {
    ctx_.answerTickMs = k2test::kShortAnswerTickMs;
    Reply({0xFE, 0x11, 0x11, 0xFD, 0x12, 0x34, 0xC7, 0x0C, 0xFE});
    uint8_t dest[2] = {};
    EXPECT_EQ(k2::RequestRomCrc(link_, dest, log_), k2::CmdResult::Done);
    EXPECT_EQ(dest[0], 0x12);
    EXPECT_EQ(dest[1], 0x34);
    EXPECT_EQ(Sent(), (Bytes{0xFD, 0x17, 0xFE}));

    // A wrong closing byte: the two bytes are traced with the second as the high byte.
    Reply({0x11, 0x11, 0xFD, 0x12, 0x34, 0xC7, 0x0C, 0x00});
    EXPECT_EQ(k2::RequestRomCrc(link_, dest, log_), k2::CmdResult::CommFailure);
    EXPECT_EQ(Log(), Sjis("フレーム CRC16準備\nフレーム転送成功\nCRC16受信開始\nCRC16フレーム受信成功\n"
                          "フレーム CRC16準備\nフレーム転送成功\nCRC16受信開始\nCRC16フレーム受信失敗\n3412\n"));
}

TEST_F(CommandFrameTest, ReadCommandFailuresBeforeTheData) {
    ctx_.answerTickMs = k2test::kShortAnswerTickMs;
    struct Case {
        Bytes reply;
        const char* line;
    } cases[] = {
        {{0x12}, "フレーム転送失敗 2\n"},
        {{0x11, 0x12}, "フレーム転送失敗 1\n"},
        {{0x11, 0x11, 0x00}, "ベリファイデータフレーム受信開始\nBOF受信せず\n"},
        {{0x11, 0x11, 0xFD, 0x01}, "ベリファイデータフレーム受信開始\nタイムアウト発生 4\n"},
    };
    for (const Case& c : cases) {
        log_.Close();
        ASSERT_TRUE(log_.Open((dir_ / "COMM.KSL").string()));
        Reply(c.reply);
        uint8_t dest[4] = {};
        EXPECT_EQ(k2::ReadBackBlock(link_, dest, 0, 4, log_), k2::CmdResult::CommFailure);
        const std::string log = Log();
        const std::string tail = Sjis(c.line);
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
        Sent();
    }
}

TEST_F(CommandFrameTest, TypeFourFirstWriteDoesNotWaitForItsReply) {
    ctx_.cpuInfo[0].cpuType = 4;
    link_.SkipFirstReply = true;
    Bytes data(128, 0x00);
    Reply({0x11, 0x11, 0x11, 0x12});  // replies to the first and the second frame
    EXPECT_EQ(k2::SendWriteBlock(link_, data.data(), 0, 128, log_), k2::CmdResult::Done);
    EXPECT_FALSE(link_.SkipFirstReply);
    // Nothing read yet: all four bytes are still to come (the pty may take a
    // moment to pass them on, so wait for them rather than ask once).
    EXPECT_TRUE(k2::LinkWaitCount(ctx_, 4, 1));
    EXPECT_EQ(k2::SendWriteBlock(link_, data.data(), 128, 128, log_), k2::CmdResult::Done);  // reads the first reply
    EXPECT_EQ(k2::GetWriteReply(link_, log_), k2::CmdResult::WriteNg);                       // the second: RES_WRITE_NG
    // Two frames of 139 bytes, each data CRC 0xFBFE with its low byte escaped.
    EXPECT_EQ(Sent().size(), 2u * (1 + 1 + 4 + 2 + 128 + 3 + 1));
    // The same switch does nothing on a type 2 page.
    ctx_.cpuInfo[0].cpuType = 2;
    link_.SkipFirstReply = true;
    Reply({0x11, 0x11});
    EXPECT_EQ(k2::SendWriteBlock(link_, data.data(), 0, 128, log_), k2::CmdResult::Done);
    EXPECT_EQ(k2::LinkPending(ctx_), 0);
}

TEST_F(CommandFrameTest, ShortWriteOfAFrameIsReported) {
    ctx_.answerTickMs = k2test::kShortAnswerTickMs;
    k2::LinkClose(ctx_);
    EXPECT_FALSE(k2::FrameSend(link_));
    ASSERT_EQ(op_.boxes.size(), 1u);
    EXPECT_EQ(op_.boxes[0].text, "フレーム送信失敗");
    // The exchange ends as a communication failure, without waiting for a reply.
    EXPECT_EQ(k2::SendStart(link_, log_, 0), k2::CmdResult::CommFailure);
}

// The flow's ends before the first frame: the log cannot be created, or the
// fast bit-rate index is out of the table. Both leave the port closed.
TEST_F(CommandFrameTest, FlowEndsBeforeTheFirstFrame) {
    ctx_.cpuInfo[0].romLast = 0x7FFF;
    ctx_.AppDirectory = (dir_ / "missing" / "").string();
    k2::WriteByCommandProtocol(ctx_, 0, slavePath_);
    ASSERT_EQ(op_.boxes.size(), 1u);
    EXPECT_EQ(op_.boxes[0].text, "ファイルがオープンできません(ログファイル)");
    EXPECT_FALSE(k2::LinkIsOpen(ctx_));
    EXPECT_TRUE(Sent().empty());

    op_.Clear();
    ctx_.EnglishMode = true;
    ctx_.AppDirectory = dir_.string() + "/";
    ctx_.JobSettings.fastTransfer = true;
    ctx_.JobSettings.fastRateIndex = 5;
    ctx_.JobSettings.brrValue = 0x1A5;
    ASSERT_TRUE(k2::LinkOpen(ctx_, slavePath_, 9600));
    k2::WriteByCommandProtocol(ctx_, 0, slavePath_);
    ASSERT_EQ(op_.boxes.size(), 1u);
    EXPECT_EQ(op_.boxes[0].text, "インターナル　高速ボーレート3");
    EXPECT_FALSE(k2::LinkIsOpen(ctx_));
    EXPECT_EQ(Sent(), (Bytes{0x01, 0x01, 0xA5}));
    EXPECT_TRUE(op_.statuses.empty());
}

}  // namespace
