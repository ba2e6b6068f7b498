// What the fuzz targets share: a context whose operator answers nothing, and
// a scratch file for inputs that the code under test reads by path.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/context.h"

namespace k2fuzz {

class NullOperator : public k2::OperatorChannel {
public:
    void ShowStatus(const std::string&) override {}
    void ShowBox(const std::string&, const std::string&) override {}
    void ShowResetPrompt(const std::string&, const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void SetAbortEnabled(bool) override {}
    std::optional<std::string> ChooseSRecordFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> ChooseDumpFile() override { return std::nullopt; }
    void Pump() override {}
};

struct Quiet {
    NullOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
};

inline std::string WriteInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestro2-fuzz-" + std::to_string(getpid()) + ".ksi";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace k2fuzz
