/*
 * Carries the records of a production run: it times a job, collects what the job left in its
 * context, and turns that into JSON report lines, summaries and log names. StartRun comes first,
 * then RunTimedJob fills the BoardRun, and ReportLine joins it with the facts of the run and the
 * adapter's trace. ReportFile appends those lines under one mutex and keeps a cancelled line ready
 * for each pending job, so a job ended early is still recorded once. Text from outside passes
 * through ValidUtf8 on its way into JSON.
 */
#include "cli/production.h"
#include "cli/port_info.h"

#include "job/diagnosis.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "job/write_job.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/network_serial_port.h"
#include "platform/serial_port.h"
#include "files/sha256.h"
#include "job/job_texts.h"
#include "protocols/boot_steps.h"

namespace k2cli {

namespace {

// The length of the well-formed UTF-8 sequence at text[i]; 0 when there is none.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
    // Past the end this reads as 0, which is no continuation byte, so a sequence cut off by the
    // end of the text fails without separate length checks.
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    const auto tail = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return byte(k) >= lo && byte(k) <= hi; };
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 the second byte starts at 0xA0, which rules out overlong forms; after 0xED it
        // ends at 0x9F, which rules out the surrogates. ED A0 80 therefore gives 0.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return tail(i + 1, lo, hi) && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // The same for four bytes: 0xF0 needs at least 0x90 to be no overlong form, and 0xF4 at
        // most 0x8F to stay within U+10FFFF.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return tail(i + 1, lo, hi) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceAt(text, i);
        // Each bad byte becomes one U+FFFD and only that byte is skipped, so reading picks up
        // again at the next good character. "A", E2, 82, "B" comes out as A, two replacement
        // characters and B.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// Returns the text with its quotes. It is made valid UTF-8 first, since one bad byte would make a
// JSON reader refuse the whole line.
std::string JsonString(const std::string& raw) {
    const std::string text = ValidUtf8(raw);
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

namespace {

// The time now in UTC, "2026-12-16T16:30:05Z", and with its milliseconds
// "2026-12-16T16:30:05.123Z".
struct UtcStamps {
    std::string seconds, milliseconds;
};
// Both texts come from one reading of the clock, so they cannot disagree about the second.
UtcStamps UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t whole = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - std::chrono::system_clock::from_time_t(whole));
    const std::tm t = k2::UtcTime(whole);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    char fraction[8];
    // to_time_t may round instead of cutting off, which could make the difference negative; the
    // clamp keeps the fraction at three digits.
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(std::clamp<int64_t>(ms.count(), 0, 999)));
    return {std::string(text) + "Z", std::string(text) + fraction + "Z"};
}

// The SHA-256 over the image's used blocks in address order, each as its ROM
// offset (4 bytes, big-endian) and its bytes: what the job wrote.
std::string ImageSha256(const k2::Context& ctx) {
    const k2::cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(ctx.activePage)];
    const int unit = info.blockSize;
    // romLast is the last offset, so the size in bytes is one more.
    const uint32_t blocks = k2::RomBlockCount(unit, info.romLast + 1);
    k2::Sha256 sha;
    for (uint32_t b = 0; b < blocks; ++b) {
        // Unused blocks are left out altogether, so blank areas do not affect the hash.
        if (!ctx.rom->BlockUsed(unit, static_cast<int>(b))) continue;
        // The offset goes into the hash so that the same bytes at another place give another
        // result. Block 3 of 256 bytes is at 768, hashed as 00 00 03 00. Changing this layout
        // changes the imageSha256 of every program.
        const uint32_t offset = b * static_cast<uint32_t>(unit);
        const uint8_t where[4] = {static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
                                  static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
        sha.Update(where);
        sha.Update(std::span<const uint8_t>(ctx.rom->BlockData(unit, static_cast<int>(b)), static_cast<size_t>(unit)));
    }
    const std::array<uint8_t, 32> digest = sha.Final();
    char hex[65];
    // Each call writes two digits and an end mark that the next call overwrites; the last mark
    // lands in hex[64].
    for (size_t k = 0; k < digest.size(); ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
    return hex;
}

// The text of the failure's last box as shown, and its English: a Japanese
// text by its meaning (the whole text's, else each line's); none when a line
// has no English known.
void TakeErrorText(const k2::Context& ctx, BoardRun& run) {
    // A completed job, or one that showed no box, leaves both texts unset, and the report has null
    // for them.
    if (run.outcome.Completed() || ctx.trace.boxes.empty()) return;
    const std::string& text = ctx.trace.boxes.back();
    run.error = text;
    if (std::string whole = k2::EnglishMeaningOf(text); !whole.empty()) {
        run.errorEnglish = whole;
        return;
    }
    std::string english;
    // The <= lets an empty last line through, as after a closing line break. With no further
    // break, end is the text's size, and start then passes it and ends the loop.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        std::string meaning = k2::EnglishMeaningOf(line);
        // In English mode a line without a known meaning is taken as it stands. Otherwise the
        // whole English text is given up rather than left half translated.
        if (meaning.empty() && !ctx.EnglishMode) return;
        english += (start ? "\n" : "") + (meaning.empty() ? line : meaning);
        start = end + 1;
    }
    run.errorEnglish = english;
}

}  // namespace

// The order of the tests matters: a difference is a failed outcome too and must be told apart
// before the rest become "not reached", which covers failures and cancelling before the compare
// was done.
std::string VerifyResult(const BoardRun& run) {
    if (!run.verifyAsked) return "off";
    if (run.outcome.end == k2::JobEnd::VerifyDifference) return "differs";
    return run.outcome.Completed() ? "passed" : "not reached";
}

// For people, in the summary line. The report keeps VerifyResult's plain word and tells of the
// dump in a field of its own.
std::string VerifyText(const BoardRun& run) {
    const std::string result = VerifyResult(run);
    return result == "passed" && run.outcome.dumpFailed ? "compared equal, dump not written" : result;
}

std::string NewRunId() {
    std::random_device entropy;
    // Two draws fill the upper and lower 32 bits. Mixing in the clock still sets runs apart where
    // random_device repeats its sequence.
    const uint64_t id = (uint64_t{entropy()} << 32) ^ entropy() ^
                        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

// The wall clock gives the texts and steady_clock the start for measuring, so setting the system's
// clock during a job does not distort its seconds.
BoardRun StartRun(const k2::PageControls& page, const std::string& port) {
    BoardRun run;
    run.port = port;
    run.verifyAsked = page.verify;
    const UtcStamps now = UtcNow();
    run.startUtc = now.seconds;
    run.startTime = now.milliseconds;
    run.started = std::chrono::steady_clock::now();
    return run;
}

// The fast rate the job switched to (after any fallback), else the one the
// page asked for; 0 without fast transfer.
int FastRateTaken(const k2::Context& ctx) {
    // The order goes from what happened to what was asked: the rate the job took, then a rate
    // given as a number, then the one its index stands for. An index without a rate gives 0, which
    // the report writes as null.
    if (!ctx.JobSettings.fastTransfer) return 0;
    if (ctx.fastRate.rate > 0) return ctx.fastRate.rate;
    if (ctx.JobSettings.fastRate > 0) return ctx.JobSettings.fastRate;
    return k2::FastRateOf(ctx.JobSettings.fastRateIndex).value_or(0);
}

// Expects a run from StartRun, whose port and start time it uses. Everything after the job reads
// what it left in ctx, so ctx must not be reused for another board before this returns.
void RunTimedJob(k2::Context& ctx, const k2::PageControls& page, BoardRun& run) {
    run.outcome = k2::RunWriteJob(ctx, page);
    // Measured before the diagnosis below, so looking up port holders and hashing do not count as
    // job time.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    run.blocks = ctx.written.blocks;
    run.bytes = ctx.written.bytes;
    run.dumpAsked = ctx.link.FileOut && page.verify;
    run.programSha256 = ctx.programSha256;
    // This assignment replaces the explanation, so the port notes have to be appended after it.
    run.explanation =
        run.outcome.end == k2::JobEnd::Refused ? k2::ExplainRefusal(ctx) : k2::ExplainFailure(ctx, run.outcome);
    if (ctx.trace.portNotOpened) {
        // Opened once already (the job got to a phase): the adapter left during the job.
        if (ctx.progress.phase != k2::ProgressPhase::None)
            run.explanation.push_back(
                "the port was there when the job began: its adapter went away during the job (pulled out, reset or "
                "without power)");
        const std::vector<std::string> notes = PortOpenNotes(run.port, ctx.trace.portBusy);
        run.explanation.insert(run.explanation.end(), notes.begin(), notes.end());
    }
    // PhaseName looks at the outcome, which is why it is asked only after the job has set it.
    run.phase = PhaseName(run, ctx.progress.phase);
    run.bitRate = ctx.JobSettings.bitRate;
    run.fastBitRate = FastRateTaken(ctx);
    run.fastRateFallbacks = ctx.fastRate.fallbacks;
    // A failed or cancelled job gets the image's hash as well. A refused one does not, nor one
    // without a program hash.
    if (run.programSha256 && run.outcome.end != k2::JobEnd::Refused) run.imageSha256 = ImageSha256(ctx);
    TakeErrorText(ctx, run);
}

// These words are the values of the report's "phase" field, so renaming one changes what readers
// of the report see. The switch has no default, which lets a compiler warn about a phase added
// later.
const char* PhaseKey(k2::ProgressPhase phase) {
    switch (phase) {
    case k2::ProgressPhase::SendingProgram: return "sendingProgram";
    case k2::ProgressPhase::Writing: return "writing";
    case k2::ProgressPhase::Verifying: return "verifying";
    case k2::ProgressPhase::None: break;
    }
    return "none";
}

// A refused job reads "refused" whatever phase the context holds.
std::string PhaseName(const BoardRun& run, k2::ProgressPhase phase) {
    return run.outcome.end == k2::JobEnd::Refused ? "refused" : PhaseKey(phase);
}

namespace {

std::string HostName() {
#ifdef _WIN32
    return k2::EnvironmentValue("COMPUTERNAME").value_or("");
#else
    char name[256] = {};
    // gethostname need not end a name it had to cut. The zeroed array and the size less one make
    // sure there is an end mark. A failure gives an empty name, null in the report.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
#endif
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(k2::PathFromUtf8(path), ec);
    // lexically_normal works on the text alone: "/work/../A.MOT" becomes "/A.MOT" without
    // following links or needing the file to exist.
    return ec ? path : k2::Utf8FromPath(absolute.lexically_normal());
}

}  // namespace

void AddRunFacts(ReportFacts& facts) {
    facts.toolVersion = KESTRO2_VERSION;
    facts.host = HostName();
    if (!facts.cpuInfoPath.empty()) {
        // A file that cannot be read leaves the hash empty, and the report then has null. The hash
        // is taken by the path as given, before that is replaced by the absolute one.
        facts.cpuInfoSha256 = k2::Sha256OfFile(facts.cpuInfoPath).value_or("");
        facts.cpuInfoPath = AbsolutePath(facts.cpuInfoPath);
    }
    // The name as given stays in facts.program; the absolute path goes beside it, and the report
    // shows both.
    if (!facts.program.empty()) facts.programPath = AbsolutePath(facts.program);
}

PortTrace TracePort(const std::string& port) {
    PortTrace trace;
    if (k2::IsNetworkPortName(port)) {
        const size_t scheme = port.find("://");
        trace.networkProtocol = port.substr(0, scheme);
        trace.networkServer = port.substr(scheme + 3);
        return trace;
    }
    const std::optional<int> n = ComPortNumber(port);
    // COMn counts from 1 and the index from 0. Other names are resolved as they are, so a by-id
    // link and its /dev/ttyUSB0 give the same device.
    trace.device = DeviceIdentity(n ? k2::PortNameForIndex(*n - 1) : port);
    for (const PortInfo& p : InspectPorts()) {
        // Both sides go through DeviceIdentity, as the port may have been given by another name
        // than the one it is listed under. Without a match only the device is known.
        if (DeviceIdentity(p.device) != trace.device) continue;
        trace.usbSerial = p.serial;
        if (p.Usb()) trace.usbId = p.vendorId + ":" + p.productId;
        trace.byId = p.byId;
    }
    return trace;
}

// Works on a copy, so the caller's run is unchanged. Only outcome, time and amounts are brought up
// to date; the fields RunTimedJob fills after the job keep the values they came with.
BoardRun CancelledNow(BoardRun run, const k2::Context& ctx) {
    run.outcome = k2::JobOutcome::Of(k2::JobEnd::Cancelled);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    run.blocks = ctx.written.blocks;
    run.bytes = ctx.written.bytes;
    return run;
}

namespace {

// A text field: its JSON string, or null when empty.
std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }
// For numbers where 0 means not known or not used, such as the fast rate without fast transfer.
std::string NumberOrNull(int64_t n) { return n == 0 ? "null" : std::to_string(n); }

// The fields that trace a board: who wrote what, where, through what, and why it failed.
std::string TraceFields(const BoardRun& run, const ReportFacts& facts, const PortTrace& adapter) {
    // The text starts with a comma and leaves the object open: ReportLine puts its own fields in
    // front and the closing brace behind. The notes become one string with line breaks, which
    // JsonString escapes.
    std::string notes;
    for (const std::string& line : run.explanation) notes += (notes.empty() ? "" : "\n") + line;
    // Board 3 on its second attempt gets the run's ID followed by "-3-2", which sets each try
    // apart within a run. Attempts count from 1, so retriesUsed is one less.
    const std::string jobId = facts.runId + "-" + std::to_string(run.board) + "-" + std::to_string(run.attempt);
    return ",\"runId\":" + JsonString(facts.runId) + ",\"jobId\":" + JsonString(jobId) +
           ",\"board\":" + std::to_string(run.board) + ",\"attempt\":" + std::to_string(run.attempt) +
           ",\"retries\":" + std::to_string(facts.retries) + ",\"retriesUsed\":" + std::to_string(run.attempt - 1) +
           ",\"final\":" + (run.finalAttempt ? "true" : "false") + ",\"toolVersion\":" + JsonString(facts.toolVersion) +
           ",\"host\":" + TextOrNull(facts.host) + ",\"portDevice\":" + TextOrNull(adapter.device) +
           ",\"usbSerial\":" + TextOrNull(adapter.usbSerial) + ",\"usbId\":" + TextOrNull(adapter.usbId) +
           ",\"byId\":" + TextOrNull(adapter.byId) + ",\"networkServer\":" + TextOrNull(adapter.networkServer) +
           ",\"networkProtocol\":" + TextOrNull(adapter.networkProtocol) + ",\"bitRate\":" + NumberOrNull(run.bitRate) +
           ",\"fastBitRate\":" + NumberOrNull(run.fastBitRate) +
           ",\"fastRateFallbacks\":" + std::to_string(run.fastRateFallbacks) +
           ",\"cpuInfoPath\":" + TextOrNull(facts.cpuInfoPath) +
           ",\"cpuInfoSha256\":" + TextOrNull(facts.cpuInfoSha256) +
           ",\"programPath\":" + TextOrNull(facts.programPath) +
           ",\"imageSha256\":" + TextOrNull(run.imageSha256.value_or("")) +
           ",\"serial\":" + (run.serial ? std::to_string(*run.serial) : std::string("null")) +
           ",\"serialAt\":" + TextOrNull(run.serial ? facts.serialAt : "") +
           ",\"serialBytes\":" + TextOrNull(run.serialBytes) +
           ",\"serialCounter\":" + TextOrNull(run.serial ? facts.serialCounter : "") +
           ",\"startTime\":" + JsonString(run.startTime) + ",\"phase\":" + JsonString(run.phase) +
           ",\"error\":" + (run.error ? JsonString(*run.error) : std::string("null")) +
           ",\"errorEnglish\":" + (run.errorEnglish ? JsonString(*run.errorEnglish) : std::string("null")) +
           ",\"notes\":" + TextOrNull(notes);
}

}  // namespace

// Gives one JSON object without a line break, as JsonString escapes those in texts; AppendLocked
// adds the one that ends the line. The run's ID is under both "run" and "runId".
std::string ReportLine(const BoardRun& run, const ReportFacts& facts, const PortTrace& adapter) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    const bool differs = run.outcome.end == k2::JobEnd::VerifyDifference;
    // The second argument is worked out even when nothing is present, which is why the program's
    // hash is read with value_or and not dereferenced.
    const auto orNull = [](bool present, const std::string& json) { return present ? json : std::string("null"); };
    // Three cases: null when no dump was asked for, else whether it was written.
    const std::string dump = !run.dumpAsked ? "null" : JsonString(run.outcome.dumpFailed ? "failed" : "written");
    return "{\"run\":" + JsonString(facts.runId) + ",\"port\":" + JsonString(run.port) +
           ",\"cpuInfoFile\":" + JsonString(facts.cpuInfoFile) + ",\"cpuType\":" + std::to_string(facts.cpuType) +
           ",\"program\":" + orNull(!facts.program.empty(), JsonString(facts.program)) +
           ",\"programSha256\":" + orNull(run.programSha256.has_value(), JsonString(run.programSha256.value_or(""))) +
           ",\"bytesWritten\":" + std::to_string(run.bytes) + ",\"blocks\":" + std::to_string(run.blocks) +
           ",\"verify\":" + JsonString(VerifyResult(run)) +
           ",\"verifyAddress\":" + orNull(differs, std::to_string(run.outcome.verifyAddress)) + ",\"dump\":" + dump +
           ",\"outcome\":" + JsonString(k2::JobEndName(run.outcome.end)) +
           ",\"exitStatus\":" + std::to_string(run.ExitStatus()) +
           ",\"commLog\":" + orNull(!run.commLog.empty(), JsonString(run.commLog)) +
           ",\"keptLog\":" + orNull(!run.keptLog.empty(), JsonString(run.keptLog)) +
           ",\"start\":" + JsonString(run.startUtc) + ",\"seconds\":" + seconds + TraceFields(run, facts, adapter) +
           "}";
}

namespace {

// ", serial 1004, attempt 2" of a board with a serial number or retried; empty
// for any other.
std::string SerialAndAttempts(const BoardRun& run, const char* separator) {
    std::string text;
    if (run.serial) text += separator + std::string("serial ") + std::to_string(*run.serial);
    // A first attempt goes unmentioned, so a board without a serial number or retry adds nothing
    // to the line.
    if (run.attempt > 1) text += separator + std::string("attempt ") + std::to_string(run.attempt);
    return text;
}

}  // namespace

std::string SummaryLine(const BoardRun& run, std::optional<AddressRange> range) {
    char line[256];
    // A run that took no measurable time shows a rate of 0 instead of dividing by it.
    const double rate = run.seconds > 0 ? static_cast<double>(run.bytes) / run.seconds : 0;
    char where[40] = "";
    // Without a range, where stays empty and the summary reads on from the block count to the
    // verify result.
    if (range) std::snprintf(where, sizeof where, ", 0x%08X-0x%08X", range->first, range->last);
    std::snprintf(line, sizeof line, "summary: %lld bytes in %d blocks%s, verify %s, %.2f s, %.0f B/s",
                  static_cast<long long>(run.bytes), run.blocks, where, VerifyText(run).c_str(), run.seconds, rate);
    return line + SerialAndAttempts(run, ", ");
}

std::string SummaryTable(const std::vector<BoardRun>& runs) {
    // Starts at 4, the length of the heading "port"; longer port names widen the column for every
    // row.
    size_t portWidth = 4;
    for (const BoardRun& r : runs) portWidth = std::max(portWidth, r.port.size());
    const int w = static_cast<int>(portWidth);
    char line[512];
    // The * takes the width from w, which has to be an int. The row format below repeats these
    // widths, so both must change together for the columns to line up.
    std::snprintf(line, sizeof line, "%-*s  %-17s  %10s  %-11s  %8s\n", w, "port", "outcome", "bytes", "verify",
                  "seconds");
    std::string table = line;
    for (const BoardRun& r : runs) {
        std::snprintf(line, sizeof line, "%-*s  %-17s  %10lld  %-11s  %8.1f", w, r.port.c_str(),
                      k2::JobEndName(r.outcome.end), static_cast<long long>(r.bytes), VerifyResult(r).c_str(),
                      r.seconds);
        table += line + SerialAndAttempts(r, "  ") + "\n";
    }
    return table;
}

bool ReportFile::Open(const std::string& path, std::string* why) {
    path_ = path;
    // Opened for appending, so lines from earlier runs stay in front of the new ones.
    f_ = k2::OpenRegularFileForAppending(path, why);
    return f_ != nullptr;
}

bool ReportFile::StillThere() const {
#ifdef _WIN32
    return true;  // an open file cannot be deleted there
#else
    struct stat atPath {
    }, opened{};
    // The path and the open file are the same only if device and inode agree. After a removal or
    // replacement, writes would still succeed but go to a file no longer found under that name.
    // Needs an open f_.
    return ::stat(path_.c_str(), &atPath) == 0 && ::fstat(::fileno(f_), &opened) == 0 &&
           atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino;
#endif
}

// The function is kept, not its text, so a line written on cancelling tells the state at that
// moment. What it refers to must live until Finish or WriteCancelled drops it. It runs with m_
// held, so it must not call back into this object.
void ReportFile::Begin(size_t job, std::function<std::string()> cancelledLine) {
    std::lock_guard<std::mutex> lock(m_);
    pending_[job] = std::move(cancelledLine);
}

bool ReportFile::Finish(size_t job, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    // Not pending: the program is ending on a second signal, and the job's
    // line was written as cancelled.
    if (pending_.erase(job) == 0) return !failed_;
    return AppendLocked(line);
}

void ReportFile::WriteCancelled() {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& [job, line] : pending_) AppendLocked(line());
    // Cleared so that a job which still reaches Finish afterwards finds itself gone and writes
    // nothing.
    pending_.clear();
}

// The caller holds m_. After the first failure nothing more is written, so the message appears
// once and each later call returns false.
bool ReportFile::AppendLocked(const std::string& line) {
    if (!f_ || failed_) return false;
    const std::string whole = line + "\n";
    // Flushed line by line, so a finished board is not left in the program's buffer if it ends
    // abruptly, and a full disk shows up here rather than at closing.
    const bool written = std::fwrite(whole.data(), 1, whole.size(), f_) == whole.size() && std::fflush(f_) == 0;
    // errno is read first, before another call can change it. The check of the path comes only
    // after a good write.
    const char* why = !written ? std::strerror(errno) : !StillThere() ? "the file was removed or replaced" : nullptr;
    if (!why) return true;
    failed_ = true;
    std::fprintf(stderr, "kestro2-cli write: the report %s is incomplete: %s\n", path_.c_str(), why);
    return false;
}

bool ReportFile::Intact() {
    std::lock_guard<std::mutex> lock(m_);
    return !failed_;
}

ReportFile::~ReportFile() {
    if (f_) std::fclose(f_);
}

std::string DeviceIdentity(const std::string& port) {
    std::error_code ec;
    // weakly_canonical follows links but accepts missing parts, so a device that was unplugged
    // still gets a name. An error gives the port back as it was.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(k2::PathFromUtf8(port), ec);
    return ec ? port : k2::Utf8FromPath(resolved);
}

namespace {

// ttyUSB0 for /dev/ttyUSB0, pts3 for /dev/pts/3; other paths their last part.
std::string PortStem(const std::string& port) {
    std::string base =
        port.rfind("/dev/", 0) == 0 ? port.substr(5) : k2::Utf8FromPath(k2::PathFromUtf8(port).filename());
    // Separators and colons would break a file name, so "pts/3" becomes "pts3". If nothing is
    // left, "port" stands in.
    std::erase_if(base, [](char c) { return c == '/' || c == '\\' || c == ':'; });
    return base.empty() ? std::string("port") : base;
}

}  // namespace

std::string CommLogNameFor(const std::string& port) { return "COMM-" + PortStem(port) + ".KSL"; }

// Only puts the names into ctx; no file is written here. Without a folder it leaves ctx as it is.
void KeepCommLog(k2::Context& ctx, const KeptLogs& kept, const std::string& runId, int board, const std::string& port,
                 int attempt) {
    if (kept.folder.empty()) return;
    const std::tm t = k2::UtcTime(std::time(nullptr));
    char when[32];
    // The time is written without colons, which Windows does not allow in file names.
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &t);
    // The folder is joined as it is and must end in a separator. With "logs/", board 3 on
    // /dev/ttyUSB0 at its second attempt gives "logs/COMM-", the time and the run's ID, then
    // "-3-ttyUSB0-attempt2". Board and attempt keep the logs of one run from sharing a name.
    const std::string stem = kept.folder + "COMM-" + when + "-" + runId + "-" + std::to_string(board) + "-" +
                             PortStem(port) + (attempt > 1 ? "-attempt" + std::to_string(attempt) : std::string());
    ctx.commLogKept = stem + ".KSL";
    // Set to empty when no text copy is wanted, so a name from an earlier attempt does not linger
    // in ctx.
    ctx.commLogKeptUtf8 = kept.utf8 ? stem + ".utf8.txt" : std::string();
}

}  // namespace k2cli
