// scramblegen: writes the scrambled container's masked tables as C++ source.
//   scramblegen [OUT]      (default: standard output)
// Build and run from the repository root:
//   c++ -std=c++20 -Isrc -Itools tools/scramblegen/main.cpp -o /tmp/scramblegen
//   /tmp/scramblegen src/files/scramble_tables.cpp
#include <cstdio>
#include <string>

#include "scramblegen/scramblegen.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: scramblegen [OUT]\n");
        return 2;
    }
    const std::string text = k2::scramblegen::TablesSource();
    std::FILE* f = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0;
    if (!ok || !closed) {
        std::fprintf(stderr, "scramblegen: write failed\n");
        return 1;
    }
    return 0;
}
