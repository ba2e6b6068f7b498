// The RX v2 packet layer without a target: the frames the host builds, the
// checks of the target's answers, and the receiving of an answer frame over a
// scripted port and over a pseudo-terminal whose far end pauses between bytes.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "link/link.h"
#include "platform/memory_serial_port.h"
#include "protocols/rxv2/rxv2_packet.h"
#include "protocols/rxv2/rxv2_texts.h"
#include "recording_operator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies just the first frame_length bytes, so what an earlier frame left further on in
// send_buffer stays out of a comparison. frame_length must not be negative here, since it is added
// to an iterator.
Bytes Sent(const k2::_control_blk_t& b) { return Bytes(b.send_buffer.begin(), b.send_buffer.begin() + b.frame_length); }

// An answer frame as the target sends it: 81, LEN, body, SUM, end.
Bytes Answer(const Bytes& body, uint8_t end = 0x03) {
    // LEN counts the body alone, high byte first: the one byte 38 gives 00 01, and the 99 bytes of
    // a 0x23 answer give 00 63.
    Bytes f{0x81, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    uint8_t sum = 0;
    // Starting at index 1 leaves out the leading 81 and takes in both LEN bytes. SUM is the two's
    // complement, so LEN, body and SUM add up to zero modulo 256. For the body 13 the sum is 00 +
    // 01 + 13 = 14, and SUM is EC.
    for (size_t i = 1; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(static_cast<uint8_t>(-sum));
    f.push_back(end);
    return f;
}

// High byte first, as the frames carry their numbers: 16000000 is 0x00F42400 and becomes 00 F4 24
// 00.
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Rxv2Frames, BuiltByCommandAndPhase) {
    struct Case {
        const char* what;
        uint8_t command;
        uint8_t phase;
        // A plain function pointer, so the lambdas in the table must capture nothing. Where the
        // lambda does nothing, the expected frame follows from command, phase and the block's
        // initial state alone.
        void (*set)(k2::_control_blk_t&);
        Bytes expected;
    } cases[] = {
        {"0x13 range",
         0x13,
         1,
         [](k2::_control_blk_t& b) {
             // Both addresses follow the command high byte first, so LEN is 1 + 4 + 4 = 9. The
             // bytes from LEN on add up to 0x4D9, and the complement of its low byte D9 is the SUM
             // 27.
             b.start_address = 0xFFE00000;
             b.end_address = 0xFFE000FF;
         },
         {0x01, 0x00, 0x09, 0x13, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xE0, 0x00, 0xFF, 0x27, 0x03}},
        {"0x38 without payload", 0x38, 1, [](k2::_control_blk_t&) {}, {0x01, 0x00, 0x01, 0x38, 0xC7, 0x03}},
        {"0x38 request", 0x38, 2, [](k2::_control_blk_t&) {}, {0x81, 0x00, 0x01, 0x38, 0xC7, 0x03}},
        {"0x32 clocks",
         0x32,
         1,
         [](k2::_control_blk_t&) {},
         {0x01, 0x00, 0x09, 0x32, 0x00, 0xF4, 0x24, 0x00, 0x07, 0x27, 0x0E, 0x00, 0x71, 0x03}},
        {"0x34 bit rate",
         0x34,
         1,
         [](k2::_control_blk_t& b) { b.bit_rate = 115200; },
         {0x01, 0x00, 0x05, 0x34, 0x00, 0x01, 0xC2, 0x00, 0x04, 0x03}},
        {"0x48 first 8 option-area bytes",
         0x48,
         1,
         [](k2::_control_blk_t& b) {
             // Numbering the bytes 1, 2, 3 and so on shows which of them went into the frame and
             // in what order. The expected frame stops after 8, with LEN 9 for the command and
             // eight bytes.
             for (size_t i = 0; i < b.option_area.size(); ++i) b.option_area[i] = static_cast<uint8_t>(i + 1);
         },
         {0x01, 0x00, 0x09, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 0x8B, 0x03}},
        {"0x50 erase area",
         0x50,
         1,
         [](k2::_control_blk_t& b) { b.erase_area = 0x20; },
         {0x01, 0x00, 0x02, 0x50, 0x20, 0x8E, 0x03}},
        {"0x13 data frame, more to follow",
         0x13,
         3,
         [](k2::_control_blk_t& b) {
             // LEN is data_length plus one for the command, here 3. The end byte is taken from
             // terminator, so this frame closes with 17 where the others close with 03.
             b.data_buffer[0] = 0xAA;
             b.data_buffer[1] = 0x55;
             b.data_length = 2;
             b.terminator = 0x17;
         },
         {0x81, 0x00, 0x03, 0x13, 0xAA, 0x55, 0xEB, 0x17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new block for each case, so a field set by one case cannot reach the frame of the
        // next.
        auto b = std::make_unique<k2::_control_blk_t>();
        b->command = c.command;
        b->phase = c.phase;
        c.set(*b);
        k2::Rxv2BuildFrame(*b);
        EXPECT_EQ(b->status, 0);
        EXPECT_EQ(Sent(*b), c.expected);
    }
}

// The refusal depends on the pair, not on the command alone: 0x48 has a frame in phase 1 and 0x38
// in phases 1 and 2, yet 0x48 in phase 2 and 0x38 in phase 4 are refused.
TEST(Rxv2Frames, CommandsAndPhasesWithoutAFrameAreRefused) {
    struct Case {
        uint8_t command;
        uint8_t phase;
    } cases[] = {{0x99, 1}, {0x48, 2}, {0x15, 3}, {0x38, 4}};
    for (const Case& c : cases) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(c.command));
        auto b = std::make_unique<k2::_control_blk_t>();
        b->command = c.command;
        b->phase = c.phase;
        k2::Rxv2BuildFrame(*b);
        EXPECT_EQ(b->status, k2::kRxv2Unsupported);
    }
}

TEST(Rxv2Frames, AnswersAreCheckedByCommandAndPhase) {
    const Bytes mhz16 = Be32(16000000), mhz120 = Be32(120000000), mhz60 = Be32(60000000);
    // Stands between the command and the four clock values of a 0x38 answer. A full body has 1 + 8
    // + 16 = 25 bytes; the wrong-size case leaves out one value and has 21.
    const Bytes eight(8, 0x00);
    struct Case {
        const char* what;
        uint8_t command;
        // In phase 2 the cases hold a bare status: the command echoed, or the command with its top
        // bit set and an error code behind it, as B8 D1 for 0x38. In phase 3 data may follow the
        // command, and the outcome can depend on it.
        uint8_t phase;
        Bytes answer;
        int32_t status;
        std::string text;  // Japanese
    } cases[] = {
        {"accepted", 0x38, 2, {0x81, 0x00, 0x01, 0x38, 0xC7, 0x03}, 0, ""},
        {"another command's status", 0x38, 2, {0x81, 0x00, 0x01, 0x37, 0xC8, 0x03}, -1, "不明エラー"},
        {"error code D1", 0x38, 2, {0x81, 0x00, 0x02, 0xB8, 0xD1, 0x75, 0x03}, -1, "入力周波数エラー"},
        {"error code without a meaning", 0x50, 2, Answer({0xD0, 0x99}), -1, "未定義エラー"},
        {"status of a data frame", 0x13, 2, Answer({0x13}), 0, ""},
        {"clock limits", 0x38, 3, Answer(Cat({{0x38}, eight, mhz16, mhz16, mhz120, mhz120})), 0, ""},
        {"input frequency other than 16 MHz is looked at first", 0x38, 3,
         Answer(Cat({{0x38}, eight, Be32(12000000), Be32(1), Be32(1), Be32(1)})), k2::kRxv2InputFreqMax,
         "最大入力周波数エラー"},
        {"clock limits of the wrong size", 0x38, 3, Answer(Cat({{0x38}, eight, mhz16, mhz16, mhz120})),
         k2::kRxv2WrongSize, "サイズ相違です"},
        {"clock set-up", 0x32, 3, Answer(Cat({{0x32}, mhz120, mhz60})), 0, ""},
        {"peripheral clock", 0x32, 3, Answer(Cat({{0x32}, mhz120, Be32(48000000)})), k2::kRxv2PeripheralClock,
         "最大周辺クロック周波数エラー"},
        {"ID authentication", 0x2C, 3, Answer({0x2C, 0x00}), k2::kRxv2IdAuthentication, "ID認証が有効な状態です。"},
        {"device information of another command", 0x4F, 3, Answer(Cat({{0x3A}, Bytes(13, 0)})), k2::kRxv2OtherCommand,
         "期待されない値"},
        {"no lock bit", 0x23, 3, Answer(Cat({{0x23}, Bytes(98, 0xFF)})), 0, ""},
        {"a lock bit", 0x23, 3, Answer(Cat({{0x23}, Bytes(97, 0xFF), {0x7F}})), k2::kRxv2LockBit,
         "ロックビットが設定されています。"},
        {"command protection", 0x21, 3, Answer({0x21, 0x00}), k2::kRxv2CommandProtection,
         "コマンドプロテクションが有効な状態です。"},
        {"read data", 0x15, 3, Answer({0x15, 1, 2, 3}, 0x17), 0, ""},
        {"read data of another command", 0x15, 3, Answer({0x16, 1, 2, 3}), k2::kRxv2OtherCommand, "期待されない値"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = std::make_unique<k2::_control_blk_t>();
        b->command = c.command;
        b->phase = c.phase;
        // Puts the answer and its length where receive_frame would leave them, so the check runs
        // without a port.
        std::copy(c.answer.begin(), c.answer.end(), b->receive_buffer.begin());
        b->frame_length = static_cast<int32_t>(c.answer.size());
        // The check reports twice, by the text it returns and by the status it leaves in the
        // block. Passing false selects the Japanese texts.
        EXPECT_EQ(k2::Rxv2CheckAnswer(*b, false), c.text);
        EXPECT_EQ(b->status, c.status);
    }
}

TEST(Rxv2Frames, DataAnswersKeepWhatTheTargetReported) {
    auto b = std::make_unique<k2::_control_blk_t>();
    b->phase = 3;
    b->command = 0x15;
    Bytes read = Answer({0x15, 9, 8, 7}, 0x03);
    std::copy(read.begin(), read.end(), b->receive_buffer.begin());
    b->frame_length = static_cast<int32_t>(read.size());
    // The block starts with 17 while the answer ends in 03, so the value found afterwards must
    // come from the answer.
    b->terminator = 0x17;
    k2::Rxv2CheckAnswer(*b, true);
    EXPECT_EQ(b->terminator, 0x03);

    b->command = 0x4F;
    // The body has 14 bytes: the command, one byte and three words, high byte first. The block
    // still holds the read answer from above, so frame_length has to be set anew as well.
    Bytes info = Answer(Cat({{0x4F, 0x5A}, Be32(0xFFC00000), Be32(0x00400000), Bytes(4, 0)}));
    std::copy(info.begin(), info.end(), b->receive_buffer.begin());
    b->frame_length = static_cast<int32_t>(info.size());
    k2::Rxv2CheckAnswer(*b, true);
    EXPECT_EQ(b->status, 0);
    EXPECT_EQ(b->reply4f_byte, 0x5A);
    EXPECT_EQ(b->reply4f_values, (std::array<uint32_t, 2>{0xFFC00000, 0x00400000}));
}

TEST(Rxv2Frames, StatusTextsAreLookedUpByCode) {
    // The texts are C strings, so STREQ is needed to compare characters instead of pointers.
    EXPECT_STREQ(k2::Rxv2StatusMessage(0xE1).ja, "イレーズエラー");
    EXPECT_STREQ(k2::Rxv2StatusMessage(-100).ja, "タイムアウトエラー");
    EXPECT_STREQ(k2::Rxv2StatusMessage(-200).ja, "");
    EXPECT_STREQ(k2::Rxv2StatusMessage(-5).en, "UNKNOWN");
    EXPECT_STREQ(k2::Rxv2StatusMessage(-5).ja, "不明");
    // Every code has an English text of its own (the operator may run in English).
    for (const k2::CodedMsg& c : k2::Rxv2StatusMessages()) EXPECT_STRNE(c.msg.en, "") << c.code;
}

TEST(Rxv2Frames, OptionAreaTakesOnlyItsWindow) {
    std::array<uint8_t, k2::kRxv2OptionAreaSize> area{};
    uint32_t first = 0, last = 0;
    k2::Rxv2OptionAreaInit(area.data(), &first, &last);
    // Both ends belong to the window: 0x6F - 0x40 + 1 = 0x30, which is 48 bytes.
    EXPECT_EQ(first, 0x00120040u);
    EXPECT_EQ(last, 0x0012006Fu);
    EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](uint8_t v) { return v == 0xFF; }));
    k2::Rxv2OptionAreaStore(area.data(), 0x00120040, 0x12);
    // A byte goes to its address minus the first one, so 0x0012006F lands in area[47]. The next
    // address would be index 48, just past the window.
    k2::Rxv2OptionAreaStore(area.data(), 0x0012006F, 0x34);
    k2::Rxv2OptionAreaStore(area.data(), 0x00120070, 0x56);  // outside: dropped
    EXPECT_EQ(area[0], 0x12);
    EXPECT_EQ(area[47], 0x34);
}

// A control block on a context whose port is a script.
struct Rxv2ScriptedLink : ::testing::Test {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::MemorySerialPort* port = nullptr;
    // Declared after op and store because the context goes on using them. Members are destroyed in
    // reverse order, so the block goes first, then the context, then those two.
    std::unique_ptr<k2::Context> ctx;
    std::unique_ptr<k2::_control_blk_t> blk;

    void SetUp() override {
        auto owned = std::make_unique<k2::MemorySerialPort>();
        // The pointer has to be taken before the move below leaves owned empty. From then on the
        // context owns the port, and port is valid as long as the context keeps it.
        port = owned.get();
        ctx = std::make_unique<k2::Context>(op, store, std::move(owned));
        // The short tick, no settling time and TimeOut1 at zero let the silent cases end quickly.
        // EnglishMode fixes the language of the boxes, which are compared word for word.
        ctx->answerTickMs = k2test::kShortAnswerTickMs;
        ctx->settleMs = 0;
        ctx->EnglishMode = true;
        ctx->link.TimeOut1 = 0;
        // A failed assertion leaves SetUp, and GoogleTest then skips the test body, so no test
        // runs with a null blk.
        ASSERT_TRUE(k2::LinkOpen(*ctx, "memory", 115200));
        blk = k2::NewRxv2ControlBlock(*ctx, 0, "memory");
    }
    // Sends the 0x38 request and receives what the script answers.
    void Exchange() {
        blk->command = 0x38;
        blk->phase = 2;
        // The order is fixed: send_frame sends what build_frame left in the block, and
        // receive_frame then waits for the answer.
        blk->build_frame(*blk);
        blk->send_frame(*blk);
        blk->receive_frame(*blk);
    }
};

TEST_F(Rxv2ScriptedLink, AnswerArrivingInPiecesIsReceivedWhole) {
    const Bytes answer = Answer({0x38, 1, 2, 3, 4, 5});
    // The 11 bytes are cut at 2 and 5: 81 00, then 06 38 01, then the last six. The first cut
    // splits LEN, so the receiver must wait for its low byte before it knows how much is to come.
    port->AddReply(Bytes(answer.begin(), answer.begin() + 2));
    port->AddMore(Bytes(answer.begin() + 2, answer.begin() + 5));
    port->AddMore(Bytes(answer.begin() + 5, answer.end()));
    Exchange();
    EXPECT_EQ(blk->status, 0);
    ASSERT_EQ(blk->frame_length, static_cast<int32_t>(answer.size()));
    EXPECT_EQ(Bytes(blk->receive_buffer.begin(), blk->receive_buffer.begin() + blk->frame_length), answer);
    EXPECT_EQ(port->Written(), (Bytes{0x81, 0x00, 0x01, 0x38, 0xC7, 0x03}));
    EXPECT_TRUE(op.boxes.empty());
}

TEST_F(Rxv2ScriptedLink, ReceiveFailures) {
    Bytes badSum = Answer({0x38, 1, 2});
    // SUM stands just before the end byte; it changes from C2 to C3 here.
    badSum[badSum.size() - 2] ^= 0x01;
    Bytes overLong = {0x81, 0x07, 0xFC};  // LEN 7FC: 2049 bytes in all
    overLong.resize(3000, 0xEE);
    struct Case {
        const char* what;
        Bytes script;  // empty: nothing comes
        int32_t status;
        std::string box;
        bool linkFailed;
    } cases[] = {
        {"bad SUM", badSum, -1, "Checksum error..", false},
        {"longer than the receive buffer", overLong, -1,
         "The target announced an answer of 2049 bytes; the receive buffer holds 2048. The answer was refused.", false},
        {"silence", {}, k2::kRxv2TimeOut, "No response from the target cpu.", true},
        {"silence after the first bytes", {0x81, 0x00}, k2::kRxv2TimeOut, "No response from the target cpu.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        op.Clear();
        // The context is shared by the cases, so a flag set by an earlier time-out would still
        // stand.
        ctx->LinkFailed = false;
        if (!c.script.empty()) port->AddReply(c.script);
        Exchange();
        EXPECT_EQ(blk->status, c.status);
        // Each of these failures leaves -1, so the length of an earlier frame does not remain.
        EXPECT_EQ(blk->frame_length, -1);
        EXPECT_EQ(op.LastBoxText(), c.box);
        EXPECT_EQ(ctx->LinkFailed, c.linkFailed);
        // Refused at its length: the rest of the answer is not taken into the buffer.
        if (c.script.size() > 2048) {
            EXPECT_NE(blk->receive_buffer[3], 0xEE);
        }
        k2::LinkClose(*ctx);  // drops what is left of the answer
        ASSERT_TRUE(k2::LinkOpen(*ctx, "memory", 115200));
    }
}

// The time-out bounds the gap before each byte, not the whole answer.
TEST(Rxv2ReceiveGap, PausesShorterThanTheTimeOutBetweenBytes) {
    struct Case {
        int gapMs;
        // In the second case the first byte comes after 1000 ms, when the receiver has already
        // given up at about 400 ms.
        size_t bytesSent;
        int32_t status;
    } cases[] = {{100, 7, 0}, {1000, 1, k2::kRxv2TimeOut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        k2test::FarEnd far;
        k2test::RecordingOperator op;
        k2::MemorySettingsStore store;
        k2::Context ctx(op, store);
        ctx.answerTickMs = 200;
        ctx.link.TimeOut1 = 1;  // a gap of more than two ticks, 400 ms, is a time-out
        ASSERT_TRUE(k2::LinkOpen(ctx, far.path, 115200));
        auto blk = k2::NewRxv2ControlBlock(ctx, 0, far.path);
        const Bytes answer = Answer({0x2C, 0xFF});  // 7 bytes: 6 gaps, 600 ms in all at 100 ms
        // The thread uses c, far and answer by reference, so they must outlive it. Nothing between
        // here and the join may return early: destroying a std::thread that has not been joined
        // ends the program.
        std::thread target([&] {
            for (size_t i = 0; i < c.bytesSent; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
                far.Send({answer[i]});
            }
        });
        blk->command = 0x2C;
        blk->receive_frame(*blk);
        target.join();
        EXPECT_EQ(blk->status, c.status);
        // After a time-out frame_length is -1, and the range below would be invalid.
        if (c.status == 0) {
            EXPECT_EQ(Bytes(blk->receive_buffer.begin(), blk->receive_buffer.begin() + blk->frame_length), answer);
            EXPECT_TRUE(op.boxes.empty());
        }
        k2::LinkClose(ctx);
    }
}

}  // namespace
