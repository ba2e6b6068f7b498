// The scrambled container's fixed parameters, its masked tables and the
// table-taking forms of the descrambler and the producer. Callers use
// files/scramble.h; this header is for the table generator and the tests.
//
// Every value here is part of the container format: changing one makes the
// containers already in the field unreadable. docs/scramble.md records them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace k2::scramble_internal {

constexpr size_t kBlockSize = 4096;
constexpr size_t kPermutations = 8;
constexpr size_t kPermTableBytes = kPermutations * kBlockSize * 2;  // 16-bit entries: 64 KiB
constexpr size_t kNameEntries = 20;
constexpr size_t kNameEntrySize = 32;
constexpr size_t kNameFieldSize = 28;                              // bytes 0..27: the name and its terminating zero
constexpr size_t kNameTableBytes = kNameEntries * kNameEntrySize;  // 640

// A shift-register generator: a 32-bit register; one step shifts it left by one
// and sets bit 0 to the exclusive-or of bits tapA and tapB from before the shift.
struct ShiftRegisterParams {
    int tapA;
    int tapB;
    int steps;  // steps per keystream value
};

// G1: the permutation table's mask (keystream byte: bits 7..0).
constexpr ShiftRegisterParams kG1 = {31, 14, 11};
constexpr uint32_t kG1Seed = 0x4B325031u;  // "K2P1"
constexpr uint32_t kG1ScrubSeed = 0x9E3779B9u;
// G2: descrambling pass 1, seeded with the key (keystream byte: bits 31..24).
constexpr ShiftRegisterParams kG2 = {31, 16, 8};
// G3: descrambling pass 3, seeded with the key (keystream byte: bits 7..0).
constexpr ShiftRegisterParams kG3 = {31, 10, 13};
// G4: the name table's mask (keystream byte: bits 7..0).
constexpr ShiftRegisterParams kG4 = {31, 20, 9};
constexpr uint32_t kG4Seed = 0x4B324E31u;  // "K2N1"
constexpr uint32_t kG4ScrubSeed = 0x7F4A7C15u;

class ShiftRegister {
public:
    constexpr ShiftRegister(uint32_t seed, ShiftRegisterParams p) : reg_(seed), p_(p) {}
    // The register after the next p.steps steps.
    constexpr uint32_t Next() {
        for (int i = 0; i < p_.steps; ++i) {
            const uint32_t bit = ((reg_ >> p_.tapA) ^ (reg_ >> p_.tapB)) & 1u;
            reg_ = (reg_ << 1) | bit;
        }
        return reg_;
    }
    constexpr uint8_t NextLowByte() { return static_cast<uint8_t>(Next()); }
    constexpr uint8_t NextHighByte() { return static_cast<uint8_t>(Next() >> 24); }

private:
    uint32_t reg_;
    ShiftRegisterParams p_;
};

// The built-in tables in masked form (src/files/scramble_tables.cpp, written by
// tools/scramblegen). Permutation entries are little-endian 16-bit values,
// entry (t, k) at byte offset (t * 4096 + k) * 2. A name entry holds the name
// (zero-terminated) in bytes 0..27 and its key, little-endian, in bytes 28..31.
extern const uint8_t kMaskedPermTable[kPermTableBytes];
extern const uint8_t kMaskedNameTable[kNameTableBytes];

// The working memory of one descrambling or producing call.
struct Workspace {
    uint8_t perm[kPermTableBytes];  // the unmasked permutation table while a call runs
    uint8_t block[kBlockSize];      // scratch block for the permutation passes
};

// DescrambleFile with a given masked permutation table and working memory; the
// working memory is scrubbed before returning.
int DescrambleWithTable(uint8_t* buf, size_t n, uint32_t key, const uint8_t* maskedPerm, Workspace& ws);

// The producer's core: scrambles the body (a whole number of 4096-byte blocks,
// already holding P, the plain CRC, the plain bytes and the padding) in place.
// False when the table fails its check or the length is not a positive multiple
// of 4096; the body is then unchanged.
bool ScrambleBodyWithTable(uint8_t* body, size_t length, uint32_t key, const uint8_t* maskedPerm, Workspace& ws);

// A complete container (header, CRC) around a body given in its descrambled
// form, so tests can build containers whose inner fields are wrong. Empty when
// the body length is not a positive multiple of 4096 or beyond 32 bits.
std::vector<uint8_t> ContainerFromBody(const std::vector<uint8_t>& plainBody, uint32_t key);

// ScrambleKeyForName over a given masked name table; work receives the unmasked
// table while the call runs and is scrubbed before returning.
uint32_t KeyForNameWithTable(const std::string& name, const uint8_t* maskedNames, uint8_t (&work)[kNameTableBytes]);

// XOR of count bytes with the low-byte keystream of a generator (masking and
// scrubbing both tables).
inline void XorLowKeystream(uint8_t* data, size_t count, uint32_t seed, ShiftRegisterParams p) {
    ShiftRegister g(seed, p);
    for (size_t i = 0; i < count; ++i) data[i] ^= g.NextLowByte();
}

// True when each of the eight permutations of an unmasked table holds every
// value 0..4095 exactly once.
bool PermTableIsComplete(const uint8_t* perm);

}  // namespace k2::scramble_internal
