// Fuzz target: CPU information files of any content.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/cpu_info.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static k2fuzz::Quiet quiet;
    std::string path = k2fuzz::WriteInput(data, size);
    k2::cpu_info_t info;
    if (k2::CheckCpuInfoMagic(quiet.ctx, path) && k2::ReadCpuInfoFile(quiet.ctx, info, path)) {
        if (info.baudCount < 0 || info.baudCount > k2::kMaxBaudEntries) __builtin_trap();
        for (const auto& label : info.baudLabels)
            if (label.size() > k2::kMaxQuotedText) __builtin_trap();
        (void)k2::WaveDashToHyphen(info.cpuName);
    }
    return 0;
}
