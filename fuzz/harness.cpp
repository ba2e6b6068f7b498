/*
 * Turns one fuzz input into a complete write job: the first byte selects the page and its options,
 * and the rest becomes the script of the far end behind a serial port held in memory. The Prepare
 * functions fill the context, the settings and the page, pointing the job at program files that
 * are written once per process. RunBootRomJob joins these steps, runs the job and checks how it
 * ended. Its context outlives each input, so whatever a job could leave behind has to be set again
 * before the next. EncodeReplies goes the other way and produces scripts that LoadScript can read.
 */
#include "harness.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "job/write_job.h"
#include "link/link.h"
#include "link/messages.h"
#include "link/operator.h"
#include "protocols/flow_texts.h"
#include "settings/settings_store.h"

namespace k2fuzz {

namespace {

// The position in this table is what bits 0-1 of the choice byte hold, so reordering it changes
// the meaning of every saved input.
constexpr int kCpuTypes[4] = {0, 2, 4, 10};
constexpr uint8_t kMoreBytes = 0x80;  // h 0x80..0xFC: h - 0x80 more bytes
constexpr size_t kLongestReply = 0x7F;
// 124 bytes. The three head values above 0xFC are taken by the failure and error steps, which is
// why a step of more bytes holds less than a reply.
constexpr size_t kLongestMore = 0xFC - kMoreBytes;
constexpr uint8_t kOpenFailure = 0xFD;
constexpr uint8_t kWriteFailure = 0xFE;
constexpr uint8_t kLineError = 0xFF;

const char kWritingProgramName[] = "FUZZWP.BIN";
const char kUserProgramName[] = "FUZZ.MOT";
const char kExtFlashProgramName[] = "FUZZEXT.MOT";  // from the third 8 KiB unit on
const char kRxv2ProgramName[] = "FUZZRX.MOT";       // FUZZ.MOT with option-area bytes
constexpr uint32_t kExtFlashRomSize = 0x40000;      // as SIMEXT.KSI

// 20 bytes: two transfer units of 16 and 4 at the default TransSize.
const std::string kWritingProgram = "KESTRO2 FUZZ WRITER\x7F";

// An S1 record, or an S3 one for an address beyond 16 bits.
std::string SRecordLine(uint32_t address, const std::vector<uint8_t>& data) {
    // The count byte covers the address, the data and the checksum, hence 3 extra for a 2-byte
    // address and 5 for a 4-byte one: 16 bytes at address 0 give 0x13. It is a single byte, so
    // data must stay within 252 bytes, or 250 in an S3 record.
    const bool wide = address > 0xFFFF;
    std::vector<uint8_t> record{static_cast<uint8_t>(data.size() + (wide ? 5 : 3))};
    if (wide) {
        record.push_back(static_cast<uint8_t>(address >> 24));
        record.push_back(static_cast<uint8_t>(address >> 16));
    }
    record.push_back(static_cast<uint8_t>(address >> 8));
    record.push_back(static_cast<uint8_t>(address));
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = wide ? "S3" : "S1";
    char hex[3];
    for (uint8_t b : record) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    // The mask keeps the low byte of the complement, so the result is exactly two digits and fits
    // hex with its null.
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex + "\r\n";
}

// Data in the first block (part of it), a block in the middle that holds the
// command frames' marker bytes, and the last block of the ROM.
// (At offset from 0 in a ROM of romSize bytes.)
std::string UserProgramRecords(uint32_t offset, uint32_t romSize) {
    // In the 4 KiB ROM from offset 0 the records land at 0x0, 0x100 and 0xFF0, which are blocks 0,
    // 2 and 31 of 128 bytes. The unused blocks between them make the job deal with gaps, and the
    // 16-byte records leave their blocks partly filled.
    std::vector<uint8_t> first(16), middle(32), last(16);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 3 + 1);
    for (size_t i = 0; i < middle.size(); ++i) middle[i] = static_cast<uint8_t>(0xF0 + i % 16);
    for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<uint8_t>(0x80 | i);
    return SRecordLine(offset, first) + SRecordLine(offset + 0x0100, middle) + SRecordLine(romSize - 16, last);
}

std::string UserProgram() { return UserProgramRecords(0, kRomSize) + "S9030000FC\r\n"; }

// Offset 0x4000 is two units of 8 KiB, so units 0 and 1 stay empty. The last record, at 0x3FFF0,
// is beyond 16 bits and comes out as S3.
std::string ExtFlashProgram() { return UserProgramRecords(0x4000, kExtFlashRomSize) + "S9030000FC\r\n"; }

std::string Rxv2Program() {
    // These bytes go to 0x00120040, far outside the 4 KiB ROM, so they reach the loader as data
    // outside the ROM range.
    const std::vector<uint8_t> option = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    return UserProgramRecords(0, kRomSize) + SRecordLine(0x00120040, option) + "S9030000FC\r\n";
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The folder with the writing program and the user program (and the
// command family's COMM.KSL); made and filled on first use, with its final
// separator. Never destroyed: MakeTempFolder's clean-up at exit comes after
// the statics are gone.
const std::string& InputFolder() {
    static const std::string* folder = [] {
        auto* dir = new std::string(MakeTempFolder("kestro2-fuzz"));
        WriteFile(*dir + kWritingProgramName, kWritingProgram);
        WriteFile(*dir + kUserProgramName, UserProgram());
        WriteFile(*dir + kExtFlashProgramName, ExtFlashProgram());
        WriteFile(*dir + kRxv2ProgramName, Rxv2Program());
        return dir;
    }();
    return *folder;
}

// Only Pending differs from the port inside; every other call is passed straight on.
class PollingPort final : public k2::SerialPort {
public:
    explicit PollingPort(std::unique_ptr<k2::MemorySerialPort> memory) : memory_(std::move(memory)) {}
    bool Open(const std::string& name, int bitRate, k2::PortOpenFailure* why) override {
        return memory_->Open(name, bitRate, why);
    }
    void Close() override { memory_->Close(); }
    bool IsOpen() const override { return memory_->IsOpen(); }
    int Pending(bool* lineError) override {
        bool error = false;
        int n = memory_->Pending(&error);
        // The extra look is taken only when nothing is there and no error was seen, so an error
        // from the first call is never overwritten. WaitReadable(0) gives the script the chance to
        // deliver its next bytes, which the second call then counts.
        if (n == 0 && !error) {
            memory_->WaitReadable(0);
            n = memory_->Pending(&error);
        }
        if (lineError) *lineError = error;
        return n;
    }
    int Read(uint8_t* buf, int max) override { return memory_->Read(buf, max); }
    bool Write(const uint8_t* buf, int count) override { return memory_->Write(buf, count); }
    void WaitReadable(int ms) override { memory_->WaitReadable(ms); }
    bool SetModemLine(k2::ModemLine line, bool asserted, std::string* why) override {
        return memory_->SetModemLine(line, asserted, why);
    }

private:
    std::unique_ptr<k2::MemorySerialPort> memory_;
};

}  // namespace

std::unique_ptr<k2::SerialPort> MakePollingPort(std::span<const uint8_t> script, k2::MemorySerialPort** memory) {
    auto owned = std::make_unique<k2::MemorySerialPort>();
    LoadScript(*owned, script);
    // Points into the object that the returned port owns, so it is valid only as long as that port
    // lives. Moving the unique_ptr does not move the object itself.
    if (memory) *memory = owned.get();
    return std::make_unique<PollingPort>(std::move(owned));
}

std::string MakeTempFolder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in pattern itself. On failure the current folder is used and is
    // not entered in the list, so the clean-up at exit cannot delete it.
    if (!mkdtemp(pattern.data())) return "./";
    const std::string folder = pattern + "/";
    // Allocated and never freed, so the list still exists when the exit handler walks it. The
    // handler is registered with the first folder only, and sees folders added later because it
    // reads the list at exit.
    static std::vector<std::string>& made = *new std::vector<std::string>;
    if (made.empty())
        std::atexit([] {
            // The error_code form of remove_all does not report a failed removal by throwing, so
            // one folder that cannot be removed does not keep the others from being tried.
            std::error_code ec;
            for (const std::string& f : made) std::filesystem::remove_all(f, ec);
        });
    made.push_back(folder);
    return folder;
}

// Every byte value is a valid choice. For example 0x46 gives CPU type 4 (index 2), verify and
// small blocks, though BlockSizeOf still returns 128 for that type.
JobChoice ChoiceOf(uint8_t byte) {
    JobChoice c;
    c.cpuType = kCpuTypes[byte & 3];
    c.verify = (byte & 0x04) != 0;
    c.run = (byte & 0x08) != 0;
    c.fast = (byte & 0x10) != 0;
    c.extClock = (byte & 0x20) != 0;
    c.smallBlocks = (byte & 0x40) != 0;
    c.english = (byte & 0x80) != 0;
    return c;
}

// The inverse of ChoiceOf: all eight bits are restored. A CPU type that is not in the table is
// encoded as index 0, that is, as type 0.
uint8_t ByteOf(const JobChoice& c) {
    uint8_t byte = 0;
    for (uint8_t i = 0; i < 4; ++i)
        if (kCpuTypes[i] == c.cpuType) byte = i;
    return static_cast<uint8_t>(byte | (c.verify ? 0x04 : 0) | (c.run ? 0x08 : 0) | (c.fast ? 0x10 : 0) |
                                (c.extClock ? 0x20 : 0) | (c.smallBlocks ? 0x40 : 0) | (c.english ? 0x80 : 0));
}

int BlockSizeOf(const JobChoice& choice) { return choice.smallBlocks && choice.cpuType != 4 ? 32 : 128; }

k2::PageControls PrepareJob(k2::Context& ctx, k2::MemorySettingsStore& store, const JobChoice& choice) {
    const std::string& folder = InputFolder();
    k2::cpu_info_t& info = ctx.cpuInfo[0];
    // Starts from a fresh record, since the caller may reuse ctx and fields set for an earlier
    // input would otherwise carry over into this job.
    info = k2::cpu_info_t{};
    info.cpuType = choice.cpuType;
    info.cpuName = "FUZZ";
    info.programFile = kWritingProgramName;
    info.baudCount = 1;
    info.baudRates[0] = 115200;
    info.baudLabels[0] = "115200bps";
    info.blockSize = BlockSizeOf(choice);
    // The address of the last byte, not the size: 0xFFF for the 4 KiB ROM.
    info.romLast = kRomSize - 1;

    // Must come before the writes below; it drops the settings left by an earlier job.
    store.values.clear();
    store.WriteBool("Setting", "ResetMsg", true);
    store.WriteInteger("Setting", "TimeOut1", 0);
    store.WriteInteger("Setting", "TimeOut2", 0);

    ctx.EnglishMode = choice.english;
    ctx.activePage = 0;
    ctx.AppDirectory = folder;
    ctx.ProgramDir = folder;
    ctx.CommandLineFile = folder + kUserProgramName;

    k2::PageControls page;
    // No file of this name is put in the folder. The CPU information was filled in directly above.
    page.cpuInfoFile = "FUZZ.KSI";
    page.baudIndex = 0;
    page.run = choice.run;
    page.verify = choice.verify;
    page.wait = 1;
    page.fast = choice.fast;
    page.fastRateIndex = 3;
    page.extClock = choice.extClock;
    page.brrText = "3";
    return page;
}

// Bits 4-6 are ignored, so 0x00 and 0x70 select the same job, and ByteOf gives back 0x00 for both.
BootRomChoice BootRomChoiceOf(uint8_t byte) {
    BootRomChoice c;
    c.page = byte & 3;
    c.verify = (byte & 0x04) != 0;
    c.run = (byte & 0x08) != 0;
    c.english = (byte & 0x80) != 0;
    return c;
}

uint8_t ByteOf(const BootRomChoice& c) {
    return static_cast<uint8_t>((c.page & 3) | (c.verify ? 0x04 : 0) | (c.run ? 0x08 : 0) | (c.english ? 0x80 : 0));
}

bool IsExternalFlash(BootRomKind kind, const BootRomChoice& choice) {
    // Pages 2 and 3 mean external flash only for the standard kind; for RX v2 the same number is
    // an erase selection.
    return kind == BootRomKind::Standard && choice.page >= 2;
}

uint32_t BootRomSizeOf(BootRomKind kind, const BootRomChoice& choice) {
    return IsExternalFlash(kind, choice) ? kExtFlashRomSize : kRomSize;
}

int BootRomUnitOf(BootRomKind kind, const BootRomChoice& choice) {
    // Each unit divides the ROM size of its page without a remainder: 0x1000 is 16 units of 256 or
    // 32 of 128, and 0x40000 is 32 units of 8192.
    if (kind == BootRomKind::Rxv2) return 256;
    return IsExternalFlash(kind, choice) ? 8192 : choice.page == 1 ? 256 : 128;
}

k2::PageControls PrepareBootRomJob(k2::Context& ctx, k2::MemorySettingsStore& store, BootRomKind kind,
                                   const BootRomChoice& choice) {
    JobChoice base;
    base.english = choice.english;
    base.verify = choice.verify;
    // PrepareJob has to run first: it resets the CPU record and the program path, and the lines
    // below replace what differs for the boot ROMs. Of the choice only the language and verify go
    // through it.
    k2::PageControls page = PrepareJob(ctx, store, base);
    const bool rxv2 = kind == BootRomKind::Rxv2;
    const bool extFlash = IsExternalFlash(kind, choice);
    k2::cpu_info_t& info = ctx.cpuInfo[0];
    info.cpuType = !rxv2 && choice.page == 1 ? 5 : 1;
    info.cpuName = rxv2 ? "RX71M" : "FUZZ";
    info.programFile = rxv2 ? "RX71" : extFlash ? "1000" : "2201";
    info.blockSize = BootRomUnitOf(kind, choice);
    info.romLast = BootRomSizeOf(kind, choice) - 1;
    info.eraseSelection = rxv2 ? std::min(choice.page, 2) : 0;
    if (extFlash) ctx.CommandLineFile = InputFolder() + kExtFlashProgramName;
    // For RX v2 the run bit does not start the program. It picks the file with the option-area
    // bytes, and page.run stays false below.
    if (rxv2 && choice.run) ctx.CommandLineFile = InputFolder() + kRxv2ProgramName;
    page.run = !rxv2 && choice.run;
    page.fast = true;
    page.fastRateIndex = 3;
    page.brrText = rxv2 ? "16000000" : "20000000";
    return page;
}

void RunBootRomJob(BootRomKind kind, const uint8_t* data, size_t size) {
    // Without a first byte there is no choice, so an empty input runs no job. One byte alone is a
    // job whose far end has an empty script.
    if (size < 1) return;
    static k2::SilentOperator op;
    static k2::MemorySettingsStore store;
    static k2::Context& ctx = *new k2::Context(op, store, nullptr);  // its ROM image is 14 MiB: made once

    k2::MemorySerialPort* memory = nullptr;
    // Each input gets a new port with its own script. The context owns it, while memory is kept
    // for the OpenCount check after the job.
    ctx.serial.port = MakePollingPort(std::span<const uint8_t>(data + 1, size - 1), &memory);
    UseMemoryTiming(ctx);
    const BootRomChoice choice = BootRomChoiceOf(data[0]);
    k2::PageControls page = PrepareBootRomJob(ctx, store, kind, choice);
    page.portName = "memory";
    // op is shared by all inputs, so a finished message from the previous job would otherwise pass
    // for one of this job.
    op.last.clear();

    const k2::JobOutcome outcome = k2::RunWriteJob(ctx, page);

    if (k2::LinkIsOpen(ctx) || ctx.jobRunning) __builtin_trap();
    if (outcome.end == k2::JobEnd::Refused && memory->OpenCount() != 0) __builtin_trap();
    // For external flash either wording is accepted; the other pages must show the one for the
    // chosen language.
    const bool finishedShown = op.last == k2::Pick(ctx.language(), k2::kMsgFinished) ||
                               (IsExternalFlash(kind, choice) &&
                                op.last == k2::Pick(ctx.language(), k2::kMsgFinished, k2::TextLanguage::JapaneseOnly));
    if (outcome.Completed() != finishedShown) __builtin_trap();
}

void UseMemoryTiming(k2::Context& ctx) {
    ctx.answerTickMs = 1;
    ctx.pauseTickMs = 1;
    ctx.settleMs = 0;
}

void LoadScript(k2::MemorySerialPort& port, std::span<const uint8_t> script) {
    size_t i = 0;
    while (i < script.size()) {
        const uint8_t head = script[i++];
        // The three marker values are tested before the ranges because they are also at or above
        // kMoreBytes: 0xFD would otherwise be taken as 125 more bytes.
        if (head == kOpenFailure) {
            port.AddOpenFailure();
        } else if (head == kWriteFailure) {
            port.AddWriteFailure();
        } else if (head == kLineError) {
            port.AddLineError();
        } else {
            const bool more = head >= kMoreBytes;
            // Cut to what is left of the script: 05 AA BB at the end becomes a reply of two bytes.
            // A count of 0 is valid and adds an empty step.
            const size_t n = std::min<size_t>(more ? head - kMoreBytes : head, script.size() - i);
            std::vector<uint8_t> bytes(script.begin() + static_cast<long>(i),
                                       script.begin() + static_cast<long>(i + n));
            i += n;
            if (more) port.AddMore(std::move(bytes));
            else port.AddReply(std::move(bytes));
        }
    }
}

std::vector<uint8_t> EncodeReplies(const std::vector<std::vector<uint8_t>>& replies) {
    std::vector<uint8_t> script;
    for (const auto& reply : replies) {
        size_t done = 0;
        // The body runs at least once, so an empty reply still writes its head byte 0 and later
        // replies stay matched to their writes. A reply of 300 bytes becomes steps of 127, 124 and
        // 49 with the heads 7F, FC and B1.
        do {
            const size_t n = std::min(done == 0 ? kLongestReply : kLongestMore, reply.size() - done);
            script.push_back(static_cast<uint8_t>(done == 0 ? n : kMoreBytes + n));
            script.insert(script.end(), reply.begin() + static_cast<long>(done),
                          reply.begin() + static_cast<long>(done + n));
            done += n;
        } while (done < reply.size());
    }
    return script;
}

}  // namespace k2fuzz
