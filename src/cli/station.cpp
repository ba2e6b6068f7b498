#include "cli/station.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "cli/port_info.h"
#include "platform/device_watch.h"
#include "platform/serial_port.h"

namespace k2cli {

namespace {

using Clock = std::chrono::steady_clock;

// The most boards written at once (a thread and a log each); more wait for a free place.
constexpr int kMaxBoardsAtOnce = 64;
// How long the watch sleeps before it looks whether Ctrl-C came (a signal
// mostly wakes it at once).
constexpr int kInterruptCheckMs = 250;

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' any text, '?' one character; case ignored.
bool GlobMatches(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || SameLetter(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool Stopping() { return InterruptsReceived() > 0; }

// The boards written so far.
struct Totals {
    Clock::time_point start = Clock::now();
    int passed = 0, failed = 0;
    // "3 passed, 1 failed, 2.5 boards per minute"
    std::string Text() const {
        const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
        const double rate = minutes > 0 ? (passed + failed) / minutes : 0;
        char text[96];
        std::snprintf(text, sizeof text, "%d passed, %d failed, %.1f boards per minute", passed, failed, rate);
        return text;
    }
};

// "station: completed, verify passed, 32768 bytes, 3.4 s; so far 3 passed, ..."
std::string ResultLine(const BoardRun& run, const Totals& totals) {
    char text[160];
    std::snprintf(text, sizeof text, "station: %s, verify %s, %lld bytes, %.1f s; so far ",
                  k2::JobEndName(run.outcome.end), VerifyText(run).c_str(), static_cast<long long>(run.bytes),
                  run.seconds);
    return text + totals.Text();
}

class Station {
public:
    Station(const StationPlan& plan, BoardConsole& console, const BoardWriter& write)
        : plan_(plan), console_(console), write_(write) {}

    // The boards of the watched devices, until Ctrl-C.
    int WatchDevices() {
        std::string why;
        const std::unique_ptr<k2::DeviceWatch> watch = k2::WatchSerialDevices(plan_.watchDir, &why);
        if (!watch) {
            std::fprintf(stderr, "kestro2-cli station: %s\n", why.c_str());
            return 2;
        }
        const std::string folder = plan_.watchDir.empty() ? k2::SystemSerialDeviceFolder() : plan_.watchDir;
        console_.Line(-1, "station: waiting for boards" + (folder.empty() ? "" : " in " + PrintableText(folder)) +
                              "; Ctrl-C stops after the boards in progress");
        Take(watch->Present());
        while (!Stopping()) {
            Take(watch->Wait(kInterruptCheckMs));
            StartWanted();
            Reap();
        }
        return Stop();
    }

    // The boards behind device servers: each accepted connection is a board.
    int ServeNetwork() {
        console_.Line(-1, "station: waiting for the server to accept; Ctrl-C stops after the boards in progress");
        std::list<std::thread> servers;
        for (const std::string& port : plan_.networkPorts) servers.emplace_back([this, port] { Serve(port); });
        for (std::thread& t : servers) t.join();
        return Stop();
    }

private:
    struct Board {
        std::string path;
        bool present = false, wanted = false, running = false;
        int line = -1;  // the board line of its last job; -1: none yet
    };
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // The device's USB serial number and vendor:product, from the system's
    // notification or else from sysfs.
    static k2::DeviceChange WithUsbIds(k2::DeviceChange device) {
        if (!device.usbId.empty()) return device;
        const PortInfo info = DescribePort(device.path);
        device.serial = info.serial;
        if (info.Usb()) device.usbId = info.vendorId + ":" + info.productId;
        return device;
    }

    bool Matches(const k2::DeviceChange& device) const {
        if (plan_.matches.empty()) return true;
        for (const std::string& pattern : plan_.matches)
            if (DeviceMatches(pattern, device.name, device.serial, device.usbId)) return true;
        return false;
    }

    // "station: /dev/serial/by-id/usb-X (USB 0403:6001, serial A600) matches no --match: left alone"
    void SayLeftAlone(const k2::DeviceChange& device) {
        std::string ids;
        if (!device.usbId.empty()) ids += "USB " + device.usbId;
        if (!device.serial.empty()) ids += (ids.empty() ? "" : ", ") + std::string("serial ") + device.serial;
        console_.Line(-1, "station: " + PrintableText(device.path) +
                              (ids.empty() ? "" : " (" + PrintableText(ids) + ")") + " matches no --match: left alone");
    }

    // A board that comes is wanted (once, until it leaves); one that leaves
    // while its job runs is written again when it comes back. One that has
    // left takes its line off the screen and is forgotten once its job is
    // over (a station that runs for days keeps only the boards there).
    void Take(const std::vector<k2::DeviceChange>& changes) {
        std::lock_guard<std::mutex> lock(m_);
        for (const k2::DeviceChange& change : changes) {
            if (!change.arrived) {
                const auto gone = boards_.find(change.name);
                if (gone == boards_.end()) continue;
                gone->second.present = gone->second.wanted = false;
                if (!gone->second.running) Forget(gone);
                continue;
            }
            Board& board = boards_[change.name];
            if (board.present) continue;
            board.present = true;
            board.path = change.path;
            const k2::DeviceChange device = WithUsbIds(change);
            board.wanted = Matches(device);
            if (!board.wanted) SayLeftAlone(device);
        }
    }

    void StartWanted() {
        std::lock_guard<std::mutex> lock(m_);
        for (auto& [name, board] : boards_) {
            if (!board.wanted || !board.present || board.running || running_ >= kMaxBoardsAtOnce) continue;
            board.wanted = false;
            board.running = true;
            ++running_;
            Worker& worker = workers_.emplace_back();
            if (board.line >= 0) console_.PulledOut(board.line);  // written before: its old line goes
            worker.thread = std::thread([this, &worker, &board, key = name, path = board.path] {
                const int line = WriteAndCount(path);
                std::lock_guard<std::mutex> done(m_);
                board.running = false;
                board.line = line;
                --running_;
                worker.done = true;
                if (!board.present) Forget(boards_.find(key));
            });
        }
    }

    // A board that has left and whose job is over.
    void Forget(std::map<std::string, Board>::iterator board) {
        if (board->second.line >= 0) console_.PulledOut(board->second.line);
        boards_.erase(board);
    }

    void Reap() {
        for (auto w = workers_.begin(); w != workers_.end();) {
            if (!w->done) {
                ++w;
                continue;
            }
            w->thread.join();
            w = workers_.erase(w);
        }
    }

    // One board's job, then its line with the totals. The port's name is the
    // system's (or the watched folder's): shown as one line of text.
    // Its board line's index.
    int WriteAndCount(const std::string& port) {
        const int index = console_.AddBoard(PrintableText(port));
        BoardRun run;
        write_(index, port, run);
        console_.EndBoard(index);
        std::lock_guard<std::mutex> lock(m_);
        (run.ExitStatus() == 0 ? totals_.passed : totals_.failed)++;
        console_.Line(index, ResultLine(run, totals_));
        return index;
    }

    // A server that accepts now has a board behind it.
    static bool ServerAccepts(const std::string& port) {
        const std::unique_ptr<k2::SerialPort> probe = k2::CreateSerialPort();
        k2::PortOpenFailure why;
        const bool accepted = probe->Open(port, 9600, &why);
        probe->Close();
        return accepted;
    }

    void Serve(const std::string& port) {
        while (!Stopping()) {
            const Clock::time_point next = Clock::now() + std::chrono::milliseconds(kServerRetryMs);
            if (ServerAccepts(port) && !Stopping()) WriteAndCount(port);
            while (!Stopping() && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int Stop() {
        size_t running = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            running = static_cast<size_t>(running_);
        }
        if (running > 0)
            console_.Line(-1, "station: stopping after the boards in progress (" + std::to_string(running) +
                                  " running; Ctrl-C again cancels them)");
        for (Worker& w : workers_) w.thread.join();
        workers_.clear();
        console_.Finish();
        console_.Line(-1, "station: stopped: " + totals_.Text());
        return totals_.failed > 0 ? 1 : 0;
    }

    const StationPlan& plan_;
    BoardConsole& console_;
    const BoardWriter& write_;
    std::mutex m_;
    std::map<std::string, Board> boards_;
    std::list<Worker> workers_;
    int running_ = 0;
    Totals totals_;
};

}  // namespace

bool DeviceMatches(const std::string& pattern, const std::string& name, const std::string& serial,
                   const std::string& usbId) {
    for (const std::string* text : {&name, &serial, &usbId})
        if (!text->empty() && GlobMatches(pattern, *text)) return true;
    return false;
}

int RunStation(const StationPlan& plan, BoardConsole& console, const BoardWriter& write) {
    SpareFirstInterrupt();
    Station station(plan, console, write);
    return plan.networkPorts.empty() ? station.WatchDevices() : station.ServeNetwork();
}

}  // namespace k2cli
