// What the fuzz targets share: a context whose operator answers nothing, and
// a scratch file for inputs that the code under test reads by path.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/context.h"

namespace k2fuzz {

struct Quiet {
    k2::SilentOperator op;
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
