// How the scrambled container's built-in tables are made: the plain tables from
// fixed seeds, masked with the generators G1 and G4, written out as C++ source
// (src/files/scramble_tables.cpp). The tests rebuild the source with this
// header and compare it with the committed file, so the tables can neither
// drift nor be edited by hand unnoticed. docs/scramble.md describes the steps.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/scramble_internal.h"

namespace k2::scramblegen {

namespace si = k2::scramble_internal;

// The name table, in entry order. Writing programs of the simulated targets,
// the S-record files of the simulated standard, external-flash and RX v2
// targets, and common user-program names.
inline constexpr std::array<const char*, si::kNameEntries> kNames = {
    "K2SIMCLS.BIN", "K2SIMCMD2.BIN", "K2SIMCMD4.BIN", "K2SIMCMD4Q.BIN", "K2SIMSTD.MOT",
    "K2SIMEXT.MOT", "K2SIMRXV2.MOT", "K2WRITER4.BIN", "FLASHWRT4.BIN",  "FIRMWARE.MOT",
    "FIRMWARE.S",   "FIRMWARE.SREC", "UPDATE.MOT",    "UPDATE.S",       "PROGRAM.MOT",
    "USERPROG.MOT", "MAIN.MOT",      "APP.MOT",       "RX64M.MOT",      "RX71M.MOT",
};

// Seeds of the generator that shuffles the permutations and draws the keys.
inline constexpr uint64_t kPermSeed = 0x4B455354524F3250ull;  // "KESTRO2P"
inline constexpr uint64_t kKeySeed = 0x4B455354524F324Bull;   // "KESTRO2K"

// SplitMix64 (Steele, Lea, Flood 2014).
struct SplitMix64 {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Eight permutations of 0..4095, each a Fisher-Yates shuffle of the identity
// (j = next % (i + 1) for i from 4095 down to 1), one generator for all eight;
// entries little-endian.
inline std::vector<uint8_t> PlainPermTable() {
    std::vector<uint8_t> out(si::kPermTableBytes);
    SplitMix64 rng{kPermSeed};
    for (size_t t = 0; t < si::kPermutations; ++t) {
        std::array<uint16_t, si::kBlockSize> p;
        for (size_t k = 0; k < si::kBlockSize; ++k) p[k] = static_cast<uint16_t>(k);
        for (size_t i = si::kBlockSize - 1; i >= 1; --i) {
            const size_t j = static_cast<size_t>(rng.Next() % (i + 1));
            std::swap(p[i], p[j]);
        }
        for (size_t k = 0; k < si::kBlockSize; ++k) {
            out[(t * si::kBlockSize + k) * 2] = static_cast<uint8_t>(p[k]);
            out[(t * si::kBlockSize + k) * 2 + 1] = static_cast<uint8_t>(p[k] >> 8);
        }
    }
    return out;
}

// The keys, in entry order: the high 32 bits of successive SplitMix64 values,
// skipping 0 and any key already drawn.
inline std::vector<uint32_t> Keys() {
    std::vector<uint32_t> keys;
    SplitMix64 rng{kKeySeed};
    while (keys.size() < si::kNameEntries) {
        const uint32_t k = static_cast<uint32_t>(rng.Next() >> 32);
        bool fresh = k != 0;
        for (uint32_t old : keys) fresh = fresh && old != k;
        if (fresh) keys.push_back(k);
    }
    return keys;
}

// Entries of 32 bytes: the name zero-terminated and zero-filled in bytes 0..27,
// the key little-endian in bytes 28..31.
inline std::vector<uint8_t> PlainNameTable() {
    std::vector<uint8_t> out(si::kNameTableBytes, 0);
    const std::vector<uint32_t> keys = Keys();
    for (size_t e = 0; e < si::kNameEntries; ++e) {
        uint8_t* entry = out.data() + e * si::kNameEntrySize;
        const std::string name = kNames[e];
        for (size_t i = 0; i < name.size() && i < si::kNameFieldSize - 1; ++i) entry[i] = static_cast<uint8_t>(name[i]);
        for (int b = 0; b < 4; ++b) entry[si::kNameFieldSize + b] = static_cast<uint8_t>(keys[e] >> (8 * b));
    }
    return out;
}

inline std::vector<uint8_t> MaskedPermTable() {
    std::vector<uint8_t> t = PlainPermTable();
    si::XorLowKeystream(t.data(), t.size(), si::kG1Seed, si::kG1);
    return t;
}

inline std::vector<uint8_t> MaskedNameTable() {
    std::vector<uint8_t> t = PlainNameTable();
    si::XorLowKeystream(t.data(), t.size(), si::kG4Seed, si::kG4);
    return t;
}

inline void AppendArray(std::string& s, const char* name, const char* size, const std::vector<uint8_t>& bytes) {
    s += "const uint8_t ";
    s += name;
    s += "[";
    s += size;
    s += "] = {\n";
    char cell[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) s += "   ";
        std::snprintf(cell, sizeof cell, " 0x%02x,", bytes[i]);
        s += cell;
        if (i % 16 == 15 || i + 1 == bytes.size()) s += "\n";
    }
    s += "};\n";
}

// The whole text of src/files/scramble_tables.cpp.
inline std::string TablesSource() {
    std::string s;
    s += "// The scrambled container's built-in tables, masked. Written by tools/scramblegen\n";
    s += "// (see docs/scramble.md); do not edit: regenerate, and never change what\n";
    s += "// containers already in use depend on.\n";
    s += "#include \"files/scramble_internal.h\"\n\n";
    s += "namespace k2::scramble_internal {\n\n";
    s += "// Names: ";
    for (size_t e = 0; e < kNames.size(); ++e) {
        s += kNames[e];
        s += e + 1 < kNames.size() ? (e % 6 == 5 ? ",\n//   " : ", ") : ".\n";
    }
    AppendArray(s, "kMaskedNameTable", "kNameTableBytes", MaskedNameTable());
    s += "\n";
    AppendArray(s, "kMaskedPermTable", "kPermTableBytes", MaskedPermTable());
    s += "\n}  // namespace k2::scramble_internal\n";
    return s;
}

}  // namespace k2::scramblegen
