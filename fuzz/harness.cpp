#include "harness.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "link/settings_store.h"

namespace k2fuzz {

namespace {

constexpr int kCpuTypes[4] = {0, 2, 4, 10};
constexpr uint8_t kMoreBytes = 0x80;   // h 0x80..0xFC: h - 0x80 more bytes
constexpr size_t kLongestReply = 0x7F;
constexpr size_t kLongestMore = 0xFC - kMoreBytes;
constexpr uint8_t kOpenFailure = 0xFD;
constexpr uint8_t kWriteFailure = 0xFE;
constexpr uint8_t kLineError = 0xFF;

const char kWritingProgramName[] = "FUZZWP.BIN";
const char kUserProgramName[] = "FUZZ.MOT";

// 20 bytes: two transfer units of 16 and 4 at the default TransSize.
const std::string kWritingProgram = "KESTRO2 FUZZ WRITER\x7F";

std::string SRecordLine(uint32_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> record{static_cast<uint8_t>(data.size() + 3), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address)};
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = "S1";
    char hex[3];
    for (uint8_t b : record) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex + "\r\n";
}

// Data in the first block (part of it), a block in the middle that holds the
// command frames' marker bytes, and the last block of the ROM.
std::string UserProgram()
{
    std::vector<uint8_t> first(16), middle(32), last(16);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 3 + 1);
    for (size_t i = 0; i < middle.size(); ++i) middle[i] = static_cast<uint8_t>(0xF0 + i % 16);
    for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<uint8_t>(0x80 | i);
    return SRecordLine(0x0000, first) + SRecordLine(0x0100, middle) + SRecordLine(kRomSize - 16, last) +
           "S9030000FC\r\n";
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The folder with the writing program and the user program (and the
// command family's COMM.KSL); made and filled on first use, with its final
// separator. Never destroyed: MakeTempFolder's clean-up at exit comes after
// the statics are gone.
const std::string& InputFolder()
{
    static const std::string* folder = [] {
        auto* dir = new std::string(MakeTempFolder("kestro2-fuzz"));
        WriteFile(*dir + kWritingProgramName, kWritingProgram);
        WriteFile(*dir + kUserProgramName, UserProgram());
        return dir;
    }();
    return *folder;
}

}  // namespace

std::string MakeTempFolder(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return "./";
    const std::string folder = pattern + "/";
    static std::vector<std::string>& made = *new std::vector<std::string>;
    if (made.empty()) std::atexit([] {
        std::error_code ec;
        for (const std::string& f : made) std::filesystem::remove_all(f, ec);
    });
    made.push_back(folder);
    return folder;
}

JobChoice ChoiceOf(uint8_t byte)
{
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

uint8_t ByteOf(const JobChoice& c)
{
    uint8_t byte = 0;
    for (uint8_t i = 0; i < 4; ++i)
        if (kCpuTypes[i] == c.cpuType) byte = i;
    return static_cast<uint8_t>(byte | (c.verify ? 0x04 : 0) | (c.run ? 0x08 : 0) | (c.fast ? 0x10 : 0) |
                                (c.extClock ? 0x20 : 0) | (c.smallBlocks ? 0x40 : 0) | (c.english ? 0x80 : 0));
}

int BlockSizeOf(const JobChoice& choice) { return choice.smallBlocks && choice.cpuType != 4 ? 32 : 128; }

k2::PageControls PrepareJob(k2::Context& ctx, k2::MemorySettingsStore& store, const JobChoice& choice)
{
    const std::string& folder = InputFolder();
    k2::cpu_info_t& info = ctx.cpuInfo[0];
    info = k2::cpu_info_t{};
    info.cpuType = choice.cpuType;
    info.cpuName = "FUZZ";
    info.programFile = kWritingProgramName;
    info.baudCount = 1;
    info.baudRates[0] = 115200;
    info.baudLabels[0] = "115200bps";
    info.blockSize = BlockSizeOf(choice);
    info.romLast = kRomSize - 1;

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

void UseMemoryTiming(k2::Context& ctx)
{
    ctx.answerTickMs = 1;
    ctx.pauseTickMs = 1;
    ctx.settleMs = 0;
}

void LoadScript(k2::MemorySerialPort& port, std::span<const uint8_t> script)
{
    size_t i = 0;
    while (i < script.size()) {
        const uint8_t head = script[i++];
        if (head == kOpenFailure) {
            port.AddOpenFailure();
        } else if (head == kWriteFailure) {
            port.AddWriteFailure();
        } else if (head == kLineError) {
            port.AddLineError();
        } else {
            const bool more = head >= kMoreBytes;
            const size_t n = std::min<size_t>(more ? head - kMoreBytes : head, script.size() - i);
            std::vector<uint8_t> bytes(script.begin() + static_cast<long>(i), script.begin() + static_cast<long>(i + n));
            i += n;
            if (more) port.AddMore(std::move(bytes));
            else port.AddReply(std::move(bytes));
        }
    }
}

std::vector<uint8_t> EncodeReplies(const std::vector<std::vector<uint8_t>>& replies)
{
    std::vector<uint8_t> script;
    for (const auto& reply : replies) {
        size_t done = 0;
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
