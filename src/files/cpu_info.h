// CPU information files (*.KSI, magic "KS2").
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace k2 {

class Context;

constexpr int kMaxBaudEntries = 32;
constexpr int kMaxQuotedText = 511;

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

// True when the file's first three bytes are "KS2"; shows its own messages
// (Japanese in both languages) through ShowMessageBox.
bool CheckCpuInfoMagic(Context& ctx, const std::string& path);
// Parses the file into record; true when every required field was read. A
// CPU type other than 0, 1, 2, 4, 5, 10 shows the unsupported-version box.
// Files with more than 32 entries or a quoted text over 511 bytes give false.
// The record is changed only on success. CR LF is read as one line break
// (also inside quoted texts, which then hold "\n").
bool ReadCpuInfoFile(Context& ctx, cpu_info_t& record, const std::string& path);
// The text with its first Shift-JIS wave dash (0x81 0x60) replaced by "-".
std::string WaveDashToHyphen(const std::string& text);

}  // namespace k2
