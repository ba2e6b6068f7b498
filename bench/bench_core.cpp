// Benchmarks of the core: loading S-records into the ROM image, and a whole
// classic write with verify against the simulated target over a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/rom_image.h"
#include "job/write_job.h"
#include "link/link.h"
#include "sim/sim.h"

namespace {

// 1 MiB of S3 records, 32 data bytes each.
std::string MakeSRecords(uint32_t bytes) {
    // Each record has 80 characters: "S325", 8 address digits, 64 data digits, 2 checksum digits
    // and CR LF. With the terminating null that fits well within the line buffer.
    std::string out;
    char line[128];
    // The step is one whole record, so a size that is not a multiple of 32 is rounded up to the
    // next record.
    for (uint32_t a = 0; a < bytes; a += 32) {
        // 37 is the count byte 0x25: 4 address bytes, 32 data bytes and the checksum itself. The
        // checksum is the complement of the low byte of count, address and data added up. For
        // address 0 the data adds 3472, the sum is 3509 (0xDB5), and the record ends in 4A.
        unsigned sum = 37 + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
        int n = std::snprintf(line, sizeof line, "S325%08X", a);
        for (int i = 0; i < 32; ++i) {
            unsigned b = (a + static_cast<unsigned>(i) * 7) & 0xFF;
            sum += b;
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", b);
        }
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X\r\n", (~sum) & 0xFF);
        out += line;
    }
    // An S7 record ends the text, as S3 data records require: count 05, a start address of 0, and
    // FA as the complement of 05.
    return out + "S70500000000FA\r\n";
}

// The text is built once, outside the timed loop. Each pass opens a new stream over it, so the
// loader starts at the first record again, and that opening and closing is part of the measured
// time.
void BM_LoadSRecords(benchmark::State& state) {
    k2::SilentOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    std::string text = MakeSRecords(1u << 20);
    for (auto _ : state) {
        std::FILE* f = fmemopen(text.data(), text.size(), "rb");
        k2::LoadResult r = k2::LoadSRecordFile(*ctx.rom, f, 128, 1u << 20, 0, {});
        std::fclose(f);
        if (r.status != k2::LoadStatus::Ok) state.SkipWithError("load failed");
    }
    // The rate counts characters of text, not ROM bytes: 32768 records of 80 characters and a
    // 16-character end record make 2621456 bytes for 1 MiB of data, so it reads about 2.5 times
    // the data rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadSRecords)->Unit(benchmark::kMillisecond);

// The S-record file $KESTRO2_BENCH_SREC (up to 4 MiB of data from address 0)
// read from disk into the ROM image: scripts/bench sets it, and compares with
// srec_cat on the same file.
void BM_LoadSRecordFile(benchmark::State& state) {
    const char* path = std::getenv("KESTRO2_BENCH_SREC");
    if (!path) {
        state.SkipWithError("KESTRO2_BENCH_SREC is not set");
        return;
    }
    k2::SilentOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    for (auto _ : state) {
        // Opened inside the loop, so the measured time covers opening and reading the file as well
        // as parsing it.
        std::FILE* f = std::fopen(path, "rb");
        if (!f) {
            state.SkipWithError("cannot open KESTRO2_BENCH_SREC");
            return;
        }
        k2::LoadResult r = k2::LoadSRecordFile(*ctx.rom, f, 256, 4u << 20, 0, {});  // the 256-byte map holds 4 MiB
        std::fclose(f);
        if (r.status != k2::LoadStatus::Ok) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadSRecordFile)->Unit(benchmark::kMillisecond);

// One simulator serves all iterations; only the write job and the wait for the simulator to go
// idle are timed.
void BM_ClassicWriteWithVerify(benchmark::State& state) {
    k2sim::Simulator sim;
    if (!sim.start()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    k2::SilentOperator op;
    k2::MemorySettingsStore store;
    store.WriteBool("Setting", "ResetMsg", true);
    k2::Context ctx(op, store);
    ctx.EnglishMode = true;
    // File names are appended to this folder by plain concatenation, so it must end in a
    // separator.
    ctx.AppDirectory = std::string(KESTRO2_BIN_DIR) + "/";
    ctx.CommandLineFile = ctx.AppDirectory + "SAMPLE.MOT";
    if (k2::ReadCpuInfoFile(ctx.AppDirectory + "SIMCLS.KSI", ctx.cpuInfo[0]) != k2::CpuInfoStatus::Ok) {
        state.SkipWithError("no SIMCLS.KSI");
        return;
    }
    k2::PageControls page;
    page.cpuInfoFile = "SIMCLS.KSI";
    page.portName = sim.devicePath();
    page.baudIndex = 4;
    page.verify = true;
    for (auto _ : state) {
        k2::RunWriteJob(ctx, page);
        // Success is judged by the last text shown to the operator. The comparison is with the
        // English wording, so it depends on EnglishMode being set above; any other text becomes
        // the error of the benchmark.
        if (op.last != "Writing is finished completely.") state.SkipWithError(op.last.c_str());
        sim.waitIdle();
    }
}
// The fixed count replaces the library's own choice, which would repeat the job until enough time
// had passed.
BENCHMARK(BM_ClassicWriteWithVerify)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
