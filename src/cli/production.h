// Production-line writing with kestro2-cli: one job per port at once, a
// summary table, and a machine-readable report of every job.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/context.h"
#include "files/rom_image.h"
#include "link/outcome.h"

namespace k2cli {

// How one board's job went.
struct BoardRun {
    std::string port;
    k2::JobOutcome outcome;
    int blocks = 0;
    int64_t bytes = 0;
    bool verifyAsked = false;
    std::string startUtc;   // "2026-12-16T16:30:05Z"
    double seconds = 0;
    // Why it failed, in the CLI's words (see ExplainFailure); empty when it did not.
    std::vector<std::string> explanation;
    // 2 for a page or file refused before the port opened: a mistake in what was given.
    int ExitStatus() const
    {
        if (outcome.end == k2::JobEnd::Refused) return 2;
        return outcome.Completed() && !outcome.dumpFailed ? 0 : 1;
    }
};

// "off" (not asked), "passed", "differs", or "not reached".
std::string VerifyResult(const BoardRun& run);

// Runs RunWriteJob on ctx and measures it.
BoardRun RunTimedJob(k2::Context& ctx, const k2::PageControls& page, const std::string& port);

// What the report says of the run as a whole.
struct ReportFacts {
    std::string cpuInfoFile;
    int cpuType = 0;
    std::string program;                       // empty: none given
    std::optional<std::string> programSha256;  // none when it cannot be read
};

// One JSON object (one line, no newline) for a job of the run.
std::string ReportLine(const BoardRun& run, const ReportFacts& facts);

// The first and last address the job wrote: the blocks of its write unit
// that the program uses, from the ROM base on. None when nothing was written.
struct AddressRange {
    uint32_t first = 0, last = 0;
};
std::optional<AddressRange> WrittenRange(const k2::rom_image_t& rom, const BoardRun& run, uint32_t romBase);

// The one line that ends a single job:
// "summary: 32768 bytes in 256 blocks, 0x00000000-0x00007FFF, verify passed, 3.41 s, 9610 B/s"
// (the range left out when nothing was written).
std::string SummaryLine(const BoardRun& run, std::optional<AddressRange> range);

// The summary table: port, outcome, bytes written, verify result, seconds.
std::string SummaryTable(const std::vector<BoardRun>& runs);

// A file the report lines are appended to as the jobs end, one whole line at
// a time whatever thread ends a job.
class ReportFile {
public:
    // False (with the reason) when it cannot be created.
    bool Open(const std::string& path, std::string* why);
    void Append(const std::string& line);
    ~ReportFile();

private:
    std::FILE* f_ = nullptr;
    std::mutex m_;
};

// The name a device is known by for the comparison of --port values: the
// list entry's device for COMn, else the path with its links resolved.
std::string DeviceIdentity(const std::string& port);
// "COMM-ttyUSB0.KSL" for /dev/ttyUSB0: the command-protocol log of one of
// several jobs at once.
std::string CommLogNameFor(const std::string& port);

}  // namespace k2cli
