/*
 * Writes the life of each board's job as JSON lines, to an appended file or stdout. A BoardEvents
 * turns one job's calls into events and thins out its progress; the EventStream that the boards
 * share puts the identity in front of the fields and writes each line under one mutex. Started
 * registers the board as pending, and whichever of Finish and WriteCancelled comes first removes
 * it and writes its finished event. After a failed write the stream stays silent, which Intact
 * reports.
 */
#include "cli/events.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/cli.h"
#include "cli/port_info.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace k2cli {

namespace {

// An unknown identity field becomes a bare JSON null, not an empty string.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

BoardIdentity IdentifyBoard(const std::string& port, int index, const std::string& runId) {
    BoardIdentity who{port, index, runId, {}, {}};
    // Both sides go through DeviceIdentity, so the match does not rest on how the port was
    // spelled. Without a match serial and by-id name stay empty.
    const std::string device = DeviceIdentity(port);
    for (const PortInfo& info : InspectPorts(false))
        if (DeviceIdentity(info.device) == device) {
            who.usbSerial = info.serial;
            who.byId = info.byId;
        }
    return who;
}

bool EventStream::Open(const std::string& path, std::string* why) {
    path_ = path;
    if (path == "-") {
        f_ = stdout;
        return true;
    }
    f_ = k2::OpenRegularFileForAppending(path, why);
    // Only a file opened here is closed by the destructor; stdout is left open.
    owned_ = f_ != nullptr;
    return f_ != nullptr;
}

void EventStream::Emit(const BoardIdentity& who, const char* name, const std::string& fields) {
    std::lock_guard<std::mutex> lock(m_);
    AppendLocked(who, name, fields);
}

void EventStream::Begin(const BoardIdentity& who) {
    std::lock_guard<std::mutex> lock(m_);
    pending_[who.index] = who;
}

void EventStream::Finish(const BoardIdentity& who, const std::string& fields) {
    std::lock_guard<std::mutex> lock(m_);
    // Nothing is erased when WriteCancelled has already ended this job, so a second finished event
    // is not written.
    if (pending_.erase(who.index) > 0) AppendLocked(who, "finished", fields);
}

void EventStream::WriteCancelled() {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& [index, who] : pending_)
        AppendLocked(who, "finished", ",\"outcome\":\"cancelled\",\"exitStatus\":1");
    // Emptied under the same lock, so a job that ends later finds no entry in Finish.
    pending_.clear();
}

void EventStream::AppendLocked(const BoardIdentity& who, const char* name, const std::string& fields) {
    const std::string line = std::string("{\"event\":\"") + name + "\",\"time\":\"" + k2::UtcNowToTheMillisecond() +
                             "\",\"runId\":" + JsonString(who.runId) + ",\"board\":" + std::to_string(who.index) +
                             ",\"port\":" + JsonString(who.port) + ",\"usbSerial\":" + OrNull(who.usbSerial) +
                             ",\"byId\":" + OrNull(who.byId) + fields + "}\n";
    // The first failure is final: later events are dropped and the message below appears once.
    if (!f_ || failed_) return;
    if (std::fwrite(line.data(), 1, line.size(), f_) == line.size() && std::fflush(f_) == 0) return;
    failed_ = true;
    std::fprintf(stderr, "kestro2-cli write: the event stream %s is incomplete: %s\n",
                 path_ == "-" ? "on stdout" : path_.c_str(), std::strerror(errno));
}

bool EventStream::Intact() {
    std::lock_guard<std::mutex> lock(m_);
    return !failed_;
}

EventStream::~EventStream() {
    if (owned_) std::fclose(f_);
}

void BoardEvents::Started() {
    if (!stream_) return;
    stream_->Begin(who_);
    stream_->Emit(who_, "started", {});
}

void BoardEvents::Phase(k2::ProgressPhase phase, int64_t totalBytes) {
    // Must run before the fields below change, since SendProgress reads the old phase, its total
    // and its clock.
    if (held_) SendProgress(std::chrono::steady_clock::now());
    phase_ = phase;
    totalBytes_ = totalBytes;
    percent_ = -1;
    clockStarted_ = false;
    if (!stream_ || phase == k2::ProgressPhase::None) return;
    stream_->Emit(who_, "phase",
                  std::string(",\"phase\":\"") + PhaseKey(phase) + "\",\"totalBytes\":" + std::to_string(totalBytes));
}

void BoardEvents::Progress(double fraction) {
    if (!stream_ || phase_ == k2::ProgressPhase::None) return;
    const auto now = std::chrono::steady_clock::now();
    // The rate's clock starts at the phase's first position, not at its beginning, so that first
    // event reports a rate of 0.
    if (!clockStarted_) {
        clockStarted_ = true;
        phaseStart_ = now;
    }
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(fraction_ * 100);
    constexpr auto kInterval = std::chrono::milliseconds(250);
    if (percent == percent_) return;
    held_ = true;
    // The phase's first position and 100 percent skip the interval. If 42 was just sent, 43
    // arriving 100 ms later stays held; 44 at 260 ms is sent in its place.
    if (percent < 100 && percent_ >= 0 && now - lastSent_ < kInterval) return;
    SendProgress(now);
}

void BoardEvents::SendProgress(std::chrono::steady_clock::time_point now) {
    held_ = false;
    percent_ = static_cast<int>(fraction_ * 100);
    lastSent_ = now;
    // Adding 0.5 rounds to the nearest byte: half of 1001 gives 501.
    const auto done = static_cast<int64_t>(fraction_ * static_cast<double>(totalBytes_) + 0.5);
    const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  ",\"phase\":\"%s\",\"percent\":%d,\"bytes\":%lld,\"totalBytes\":%lld,\"bytesPerSecond\":%.0f",
                  PhaseKey(phase_), percent_, static_cast<long long>(done), static_cast<long long>(totalBytes_),
                  seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    stream_->Emit(who_, "progress", figures);
}

void BoardEvents::Finished(const BoardRun& run) {
    if (!stream_) return;
    // A held position goes out first, so that no progress follows the finished event.
    if (held_) SendProgress(std::chrono::steady_clock::now());
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    stream_->Finish(who_, ",\"outcome\":" + JsonString(k2::JobEndName(run.outcome.end)) + ",\"exitStatus\":" +
                              std::to_string(run.ExitStatus()) + ",\"bytesWritten\":" + std::to_string(run.bytes) +
                              ",\"verify\":" + JsonString(VerifyResult(run)) + ",\"lastPhase\":\"" + PhaseKey(phase_) +
                              "\",\"seconds\":" + seconds + ",\"attempt\":" + std::to_string(run.attempt) +
                              ",\"final\":" + (run.finalAttempt ? "true" : "false"));
}

}  // namespace k2cli
