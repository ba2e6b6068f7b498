// Production-line writing with kestro2-cli: one job per port at once, a
// summary table, and a machine-readable report of every job.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <cstdio>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/context.h"
#include "files/rom_image.h"
#include "link/outcome.h"
#include "job/written_range.h"

namespace k2cli {

// How one board's job went.
struct BoardRun {
    std::string port;
    k2::JobOutcome outcome;
    int blocks = 0;
    int64_t bytes = 0;
    bool verifyAsked = false;
    bool dumpAsked = false;
    std::string startUtc;  // "2026-12-16T16:30:05Z"
    std::chrono::steady_clock::time_point started{};
    double seconds = 0;
    std::optional<std::string> programSha256;  // of the program the job loaded; none when it loaded none
    std::string commLog;                       // the communication log's path; empty: the job wrote none
    std::string keptLog;                       // its kept copy's path; empty: none
    // Why it failed, in the CLI's words (see ExplainFailure); empty when it did not.
    std::vector<std::string> explanation;
    // What traces the board (the report's fields of the same names).
    std::string startTime;     // "2026-12-16T16:30:05.123Z"
    int attempt = 1;           // 1 the first job of the board, 2 its first retry, ...
    bool finalAttempt = true;  // no retry follows this attempt
    int board = 1;             // the board's number in the run, from 1
    std::optional<uint64_t> serial;
    std::string serialBytes;                         // the bytes patched in, in hexadecimal
    std::optional<std::string> imageSha256;          // of the image's used blocks as written
    std::string phase;                               // the phase the job ended in (PhaseName)
    int bitRate = 0, fastBitRate = 0;                // 0: none taken
    int fastRateFallbacks = 0;                       // fast rates the target did not take before fastBitRate
    std::optional<std::string> error, errorEnglish;  // the failure's text as shown, and its English
    // 2 for a page or file refused before the port opened: a mistake in what was given.
    int ExitStatus() const {
        if (outcome.end == k2::JobEnd::Refused) return 2;
        return outcome.Completed() && !outcome.dumpFailed ? 0 : 1;
    }
};

// "off" (not asked), "passed", "differs", or "not reached".
std::string VerifyResult(const BoardRun& run);
// The same for a person: "passed" becomes "compared equal, dump not written"
// when the read-back could not be saved.
std::string VerifyText(const BoardRun& run);

// A job that starts now on port.
BoardRun StartRun(const k2::PageControls& page, const std::string& port);
// Runs RunWriteJob on ctx for the started run and measures it.
void RunTimedJob(k2::Context& ctx, const k2::PageControls& page, BoardRun& run);
// The started run as cancelled now, with what ctx's job has written so far.
BoardRun CancelledNow(BoardRun run, const k2::Context& ctx);

// What the report says of the run as a whole.
struct ReportFacts {
    std::string runId;  // the same on every line of one run, another in the next
    std::string cpuInfoFile;
    int cpuType = 0;
    std::string program;                     // empty: none given
    std::string cpuInfoPath, cpuInfoSha256;  // absolute; empty when unknown
    std::string programPath;                 // absolute; empty: none given
    std::string host, toolVersion;
    int retries = 0;            // --retries
    std::string serialAt;       // "00007FFC:u32le"; empty without --serial
    std::string serialCounter;  // the counter file's absolute path
};

// The facts of the run that do not depend on its boards: the tool, the host
// and the absolute paths and fingerprints of the files given.
void AddRunFacts(ReportFacts& facts);

// Where a port leads, as far as the system says: the device, the USB
// adapter's serial number and IDs, its /dev/serial/by-id name; or the device
// server of a network port.
struct PortTrace {
    std::string device, usbSerial, usbId, byId, networkServer, networkProtocol;
};
PortTrace TracePort(const std::string& port);

// A run id: 16 hexadecimal digits, random.
std::string NewRunId();

// One JSON object (one line, no newline) for a job of the run.
std::string ReportLine(const BoardRun& run, const ReportFacts& facts, const PortTrace& adapter = {});

// "none", "sendingProgram", "writing", "verifying": a progress phase as the
// report and the events name it.
const char* PhaseKey(k2::ProgressPhase phase);
// The progress phase a job was in when it ended (PhaseKey); "refused" for a
// job refused before its port opened.
std::string PhaseName(const BoardRun& run, k2::ProgressPhase phase);

using k2::AddressRange;

// The one line that ends a single job:
// "summary: 32768 bytes in 256 blocks, 0x00000000-0x00007FFF, verify passed, 3.41 s, 9610 B/s"
// (the range left out when nothing was written; ", serial 1004" and
// ", attempt 2" after it for a board with a serial number or retried).
std::string SummaryLine(const BoardRun& run, std::optional<AddressRange> range);

// The summary table: port, outcome, bytes written, verify result, seconds
// (and a board's serial number and its last attempt, when it has them).
std::string SummaryTable(const std::vector<BoardRun>& runs);

// A file the report lines are appended to as the jobs end, one whole line at
// a time whatever thread ends a job. What it held before stays.
class ReportFile {
public:
    // False (with the reason) when it cannot be opened: only a regular file
    // (or a new one) is written, never through a link.
    bool Open(const std::string& path, std::string* why);
    // Whether every line so far reached the file.
    bool Intact();
    // A job that has started: until Finish, WriteCancelled writes its line
    // as cancelledLine() gives it then.
    void Begin(size_t job, std::function<std::string()> cancelledLine);
    // The job's line, unless WriteCancelled wrote it; the job is no longer pending. False (with the reason,
    // shown once) when the line did not reach the file whole, or the file is
    // no longer where it was opened.
    bool Finish(size_t job, const std::string& line);
    // The lines of the jobs still pending (the program ends at once).
    void WriteCancelled();
    ~ReportFile();

private:
    bool StillThere() const;
    bool AppendLocked(const std::string& line);
    std::map<size_t, std::function<std::string()>> pending_;
    std::FILE* f_ = nullptr;
    std::string path_;
    bool failed_ = false;
    std::mutex m_;
};

// The name a device is known by for the comparison of --port values: the
// list entry's device for COMn, else the path with its links resolved.
std::string DeviceIdentity(const std::string& port);
// "COMM-ttyUSB0.KSL" for /dev/ttyUSB0: the command-protocol log of one of
// several jobs at once.
std::string CommLogNameFor(const std::string& port);

// The kept copies of the jobs' communication logs: the folder they go to
// (with its final separator; empty: none kept) and whether a UTF-8 copy goes
// beside each.
struct KeptLogs {
    std::string folder;
    bool utf8 = false;
};
// Names the kept copies of the log of board number `board` (the report's) of
// run runId on port, started now, in ctx: "COMM-20270103T134705Z-5f0c1d2e3a4b6978-1-ttyUSB0.KSL"
// ("...-ttyUSB0-attempt2.KSL" for the second attempt of a retried board)
// (and ".utf8.txt" for the UTF-8 copy), so that no run writes over another's.
void KeepCommLog(k2::Context& ctx, const KeptLogs& kept, const std::string& runId, int board, const std::string& port,
                 int attempt = 1);

// Text as valid UTF-8: every byte that is not part of a well-formed sequence
// becomes U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace k2cli
