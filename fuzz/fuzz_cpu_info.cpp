// Fuzz target: CPU information files of any content, parsed from memory.
#include <cstdint>
#include <span>

#include "files/cpu_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    k2::cpu_info_t info;
    info.cpuName = "untouched";
    k2::CpuInfoStatus status = k2::ParseCpuInfo(std::span<const uint8_t>(data, size), info);
    if (status != k2::CpuInfoStatus::Ok) {
        // A failed parse leaves the record as it was.
        if (info.cpuName != "untouched") __builtin_trap();
        return 0;
    }
    if (info.baudCount < 0 || info.baudCount > k2::kMaxBaudEntries) __builtin_trap();
    if (info.cpuName.size() > k2::kMaxQuotedText || info.programFile.size() > k2::kMaxQuotedText) __builtin_trap();
    for (const auto& label : info.baudLabels)
        if (label.size() > k2::kMaxQuotedText) __builtin_trap();
    (void)k2::WaveDashToHyphen(info.cpuName);
    return 0;
}
