// The serial port over memory: when the script's steps arrive, what closing
// and reopening keep, the failures it plays, and a link that runs it dry.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/link.h"
#include "platform/memory_serial_port.h"
#include "e2e_util.h"
#include "recording_operator.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(k2::MemorySerialPort& port) {
    Bytes out(static_cast<size_t>(port.Pending(nullptr)));
    EXPECT_EQ(port.Read(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    return out;
}

bool Write(k2::MemorySerialPort& port, Bytes bytes) { return port.Write(bytes.data(), static_cast<int>(bytes.size())); }

TEST(MemorySerialPort, RepliesComeWithWritesAndMoreBytesWithWaits) {
    k2::MemorySerialPort port;
    port.AddReply({1, 2});
    port.AddMore({3});
    port.AddMore({4});
    port.AddReply({5});
    ASSERT_TRUE(port.Open("any", 9600, nullptr));
    port.WaitReadable(1000);  // a reply waits for its write
    EXPECT_EQ(port.Pending(nullptr), 0);

    ASSERT_TRUE(Write(port, {0xAA}));
    EXPECT_EQ(ReadAll(port), (Bytes{1, 2}));
    port.WaitReadable(1000);
    EXPECT_EQ(port.Pending(nullptr), 1);
    port.WaitReadable(1000);  // {3} still unread: {4} stays in the script
    EXPECT_EQ(ReadAll(port), (Bytes{3}));
    EXPECT_FALSE(port.Exhausted());
    // A write brings what the far end sends anyway before its reply.
    ASSERT_TRUE(Write(port, {0x55, 0x00}));
    EXPECT_EQ(ReadAll(port), (Bytes{4, 5}));

    EXPECT_TRUE(port.Exhausted());
    EXPECT_TRUE(Write(port, {0x01}));  // a silent far end still takes what is sent
    port.WaitReadable(1000);
    EXPECT_EQ(port.Pending(nullptr), 0);
    EXPECT_EQ(port.Written(), (Bytes{0xAA, 0x55, 0x00, 0x01}));
}

TEST(MemorySerialPort, FailuresArePlayedWhereTheScriptHasThem) {
    k2::MemorySerialPort port;
    port.AddWriteFailure();
    port.AddReply({7});
    port.AddLineError();
    port.AddOpenFailure();
    port.AddReply({8});
    ASSERT_TRUE(port.Open("any", 9600, nullptr));

    EXPECT_FALSE(Write(port, {0x10}));  // fails, keeps nothing, brings nothing
    EXPECT_EQ(port.Pending(nullptr), 0);
    EXPECT_TRUE(Write(port, {0x11}));
    EXPECT_EQ(ReadAll(port), (Bytes{7}));
    EXPECT_EQ(port.Written(), (Bytes{0x11}));

    port.WaitReadable(0);  // the line error arrives; the next query reports it, once
    bool error = false;
    EXPECT_EQ(port.Pending(&error), 0);
    EXPECT_TRUE(error);
    port.Pending(&error);
    EXPECT_FALSE(error);

    port.Close();
    k2::PortOpenFailure why;
    EXPECT_FALSE(port.Open("any", 38400, &why));
    EXPECT_EQ(why.stage, k2::PortOpenFailure::OpenDevice);
    EXPECT_FALSE(why.reason.empty());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.Open("any", 38400, nullptr));
    EXPECT_EQ(port.BitRate(), 38400);
    EXPECT_EQ(port.OpenCount(), 2);
}

TEST(MemorySerialPort, ClosingDropsWhatWasNotReadAndTheScriptGoesOn) {
    k2::MemorySerialPort port;
    port.AddReply({1, 2, 3});
    port.AddMore({4});
    ASSERT_TRUE(port.Open("any", 9600, nullptr));
    ASSERT_TRUE(Write(port, {0}));
    uint8_t first = 0;
    ASSERT_EQ(port.Read(&first, 1), 1);
    port.Close();
    EXPECT_EQ(port.Pending(nullptr), 0);
    EXPECT_FALSE(Write(port, {0}));  // a closed port takes nothing
    port.WaitReadable(0);            // nor does anything arrive
    ASSERT_TRUE(port.Open("any", 9600, nullptr));
    EXPECT_EQ(port.Pending(nullptr), 0);
    port.WaitReadable(0);
    EXPECT_EQ(ReadAll(port), (Bytes{4}));
}

// The link over a script that runs out: the answers come, then every wait
// ends on its time-out as on a silent line.
TEST(MemorySerialPort, LinkWaitsEndOnceTheScriptIsUsedUp) {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    auto owned = std::make_unique<k2::MemorySerialPort>();
    k2::MemorySerialPort& port = *owned;
    port.AddReply({0x34});
    port.AddMore({0xAA});
    k2::Context ctx(op, store, std::move(owned));
    ctx.answerTickMs = k2test::kShortAnswerTickMs;
    ctx.settleMs = 0;
    ctx.EnglishMode = true;
    ctx.link.TimeOut1 = 0;
    ASSERT_TRUE(k2::LinkOpen(ctx, "memory", 115200));

    k2::LinkPutEcho(ctx, 0x34);
    EXPECT_FALSE(ctx.LinkFailed);
    EXPECT_EQ(k2::LinkGetByte(ctx), 0xAA);  // arrives while the link waits
    EXPECT_TRUE(port.Exhausted());
    EXPECT_EQ(k2::LinkGetByte(ctx), 0x00);
    EXPECT_TRUE(ctx.LinkFailed);
    EXPECT_EQ(op.LastBoxText(), "No response from the target cpu.");
    EXPECT_EQ(port.Written(), (Bytes{0x34}));
}

}  // namespace
