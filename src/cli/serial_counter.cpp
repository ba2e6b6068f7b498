#include "cli/serial_counter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "cli/write_guards.h"
#include "platform/decimal.h"
#include "platform/file_system.h"

namespace k2cli {

namespace {

constexpr int kMaxDecDigits = 18;  // the counter's numbers stay within 63 bits
constexpr int kMaxHexDigits = 15;
constexpr uint64_t kLargestCounter = static_cast<uint64_t>(INT64_MAX);
constexpr char kCounterHeader[] = "# kestro2-cli serial counter: the next number, then numbers given back";

// The file closed when the holder goes (its lock with it).
struct OpenFile {
    std::FILE* f = nullptr;
    ~OpenFile() {
        if (f) std::fclose(f);
    }
};

std::optional<uint64_t> ParseCount(const std::string& text) {
    const std::optional<int64_t> v = k2::ParseDecimal(text, 0, INT64_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint64_t>(*v);
}

// Why a file of the counter cannot be used at path: a link or another node
// that is no regular file. Empty when it may be.
std::string NodeRefusal(const std::string& path) {
    const std::string kind = k2::NonRegularNodeKind(path);
    return kind.empty() ? std::string() : path + " is " + kind + ", not a regular file";
}

}  // namespace

size_t SerialFormat::Size() const { return kind == Kind::U32Le || kind == Kind::U32Be ? 4 : size_t(digits); }

uint64_t SerialFormat::Largest() const {
    if (kind == Kind::U32Le || kind == Kind::U32Be) return 0xFFFFFFFFu;
    uint64_t largest = 1;
    for (int i = 0; i < digits; ++i) largest *= kind == Kind::Dec ? 10 : 16;
    return largest - 1;
}

std::string SerialFormat::Name() const {
    switch (kind) {
    case Kind::U32Le: return "u32le";
    case Kind::U32Be: return "u32be";
    case Kind::Dec: return "dec:" + std::to_string(digits);
    case Kind::Hex: return "hex:" + std::to_string(digits);
    }
    return {};
}

std::string SerialSpec::AddressText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", address);
    return text;
}

std::optional<SerialSpec> ParseSerialSpec(const std::string& text, std::string* why) {
    const size_t colon = text.find(':');
    const auto refuse = [&](const std::string& what) {
        *why = "--serial " + text + ": " + what;
        return std::nullopt;
    };
    if (colon == std::string::npos) return refuse("give ADDR:FORMAT, such as 7FFC:u32le");
    const std::optional<uint64_t> address =
        k2::ParseHexadecimal(text.substr(0, colon), 0xFFFFFFFFu, k2::HexForm::OptionalPrefix);
    if (!address) return refuse("ADDR is a hexadecimal address (1 to 8 digits, 0x optional)");
    SerialSpec spec;
    spec.address = static_cast<uint32_t>(*address);
    const std::string format = text.substr(colon + 1);
    if (format == "u32le" || format == "u32be") {
        spec.format.kind = format == "u32le" ? SerialFormat::Kind::U32Le : SerialFormat::Kind::U32Be;
        return spec;
    }
    const bool dec = format.rfind("dec:", 0) == 0, hex = format.rfind("hex:", 0) == 0;
    if (!dec && !hex) return refuse("FORMAT is u32le, u32be, dec:N or hex:N");
    const int most = dec ? kMaxDecDigits : kMaxHexDigits;
    const std::optional<int64_t> digits = k2::ParseDecimal(format.substr(4), 1, most);
    if (!digits) return refuse(format.substr(0, 3) + ":N takes 1 to " + std::to_string(most) + " digits");
    spec.format.kind = dec ? SerialFormat::Kind::Dec : SerialFormat::Kind::Hex;
    spec.format.digits = static_cast<int>(*digits);
    return spec;
}

std::vector<uint8_t> SerialBytes(const SerialFormat& format, uint64_t value) {
    std::vector<uint8_t> bytes(format.Size());
    switch (format.kind) {
    case SerialFormat::Kind::U32Le:
        for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        break;
    case SerialFormat::Kind::U32Be:
        for (size_t i = 0; i < 4; ++i) bytes[3 - i] = static_cast<uint8_t>(value >> (8 * i));
        break;
    case SerialFormat::Kind::Dec:
    case SerialFormat::Kind::Hex: {
        const unsigned base = format.kind == SerialFormat::Kind::Dec ? 10 : 16;
        for (size_t i = bytes.size(); i-- > 0; value /= base)
            bytes[i] = static_cast<uint8_t>("0123456789ABCDEF"[value % base]);
        break;
    }
    }
    return bytes;
}

std::string CounterText(const CounterState& state) {
    std::string text = kCounterHeader;
    text += "\nnext ";
    text += std::to_string(state.next);
    text += "\n";
    if (!state.returned.empty()) {
        text += "returned";
        for (uint64_t n : state.returned) {
            text += ' ';
            text += std::to_string(n);
        }
        text += "\n";
    }
    return text;
}

std::optional<CounterState> ParseCounterText(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    CounterState state;
    bool haveNext = false, haveReturned = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        if (key == "next" && !haveNext) {
            if (!(words >> word)) return std::nullopt;
            const std::optional<uint64_t> n = ParseCount(word);
            if (!n || (words >> word)) return std::nullopt;
            state.next = *n;
            haveNext = true;
        } else if (key == "returned" && !haveReturned) {
            while (words >> word) {
                const std::optional<uint64_t> n = ParseCount(word);
                if (!n) return std::nullopt;
                state.returned.push_back(*n);
            }
            haveReturned = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveNext) return std::nullopt;
    std::sort(state.returned.begin(), state.returned.end());
    state.returned.erase(std::unique(state.returned.begin(), state.returned.end()), state.returned.end());
    // A returned number was handed out before, so lies below next.
    if (!state.returned.empty() && state.returned.back() >= state.next) return std::nullopt;
    return state;
}

std::optional<CounterState> SerialCounter::ReadLocked(std::string* why) {
    if (std::string refusal = NodeRefusal(path_); !refusal.empty()) {
        *why = refusal;
        return std::nullopt;
    }
    std::error_code ec;
    if (!std::filesystem::exists(k2::PathFromUtf8(path_), ec)) {
        if (start_) return CounterState{*start_, {}};
        *why = path_ + " does not exist: give --serial-start N to create it";
        return std::nullopt;
    }
    OpenFile in{k2::OpenRegularFileForReading(path_)};
    if (!in.f) {
        *why = path_ + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.f)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, n);
    const std::optional<CounterState> state = ParseCounterText(text);
    if (!state) *why = path_ + " is not a serial counter kestro2-cli wrote (or it was changed by hand): left alone";
    return state;
}

bool SerialCounter::WriteLocked(const CounterState& state, std::string* why) {
    const std::string temp = path_ + ".tmp";
    std::string reason;
    OpenFile out{k2::CreateRegularFileForWriting(temp, &reason)};
    if (!out.f) {
        *why = temp + " cannot be written: " + reason;
        return false;
    }
    const std::string text = CounterText(state);
    if (std::fwrite(text.data(), 1, text.size(), out.f) != text.size() || !k2::FlushFileToDisk(out.f)) {
        *why = temp + " cannot be written: " + std::strerror(errno);
        return false;
    }
    std::fclose(out.f);
    out.f = nullptr;
    if (std::string refusal = NodeRefusal(path_); !refusal.empty()) {
        *why = refusal;
        return false;
    }
    // The bytes are on the disk before the rename makes them the counter.
    if (std::string error = k2::ReplaceWithFile(temp, path_); !error.empty()) {
        *why = path_ + " cannot be replaced: " + error;
        return false;
    }
    return true;
}

namespace {

// FILE.lock opened and locked (waiting for another holder); null, with why, when it cannot be.
std::FILE* LockCounter(const std::string& path, std::string* why) {
    const std::string lockPath = path + ".lock";
    std::string reason;
    std::FILE* lock = k2::OpenRegularFileForAppending(lockPath, &reason);
    if (!lock) {
        *why = lockPath + " cannot be opened: " + reason;
        return nullptr;
    }
    if (!HoldFileLock(lock, true)) {
        *why = lockPath + " cannot be locked: " + std::strerror(errno);
        std::fclose(lock);
        return nullptr;
    }
    return lock;
}

}  // namespace

std::optional<uint64_t> SerialCounter::Peek(std::string* why) {
    std::lock_guard<std::mutex> threads(m_);
    OpenFile lock{LockCounter(path_, why)};
    if (!lock.f) return std::nullopt;
    const std::optional<CounterState> state = ReadLocked(why);
    if (!state) return std::nullopt;
    return state->returned.empty() ? state->next : state->returned.front();
}

std::optional<uint64_t> SerialCounter::Reserve(uint64_t largest, std::string* why) {
    std::lock_guard<std::mutex> threads(m_);
    OpenFile lock{LockCounter(path_, why)};
    if (!lock.f) return std::nullopt;
    std::optional<CounterState> state = ReadLocked(why);
    if (!state) return std::nullopt;
    uint64_t number = state->next;
    if (!state->returned.empty()) {
        number = state->returned.front();
        state->returned.erase(state->returned.begin());
    } else if (number > std::min(largest, kLargestCounter - 1)) {
        *why = "the counter " + path_ + " is at " + std::to_string(number) +
               ", past the largest number the format holds (" + std::to_string(largest) + ")";
        return std::nullopt;
    } else {
        state->next = number + 1;
    }
    if (!WriteLocked(*state, why)) return std::nullopt;
    return number;
}

bool SerialCounter::GiveBack(uint64_t number, std::string* why) {
    std::lock_guard<std::mutex> threads(m_);
    OpenFile lock{LockCounter(path_, why)};
    if (!lock.f) return false;
    std::optional<CounterState> state = ReadLocked(why);
    if (!state) return false;
    if (number >= state->next || std::binary_search(state->returned.begin(), state->returned.end(), number))
        return true;  // not handed out by this counter, or given back already
    state->returned.insert(std::upper_bound(state->returned.begin(), state->returned.end(), number), number);
    return WriteLocked(*state, why);
}

}  // namespace k2cli
