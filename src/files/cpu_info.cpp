// CPU information files: the parser and the label display helper.
#include "files/cpu_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "files/file_util.h"
#include "platform/decimal.h"
#include "platform/file_system.h"

namespace k2 {

namespace {

constexpr int kEndOfText = -1;

// Reads a CPU information file a character at a time, the way a text-mode
// stream delivers it: a CR LF pair comes out as one LF. One character can be
// pushed back, so that a number's end is read again by what follows.
class KsiReader {
public:
    explicit KsiReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    int Get() {
        if (pushed_ != kNone) {
            int c = pushed_;
            pushed_ = kNone;
            return c;
        }
        if (pos_ >= bytes_.size()) return kEndOfText;
        int c = bytes_[pos_++];
        if (c == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') {
            ++pos_;
            return '\n';
        }
        return c;
    }

    void Unget(int c) { pushed_ = c; }

    // Skips spaces, tabs and line breaks; returns the first other character
    // (kEndOfText at the end), pushed back for the caller to read.
    int SkipSeparators() {
        for (;;) {
            int c = Get();
            if (c == ' ' || c == '\t' || c == '\n') continue;
            Unget(c);
            return c;
        }
    }

private:
    static constexpr int kNone = -2;
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    int pushed_ = kNone;
};

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int DigitValue(int c, uint32_t base) { return base == 16 ? HexValue(c) : (IsDecimalDigit(c) ? c - '0' : -1); }

// A number in base 10 or 16 at the current position (separators already
// skipped), read two ways: wrapped as value * base + digit in 32 bits, and
// exactly, held at kBeyond32Bits once it no longer fits 32 bits.
struct Number {
    static constexpr uint64_t kBeyond32Bits = uint64_t{UINT32_MAX} + 1;
    uint32_t wrapped = 0;
    uint64_t exact = 0;
};

bool ReadNumber(KsiReader& in, uint32_t base, Number& n) {
    int c = in.Get();
    if (DigitValue(c, base) < 0) {
        in.Unget(c);
        return false;
    }
    n = Number{};
    for (int d; (d = DigitValue(c, base)) >= 0; c = in.Get()) {
        n.wrapped = n.wrapped * base + static_cast<uint32_t>(d);
        n.exact = std::min(n.exact * base + static_cast<uint64_t>(d), Number::kBeyond32Bits);
    }
    in.Unget(c);
    return true;
}

// Separators, then a decimal number kept in 32 bits the way the CPU type is
// read: value * 10 + digit, wrapping.
bool ReadWrappingDecimal(KsiReader& in, uint32_t& value) {
    in.SkipSeparators();
    Number n;
    if (!ReadNumber(in, 10, n)) return false;
    value = n.wrapped;
    return true;
}

// Separators, then a decimal number of 0..INT32_MAX; a larger one does not fit
// the field and fails the read.
bool ReadInt32(KsiReader& in, int32_t& value) {
    in.SkipSeparators();
    Number n;
    if (!ReadNumber(in, 10, n) || n.exact > static_cast<uint64_t>(INT32_MAX)) return false;
    value = static_cast<int32_t>(n.exact);
    return true;
}

// A hexadecimal number of at most 0xFFFFFFFF at the current position
// (separators already skipped). Without a digit nothing is read and the
// result is NoDigits; a larger number is TooLarge.
enum class HexRead { Ok, NoDigits, TooLarge };

HexRead ReadHex(KsiReader& in, uint32_t& value) {
    Number n;
    if (!ReadNumber(in, 16, n)) return HexRead::NoDigits;
    if (n.exact > UINT32_MAX) return HexRead::TooLarge;
    value = static_cast<uint32_t>(n.exact);
    return HexRead::Ok;
}

// Separators, then a quoted text up to the next double quote or the end of
// the file. A text longer than the record can hold rejects the file.
bool ReadQuoted(KsiReader& in, std::string& text) {
    if (in.SkipSeparators() != '"') return false;
    in.Get();
    text.clear();
    for (;;) {
        int c = in.Get();
        if (c == kEndOfText || c == '"') return true;
        if (text.size() >= static_cast<size_t>(kMaxQuotedText)) return false;
        text.push_back(static_cast<char>(c));
    }
}

bool StartsWithMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 'K' && bytes[1] == 'S' && bytes[2] == '2';
}

// What the first bytes of a file the whole-file read refused (too long, a
// folder, a read error) still tell.
CpuInfoStatus StatusFromFirstBytes(const std::string& path) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) return CpuInfoStatus::CannotOpen;
    uint8_t magic[3] = {};
    size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    return StartsWithMagic({magic, got}) ? CpuInfoStatus::Malformed : CpuInfoStatus::NotCpuInfoFile;
}

}  // namespace

bool HasCpuInfoMagic(CpuInfoStatus status) {
    return status == CpuInfoStatus::Ok || status == CpuInfoStatus::UnsupportedType ||
           status == CpuInfoStatus::Malformed;
}

CpuInfoStatus ParseCpuInfo(std::span<const uint8_t> bytes, cpu_info_t& record) {
    if (!StartsWithMagic(bytes)) return CpuInfoStatus::NotCpuInfoFile;
    KsiReader in(bytes.subspan(3));
    constexpr CpuInfoStatus kMalformed = CpuInfoStatus::Malformed;

    // Parsed into a record of our own: the caller's record changes only on success.
    cpu_info_t r;
    uint32_t type = 0;
    if (!ReadWrappingDecimal(in, type)) return kMalformed;
    r.cpuType = static_cast<int32_t>(type);
    switch (r.cpuType) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 10: break;
    default: return CpuInfoStatus::UnsupportedType;
    }

    if (!ReadQuoted(in, r.cpuName)) return kMalformed;
    if (!ReadQuoted(in, r.programFile)) return kMalformed;

    if (!ReadInt32(in, r.baudCount) || r.baudCount > kMaxBaudEntries) return kMalformed;
    for (int i = 0; i < r.baudCount; ++i) {
        if (!ReadInt32(in, r.baudRates[i])) return kMalformed;
        if (!ReadQuoted(in, r.baudLabels[i])) return kMalformed;
    }

    if (!ReadInt32(in, r.eraseSelection)) return kMalformed;
    if (!ReadInt32(in, r.blockSize)) return kMalformed;

    in.SkipSeparators();
    if (ReadHex(in, r.romLast) != HexRead::Ok) return kMalformed;
    in.SkipSeparators();
    switch (ReadHex(in, r.romBase)) {
    case HexRead::Ok: break;
    case HexRead::NoDigits: r.romBase = 0; break;
    case HexRead::TooLarge: return kMalformed;
    }

    record = r;
    return CpuInfoStatus::Ok;
}

CpuInfoStatus ReadCpuInfoFile(const std::string& path, cpu_info_t& record) {
    std::vector<uint8_t> bytes;
    FileReadInfo info;
    if (ReadWholeFile(path, kMaxCpuInfoFileSize, bytes, nullptr, &info)) return ParseCpuInfo(bytes, record);
    if (info.error == FileReadError::kCannotOpen) return CpuInfoStatus::CannotOpen;
    return StatusFromFirstBytes(path);
}

std::string WaveDashToHyphen(const std::string& text) {
    // Walk the text character by character, so that the trail byte of a
    // double-byte character is never taken for the start of a wave dash.
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (!lead) continue;
        if (i + 1 >= out.size()) break;
        if (c == 0x81 && static_cast<unsigned char>(out[i + 1]) == 0x60) {
            out.replace(i, 2, "-");
            return out;
        }
        ++i;
    }
    return out;
}

}  // namespace k2
