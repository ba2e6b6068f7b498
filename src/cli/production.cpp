#include "cli/production.h"

#include "job/diagnosis.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/cli.h"
#include "job/write_job.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace k2cli {

std::string JsonString(const std::string& text)
{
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

std::string UtcNow()
{
    const std::tm t = k2::UtcTime(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

}  // namespace

std::string VerifyResult(const BoardRun& run)
{
    if (!run.verifyAsked) return "off";
    if (run.outcome.end == k2::JobEnd::VerifyDifference) return "differs";
    return run.outcome.Completed() ? "passed" : "not reached";
}

BoardRun RunTimedJob(k2::Context& ctx, const k2::PageControls& page, const std::string& port)
{
    BoardRun run;
    run.port = port;
    run.verifyAsked = page.verify;
    run.startUtc = UtcNow();
    const auto start = std::chrono::steady_clock::now();
    run.outcome = k2::RunWriteJob(ctx, page);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.blocks = ctx.written.blocks;
    run.bytes = ctx.written.bytes;
    run.explanation = run.outcome.end == k2::JobEnd::Refused ? k2::ExplainRefusal(ctx)
                                                              : k2::ExplainFailure(ctx, run.outcome);
    return run;
}

std::string ReportLine(const BoardRun& run, const ReportFacts& facts)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    const bool differs = run.outcome.end == k2::JobEnd::VerifyDifference;
    return "{\"port\":" + JsonString(run.port) + ",\"cpuInfoFile\":" + JsonString(facts.cpuInfoFile) +
           ",\"cpuType\":" + std::to_string(facts.cpuType) + ",\"program\":" +
           (facts.program.empty() ? "null" : JsonString(facts.program)) + ",\"programSha256\":" +
           (facts.programSha256 ? JsonString(*facts.programSha256) : "null") +
           ",\"bytesWritten\":" + std::to_string(run.bytes) + ",\"blocks\":" + std::to_string(run.blocks) +
           ",\"verify\":" + JsonString(VerifyResult(run)) + ",\"verifyAddress\":" +
           (differs ? std::to_string(run.outcome.verifyAddress) : "null") + ",\"outcome\":" +
           JsonString(k2::JobEndName(run.outcome.end)) + ",\"exitStatus\":" + std::to_string(run.ExitStatus()) +
           ",\"start\":" + JsonString(run.startUtc) + ",\"seconds\":" + seconds + "}";
}

std::optional<AddressRange> WrittenRange(const k2::rom_image_t& rom, const BoardRun& run, uint32_t romBase)
{
    if (run.blocks <= 0) return std::nullopt;
    const int unit = static_cast<int>(run.bytes / run.blocks);
    std::optional<int> first, last;
    for (int b = 0; b < k2::rom_image_t::Capacity(unit); ++b)
        if (rom.BlockUsed(unit, b)) {
            if (!first) first = b;
            last = b;
        }
    if (!first) return std::nullopt;
    const auto u = static_cast<uint32_t>(unit);
    return AddressRange{romBase + static_cast<uint32_t>(*first) * u, romBase + static_cast<uint32_t>(*last + 1) * u - 1};
}

std::string SummaryLine(const BoardRun& run, std::optional<AddressRange> range)
{
    char line[256];
    const double rate = run.seconds > 0 ? static_cast<double>(run.bytes) / run.seconds : 0;
    char where[40] = "";
    if (range) std::snprintf(where, sizeof where, ", 0x%08X-0x%08X", range->first, range->last);
    std::snprintf(line, sizeof line, "summary: %lld bytes in %d blocks%s, verify %s, %.2f s, %.0f B/s",
                  static_cast<long long>(run.bytes), run.blocks, where, VerifyResult(run).c_str(), run.seconds, rate);
    return line;
}

std::string SummaryTable(const std::vector<BoardRun>& runs)
{
    size_t portWidth = 4;
    for (const BoardRun& r : runs) portWidth = std::max(portWidth, r.port.size());
    const int w = static_cast<int>(portWidth);
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-17s  %10s  %-11s  %8s\n", w, "port", "outcome", "bytes", "verify",
                  "seconds");
    std::string table = line;
    for (const BoardRun& r : runs) {
        std::snprintf(line, sizeof line, "%-*s  %-17s  %10lld  %-11s  %8.1f\n", w, r.port.c_str(),
                      k2::JobEndName(r.outcome.end), static_cast<long long>(r.bytes), VerifyResult(r).c_str(),
                      r.seconds);
        table += line;
    }
    return table;
}

bool ReportFile::Open(const std::string& path, std::string* why)
{
    f_ = k2::OpenFile(path, "w");
    if (!f_ && why) *why = std::strerror(errno);
    return f_ != nullptr;
}

void ReportFile::Append(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_);
    if (!f_) return;
    std::fprintf(f_, "%s\n", line.c_str());
    std::fflush(f_);
}

ReportFile::~ReportFile()
{
    if (f_) std::fclose(f_);
}

std::string DeviceIdentity(const std::string& port)
{
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(k2::PathFromUtf8(port), ec);
    return ec ? port : k2::Utf8FromPath(resolved);
}

std::string CommLogNameFor(const std::string& port)
{
    // /dev/ttyUSB0 gives ttyUSB0, /dev/pts/3 gives pts3; other paths their last part.
    std::string base = port.rfind("/dev/", 0) == 0 ? port.substr(5) : k2::Utf8FromPath(k2::PathFromUtf8(port).filename());
    std::erase_if(base, [](char c) { return c == '/' || c == '\\' || c == ':'; });
    return "COMM-" + (base.empty() ? std::string("port") : base) + ".KSL";
}

}  // namespace k2cli
