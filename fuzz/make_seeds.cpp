// fuzz_make_seeds DIR: writes the seed inputs of every fuzz target into
// DIR/<target>/ (the repository keeps them, merged with what fuzzing found,
// in fuzz/corpus/). The seeds come from the sample files in data/, from what
// the program writes itself (a settings file, MyPage files) and, for the
// write job, from jobs against the simulated targets: the job runs over the
// real line with the simulator while a port in between records what the
// target answered to each write; the recording is the seed, and it is played
// back over memory at once to check that it leads to the same end.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "files/scramble.h"
#include "job/page_settings.h"
#include "job/write_job.h"
#include "link/link.h"
#include "link/operator.h"
#include "settings/settings_store.h"
#include "platform/sjis.h"
#include "sim/sim.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A path fixed at compile time, so the samples are found in the source tree whatever folder the
// program is started in.
const fs::path kData = fs::path(KESTRO2_SOURCE_DIR) / "data";

// A file that cannot be opened gives an empty vector and no error: the iterator over a failed
// stream equals the end iterator at once.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Makes the folder when needed and replaces a file of the same name. Within one folder the names
// must therefore differ, or the later seed takes the place of the earlier one.
void WriteSeed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The extension includes its dot and is compared with case, so ".KSI" does not match "a.ksi". The
// iterator gives no fixed order, hence the sort. It throws when the data folder does not exist.
std::vector<fs::path> DataFiles(const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kData))
        if (entry.path().extension() == extension) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// ---- Parsers of files ----

void CpuInfoSeeds(const fs::path& dir) {
    for (const auto& ksi : DataFiles(".KSI")) WriteSeed(dir, ksi.filename().string(), ReadBytes(ksi));
    // Every baud entry the record holds, a name in Shift-JIS with a wave dash
    // and a line break inside a quoted text.
    std::string full = "KS2\r\n2\r\n\"" + k2::Utf8ToSjis("テスト～CPU") + "\"\r\n\"WP.BIN\"\r\n32\r\n";
    // Entry 0 is 1200 with the text "rate", a line break and "0"; entry 31 is 38400 with "31". The
    // break inside the quotes means that one entry spans two lines of the file.
    for (int i = 0; i < 32; ++i) full += std::to_string(1200 * (i + 1)) + " \"rate\r\n" + std::to_string(i) + "\"\r\n";
    full += "1\r\n32\r\nFFFFF\r\nFFF00000\r\n";
    WriteSeed(dir, "full.KSI", BytesOf(full));
}

// Each seed is two control bytes followed by the file's own bytes. The sample here has 1 as its
// first byte, which selects the unit of 128.
void SRecordSeeds(const fs::path& dir) {
    // First byte: the unit (index into 32, 128, 256, 8192, 64); second: the layout.
    Bytes sample{1, 0x00};
    const Bytes mot = ReadBytes(kData / "SAMPLE.MOT");
    sample.insert(sample.end(), mot.begin(), mot.end());
    WriteSeed(dir, "SAMPLE.MOT", sample);
    // S2 and S3 records over a ROM based high, loaded top-aligned.
    const std::string wide =
        "S00600004844521B\r\n"
        "S20801000001020304EC\r\n"
        "S30AFFF800001122334455FF\r\n"
        "S70500000000FA\r\n";
    // An edited record above needs a new check byte, the complement of the low byte of its sum. In
    // the S2 record, 08+01+00+00+01+02+03+04 is 0x13, which gives EC. The 2 here selects the unit
    // of 256.
    Bytes top{2, 0x60};
    top.insert(top.end(), wide.begin(), wide.end());
    WriteSeed(dir, "wide.mot", top);
    // Intel HEX: a start segment address, data under an extended segment and
    // an extended linear address, a start linear address and the end record.
    const std::string hex =
        ":0400000300001000E9\r\n"
        ":020000021000EC\r\n"
        ":08FFFC000102030405060708D9\r\n"
        ":020000040003F7\r\n"
        ":04000000DEADBEEFC4\r\n"
        ":0400000500000100F6\r\n"
        ":00000001FF\r\n";
    // The 8 data bytes at offset FFFC cross the 64 KB end of their segment, four before it and
    // four past it. Check bytes are two's complements here: 02+00+00+02+10+00 is 0x14, which gives
    // EC.
    Bytes intel{0, 0x00};
    intel.insert(intel.end(), hex.begin(), hex.end());
    WriteSeed(dir, "sample.hex", intel);
    // The same bytes as a plain binary near the ROM's end (layout bit 0x10).
    Bytes binary{0, 0x10};
    // This is the text of the records, colons and line ends included, not the data they describe.
    binary.insert(binary.end(), hex.begin(), hex.end());
    WriteSeed(dir, "sample.bin", binary);
}

// The key comes from one fixed name and not from the name of each sample, so all seeds of this
// folder share it.
void DescrambleSeeds(const fs::path& dir) {
    const uint32_t key = k2::ScrambleKeyForName("K2SIMCMD4.BIN");
    for (const auto& bin : DataFiles(".BIN"))
        WriteSeed(dir, bin.filename().string(), k2::ScrambleData(ReadBytes(bin), key));
    // Input of no bytes is a case of its own, which the samples need not cover.
    WriteSeed(dir, "empty", k2::ScrambleData({}, key));
}

// ---- Settings ----

void IniSettingsSeeds(const fs::path& dir) {
    // A file as the store saves it: link settings and the pages' values.
    const fs::path saved = fs::temp_directory_path() / "kestro2-seed.conf";
    // Nothing left behind by an interrupted run may find its way into the seed.
    fs::remove(saved);
    {
        // The inner scope destroys the store before the file is read back, so the seed cannot miss
        // anything the store would still be holding.
        k2::IniSettingsStore store(saved.string());
        store.WriteInteger("Setting", "TimeOut1", 3);
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "PortNo", 12);
        k2::PageSettings page;
        page.cpuInfoFile = "/home/op/SIMCLS.KSI";
        page.portName = "/dev/pts/7";
        page.brrText = "20000000";
        page.fast = true;
        k2::WritePageSettings(store, 1, page);
        // Page 2 differs from page 1 in this field alone. Its text contains the characters that
        // have a meaning in the file's syntax, so the seed shows how the store writes them.
        page.cpuInfoFile = "name with; = , and \"quotes\"\t";
        k2::WritePageSettings(store, 2, page);
    }
    WriteSeed(dir, "saved.conf", ReadBytes(saved));
    fs::remove(saved);
    // Forms a person might type: a value followed by a comment, a number too large for 32 bits, a
    // section head without its closing bracket, escapes inside quotes, a plus sign, an empty
    // section and an entry without a name.
    WriteSeed(dir, "hand.conf",
              BytesOf("; comment\r\n# another\r\n[Setting]\r\nTimeOut1 = -7 ; trailing\r\nTimeOut2=99999999999\r\n"
                      "[Config1\r\nKSIfile=\"  spaced \\\"x\\\" \\n\\t\\0 \"\r\nPort=+3\r\n[]\r\n=empty name\r\n"));
}

void MyPageSeeds(const fs::path& dir) {
    k2::PageSettings page;
    page.cpuInfoFile = "SIMCLS.KSI";
    page.baudIndex = 4;
    page.run = true;
    page.fast = true;
    page.fastRateIndex = 2;
    page.brrText = "20000000";
    page.portIndex = 11;
    WriteSeed(dir, "written.txt", BytesOf(k2::MyPageFileText(page)));
    // Numbers at and beyond the 32-bit limit (2147483647 and 99999999999), words where numbers may
    // be expected, leading zeros, an unknown key and a word of 1100 characters.
    WriteSeed(dir, "hand.txt",
              BytesOf("; MyPage\nKSIfile\t" + k2::Utf8ToSjis("ＣＰＵ情報.KSI") +
                      " ; comment\nBoudrate 2147483647\nOptVer ONE\nOptRun On\nFastBrr 0012\nPort 99999999999\n"
                      "FastTranser 5\nUnknown key\n" +
                      std::string(1100, 'A') + " x\n"));
}

void SjisSeeds(const fs::path& dir) {
    const std::string japanese = "書き込みが正常に終了しました。～ｶﾀｶﾅ①";
    WriteSeed(dir, "utf8.txt", BytesOf(japanese));
    // The same text as in utf8.txt, so the two seeds differ in encoding and not in content.
    WriteSeed(dir, "sjis.txt", BytesOf(k2::Utf8ToSjis(japanese)));
    WriteSeed(dir, "broken.bin", Bytes{'a', 0x81, 0x20, 0xE3, 0x81, 0xFF, 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0x82});
}

// ---- Write jobs against the simulator ----

// A port between the job and the real line that keeps what the target
// answered to each write: the bytes the job read after it, before the next.
class RecordingPort final : public k2::SerialPort {
public:
    // One entry for each successful write, in order. An entry stays empty when the job read
    // nothing before its next write, and it must be kept, or the later answers would move up to
    // the wrong write.
    std::vector<Bytes> replies;
    // These bytes belong to no write and have no place in the recording, so RecordJob keeps a seed
    // only when this is 0.
    size_t unrecorded = 0;  // bytes read before the first write

    bool Open(const std::string& name, int bitRate, k2::PortOpenFailure* why) override {
        return line_->Open(name, bitRate, why);
    }
    void Close() override { line_->Close(); }
    bool IsOpen() const override { return line_->IsOpen(); }
    // A line error reaches the job but is not recorded. The seed holds bytes alone, with neither
    // errors nor delays.
    int Pending(bool* lineError) override { return line_->Pending(lineError); }
    int Read(uint8_t* buf, int max) override {
        const int n = line_->Read(buf, max);
        if (n > 0 && replies.empty()) unrecorded += static_cast<size_t>(n);
        // Several reads may fetch one answer, so bytes are appended: a read of 1 byte and then one
        // of 3 leave a single entry of 4.
        if (n > 0 && !replies.empty()) replies.back().insert(replies.back().end(), buf, buf + n);
        return n;
    }
    bool Write(const uint8_t* buf, int count) override {
        const bool ok = line_->Write(buf, count);
        // A failed write opens no entry, and later reads still add to the one before. What counts
        // is when the job reads: bytes sent earlier but read after this write go into the new
        // entry.
        if (ok) replies.emplace_back();
        return ok;
    }
    void WaitReadable(int ms) override { line_->WaitReadable(ms); }

private:
    std::unique_ptr<k2::SerialPort> line_ = k2::CreatePlatformSerialPort();
};

// One row of the table in WriteJobSeeds. An empty target leaves the simulator as RecordingOf sets
// it up.
struct JobCase {
    std::string name;
    k2fuzz::JobChoice choice;
    std::function<void(k2sim::Config&)> target;  // faults and the like
};

// Types other than 2 and 4 are Classic; the table in WriteJobSeeds uses 0 and 10 for it.
k2sim::Family FamilyOf(int cpuType) {
    return cpuType == 2 ? k2sim::Family::Command2 : cpuType == 4 ? k2sim::Family::Command4 : k2sim::Family::Classic;
}

// The place and data of a verify difference count as well as the kind of end: two runs that stop
// at 0x105 and 0x106 are not the same.
bool SameEnd(const k2::JobOutcome& a, const k2::JobOutcome& b) {
    return a.end == b.end && a.verifyAddress == b.verifyAddress && a.verifyData == b.verifyData;
}

// One job to record: the seed's first byte, the page it stands for, and the target.
struct Recording {
    std::string name;
    uint8_t choiceByte = 0;
    // RecordJob calls this twice, for the live run and for the play-back, so it must lead to the
    // same page both times.
    std::function<k2::PageControls(k2::Context&, k2::MemorySettingsStore&)> prepare;
    k2sim::Config target;
    bool polling = false;  // played back over k2fuzz::MakePollingPort
};

Recording RecordingOf(const JobCase& job) {
    Recording r{job.name,
                k2fuzz::ByteOf(job.choice),
                [choice = job.choice](k2::Context& ctx, k2::MemorySettingsStore& store) {
                    // The choice is captured by value, so the Recording does not depend on how
                    // long the JobCase lives.
                    return k2fuzz::PrepareJob(ctx, store, choice);
                },
                {}};
    r.target.family = FamilyOf(job.choice.cpuType);
    // ROM and block size follow the same choice as the page, so the simulator and the job agree on
    // the layout that the seed's first byte stands for.
    r.target.romSize = k2fuzz::kRomSize;
    r.target.blockSize = k2fuzz::BlockSizeOf(job.choice);
    r.target.eraseDelayMs = 5;
    // Runs last so that a case can override any of the values set above.
    if (job.target) job.target(r.target);
    return r;
}

// Records the job against the simulator, plays the recording back over
// memory, and writes it when both ended the same way.
bool RecordJob(const fs::path& dir, const Recording& job) {
    // The recording needs a running simulator. When it does not start, no seed is written and the
    // caller gets false.
    k2sim::Simulator sim(job.target);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "%s: the simulator did not start: %s\n", job.name.c_str(), error.c_str());
        return false;
    }

    k2::SilentOperator op;
    k2::MemorySettingsStore store;
    auto owned = std::make_unique<RecordingPort>();
    // Taken before the pointer is moved into the context. The move leaves the port object where it
    // is, so the replies can still be read through this reference as long as live exists.
    RecordingPort& recorder = *owned;
    k2::Context live(op, store, std::move(owned));
    live.answerTickMs = 100;  // the simulator answers within a few milliseconds
    k2::PageControls page = job.prepare(live, store);
    // Both runs set the port name after prepare, because it is the one thing that must differ: the
    // simulator's device here, memory in the play-back.
    page.portName = sim.devicePath();
    const k2::JobOutcome recorded = k2::RunWriteJob(live, page);
    sim.waitIdle();

    // Byte 0 is the choice and the encoded replies start at byte 1, which is why the play-back
    // below skips one byte.
    Bytes seed{job.choiceByte};
    const Bytes script = k2fuzz::EncodeReplies(recorder.replies);
    seed.insert(seed.end(), script.begin(), script.end());

    std::unique_ptr<k2::SerialPort> memory;
    if (job.polling) {
        // The spans are views into seed and own nothing, so seed must stay unchanged until the
        // replayed job has returned.
        memory = k2fuzz::MakePollingPort(std::span<const uint8_t>(seed).subspan(1), nullptr);
    } else {
        auto plain = std::make_unique<k2::MemorySerialPort>();
        k2fuzz::LoadScript(*plain, std::span<const uint8_t>(seed).subspan(1));
        memory = std::move(plain);
    }
    // The play-back shares the operator and the store with the live run. Whatever that run left in
    // the store is still there when prepare is called again.
    k2::Context replay(op, store, std::move(memory));
    // Timing belongs to the context, so the 100 ms set for live does not carry over.
    k2fuzz::UseMemoryTiming(replay);
    page = job.prepare(replay, store);
    page.portName = "memory";
    const k2::JobOutcome replayed = k2::RunWriteJob(replay, page);

    // Equal ends are not enough: with unrecorded bytes the seed would lack part of what the job
    // saw.
    const bool same = SameEnd(recorded, replayed) && recorder.unrecorded == 0;
    std::printf("%-24s %-18s %-18s %6zu bytes%s\n", job.name.c_str(), k2::JobEndName(recorded.end),
                k2::JobEndName(replayed.end), seed.size(), same ? "" : "  (not kept: the play-back differs)");
    // When the runs differ nothing is written or removed, so a seed of this name from an earlier
    // run stays in the folder.
    if (same) WriteSeed(dir, job.name, seed);
    return same;
}

// Starts from the defaults of JobChoice and changes the type; set runs afterwards and may be
// empty.
k2fuzz::JobChoice Choice(int cpuType, std::function<void(k2fuzz::JobChoice&)> set = {}) {
    k2fuzz::JobChoice c;
    c.cpuType = cpuType;
    if (set) set(c);
    return c;
}

bool WriteJobSeeds(const fs::path& dir) {
    auto verifyRun = [](k2fuzz::JobChoice& c) { c.verify = c.run = true; };
    auto fast = [](k2fuzz::JobChoice& c) { c.fast = c.verify = true; };
    // The names become file names and must be distinct. The wrong-sum and verify-diff rows are
    // paired with a choice that turns verify on. Fields a row does not touch keep the simulator's
    // defaults.
    const std::vector<JobCase> cases = {
        {"classic", Choice(0), {}},
        {"classic-verify-run", Choice(0, verifyRun), {}},
        {"classic-fast", Choice(0, fast), {}},
        {"classic-32-english", Choice(0, [](auto& c) { c.smallBlocks = c.english = c.verify = true; }), {}},
        {"classic10-extclock", Choice(10, [](auto& c) { c.fast = c.extClock = true; }), {}},
        {"classic-block-error", Choice(0), [](auto& t) { t.faults.blockErrorAt = 1; }},
        {"classic-erase-error", Choice(0), [](auto& t) { t.eraseAnswer = 0xFF; }},
        {"classic-wrong-sum", Choice(0, verifyRun), [](auto& t) { t.faults.wrongSum = true; }},
        {"classic-verify-diff", Choice(0, verifyRun), [](auto& t) { t.faults.verifyDiffAt = 0x105; }},
        {"classic-end-echo", Choice(0), [](auto& t) { t.faults.wrongEndEcho = true; }},
        {"command2", Choice(2), {}},
        {"command2-verify-run", Choice(2, verifyRun), {}},
        {"command2-fast", Choice(2, fast), {}},
        {"command2-32-english", Choice(2, [](auto& c) { c.smallBlocks = c.english = c.verify = true; }), {}},
        {"command2-write-ng", Choice(2), [](auto& t) { t.faults.blockErrorAt = 1, t.faults.blockErrorCode = 0x12; }},
        {"command2-drop-ack", Choice(2), [](auto& t) { t.faults.dropAckAtFrame = 2; }},
        {"command2-wrong-sum", Choice(2, verifyRun), [](auto& t) { t.faults.wrongSum = true; }},
        {"command2-verify-diff", Choice(2, verifyRun), [](auto& t) { t.faults.verifyDiffAt = 0x105; }},
        {"command4", Choice(4), {}},
        {"command4-verify-run", Choice(4, verifyRun), {}},
        {"command4-fast", Choice(4, fast), {}},
        {"command4-rom-crc", Choice(4), [](auto& t) { t.faults.wrongRomCrc = true; }},
        {"command4-verify-diff", Choice(4, verifyRun), [](auto& t) { t.faults.verifyDiffAt = 0xF85; }},
        {"command4-silent", Choice(4, verifyRun), [](auto& t) { t.faults.silentFromFrame = 5; }},
    };
    bool all = true;
    // RecordJob stands to the left of && so that it still runs after a failure. The other way
    // round, the first failed job would skip all those after it.
    for (const JobCase& job : cases) all = RecordJob(dir, RecordingOf(job)) && all;
    return all;
}

// A job of a standard or RX v2 page; set changes the target (faults and the like).
Recording BootRomRecording(const std::string& name, k2fuzz::BootRomKind kind, const k2fuzz::BootRomChoice& choice,
                           std::function<void(k2sim::Config&)> set = {}) {
    Recording r{name,
                k2fuzz::ByteOf(choice),
                [kind, choice](k2::Context& ctx, k2::MemorySettingsStore& store) {
                    return k2fuzz::PrepareBootRomJob(ctx, store, kind, choice);
                },
                {}};
    const bool extFlash = k2fuzz::IsExternalFlash(kind, choice);
    // The Rxv2 kind is tested first, so extFlash matters for the Standard kind alone.
    r.target.family = kind == k2fuzz::BootRomKind::Rxv2 ? k2sim::Family::Rxv2
                      : extFlash                        ? k2sim::Family::ExtFlash
                                                        : k2sim::Family::Standard;
    r.target.romSize = k2fuzz::BootRomSizeOf(kind, choice);
    r.target.blockSize = k2fuzz::BootRomUnitOf(kind, choice);
    r.target.eraseDelayMs = 5;
    r.target.rxv2ReadChunk = 300;  // a verify of 256-byte units in more than one answer now and then
    // Makes RecordJob play the replies back through the polling port instead of loading them into
    // a plain memory port.
    r.polling = true;
    // Last again, so that a case can replace what was set above, not just add faults.
    if (set) set(r.target);
    return r;
}

// The flags go by position: (0, true, false, true) means page 0 with verify and English but
// without run. The function has the name of the type it fills, hence the k2fuzz:: in front of the
// type.
k2fuzz::BootRomChoice BootRomChoice(int page, bool verify, bool run = false, bool english = false) {
    k2fuzz::BootRomChoice c;
    c.page = page;
    c.verify = verify;
    c.run = run;
    c.english = english;
    return c;
}

bool StandardJobSeeds(const fs::path& dir) {
    using k2fuzz::BootRomKind;
    const BootRomKind k = BootRomKind::Standard;
    const std::vector<Recording> cases = {
        BootRomRecording("type1", k, BootRomChoice(0, false)),
        BootRomRecording("type1-verify-english", k, BootRomChoice(0, true, false, true)),
        BootRomRecording("type5-run-verify", k, BootRomChoice(1, true, true)),
        BootRomRecording("type1-two-devices", k, BootRomChoice(0, true),
                         [](auto& t) {
                             // Assigns a whole new list, so the simulator offers these two devices
                             // and none of its defaults.
                             t.devices = std::vector<k2sim::StdDevice>{{"0001", "OTHER"}, {"2201", "SIM"}};
                         }),
        BootRomRecording("type1-no-boot-mat", k, BootRomChoice(1, false, true), [](auto& t) { t.userBootMatSize = 0; }),
        BootRomRecording("type1-select-error", k, BootRomChoice(0, false),
                         [](auto& t) {
                             t.faults.errorAnswers.push_back({0x10, 0x11, -1});
                         }),
        BootRomRecording("type1-rate-error", k, BootRomChoice(0, false),
                         [](auto& t) {
                             t.faults.errorAnswers.push_back({0x3F, 0x24, -1});
                         }),
        BootRomRecording("type1-protected", k, BootRomChoice(0, false), [](auto& t) { t.faults.protectedRom = true; }),
        BootRomRecording("type1-prog-error", k, BootRomChoice(0, false),
                         [](auto& t) {
                             t.faults.errorAnswers.push_back({0x50, 0x2A, 1});
                         }),
        BootRomRecording("type1-verify-diff", k, BootRomChoice(0, true),
                         [](auto& t) { t.faults.verifyDiffAt = 0x105; }),
        BootRomRecording("type1-wrong-sum", k, BootRomChoice(0, true), [](auto& t) { t.faults.wrongSum = true; }),
        BootRomRecording("extflash", k, BootRomChoice(2, false)),
        BootRomRecording("extflash-verify", k, BootRomChoice(2, true, false, true)),
        BootRomRecording("extflash-erase-error", k, BootRomChoice(2, false),
                         [](auto& t) {
                             t.faults.errorAnswers.push_back({0x58, 0x51, -1});
                         }),
        BootRomRecording("extflash-rom-sum", k, BootRomChoice(2, false), [](auto& t) { t.faults.wrongRomSum = true; }),
        BootRomRecording("extflash-verify-diff", k, BootRomChoice(2, true),
                         [](auto& t) { t.faults.verifyDiffAt = 0x4105; }),
    };
    bool all = true;
    for (const Recording& job : cases) all = RecordJob(dir, job) && all;
    return all;
}

bool Rxv2JobSeeds(const fs::path& dir) {
    using k2fuzz::BootRomKind;
    const BootRomKind k = BootRomKind::Rxv2;
    // The second argument is verify. The sum, length, extra-read and verify-diff rows turn it on;
    // the rate, authentication, lock-bit and block-error rows leave it off.
    const std::vector<Recording> cases = {
        BootRomRecording("rxv2", k, BootRomChoice(0, false)),
        BootRomRecording("rxv2-verify-option", k, BootRomChoice(0, true, true)),
        BootRomRecording("rxv2-erase1-english", k, BootRomChoice(1, true, false, true)),
        BootRomRecording("rxv2-erase2", k, BootRomChoice(2, false, true)),
        BootRomRecording("rxv2-rate-error", k, BootRomChoice(0, false),
                         [](auto& t) { t.faults.rxv2ErrorCommand = 0x34; }),
        BootRomRecording("rxv2-id-auth", k, BootRomChoice(0, false),
                         [](auto& t) { t.faults.rxv2IdAuthentication = true; }),
        BootRomRecording("rxv2-lock-bit", k, BootRomChoice(0, false), [](auto& t) { t.faults.rxv2LockBitAt = 5; }),
        BootRomRecording("rxv2-bad-sum", k, BootRomChoice(0, true), [](auto& t) { t.faults.rxv2BadSumCommand = 0x15; }),
        BootRomRecording("rxv2-long-length", k, BootRomChoice(0, true),
                         [](auto& t) { t.faults.rxv2LongLengthCommand = 0x3A; }),
        BootRomRecording("rxv2-read-extra", k, BootRomChoice(0, true), [](auto& t) { t.faults.rxv2ReadExtra = 3; }),
        BootRomRecording("rxv2-block-error", k, BootRomChoice(0, false), [](auto& t) { t.faults.blockErrorAt = 1; }),
        BootRomRecording("rxv2-verify-diff", k, BootRomChoice(0, true), [](auto& t) { t.faults.verifyDiffAt = 0x105; }),
    };
    bool all = true;
    for (const Recording& job : cases) all = RecordJob(dir, job) && all;
    return all;
}

}  // namespace

// Exit status 2 means a wrong call, 1 that at least one job seed was not kept. The parser seeds
// report nothing and do not affect the status.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    CpuInfoSeeds(out / "cpu_info");
    SRecordSeeds(out / "srecord");
    DescrambleSeeds(out / "descramble");
    IniSettingsSeeds(out / "ini_settings");
    MyPageSeeds(out / "mypage");
    SjisSeeds(out / "sjis");
    bool all = WriteJobSeeds(out / "write_job");
    // The call comes before && all, so each job folder is filled even when an earlier one had a
    // failure.
    all = StandardJobSeeds(out / "standard_job") && all;
    all = Rxv2JobSeeds(out / "rxv2_job") && all;
    return all ? 0 : 1;
}
