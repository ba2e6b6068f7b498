// The standard boot protocol's flows against a scripted target (a serial port
// over memory): every error answer of every command, the bounds on what the
// target announces, the refusals before the port opens, and the ends of a
// write (finished, verify difference, cancelled, the "U85N" retry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/scramble.h"
#include "job/write_job.h"
#include "link/link.h"
#include "platform/memory_serial_port.h"
#include "recording_operator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs whole write jobs through k2::RunWriteJob against a serial port in memory, then checks the
// outcome, the message boxes, the status line and the bytes the host sent. A ScriptedJob holds
// everything one run needs; its program file and the target's replies are set up first, then Run
// plays the job to its end. Replies are queued per host write, so the order and number of Answer
// calls have to follow the job's own writes. ScriptStandard and ScriptExtFlash queue the good
// replies up to a chosen step, put the tested reply there and stop, which leaves the target silent
// from then on. The small builders at the top make the frames, their check bytes and the program
// text for both sides.
uint8_t SumComplement(const Bytes& b) {
    uint8_t s = 0;
    for (uint8_t x : b) s = static_cast<uint8_t>(s + x);
    return static_cast<uint8_t>(-s);
}

// Appends the two's complement of the byte sum, so a whole frame adds up to 0 modulo 256. For 50
// FF FF FF FF the sum is 0x4C and the byte added is 0xB4, the same programming end frame the tests
// below spell out by hand.
Bytes WithSum(Bytes b) {
    b.push_back(SumComplement(b));
    return b;
}

// S3 records (16 bytes each) for data at address, and an S7 end record.
std::string SRecords(const std::map<uint32_t, Bytes>& chunks) {
    // The map hands out the chunks in ascending address order. A chunk whose size is no multiple
    // of 16 ends with a shorter record.
    std::string out;
    char line[128];
    for (const auto& [address, data] : chunks) {
        for (size_t at = 0; at < data.size(); at += 16) {
            const size_t n = std::min<size_t>(16, data.size() - at);
            const uint32_t a = address + static_cast<uint32_t>(at);
            // The count byte covers what follows it: four address bytes, n data bytes and the
            // checksum, hence n + 5. A full record of 16 bytes has 0x15.
            Bytes rec = {static_cast<uint8_t>(n + 5), static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                         static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
            rec.insert(rec.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
            uint8_t sum = 0;
            for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
            out += "S3";
            for (uint8_t b : rec) {
                std::snprintf(line, sizeof line, "%02X", b);
                out += line;
            }
            // S-records use the ones' complement of the sum, one less than the two's complement
            // SumComplement gives for the protocol frames, so the two can't share a helper. The
            // end record shows it: 05 and four zero bytes add up to 05, and ~05 is FA.
            std::snprintf(line, sizeof line, "%02X\r\n", static_cast<uint8_t>(~sum));
            out += line;
        }
    }
    return out + "S70500000000FA\r\n";
}

// Bytes that climb by 13 modulo 256. As 13 is odd, 256 of them hold each byte value once, and two
// seeds give blocks that differ at each position. Seed 3 starts 03 10 1D, seed 5 starts 05 12 1F;
// the dump checks below rely on these values.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// The inquiry answer listing the given codes (each with a short name).
Bytes InquiryAnswer(const std::vector<std::string>& codes) {
    // The body is the device count and then, per device, a length byte, the code and the three
    // letters MCU. For "7z0C" that is 01 07 and seven characters, nine bytes in all. An empty list
    // still has a body, the single count byte 0.
    Bytes body = {static_cast<uint8_t>(codes.size())};
    for (const std::string& c : codes) {
        body.push_back(static_cast<uint8_t>(c.size() + 3));
        body.insert(body.end(), c.begin(), c.end());
        body.insert(body.end(), {'M', 'C', 'U'});
    }
    Bytes answer = {0x30, static_cast<uint8_t>(body.size())};
    answer.insert(answer.end(), body.begin(), body.end());
    return WithSum(answer);
}

// A write job over a scripted target for a page of CPU type 1 or 5.
// The recording operator; it can press Abort once a unit shows in the progress bar.
struct TestOperator : k2test::RecordingOperator {
    // Left null, the operator just records. When set, it must point to the context of the job
    // being run, which has to outlive that run.
    k2::Context* abortWhenProgressShown = nullptr;
    void SetProgressPosition(int position) override {
        RecordingOperator::SetProgressPosition(position);
        // Position 0 doesn't count, so a bar that is merely reset or shown empty can't cancel the
        // job. The request is raised from inside the progress call, which makes the moment of the
        // cancel repeatable without a timer or a second thread.
        if (position > 0 && abortWhenProgressShown) abortWhenProgressShown->AbortRequested = true;
    }
};

// One job with its surroundings. The order of the members matters: op, store and port come before
// ctx, because ctx is built from the first two and the call that builds it fills in the third.
struct ScriptedJob {
    TestOperator op;
    k2::MemorySettingsStore store;
    // Not owned: the port object is handed to ctx, and this pointer is kept to queue replies and
    // to look at what was written. It has no initializer of its own; NewPort sets it while ctx is
    // being constructed.
    k2::MemorySerialPort* port;
    k2::Context ctx;
    k2test::TempDir dir;
    k2::PageControls page;
    k2::JobOutcome outcome;

    // Takes the raw pointer before ownership moves away with the returned unique_ptr. The out
    // parameter lets this run inside the constructor's initializer list.
    static std::unique_ptr<k2::MemorySerialPort> NewPort(k2::MemorySerialPort*& out) {
        auto p = std::make_unique<k2::MemorySerialPort>();
        out = p.get();
        return p;
    }

    ScriptedJob(const std::string& code, int unit, uint32_t romSize, int cpuType = 1) : ctx(op, store, NewPort(port)) {
        ctx.EnglishMode = true;
        // Short ticks and zero waits keep the cases in which the target stays silent from taking
        // real answer times.
        ctx.answerTickMs = k2test::kShortAnswerTickMs;
        ctx.pauseTickMs = 1;
        ctx.settleMs = 0;
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "TimeOut1", 0);
        store.WriteInteger("Setting", "TimeOut2", 0);
        // The CPU description is filled in directly in slot 0, the slot that activePage selects at
        // the end of this constructor.
        k2::cpu_info_t& info = ctx.cpuInfo[0];
        info.cpuType = cpuType;
        info.cpuName = "STD";
        info.programFile = code;
        info.baudCount = 1;
        info.baudRates[0] = 9600;
        info.blockSize = unit;
        // The last address is inclusive: a ROM of 0x8000 bytes ends at 0x7FFF.
        info.romLast = romSize - 1;
        page.cpuInfoFile = "STD.KSI";
        page.portName = "memory";
        page.fast = true;
        page.fastRateIndex = 3;  // 115200
        page.brrText = "20000000";
        ctx.activePage = 0;
    }

    // Writes the text as prog.mot in the job's own directory and makes it the job's program. A
    // second call replaces the first program, which the cancelling test uses.
    void Program(const std::string& text) {
        k2test::WriteText(dir.file("prog.mot"), text);
        ctx.CommandLineFile = dir.file("prog.mot");
    }
    // The target's answer to the host's next write; a command that goes out
    // in several writes gets it with its last one.
    void Answer(Bytes bytes, int writes = 1) {
        // Each host write takes one queued reply, so the writes before the last get an empty one.
        // With writes = 7, six empty replies go in before the real one. If the host split a frame
        // into a different number of writes, this and each later reply would meet the wrong write.
        for (int i = 1; i < writes; ++i) port->AddReply({});
        port->AddReply(std::move(bytes));
    }
    void Run() { outcome = k2::RunWriteJob(ctx, page); }
    std::string Boxes() const {
        std::string s;
        for (const auto& b : op.boxes) s += "[" + b.text + "] ";
        return s;
    }
    // Looks for the frame as an unbroken run anywhere in what was sent, across the borders of
    // single writes. A sequence of several frames therefore also proves that nothing was sent
    // between them.
    bool Wrote(const Bytes& frame) const {
        const Bytes& w = port->Written();
        return std::search(w.begin(), w.end(), frame.begin(), frame.end()) != w.end();
    }
};

// The answers of a standard target, step by step, up to a failing one.
enum class Step { Boot, Inquiry, Selection, Clock, Rate, Confirm, Erase, Mat, Program, ProgramEnd, Read, Done };

// One used unit of 256 bytes at 0x100 on a 32 KiB ROM, verify on.
constexpr uint32_t kUnitAddress = 0x100;
// The program and the good read answer are both made from this one block, so verifying succeeds
// unless a test alters the answer.
const Bytes& UnitData() {
    static const Bytes data = Pattern(256, 3);
    return data;
}

Bytes ReadAnswer(const Bytes& data) {
    // The four bytes after 0x52 are the size in big-endian order, fixed at 0x100, so data must be
    // 256 bytes long.
    Bytes a = {0x52, 0x00, 0x00, 0x01, 0x00};
    a.insert(a.end(), data.begin(), data.end());
    return WithSum(a);
}

// Step::Done is not in the list, so passing it queues the complete good script and ignores
// failingAnswer. The first reply belongs to no step and is queued in each case.
void ScriptStandard(ScriptedJob& job, Step failing, const Bytes& failingAnswer) {
    job.Answer({0x00});  // the bit-rate matching
    const std::vector<std::pair<Step, std::pair<Bytes, int>>> good = {
        {Step::Boot, {{0xE6}, 1}},
        {Step::Inquiry, {InquiryAnswer({"7z0C"}), 1}},
        {Step::Selection, {{0x06}, 1}},
        {Step::Clock, {{0x06}, 1}},
        {Step::Rate, {{0x06}, 1}},
        {Step::Confirm, {{0x06}, 1}},
        {Step::Erase, {{0x06}, 1}},
        {Step::Mat, {{0x06}, 1}},
        {Step::Program, {{0x06}, 7}},
        {Step::ProgramEnd, {{0x06}, 1}},
        {Step::Read, {ReadAnswer(UnitData()), 1}},
    };
    for (const auto& [step, answer] : good) {
        if (step == failing) {
            // The replacement keeps the write count of the step it replaces: a bad programming
            // answer, too, arrives with the seventh write and not in the middle of the frame.
            job.Answer(failingAnswer, answer.second);
            return;
        }
        job.Answer(answer.first, answer.second);
    }
}

// Builds the job on the heap, since its context works with the job's own operator and the object
// must not move. The returned reference is valid as long as holder keeps the job.
ScriptedJob& StandardJob(std::unique_ptr<ScriptedJob>& holder, const std::string& code = "7z0C") {
    holder = std::make_unique<ScriptedJob>(code, 256, 0x8000);
    holder->page.verify = true;
    holder->Program(SRecords({{kUnitAddress, UnitData()}}));
    return *holder;
}

// The two-byte error answers start with the command's byte plus 0x80: 0x90 for 0x10, 0xBF for
// 0x3F, 0xD0 for 0x50, 0xD2 for 0x52. The second byte picks the message, with a general one for
// codes that have none of their own. A first byte that doesn't belong to the command is a response
// error, which is why 0xC2 fails that way here: this page selects its mat with 0x43, whose error
// byte is 0xC3.
TEST(StandardFlow, EveryErrorAnswerEndsTheWriteWithItsMessage) {
    Bytes badRead = ReadAnswer(UnitData());
    // Changes just the check byte. The data still equal the program, so the sum test has to stop
    // the job before any comparison could pass.
    badRead.back() ^= 1;
    struct Case {
        Step step;
        Bytes answer;
        const char* message;
    } cases[] = {
        {Step::Boot, {0x12}, "Comunications error 12."},
        {Step::Boot, {0xC1}, "NOT Support CPU-type."},  // the RX v2 flow takes over; this page is no RX device
        {Step::Inquiry, {0x31}, "Comunications error 13."},
        {Step::Inquiry, WithSum({0x30, 5, 1, 3, 'a', 'b', 'c'}),
         "The target's device list holds an entry shorter than a device code."},
        {Step::Selection, {0x90, 0x11}, "Checksum error at device selection."},
        {Step::Selection, {0x90, 0x21}, "Code error at device selection."},
        {Step::Selection, {0x90, 0x05}, "Other error at device selection."},
        {Step::Selection, {0x46}, "Response error at device selection."},
        {Step::Clock, {0x91, 0x11}, "Checksum error at clock mode selection."},
        {Step::Clock, {0x91, 0x22}, "Mode error at clock mode selection."},
        {Step::Clock, {0x91, 0x11 + 1}, "Other error at clock mode selection."},
        {Step::Clock, {0x06 + 1}, "Response error at clock mode selection."},
        {Step::Rate, {0xBF, 0x11}, "Checksum error at boudrate selection."},
        {Step::Rate, {0xBF, 0x24}, "Illegal boudrate error at boudrate selection."},
        {Step::Rate, {0xBF, 0x25}, "Clock range error at boudrate selection."},
        {Step::Rate, {0xBF, 0x26}, "Clock Multiplie error at boudrate selection."},
        {Step::Rate, {0xBF, 0x27}, "Clock error at boudrate selection."},
        {Step::Rate, {0xBF, 0x28}, "Other error at boudrate selection."},
        {Step::Rate, {0x3F}, "Response error at boudrate selection."},
        {Step::Confirm, {0x15}, "Fast transer Initialization failed."},
        {Step::Erase, {0x16}, "IDコードプロテクトされています"},
        {Step::Erase, {0xC0, 0x51}, "Blank check error at erasing."},
        {Step::Erase, {0xC0, 0x52}, "Other error at erasing."},
        {Step::Erase, {0x40}, "Response error at erasing."},
        {Step::Mat, {0xC3, 0x54}, "Selection error at user mat write selection."},
        {Step::Mat, {0xC3, 0x00}, "Ohter error at user mat write selection."},
        {Step::Mat, {0xC2, 0x54}, "Response error at user mat write selection."},
        {Step::Program, {0xD0, 0x11}, "Checksum error at writting."},
        {Step::Program, {0xD0, 0x28}, "Address error at writting."},
        {Step::Program, {0xD0, 0x53}, "Write error at writting."},
        {Step::Program, {0xD0, 0x2A}, "Address error (out of range)."},
        {Step::Program, {0xD0, 0x2B}, "Ohter error at writting."},
        {Step::Program, {0x50}, "Response error at writting."},
        {Step::ProgramEnd, {0xD0, 0x11}, "Checksum error at write ending process."},
        {Step::ProgramEnd, {0xD0, 0x53}, "Write error at write ending process."},
        {Step::ProgramEnd, {0xD0, 0x28}, "Other error at write ending process."},
        {Step::ProgramEnd, {0x16}, "Response error at write ending process."},
        {Step::Read, {0xD2, 0x11}, "Checksum error at reading."},
        {Step::Read, {0xD2, 0x2A}, "Address error at reading."},
        {Step::Read, {0xD2, 0x2B}, "Size error at reading."},
        {Step::Read, {0xD2, 0x2C}, "Ohter error at reading."},
        {Step::Read, {0x06}, "Response error at reading."},
        {Step::Read, Bytes(badRead.begin(), badRead.begin() + 100), "Time Out(receiving data)"},
        {Step::Read, badRead, "CheckSum error while verify data transfered."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh job per case, as a run uses up its replies and leaves boxes and status text
        // behind.
        std::unique_ptr<ScriptedJob> holder;
        ScriptedJob& job = StandardJob(holder);
        ScriptStandard(job, c.step, c.answer);
        job.Run();
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
        // ASSERT leaves the whole test, not just this case, so the remaining cases don't run when
        // a job ends without a box.
        ASSERT_FALSE(job.op.boxes.empty());
        EXPECT_EQ(job.op.LastBoxText(), c.message) << job.Boxes();
        EXPECT_FALSE(k2::LinkIsOpen(job.ctx));
        EXPECT_NE(job.op.LastStatus(), "Writing is finished completely.");
    }
}

TEST(StandardFlow, WritesAndVerifiesAPlainOrScrambledProgram) {
    std::vector<Bytes> written;
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        std::unique_ptr<ScriptedJob> holder;
        ScriptedJob& job = StandardJob(holder);
        if (scrambled) {
            const std::string text = SRecords({{kUnitAddress, UnitData()}});
            const Bytes container =
                k2::ScrambleData(Bytes(text.begin(), text.end()), k2::ScrambleKeyForName("prog.mot"));
            // Overwrites the plain file StandardJob wrote. The key is made from the file's name,
            // so the name given to ScrambleKeyForName has to stay the same as the one on disk.
            k2test::WriteText(job.dir.file("prog.mot"), std::string(container.begin(), container.end()));
        }
        ScriptStandard(job, Step::Done, {});
        job.Run();
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Completed) << job.Boxes();
        EXPECT_EQ(job.op.LastStatus(), "Writing is finished completely.");
        EXPECT_TRUE(job.op.boxes.empty()) << job.Boxes();
        EXPECT_EQ(job.port->BitRate(), 115200);
        // The listed device's code is selected, the page's bit-rate frame sent,
        // one programming frame at the unit's address, one read of it.
        EXPECT_TRUE(job.Wrote(WithSum({0x10, 0x04, '7', 'z', '0', 'C'})));
        // 0x0480 is 1152, that is 115200 / 100, and 0x07D0 is 2000, that is 20000000 / 10000, from
        // the page's rate and brrText. Then come the number of multipliers, 2, and the multipliers
        // 8 and 4.
        EXPECT_TRUE(job.Wrote(WithSum({0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x08, 0x04})));
        // Erase command, mat selection and the start of the programming frame for 0x00000100, back
        // to back.
        EXPECT_TRUE(job.Wrote({0x40, 0x43, 0x50, 0x00, 0x00, 0x01, 0x00}));
        EXPECT_TRUE(job.Wrote({0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}));
        // 0x09 counts the body: one byte, a four-byte address and a four-byte size, both 0x100
        // here.
        EXPECT_TRUE(job.Wrote(WithSum({0x52, 0x09, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00})));
        written.push_back(job.port->Written());
    }
    // Scrambling may change how the file is read but not a single byte on the wire.
    EXPECT_EQ(written[0], written[1]);
}

// A page code found in the target's list is sent as it is; when the target lists one other device,
// that device's code goes out instead; with an empty list the page's code is used. For "9004" the
// accepting answer is 0x46, and the usual 0x06 is an error.
TEST(StandardFlow, DeviceSelectionSendsTheListedOrThePageCodeAndTakesTheDeviceAnswer) {
    struct Case {
        const char* pageCode;
        std::vector<std::string> listed;
        uint8_t answer;
        const char* sent;
        const char* message;  // nullptr: accepted (the script then ends at the clock mode)
    } cases[] = {
        {"7z0C", {"7z0C", "2201"}, 0x06, "7z0C", nullptr},
        {"2201", {"7z0C"}, 0x06, "7z0C", nullptr},
        {"9004", {"9004"}, 0x46, "9004", nullptr},
        {"9004", {"9004"}, 0x06, "9004", "Response error at device selection."},
        {"7z0C", {}, 0x06, "7z0C", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pageCode) + " " + std::to_string(c.listed.size()));
        std::unique_ptr<ScriptedJob> holder;
        ScriptedJob& job = StandardJob(holder, c.pageCode);
        job.Answer({0x00});
        job.Answer({0xE6});
        job.Answer(InquiryAnswer(c.listed));
        job.Answer({c.answer});
        // Ends each run right after the selection. An accepted selection is recognised by the
        // clock mode error this provokes; a rejected one stops earlier and never takes this reply.
        job.Answer({0x91, 0x22});
        job.Run();
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
        const std::string sent = c.sent;
        EXPECT_TRUE(
            job.Wrote(WithSum({0x10, 0x04, uint8_t(sent[0]), uint8_t(sent[1]), uint8_t(sent[2]), uint8_t(sent[3])})));
        EXPECT_EQ(job.op.LastBoxText(), c.message ? c.message : "Mode error at clock mode selection.") << job.Boxes();
    }
}

TEST(StandardFlow, AVerifyDifferenceOffersTheDumpAndEndsFailed) {
    for (bool english : {true, false}) {
        std::unique_ptr<ScriptedJob> holder;
        ScriptedJob& job = StandardJob(holder);
        job.ctx.EnglishMode = english;
        job.store.WriteBool("Setting", "FileOut", true);
        job.op.dumpAnswer = job.dir.file("dump.txt");
        Bytes differing = UnitData();
        // The program has 3 + 2 * 13 = 0x1D here. ReadAnswer computes the check byte after the
        // change, so the frame is valid and the job gets as far as comparing, with the difference
        // at 0x100 + 2.
        differing[2] = 0x00;
        ScriptStandard(job, Step::Read, ReadAnswer(differing));
        job.Run();
        EXPECT_EQ(job.outcome.end, k2::JobEnd::VerifyDifference) << job.Boxes();
        EXPECT_EQ(job.outcome.verifyAddress, kUnitAddress + 2);
        EXPECT_EQ(job.op.LastBoxText(), english
                                            ? "Verify failed.\nAddress=H'00000102 Data=H'00"
                                            : "ベリファイでデータの相違がありました\nアドレス=H'00000102 データ=H'00");
        EXPECT_EQ(job.op.dumpDialogCount, 1);
        EXPECT_EQ(job.op.LastStatus(), english ? "Writing was failed." : "書き込みできませんでした");
        // The whole ROM is dumped, FF where nothing was read.
        const std::string dump = k2test::ReadText(job.dir.file("dump.txt"));
        // The third byte is 00, the value read, and not the program's 1D: the dump shows the
        // target's contents.
        EXPECT_NE(dump.find("\r\n00000100 " + std::string("03 10 00 ")), std::string::npos) << dump.substr(0, 200);
        // The last line of the 32 KiB ROM, 0x8000 - 16, far beyond the one unit read.
        EXPECT_NE(dump.find("\r\n00007FF0 FF FF"), std::string::npos);
        EXPECT_FALSE(k2::LinkIsOpen(job.ctx));
    }
}

// Two units are to be written, at 0x300 and 0x700. The abort comes once the first shows in the
// progress bar, so the frame for 0x300 must be there while the one for 0x700 and the end frame
// must not.
TEST(StandardFlow, CancellingDuringProgrammingSendsNoProgrammingEnd) {
    std::unique_ptr<ScriptedJob> holder;
    ScriptedJob& job = StandardJob(holder);
    job.Program(SRecords({{0x300, Pattern(256, 1)}, {0x700, Pattern(256, 2)}}));
    // The answer given is the good one; naming this step merely cuts the script before the read
    // answer.
    ScriptStandard(job, Step::ProgramEnd, {0x06});
    job.op.abortWhenProgressShown = &job.ctx;
    job.Run();
    EXPECT_EQ(job.outcome.end, k2::JobEnd::Cancelled);
    EXPECT_EQ(job.op.LastStatus(), "Writing is canceled.");
    EXPECT_TRUE(job.op.boxes.empty()) << job.Boxes();
    EXPECT_TRUE(job.Wrote({0x50, 0x00, 0x00, 0x03, 0x00}));
    EXPECT_FALSE(job.Wrote({0x50, 0x00, 0x00, 0x07, 0x00}));
    EXPECT_FALSE(job.Wrote({0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}));
    EXPECT_FALSE(k2::LinkIsOpen(job.ctx));
}

// The first refusal at 115200 makes the job go back to 9600 and ask for the same rate with
// multipliers 4 and 1 instead of 4 and 2. The second refusal ends it with the usual message.
TEST(StandardFlow, U85NRetriesOnceAtThePageRateAsA0p01) {
    std::unique_ptr<ScriptedJob> holder;
    ScriptedJob& job = StandardJob(holder, "U85N");
    job.Answer({0x00});
    job.Answer({0xE6});
    job.Answer(InquiryAnswer({"U85N"}));
    job.Answer({0x06});
    job.Answer({0x06});
    job.Answer({0x06});  // bit rate with multipliers 4, 2
    job.Answer({0x15});  // not confirmed at 115200
    job.Answer({0x06});  // bit rate with multipliers 4, 1 at 9600
    job.Answer({0x15});  // not confirmed again
    job.Run();
    EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
    EXPECT_EQ(job.op.LastBoxText(), "Fast transer Initialization failed.") << job.Boxes();
    const Bytes first = WithSum({0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x02});
    const Bytes retry = WithSum({0x3F, 0x07, 0x04, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x01});
    // Both requests and the 0x06 the host sends to confirm each one are joined into one run of
    // bytes, which shows that the retry follows at once, without a new inquiry or selection.
    Bytes sequence = first;
    sequence.push_back(0x06);
    sequence.insert(sequence.end(), retry.begin(), retry.end());
    sequence.push_back(0x06);
    EXPECT_TRUE(job.Wrote(sequence));
    // The page now behaves as a "0p01" (its file is not read again).
    EXPECT_EQ(job.ctx.cpuInfo[0].programFile, "0p01");
    // Opens: the page rate, the fast-rate check and back, the new rate, the
    // page rate for the retry, the new rate again.
    EXPECT_EQ(job.port->OpenCount(), 6);
}

TEST(StandardFlow, A6x04WithoutRomBaseCountsFromTheTopOfTheAddressSpace) {
    auto job = std::make_unique<ScriptedJob>("6x04", 256, 0x80000);
    job->page.verify = true;
    // 0xFFF80000 is 2^32 - 0x80000, so a 512 KiB ROM that ends at 0xFFFFFFFF starts exactly here
    // and the data fill its first unit. The frames must carry this full address, not the offset 0.
    job->Program(SRecords({{0xFFF80000, UnitData()}}));
    ScriptStandard(*job, Step::Done, {});
    job->Run();
    EXPECT_EQ(job->outcome.end, k2::JobEnd::Completed) << job->Boxes();
    EXPECT_TRUE(job->Wrote({0x43, 0x50, 0xFF, 0xF8, 0x00, 0x00}));
    EXPECT_TRUE(job->Wrote(WithSum({0x52, 0x09, 0x01, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00})));
}

TEST(StandardFlow, TypeFiveWithTheRunOptionWritesTheUserBootMat) {
    auto job = std::make_unique<ScriptedJob>("7z0C", 128, 0x8000, 5);
    job->page.verify = true;
    job->page.run = true;
    job->Program(SRecords({{0x80, Pattern(128, 5)}}));
    ScriptStandard(*job, Step::Program, {0xC2, 0x54});  // answered to the mat selection
    job->Run();
    // The selection byte after the erase command is 0x42, where the CPU type 1 jobs above send
    // 0x43.
    EXPECT_TRUE(job->Wrote({0x40, 0x42}));
}

TEST(StandardFlow, PagesAndProgramsTheFlowCannotWriteAreRefusedBeforeThePortOpens) {
    // 0x4000 is 2 * 8192, the first address past the two units that may not be written. With data
    // placed here, the unit size is left as the reason for the refusal. The single byte at 0x3FFF
    // in the table is the opposite case, the last address of the second unit.
    const std::string big = SRecords({{0x4000, Pattern(8192, 1)}});
    struct Case {
        const char* name;
        const char* code;
        int unit;
        std::string program;  // "" : a scrambled-looking file larger than the read-back buffer
        const char* message;
    } cases[] = {
        {"unit 32", "7z0C", 32, SRecords({{0, Pattern(32, 1)}}),
         "The write unit of this CPU information file must be 128 or 256 bytes."},
        {"unit 8192 for a standard code", "7z0C", 8192, big,
         "The write unit of this CPU information file must be 128 or 256 bytes."},
        {"unit 256 for external flash", "1000", 256, SRecords({{0x4000, Pattern(256, 1)}}),
         "デバイスコード1000のCPU情報ファイルの書き込み単位は8192でなければなりません"},
        {"short device code", "7z", 256, SRecords({{0, Pattern(256, 1)}}),
         "The device code of this CPU information file must have four characters."},
        {"data in the first two units", "1000", 8192, SRecords({{0x3FFF, {0x12}}}), "最初の2ブロックは書き込めません"},
        {"scrambled file larger than the buffer", "7z0C", 256, "", "File decoding error 2"},
        {"scrambled file that does not descramble", "7z0C", 256, std::string("QPRZ01") + std::string(5000, 'x'),
         "File decoding error 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedJob job(c.code, c.unit, 0x80000);
        if (c.program.empty()) {
            // One byte larger than the read-back buffer, so it tests the limit itself. The leading
            // Q, as in the QPRZ01 case, makes it look scrambled.
            std::string huge(k2::kReadBackSize + 1, 'S');
            huge[0] = 'Q';
            k2test::WriteText(job.dir.file("prog.mot"), huge);
            job.ctx.CommandLineFile = job.dir.file("prog.mot");
        } else {
            job.Program(c.program);
        }
        job.Run();
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Refused);
        EXPECT_EQ(job.op.LastBoxText(), c.message) << job.Boxes();
        // No replies are queued in this test; the count of 0 shows that the refusal came before
        // the port was touched.
        EXPECT_EQ(job.port->OpenCount(), 0);
    }
}

TEST(StandardFlow, ADeviceListThatBreaksOffEndsAtTheFirstMissingByte) {
    std::unique_ptr<ScriptedJob> holder;
    ScriptedJob& job = StandardJob(holder);
    job.Answer({0x00});
    job.Answer({0xE6});
    // Only two characters of the first entry arrive and then nothing more. The job must stop at
    // the third with a single box, instead of waiting out, or reporting, each of the announced
    // bytes.
    job.Answer({0x30, 0xFF, 0xFF, 0xFF, 'a', 'b'});  // 255 devices of 255 characters announced
    job.Run();
    EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
    ASSERT_EQ(job.op.boxes.size(), 1u) << job.Boxes();
    EXPECT_EQ(job.op.LastBoxText(), "No response from the target cpu.");
    EXPECT_FALSE(k2::LinkIsOpen(job.ctx));
}

// The external-flash variant ("1000"): a 512 KiB ROM in eight blocks of
// 64 KiB, data in units 5, 9 and 17 (blocks 0, 1 and 2; only block 2 is erased).
enum class ExtStep {
    Boot,
    BlockList,
    State,
    EraseSelect,
    BlockErase,
    BlockEraseEnd,
    WriteSelect,
    Transfer,
    WriteStart,
    WritePhase,
    Sum,
    Read,
    // Matches no scripted step, so ScriptExtFlash queues all its good answers.
    Done
};

// With 8192 bytes per unit these start at 0xA000, 0x12000 and 0x22000. A 64 KiB block holds eight
// units, which puts them in blocks 0, 1 and 2.
constexpr int kExtUnits[] = {5, 9, 17};

// What the target should hold after the write: the 256 program bytes at offset 0x40 and FF around
// them. It has to agree with ExtProgram, which puts just those 256 bytes in the file, at 0xA040
// for unit 5.
Bytes ExtUnit(int unit) {
    Bytes data(8192, 0xFF);
    const Bytes p = Pattern(256, static_cast<uint8_t>(unit));
    std::copy(p.begin(), p.end(), data.begin() + 0x40);
    return data;
}

std::string ExtProgram() {
    std::map<uint32_t, Bytes> chunks;
    for (int u : kExtUnits) chunks[static_cast<uint32_t>(u) * 8192 + 0x40] = Pattern(256, static_cast<uint8_t>(u));
    return SRecords(chunks);
}

Bytes BlockListAnswer() {
    Bytes body = {8};
    // First and last address of each block, high byte first: block 2 is 00020000 and 0002FFFF.
    // With the count that makes 1 + 8 * 8 = 65 bytes, announced in a two-byte length.
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t a : {k * 0x10000, k * 0x10000 + 0xFFFF})
            for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(a >> shift));
    Bytes answer = {0x36, 0x00, static_cast<uint8_t>(body.size())};
    answer.insert(answer.end(), body.begin(), body.end());
    return WithSum(answer);
}

// The target's sum: every byte of the transferred units, and 8192 bytes of FF
// for each unit without data in a marked block (21 of them).
Bytes SumAnswer(uint32_t adjust = 0) {
    // Three marked blocks of eight units are 24 units, less the three with data leaves 21. A
    // nonzero adjust gives a wrong ROM sum in a frame whose own check byte is right, so the two
    // sum errors can be told apart.
    uint32_t sum = 21u * 8192u * 255u + adjust;
    for (int u : kExtUnits)
        for (uint8_t b : ExtUnit(u)) sum += b;
    return WithSum({0x5B, 0x04, static_cast<uint8_t>(sum >> 24), static_cast<uint8_t>(sum >> 16),
                    static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)});
}

Bytes ExtReadAnswer(const Bytes& data) {
    // The size is fixed at 0x2000, so data must be one full unit of 8192 bytes.
    Bytes a = {0x52, 0x00, 0x00, 0x20, 0x00};
    a.insert(a.end(), data.begin(), data.end());
    return WithSum(a);
}

void ScriptExtFlash(ScriptedJob& job, ExtStep failing, const Bytes& failingAnswer) {
    for (const Bytes& a :
         {Bytes{0x00}, Bytes{0xE6}, InquiryAnswer({"1000"}), Bytes{0x06}, Bytes{0x06}, Bytes{0x06}, Bytes{0x06}}) {
        // Of the common opening replies just the 0xE6 can be replaced, and it is found by its
        // value, so no other reply in this list may be a lone 0xE6.
        if (failing == ExtStep::Boot && a == Bytes{0xE6}) {
            job.Answer(failingAnswer);
            return;
        }
        job.Answer(a);
    }
    std::vector<std::pair<ExtStep, Bytes>> good = {
        {ExtStep::BlockList, BlockListAnswer()}, {ExtStep::State, {0x06}},         {ExtStep::EraseSelect, {0x06}},
        {ExtStep::BlockErase, {0x06}},           {ExtStep::BlockEraseEnd, {0x06}}, {ExtStep::WriteSelect, {0x06}},
    };
    // One reply per transferred unit. The loop below stops at the first entry that matches, so a
    // failing Transfer or Read always hits the first unit, unit 5.
    for (size_t n = 0; n < std::size(kExtUnits); ++n) good.push_back({ExtStep::Transfer, {0x06}});
    // One reply holds several answers that the job reads in turn. D0 F0 has to come first and D0
    // F1 after it; the error cases break this at the second and at the fourth byte with different
    // messages.
    good.push_back({ExtStep::WriteStart, {0xD0, 0xF0, 0xD0, 0xF1, 0x33, 0xD0, 0xF1, 0x06}});
    good.push_back({ExtStep::Sum, SumAnswer()});
    for (int u : kExtUnits) good.push_back({ExtStep::Read, ExtReadAnswer(ExtUnit(u))});
    for (const auto& [step, answer] : good) {
        if (step == failing) {
            job.Answer(failingAnswer);
            return;
        }
        job.Answer(answer);
    }
}

std::unique_ptr<ScriptedJob> ExtFlashJob() {
    auto job = std::make_unique<ScriptedJob>("1000", 8192, 0x80000);
    job->page.verify = true;
    job->Program(ExtProgram());
    return job;
}

TEST(ExtFlashFlow, ErasesOnlyMarkedBlocksAboveTheFirstTwoAndVerifiesUnitByUnit) {
    auto job = ExtFlashJob();
    job->store.WriteBool("Setting", "FileOut", true);
    job->op.dumpAnswer = job->dir.file("dump.txt");
    ScriptExtFlash(*job, ExtStep::Done, {});
    job->Run();
    EXPECT_EQ(job->outcome.end, k2::JobEnd::Completed) << job->Boxes();
    // Japanese whatever the language.
    EXPECT_EQ(job->op.LastStatus(), "正常に書き込み終了しました");
    EXPECT_TRUE(job->op.SawStatus("書き込み終了"));
    // State change, erase selection, then the erase frame for one block, number 2, with check byte
    // A5 (58 + 01 + 02 = 5B). The frame with FF closes the erasing and 0x43 selects writing. As
    // the bytes are adjacent, no frame for block 0 or 1 can be among them.
    EXPECT_TRUE(job->Wrote({0x40, 0x48, 0x58, 0x01, 0x02, 0xA5, 0x58, 0x01, 0xFF, 0xA8, 0x43}));
    // The frame starts at the unit's own address 0xA000, not at the data at 0xA040, so its first
    // data byte is the fill value FF.
    EXPECT_TRUE(job->Wrote({0x50, 0x00, 0x00, 0xA0, 0x00, 0xFF}));
    // The end frame carries FFFFFFFE here, where the standard flow sends FFFFFFFF, and 0x4B
    // follows it directly to ask for the sum.
    EXPECT_TRUE(job->Wrote({0x50, 0xFF, 0xFF, 0xFF, 0xFE, 0xB5, 0x4B}));
    EXPECT_TRUE(job->Wrote(WithSum({0x52, 0x09, 0x01, 0x00, 0x02, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00})));
    // The dump holds the units read, each at its own offset.
    const std::string dump = k2test::ReadText(job->dir.file("dump.txt"));
    EXPECT_NE(dump.find("\r\n0000A040 05 12 "), std::string::npos) << dump.substr(0, 120);
    EXPECT_NE(dump.find("\r\n00023FF0 "), std::string::npos);
    EXPECT_EQ(dump.find("\r\n00000000 "), std::string::npos);
    // A line is 8 address digits, a space and 16 times three characters, 57 in all, plus the two
    // of the line break before it. That gives 3 * 512 * 59 = 90624 bytes, so one extra or missing
    // line would show.
    EXPECT_EQ(dump.size(), 3u * (8192 / 16) * (2 + 57));  // three units of full lines
}

TEST(ExtFlashFlow, EveryErrorAnswerEndsTheWriteWithItsJapaneseMessage) {
    Bytes badSum = SumAnswer();
    badSum.back() ^= 1;
    // Has to be unit 5: it stands in for the first read answer.
    Bytes badRead = ExtReadAnswer(ExtUnit(5));
    badRead.back() ^= 1;
    struct Case {
        ExtStep step;
        Bytes answer;
        const char* message;
    } cases[] = {
        {ExtStep::Boot, {0xC1}, "通信エラー12"},
        {ExtStep::BlockList, {0x37}, "通信エラー13-2"},
        {ExtStep::State, {0xC0, 0x51}, "書込み消去ステータス遷移消去エラー"},
        {ExtStep::State, {0xC0, 0x52}, "書込み消去ステータス遷移その他のエラー"},
        {ExtStep::State, {0x07}, "書込み消去ステータスレスポンスエラー"},
        {ExtStep::EraseSelect, {0xC8, 0x54}, "消去選択 選択処理エラー"},
        {ExtStep::EraseSelect, {0xC8, 0x55}, "消去選択その他のエラー"},
        {ExtStep::EraseSelect, {0x07}, "消去選択レスポンスエラー"},
        {ExtStep::BlockErase, {0xD8, 0x11}, "ブロック消去チェックサムエラー"},
        {ExtStep::BlockErase, {0xD8, 0x29}, "ブロック消去ブロック番号エラー"},
        {ExtStep::BlockErase, {0xD8, 0x51}, "ブロック消去　消去エラー"},
        {ExtStep::BlockErase, {0xD8, 0x52}, "ブロック消去その他のエラー"},
        {ExtStep::BlockErase, {0x07}, "ブロック消去レスポンスエラー"},
        {ExtStep::BlockEraseEnd, {0xD8, 0x11}, "ブロック消去終了レスポンスエラー"},
        {ExtStep::WriteSelect, {0xC3, 0x54}, "書込み選択 選択処理エラー"},
        {ExtStep::WriteSelect, {0xC3, 0x55}, "書込み選択その他のエラー"},
        {ExtStep::WriteSelect, {0x07}, "書込み選択レスポンスエラー"},
        {ExtStep::Transfer, {0xD0, 0x11}, "書き込みチェックサムエラー"},
        {ExtStep::Transfer, {0xD0, 0x2A}, "書き込みアドレスエラー"},
        {ExtStep::Transfer, {0xD0, 0x53}, "書き込みエラー"},
        {ExtStep::Transfer, {0xD0, 0x28}, "書き込みその他のエラー"},
        {ExtStep::Transfer, {0x07}, "書き込みレスポンスエラー"},
        {ExtStep::WriteStart, {0xD0, 0xF1}, "消去応答エラー"},
        {ExtStep::WriteStart, {0xD0, 0xF0, 0xD0, 0xF0}, "書込み応答エラー"},
        {ExtStep::Sum, {0x5C}, "チェックサムレスポンスエラー"},
        {ExtStep::Sum, badSum, "チェックサム転送中にチェックサムエラー"},
        {ExtStep::Sum, SumAnswer(1), "ROMチェックサムエラー"},
        {ExtStep::Read, {0xD2, 0x11}, "読み出しチェックサムエラー"},
        {ExtStep::Read, {0xD2, 0x2A}, "読み出しアドレスエラー"},
        {ExtStep::Read, {0xD2, 0x2B}, "読み出しサイズエラー"},
        {ExtStep::Read, {0xD2, 0x2C}, "読み出しその他のエラー"},
        {ExtStep::Read, {0x06}, "読み出しレスポンスエラー"},
        {ExtStep::Read, Bytes(badRead.begin(), badRead.begin() + 4000), "ベリファイで受信サイズエラー"},
        {ExtStep::Read, badRead, "ベリファイデータ転送中にチェックサムエラー"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto job = ExtFlashJob();
        ScriptExtFlash(*job, c.step, c.answer);
        job->Run();
        EXPECT_EQ(job->outcome.end, k2::JobEnd::Failed);
        ASSERT_FALSE(job->op.boxes.empty());
        EXPECT_EQ(job->op.LastBoxText(), c.message) << job->Boxes();
        EXPECT_EQ(job->op.boxes.back().title, "Error");
        EXPECT_FALSE(k2::LinkIsOpen(job->ctx));
    }
}

TEST(ExtFlashFlow, AVerifyDifferenceEndsFailedAndASilentWritePhaseEnds) {
    {
        auto job = ExtFlashJob();
        Bytes differing = ExtUnit(5);
        // Offset 0x41 is the second pattern byte, 5 + 13 = 0x12 in the program, and lies at 0xA000
        // + 0x41, the address in the message.
        differing[0x41] = 0x00;
        ScriptExtFlash(*job, ExtStep::Read, ExtReadAnswer(differing));
        job->Run();
        EXPECT_EQ(job->outcome.end, k2::JobEnd::VerifyDifference);
        EXPECT_EQ(job->op.LastBoxText(), "ベリファイでデータの相違がありました\nアドレス=H'0000A041 データ=H'00");
        EXPECT_EQ(job->op.LastStatus(), "書き込みできませんでした");
    }
    {
        auto job = ExtFlashJob();
        // Both expected answers arrive, but not the bytes after them, so the job is left waiting
        // in the write phase and must give up with one box.
        ScriptExtFlash(*job, ExtStep::WriteStart, {0xD0, 0xF0, 0xD0, 0xF1});  // then silence
        job->Run();
        EXPECT_EQ(job->outcome.end, k2::JobEnd::Failed);
        ASSERT_EQ(job->op.boxes.size(), 1u) << job->Boxes();
        EXPECT_EQ(job->op.LastBoxText(), "No response from the target cpu.");
        EXPECT_FALSE(k2::LinkIsOpen(job->ctx));
    }
}

}  // namespace
