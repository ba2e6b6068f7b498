// The --events stream of kestro2-cli write: one JSON object per line for
// every step of every board's job (started, phase, progress, finished), each
// with the board's identity, written and flushed as it happens, for a
// dashboard or a results database.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "cli/production.h"
#include "link/operator.h"

namespace k2cli {

// Who a board is: the port as given, its number in the run (the report's
// board, from 1), the run, and
// where the system knows them, its adapter's USB serial number and
// /dev/serial/by-id name (empty when not).
struct BoardIdentity {
    std::string port;
    int index = 0;
    std::string runId;
    std::string usbSerial, byId;
};

// The identity of the board on port, the adapter looked up once.
BoardIdentity IdentifyBoard(const std::string& port, int index, const std::string& runId);

// The stream: a file appended to (what it held stays, as with the report),
// or stdout for "-". One whole line at a time whatever thread writes it.
class EventStream {
public:
    // False (with the reason) when the file cannot be opened: only a regular
    // file (or a new one) is written, never through a link.
    bool Open(const std::string& path, std::string* why);
    // One event: {"event":NAME,"time":...,identity...,FIELDS} where fields is
    // empty or a list of "key":value pairs starting with a comma.
    void Emit(const BoardIdentity& who, const char* name, const std::string& fields);
    // A job that has started: until Finish, WriteCancelled ends it as cancelled.
    void Begin(const BoardIdentity& who);
    // The job's finished event, unless WriteCancelled wrote one for it.
    void Finish(const BoardIdentity& who, const std::string& fields);
    // A finished event, cancelled, for every job still under way (the
    // program ends at once).
    void WriteCancelled();
    // Whether every event so far reached the stream.
    bool Intact();
    ~EventStream();

private:
    void AppendLocked(const BoardIdentity& who, const char* name, const std::string& fields);
    std::map<int, BoardIdentity> pending_;
    std::mutex m_;
    std::FILE* f_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    std::string path_;
};

// One board's events; progress held to each new percent and at most a few a
// second (the phase's end always); a position held back goes out before the
// next phase or the end, so the last one is never lost. A null stream:
// nothing is written.
class BoardEvents {
public:
    BoardEvents(EventStream* stream, BoardIdentity who) : stream_(stream), who_(std::move(who)) {}
    bool On() const { return stream_ != nullptr; }
    void Started();
    void Phase(k2::ProgressPhase phase, int64_t totalBytes);
    void Progress(double fraction);
    void Finished(const BoardRun& run);

private:
    void SendProgress(std::chrono::steady_clock::time_point now);
    EventStream* stream_;
    BoardIdentity who_;
    k2::ProgressPhase phase_ = k2::ProgressPhase::None;
    int64_t totalBytes_ = 0;
    int percent_ = -1;  // the last sent
    double fraction_ = 0;
    bool held_ = false;  // a position not sent yet
    bool clockStarted_ = false;
    std::chrono::steady_clock::time_point phaseStart_{}, lastSent_{};
};

}  // namespace k2cli
