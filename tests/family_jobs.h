// One write job of each family through the core against its simulated
// target over a real pseudo-terminal: the family's sample page, a program of
// chosen write units, short answer waits. The fault matrix and the soak run
// share it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/cpu_info.h"
#include "job/write_job.h"
#include "link/link.h"
#include "recording_operator.h"
#include "sim/sim.h"

namespace k2test {

// The link's waits of these jobs: TimeOut1 1 and TimeOut2 2 answer ticks of
// 100 ms; a wait for one answer byte ends after its time-out plus one tick.
constexpr int kFamilyTickMs = kShortAnswerTickMs;
constexpr int kFamilyTimeOut1 = 1;
constexpr int kFamilyTimeOut2 = 2;
constexpr int kAnswerWaitMs = (kFamilyTimeOut1 + 1) * kFamilyTickMs;
constexpr int kLongWaitMs = (kFamilyTimeOut2 + 1) * kFamilyTickMs;

// A family's page (a sample CPU information file) and default program.
struct FamilyPage {
    k2sim::Family family;
    const char* ksi;
    int baudIndex;
    int fastIndex;  // -1: no fast transfer
    const char* brr;
    int unit;                // the page's write unit
    std::vector<int> units;  // the default program's write units
    int blockWaitMs;         // how long the job waits for the answer to a block
};

inline const std::vector<FamilyPage>& FamilyPages() {
    using k2sim::Family;
    static const std::vector<FamilyPage> rows = {
        {Family::Classic, "SIMCLS.KSI", 4, 4, "4", 128, {0, 1, 5, 9}, kAnswerWaitMs},
        // The command protocol waits one tick for a reply, then asks again.
        {Family::Command2, "SIMCMD2.KSI", 3, -1, "", 128, {0, 1, 5, 9}, kFamilyTickMs},
        {Family::Command4, "SIMCMD4.KSI", 3, -1, "", 128, {0, 1, 5, 9}, kFamilyTickMs},
        {Family::Standard, "SIMSTD.KSI", 4, 3, "20000000", 128, {0, 1, 5, 9}, kAnswerWaitMs},
        // The first two units of the external flash are not written.
        {Family::ExtFlash, "SIMEXT.KSI", 4, 3, "20000000", 8192, {2, 3, 5}, kAnswerWaitMs},
        // A data frame's answer is waited for TimeOut2.
        {Family::Rxv2, "SIMRX71M.KSI", 3, 3, "16000000", 256, {0, 1, 2, 5}, kLongWaitMs},
    };
    return rows;
}

inline const FamilyPage& PageOf(k2sim::Family f) {
    for (const FamilyPage& r : FamilyPages())
        if (r.family == f) return r;
    return FamilyPages().front();
}

inline uint8_t UnitPattern(uint32_t offset, uint32_t seed) {
    return static_cast<uint8_t>(offset * 41 + (offset >> 8) * 7 + seed * 13 + 0x2D);
}

// S3 records of 32 bytes covering the units (ROM at address 0).
inline std::string SRecordsOfUnits(const std::vector<int>& units, int unit, uint32_t seed = 0) {
    std::string text;
    char buf[16];
    for (int u : units) {
        for (int off = u * unit; off < (u + 1) * unit; off += 32) {
            const auto a = static_cast<uint32_t>(off);
            unsigned sum = 32 + 5 + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
            std::snprintf(buf, sizeof buf, "S325%08X", a);
            std::string line = buf;
            for (uint32_t i = 0; i < 32; ++i) {
                const uint8_t v = UnitPattern(a + i, seed);
                sum += v;
                std::snprintf(buf, sizeof buf, "%02X", v);
                line += buf;
            }
            std::snprintf(buf, sizeof buf, "%02X\r\n", ~sum & 0xFF);
            text += line + buf;
        }
    }
    return text + "S70500000000FA\r\n";
}

inline std::vector<uint8_t> ImageOfUnits(const std::vector<int>& units, int unit, uint32_t romSize, uint32_t seed = 0) {
    std::vector<uint8_t> rom(romSize, 0xFF);
    for (int u : units)
        for (int i = 0; i < unit; ++i) {
            const auto off = static_cast<uint32_t>(u * unit + i);
            rom[off] = UnitPattern(off, seed);
        }
    return rom;
}

// One job of a family: its page with verify on, the program in a folder of
// its own (with the writing programs), the simulated target the caller may
// change before Run().
struct FamilyJob {
    const FamilyPage& row;
    AbortingOperator op;  // presses Abort only when given a trigger
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    k2::PageControls page;
    TempDir app;
    k2sim::Config cfg;
    std::unique_ptr<k2sim::Simulator> sim;
    k2::JobOutcome outcome;
    std::vector<int> units;
    uint32_t seed = 0;
    uint32_t romSize = 0;
    long elapsedMs = 0;
    std::string problem;  // why the job could not be set up or started
    // The port name the job is given for the started simulator; unset: its device.
    std::function<std::string(k2sim::Simulator&)> portOf;

    explicit FamilyJob(const FamilyPage& r, std::vector<int> programUnits = {}, uint32_t programSeed = 0)
        : row(r), units(programUnits.empty() ? r.units : std::move(programUnits)), seed(programSeed) {
        op.ctx = &ctx;
        namespace fs = std::filesystem;
        for (const char* f : {"K2SIMCLS.BIN", "K2SIMCMD2.BIN", "K2SIMCMD4.BIN"})
            fs::copy_file(BinPath(f), app.path / f);
        ctx.EnglishMode = true;
        ctx.AppDirectory = app.path.string() + "/";
        ctx.answerTickMs = kFamilyTickMs;
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "TimeOut1", kFamilyTimeOut1);
        store.WriteInteger("Setting", "TimeOut2", kFamilyTimeOut2);
        const std::string ksi = BinPath(row.ksi);
        if (k2::ReadCpuInfoFile(ksi, ctx.cpuInfo[0]) != k2::CpuInfoStatus::Ok || ctx.cpuInfo[0].blockSize != row.unit)
            problem = "the page " + ksi + " did not read as expected";
        romSize = ctx.cpuInfo[0].romLast + 1;
        page.cpuInfoFile = ksi;
        page.baudIndex = row.baudIndex;
        page.verify = true;
        page.fast = row.fastIndex >= 0;
        page.fastRateIndex = std::max(row.fastIndex, 0);
        page.brrText = row.brr;
        WriteText(ProgramPath(), SRecordsOfUnits(units, row.unit, seed));
        ctx.CommandLineFile = ProgramPath();
        cfg.family = row.family;
        cfg.romSize = romSize;
        cfg.blockSize = row.unit;
        cfg.eraseDelayMs = 10;
    }
    std::string ProgramPath() const { return app.file("user.mot"); }
    std::vector<uint8_t> Image() const { return ImageOfUnits(units, row.unit, romSize, seed); }
    // Starts the simulator with cfg and runs the job; false (with problem) when
    // the simulator did not start.
    bool Run() {
        if (!problem.empty()) return false;
        sim = std::make_unique<k2sim::Simulator>(cfg);
        if (!sim->start(&problem)) return false;
        page.portName = portOf ? portOf(*sim) : sim->devicePath();
        if (page.portName.empty()) return false;
        const auto t0 = std::chrono::steady_clock::now();
        outcome = k2::RunWriteJob(ctx, page);
        elapsedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        return true;
    }
    bool FinishedShown() const {
        // The external-flash variant says it in Japanese whatever the language.
        return op.SawStatus("Writing is finished completely.") || op.SawStatus("正常に書き込み終了しました");
    }
    std::string Boxes() const {
        std::string s;
        for (const auto& b : op.boxes) s += "[" + b.title + ": " + b.text + "] ";
        return s + " target: " + (sim ? sim->lastJob().outcome : std::string("-"));
    }
    // The target's bytes of the job so far, counted as the line faults count
    // them (the bit-rate matching's answer comes before the job).
    long JobBytesSent() const { return static_cast<long>(sim->targetLog().size()) - 1; }
};

}  // namespace k2test
