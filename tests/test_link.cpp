// The serial link over a real pseudo-terminal: waits, echo rules, draining,
// port errors, exclusive use, and the operator boxes' titles.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/link.h"
#include "platform/line_marks.h"
#include "e2e_util.h"
#include "recording_operator.h"

using namespace std::chrono;

namespace {

using k2test::FarEnd;

struct LinkFixture : ::testing::Test {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    FarEnd far;
    void SetUp() override {
        ASSERT_FALSE(far.path.empty());
        ASSERT_TRUE(k2::LinkOpen(ctx, far.path, 115200)) << (op.boxes.empty() ? "" : op.LastBoxText());
    }
};

TEST_F(LinkFixture, ByteAlreadyWaitingIsReturnedAtOnce) {
    far.Send({0x5A});
    std::this_thread::sleep_for(milliseconds(50));
    auto t0 = steady_clock::now();
    EXPECT_EQ(k2::LinkGetByte(ctx), 0x5A);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 500);
    EXPECT_EQ(ctx.TickCount, 0);
    EXPECT_FALSE(ctx.LinkFailed);
    EXPECT_TRUE(op.boxes.empty());
}

TEST_F(LinkFixture, GetByteTimesOutAfterTimeOut1PlusOneTicks) {
    ctx.link.TimeOut1 = 1;
    ctx.EnglishMode = true;
    auto t0 = steady_clock::now();
    EXPECT_EQ(k2::LinkGetByte(ctx), 0);
    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 3500);
    EXPECT_TRUE(ctx.LinkFailed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].title, "エラー");  // a plain box keeps its Japanese title
    EXPECT_EQ(op.boxes[0].text, "No response from the target cpu.");
    EXPECT_GT(op.pumpCount, 10);  // the window stays live while waiting
}

TEST_F(LinkFixture, GetByteLongUsesTimeOut2) {
    ctx.link.TimeOut1 = 0;
    ctx.link.TimeOut2 = 1;
    auto t0 = steady_clock::now();
    std::thread late([&] {
        std::this_thread::sleep_for(milliseconds(1300));
        far.Send({0xAA});
    });
    EXPECT_EQ(k2::LinkGetByteLong(ctx), 0xAA);
    late.join();
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 1200);
    EXPECT_FALSE(ctx.LinkFailed);
}

TEST_F(LinkFixture, PutEchoRules) {
    const int answerTickMs = ctx.answerTickMs;
    ctx.answerTickMs = k2test::kShortAnswerTickMs;  // until the echo that comes late
    ctx.link.TimeOut1 = 0;
    // A silent target: echoing 0x00 shows only the no-response box ...
    k2::LinkPutEcho(ctx, 0x00);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "CPUボードから応答がありません");
    // ... any other byte shows the echo failure after it.
    op.Clear();
    k2::LinkPutEcho(ctx, 0x12);
    ASSERT_EQ(op.boxes.size(), 2u);
    EXPECT_EQ(op.boxes[1].text, "通信エラー3");
    EXPECT_TRUE(ctx.LinkFailed);
    // A right echo passes quietly.
    op.Clear();
    ctx.LinkFailed = false;
    ctx.answerTickMs = answerTickMs;
    std::thread echo([&] {
        auto got = far.Receive(300);
        if (!got.empty()) far.Send({got.back()});
    });
    ctx.link.TimeOut1 = 2;
    k2::LinkPutEcho(ctx, 0x34);
    echo.join();
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_FALSE(ctx.LinkFailed);
}

TEST_F(LinkFixture, WaitCountServesMoreThanTheKernelQueueHolds) {
    // 8 KiB: more than a tty's input queue; the link's own buffer holds it.
    std::vector<uint8_t> big(8192);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    std::thread sender([&] {
        size_t off = 0;
        while (off < big.size()) {
            ssize_t n = write(far.master, big.data() + off, std::min<size_t>(1024, big.size() - off));
            if (n > 0) off += static_cast<size_t>(n);
            else std::this_thread::sleep_for(milliseconds(2));
        }
    });
    ASSERT_TRUE(k2::LinkWaitCount(ctx, 8192, 5));
    sender.join();
    std::vector<uint8_t> got(8192);
    EXPECT_EQ(k2::LinkRead(ctx, got.data(), 8192), 8192);
    EXPECT_EQ(got, big);
}

TEST_F(LinkFixture, WaitCountTimeOutSetsLinkFailedWithoutABox) {
    far.Send({1, 2, 3});
    EXPECT_FALSE(k2::LinkWaitCount(ctx, 4, 0));
    EXPECT_TRUE(ctx.LinkFailed);
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(k2::LinkPending(ctx), 3);
}

TEST_F(LinkFixture, NoiseBeforeOpenIsDrained) {
    k2::LinkClose(ctx);
    far.Send({0xDE, 0xAD, 0xBE, 0xEF});
    // Wait until the noise has reached the line's input queue.
    int queued = 0;
    for (int i = 0; i < 200 && queued < 4; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        ioctl(far.slaveKeep, FIONREAD, &queued);
    }
    ASSERT_EQ(queued, 4);
    ASSERT_TRUE(k2::LinkOpen(ctx, far.path, 9600));
    EXPECT_EQ(k2::LinkPending(ctx), 0);
}

TEST_F(LinkFixture, ShowErrorTitlesByLanguageAndClosesThePort) {
    ctx.EnglishMode = true;
    k2::ShowError(ctx, "x");
    k2::ShowMessageBox(ctx, "y");
    ctx.EnglishMode = false;
    k2::ShowError(ctx, "z");
    ASSERT_EQ(op.boxes.size(), 3u);
    EXPECT_EQ(op.boxes[0].title, "Error");
    EXPECT_EQ(op.boxes[1].title, "エラー");
    EXPECT_EQ(op.boxes[2].title, "エラー");
    EXPECT_FALSE(k2::LinkIsOpen(ctx));
    EXPECT_FALSE(k2::LinkWriteByte(ctx, 0x00));      // a closed port takes nothing
    EXPECT_TRUE(k2::LinkOpen(ctx, far.path, 9600));  // the next job opens it again
}

TEST_F(LinkFixture, HangUpIsAPortErrorOnceAndWaitingBytesStillCount) {
    far.Send({0x42});
    ASSERT_TRUE(k2::LinkWaitCount(ctx, 1, 2));
    ASSERT_EQ(k2::LinkPending(ctx), 1);
    close(far.master);
    far.master = -1;
    close(far.slaveKeep);
    far.slaveKeep = -1;
    ctx.EnglishMode = true;
    EXPECT_EQ(k2::LinkPending(ctx), 1);  // what arrived before is kept
    EXPECT_EQ(k2::LinkReadByte(ctx), 0x42);
    EXPECT_EQ(k2::LinkPending(ctx), 0);
    EXPECT_TRUE(ctx.LinkFailed);
    int portErrors = 0;
    for (const auto& b : op.boxes) portErrors += b.text == "Communication to the target was failed.";
    EXPECT_EQ(portErrors, 1);
}

TEST(LinkOpenTest, RefusedOpensSayWhy) {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    EXPECT_FALSE(k2::LinkOpen(ctx, "/dev/kestro2-no-such-port", 9600));
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text.rfind("通信ポートがオープンできません", 0), 0u);
    EXPECT_NE(op.boxes[0].text.find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(k2::LinkIsOpen(ctx));

    // A port in use by another job is refused as busy.
    FarEnd far;
    k2test::RecordingOperator op2;
    k2::Context other(op2, store);
    ASSERT_TRUE(k2::LinkOpen(other, far.path, 9600));
    op.Clear();
    EXPECT_FALSE(k2::LinkOpen(ctx, far.path, 9600));
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_NE(op.boxes[0].text.find("busy"), std::string::npos) << op.boxes[0].text;
    k2::LinkClose(other);
    EXPECT_TRUE(k2::LinkOpen(ctx, far.path, 9600));  // given back on close
}

TEST(LinkOpenTest, EveryRateInUseIsAcceptedAndNoOther) {
    FarEnd far;
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    for (int rate : {9600, 19200, 38400, 57600, 115200, 230400, 31250}) {
        EXPECT_TRUE(k2::LinkOpen(ctx, far.path, rate)) << rate;
        k2::LinkClose(ctx);
    }
    EXPECT_TRUE(op.boxes.empty());
    // A CPU information file may list nonsense rates; 0 would hang up the line.
    for (int rate : {0, -9600}) {
        op.Clear();
        EXPECT_FALSE(k2::LinkOpen(ctx, far.path, rate)) << rate;
        ASSERT_EQ(op.boxes.size(), 1u) << rate;
        EXPECT_EQ(op.boxes[0].text.rfind("通信設定を変更できません", 0), 0u) << op.boxes[0].text;
        EXPECT_FALSE(k2::LinkIsOpen(ctx));
    }
}

TEST(LinkDelay, Delay100msWaitsOneTickAndPumps) {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    auto t0 = steady_clock::now();
    k2::Delay100ms(ctx);
    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(ctx.TickSeen);
    EXPECT_GT(op.pumpCount, 0);
}

}  // namespace

namespace {

// A tty comes with software flow control on; the protocols carry 0x11 and
// 0x13 as data, so the link must take them as bytes like any other.
TEST(LinkOpenTest, XonXoffBytesArriveAsData) {
    FarEnd far;
    termios t{};
    ASSERT_EQ(tcgetattr(far.slaveKeep, &t), 0);
    t.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(far.slaveKeep, TCSANOW, &t), 0);
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    ASSERT_TRUE(k2::LinkOpen(ctx, far.path, 9600));
    far.Send({0x11, 0x13, 0x42});
    ASSERT_TRUE(k2::LinkWaitCount(ctx, 3, 2));
    uint8_t got[3] = {};
    ASSERT_EQ(k2::LinkRead(ctx, got, 3), 3);
    EXPECT_EQ(got[0], 0x11);
    EXPECT_EQ(got[1], 0x13);
    EXPECT_EQ(got[2], 0x42);
    // And the host's own 0x13 goes out instead of stopping its output.
    EXPECT_TRUE(k2::LinkWriteByte(ctx, 0x13));
    EXPECT_TRUE(k2::LinkWriteByte(ctx, 0x55));
    EXPECT_EQ(far.Receive(200), (std::vector<uint8_t>{0x13, 0x55}));
}

// A line that goes away while a wait runs (the far end of the line closes, as
// when an adapter is unplugged) ends the wait at once as a line failure, not
// after the time-out as a silent target.
TEST(LinkLineGone, AHangUpEndsEveryWaitAsALineFailure) {
    struct Case {
        const char* wait;
        std::function<void(k2::Context&)> run;
    };
    const Case cases[] = {
        {"LinkGetByte", [](k2::Context& c) { EXPECT_EQ(k2::LinkGetByte(c), 0); }},
        {"LinkGetByteLong", [](k2::Context& c) { EXPECT_EQ(k2::LinkGetByteLong(c), 0); }},
        {"LinkWaitCount", [](k2::Context& c) { EXPECT_FALSE(k2::LinkWaitCount(c, 4, 30)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        FarEnd far;
        k2test::RecordingOperator op;
        k2::MemorySettingsStore store;
        k2::Context ctx(op, store);
        ctx.EnglishMode = true;
        ctx.link.TimeOut1 = 30;
        ctx.link.TimeOut2 = 30;
        ASSERT_TRUE(k2::LinkOpen(ctx, far.path, 115200));
        std::thread unplug([&] {
            std::this_thread::sleep_for(milliseconds(200));
            close(far.master);
            far.master = -1;
            close(far.slaveKeep);
            far.slaveKeep = -1;
        });
        const auto t0 = steady_clock::now();
        c.run(ctx);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
        unplug.join();
        EXPECT_LT(took, 10000);  // the 31-second time-out was not waited out
        EXPECT_TRUE(ctx.LinkFailed);
        std::vector<std::string> texts;
        for (const auto& b : op.boxes) texts.push_back(b.text);
        EXPECT_EQ(texts, std::vector<std::string>{"Communication to the target was failed."});
    }
}

// An answer whose length the protocol knows is slept through while it comes
// (LinkExpectBytes, LinkWaitCount): the far end sends it byte by byte at the
// line's pace, and every byte arrives, 0xFF (doubled by the driver's line
// marks) included; a shorter answer and a hang-up still end the wait as a
// time-out and a line failure.
namespace {

// A context with its own operator over a pseudo-terminal opened at rate.
struct OpenLine {
    explicit OpenLine(int rate) {
        ctx.EnglishMode = true;
        opened = !far.path.empty() && k2::LinkOpen(ctx, far.path, rate);
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : op.boxes) texts.push_back(b.text);
        return texts;
    }
    FarEnd far;
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    bool opened = false;
};

std::vector<uint8_t> StreamBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = i % 5 == 0 ? 0xFF : static_cast<uint8_t>(i * 13);
    return bytes;
}

// Sends the bytes one at a time, each a byte time at rate after the last.
std::thread PacedSender(const FarEnd& far, std::vector<uint8_t> bytes, int rate) {
    return std::thread([&far, bytes = std::move(bytes), rate] {
        const auto byteTime = nanoseconds(10'000'000'000LL / rate);
        auto due = steady_clock::now();
        for (uint8_t b : bytes) {
            due += byteTime;
            std::this_thread::sleep_until(due);
            ASSERT_EQ(write(far.master, &b, 1), 1);
        }
    });
}

}  // namespace

TEST(LinkStream, AnAnswerSleptThroughArrivesWhole) {
    struct Case {
        const char* how;
        int rate;
        size_t count;
        bool byteByByte;  // LinkExpectBytes and one byte wait per byte; else LinkWaitCount
    };
    const Case cases[] = {
        {"LinkWaitCount at 115200", 115200, 700, false},   {"LinkWaitCount at 921600", 921600, 3000, false},
        {"LinkExpectBytes at 230400", 230400, 700, true},  {"LinkExpectBytes at 9600", 9600, 40, true},
        {"LinkExpectBytes at 921600", 921600, 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        OpenLine line(c.rate);
        ASSERT_TRUE(line.opened);
        k2::Context& ctx = line.ctx;
        const std::vector<uint8_t> sent = StreamBytes(c.count);
        std::thread sender = PacedSender(line.far, sent, c.rate);
        std::vector<uint8_t> got(c.count);
        if (c.byteByByte) {
            k2::LinkExpectBytes(ctx, static_cast<int>(c.count));
            for (uint8_t& b : got) b = k2::LinkGetByte(ctx);
        } else {
            EXPECT_TRUE(k2::LinkWaitCount(ctx, static_cast<int>(c.count), 5));
            EXPECT_EQ(k2::LinkRead(ctx, got.data(), static_cast<int>(c.count)), static_cast<int>(c.count));
        }
        sender.join();
        EXPECT_EQ(got, sent);
        EXPECT_FALSE(ctx.LinkFailed);
        EXPECT_EQ(line.BoxTexts(), std::vector<std::string>{});
    }
}

TEST(LinkStream, AShorterAnswerThanExpectedEndsInTheTimeOut) {
    OpenLine line(115200);
    ASSERT_TRUE(line.opened);
    k2::Context& ctx = line.ctx;
    ctx.link.TimeOut1 = 1;
    const std::vector<uint8_t> sent = StreamBytes(20);
    std::thread sender = PacedSender(line.far, sent, 115200);
    k2::LinkExpectBytes(ctx, 500);
    std::vector<uint8_t> got(sent.size());
    for (uint8_t& b : got) b = k2::LinkGetByte(ctx);
    sender.join();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(line.BoxTexts(), std::vector<std::string>{});
    const auto t0 = steady_clock::now();
    EXPECT_EQ(k2::LinkGetByte(ctx), 0);
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 3500);
    EXPECT_TRUE(ctx.LinkFailed);
    EXPECT_EQ(line.BoxTexts(), std::vector<std::string>{"No response from the target cpu."});

    ctx.LinkFailed = false;
    line.far.Send({1, 2, 3});
    EXPECT_FALSE(k2::LinkWaitCount(ctx, 400, 0));
    EXPECT_TRUE(ctx.LinkFailed);
    EXPECT_EQ(k2::LinkPending(ctx), 3);
}

// While the rest of an answer is a sleep away, an answer reader counts the
// link's buffer only and leaves the driver to the wait pass; LinkPending, with
// which the families drain the line, still asks the driver.
TEST(LinkStream, AnAnswerReaderLeavesTheDriverToTheSleepADrainDoesNot) {
    OpenLine line(9600);
    ASSERT_TRUE(line.opened);
    k2::Context& ctx = line.ctx;
    const std::vector<uint8_t> sent = StreamBytes(10);
    line.far.Send({sent[0]});
    k2::LinkExpectBytes(ctx, 500);
    EXPECT_EQ(k2::LinkGetByte(ctx), sent[0]);
    line.far.Send(std::vector<uint8_t>(sent.begin() + 1, sent.end()));
    std::this_thread::sleep_for(milliseconds(50));  // the driver has them all
    EXPECT_EQ(k2::LinkAnswerPending(ctx), 0);
    bool err = true;
    EXPECT_EQ(k2::LinkAnswerPendingQuiet(ctx, &err), 0);
    EXPECT_FALSE(err);
    EXPECT_EQ(k2::LinkPending(ctx), 9);
    std::vector<uint8_t> got = {sent[0]};
    for (size_t i = 1; i < sent.size(); ++i) got.push_back(k2::LinkGetByte(ctx));
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(ctx.LinkFailed);
    EXPECT_EQ(line.BoxTexts(), std::vector<std::string>{});
}

TEST(LinkStream, AHangUpInTheMiddleOfAnAnswerEndsTheWait) {
    OpenLine line(115200);
    ASSERT_TRUE(line.opened);
    k2::Context& ctx = line.ctx;
    FarEnd& far = line.far;
    std::thread sender([&] {
        PacedSender(far, StreamBytes(50), 115200).join();
        std::this_thread::sleep_for(milliseconds(50));  // the driver has them all
        close(far.master);
        far.master = -1;
        close(far.slaveKeep);
        far.slaveKeep = -1;
    });
    const auto t0 = steady_clock::now();
    EXPECT_FALSE(k2::LinkWaitCount(ctx, 1000, 30));
    const auto took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    sender.join();
    EXPECT_LT(took, 10000);  // the 31-second time-out was not waited out
    EXPECT_TRUE(ctx.LinkFailed);
    EXPECT_EQ(k2::LinkPending(ctx), 50);
    EXPECT_EQ(line.BoxTexts(), std::vector<std::string>{"Communication to the target was failed."});
}

// Framing and parity errors and breaks reach the link marked in the data
// (PARMRK): 0xFF 0x00 before the byte that came with the error, 0xFF 0xFF for
// a data 0xFF. The decoder gives the data back and says where an error was.
TEST(LineMarks, DecodingGivesTheDataAndTheErrors) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        std::vector<Bytes> reads;  // the marked stream, as the reads cut it
        Bytes data;
        std::vector<bool> errors;  // per read
    };
    const Case cases[] = {
        {"plain bytes", {{0x00, 0x41, 0xFE}}, {0x00, 0x41, 0xFE}, {false}},
        {"a data 0xFF", {{0x01, 0xFF, 0xFF, 0x02}}, {0x01, 0xFF, 0x02}, {false}},
        {"0xFF 0x00 as data", {{0xFF, 0xFF, 0x00}}, {0xFF, 0x00}, {false}},
        {"a framing error", {{0x10, 0xFF, 0x00, 0x41, 0x11}}, {0x10, 0x41, 0x11}, {true}},
        {"a break", {{0xFF, 0x00, 0x00}}, {0x00}, {true}},
        {"a mark cut after 0xFF", {{0x10, 0xFF}, {0x00, 0x41}}, {0x10, 0x41}, {false, true}},
        {"a mark cut after 0xFF 0x00", {{0xFF, 0x00}, {0x41}}, {0x41}, {false, true}},
        {"a data 0xFF cut", {{0xFF}, {0xFF, 0x07}}, {0xFF, 0x07}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2::LineMarkDecoder decoder;
        Bytes data;
        std::vector<bool> errors;
        for (const Bytes& r : c.reads) errors.push_back(decoder.Decode(r.data(), r.size(), data));
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(errors, c.errors);
    }
}

// Through a real line: every byte value arrives as it was sent, without a line
// error, although the driver now doubles each 0xFF.
TEST(LineMarks, EveryByteValueCrossesTheMarkedLine) {
    FarEnd far;
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    ASSERT_TRUE(k2::LinkOpen(ctx, far.path, 115200));
    std::vector<uint8_t> sent;
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<uint8_t>(i));
    sent.insert(sent.end(), {0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF});
    far.Send(sent);
    ASSERT_TRUE(k2::LinkWaitCount(ctx, static_cast<int>(sent.size()), 20));
    std::vector<uint8_t> got(sent.size() + 8);
    EXPECT_EQ(k2::LinkRead(ctx, got.data(), static_cast<int>(got.size())), static_cast<int>(sent.size()));
    got.resize(sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(ctx.LinkFailed);
    EXPECT_TRUE(op.boxes.empty()) << op.LastBoxText();
}

// A port that is also a console (a terminal in its usual cooked mode) gets its
// own settings back when the link closes it.
TEST(LinkOpenTest, CloseRestoresTheLineSettings) {
    FarEnd far;
    termios before{};
    ASSERT_EQ(tcgetattr(far.slaveKeep, &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL | IXON;
    before.c_oflag |= OPOST;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(far.slaveKeep, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(far.slaveKeep, &before), 0);
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    for (int rate : {115200, 31250}) {  // a standard rate and one set through termios2
        SCOPED_TRACE(rate);
        ASSERT_TRUE(k2::LinkOpen(ctx, far.path, rate));
        termios during{};
        ASSERT_EQ(tcgetattr(far.slaveKeep, &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u);  // raw while the job runs
        k2::LinkClose(ctx);
        termios after{};
        ASSERT_EQ(tcgetattr(far.slaveKeep, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    }
}

}  // namespace
