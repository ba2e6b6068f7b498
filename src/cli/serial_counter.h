// Serial numbers for a production line: the number each board gets, how it
// becomes bytes in the board's image, and the counter file that hands them
// out to several boards and several processes at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace k2cli {

// How a number is put into the image: u32le, u32be (4 bytes), dec:N or
// hex:N (N ASCII digits, leading zeros; hex in upper case).
struct SerialFormat {
    enum class Kind { U32Le, U32Be, Dec, Hex } kind = Kind::U32Le;
    int digits = 0;  // dec and hex only
    size_t Size() const;
    // The largest number the format holds.
    uint64_t Largest() const;
    std::string Name() const;  // as --serial takes it: "u32le", "dec:8"
};

// --serial ADDR:FORMAT
struct SerialSpec {
    uint32_t address = 0;
    SerialFormat format;
    std::string AddressText() const;  // "00007FFC"
};

// "8000:u32le", "7FF0:dec:8"; none (with a usage error's text) for anything else.
std::optional<SerialSpec> ParseSerialSpec(const std::string& text, std::string* why);

// value's bytes in the format (value within Largest()).
std::vector<uint8_t> SerialBytes(const SerialFormat& format, uint64_t value);

// What the counter file holds: the next new number, and the numbers that
// boards gave back (--serial-reuse-failed), handed out again first.
struct CounterState {
    uint64_t next = 0;
    std::vector<uint64_t> returned;  // ascending, no repeats
};

// The file's text ("next 1004\nreturned 1001 1002\n" after a comment line),
// and back; a text that is not exactly that is damaged (none).
std::string CounterText(const CounterState& state);
std::optional<CounterState> ParseCounterText(const std::string& text);

// The counter file FILE, shared by every job of this process and of others:
// each change is made under the exclusive lock of FILE.lock (never renamed),
// written to FILE.tmp and renamed over FILE, so that a process killed at any
// point leaves FILE whole, as it was before or after its change, and no
// number is handed out twice. FILE, FILE.tmp and FILE.lock are regular files
// only, never written through a link.
class SerialCounter {
public:
    // start: the first number when FILE does not exist yet (--serial-start).
    SerialCounter(std::string path, std::optional<uint64_t> start) : path_(std::move(path)), start_(start) {}

    const std::string& Path() const { return path_; }
    // The number the next Reserve would give, as FILE holds it (or the start
    // when it does not exist); none, with why, when it cannot be read.
    std::optional<uint64_t> Peek(std::string* why);
    // The next number, taken for good (a returned one first); none, with why,
    // when the file cannot be read or written, or the number would pass
    // largest (what the format holds).
    std::optional<uint64_t> Reserve(uint64_t largest, std::string* why);
    // Gives a number back, to be handed out again (a board whose write failed,
    // with --serial-reuse-failed). False, with why, when the file cannot be changed.
    bool GiveBack(uint64_t number, std::string* why);

private:
    // Reads FILE under the lock; none (with why) when it is damaged or unreadable.
    std::optional<CounterState> ReadLocked(std::string* why);
    bool WriteLocked(const CounterState& state, std::string* why);
    std::string path_;
    std::optional<uint64_t> start_;
    std::mutex m_;  // the jobs of this process, besides the file's lock
};

}  // namespace k2cli
