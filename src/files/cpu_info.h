// CPU information files (*.KSI, magic "KS2").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace k2 {

constexpr int kMaxBaudEntries = 32;
constexpr int kMaxQuotedText = 511;
// Far more than a file of 32 entries holds; a longer one is not read.
constexpr size_t kMaxCpuInfoFileSize = 1024 * 1024;

// One page's CPU information. Texts hold the file's bytes (Shift-JIS).
struct cpu_info_t {
    int32_t cpuType = 0;
    std::string cpuName;
    std::string programFile;
    int32_t baudCount = 0;
    std::array<int32_t, kMaxBaudEntries> baudRates{};
    std::array<std::string, kMaxBaudEntries> baudLabels{};
    int32_t eraseSelection = 0;
    int32_t blockSize = 0;
    uint32_t romLast = 0;
    uint32_t romBase = 0;
};

enum class CpuInfoStatus {
    Ok,
    CannotOpen,       // the file could not be opened
    NotCpuInfoFile,   // its first three bytes are not "KS2"
    UnsupportedType,  // a CPU type other than 0, 1, 2, 4, 5, 10
    Malformed,        // a field missing or unreadable, a number too large, or more than the record holds
};

// True for the statuses of a file that starts with "KS2": Ok, UnsupportedType, Malformed.
bool HasCpuInfoMagic(CpuInfoStatus status);

// Parses the bytes of a CPU information file into record; Ok when every
// required field was read. Files with more than 32 entries, a quoted text
// over 511 bytes, or a number too large for its field (above INT32_MAX for
// the counts, bit rates, erase selection and block size; above FFFFFFFF for
// the ROM addresses) are Malformed. The CPU type is the exception: it is read
// as value * 10 + digit in 32 bits, wrapping. The record is changed only with Ok. CR LF is
// read as one line break (also inside quoted texts, which then hold "\n").
CpuInfoStatus ParseCpuInfo(std::span<const uint8_t> bytes, cpu_info_t& record);
// The same for the file at path. A file that cannot be read whole (longer
// than kMaxCpuInfoFileSize, a folder, a read error) is NotCpuInfoFile or
// Malformed by its first three bytes.
CpuInfoStatus ReadCpuInfoFile(const std::string& path, cpu_info_t& record);
// The text with its first Shift-JIS wave dash (0x81 0x60) replaced by "-".
std::string WaveDashToHyphen(const std::string& text);

}  // namespace k2
