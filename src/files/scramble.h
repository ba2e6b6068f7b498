// The scrambled container ("QPRZ"): descrambler, producer, CRC-32.
//
// A container is a 16-byte header (tag "QPRZ", version "01" "00", body length L,
// CRC-32 of the whole file with that field zero; integers little-endian) and a
// scrambled body of L / 4096 blocks. Descrambled, the body holds the plain
// length P, the CRC-32 of the plain bytes, the P plain bytes and padding.
// docs/scramble.md describes the format, the tables and the generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace k2 {

// A file whose first byte is this (the first character of the tag) is taken
// to be scrambled.
constexpr uint8_t kScrambleTagFirstByte = 'Q';
constexpr size_t kScrambleHeaderSize = 16;
constexpr size_t kScrambleBlockSize = 4096;
constexpr size_t kScramblePlainHeaderSize = 8;  // P and the plain CRC at the body's start

// Results of DescrambleFile below zero.
enum : int {
    kDescrambleBadTag = -1,     // bytes 0..7 are not "QPRZ" "01" "00"
    kDescrambleBadCrc = -3,     // container CRC or plain-content CRC mismatch
    kDescrambleBadLength = -4,  // file length not L + 16, L not a positive multiple of 4096, P outside 0..L - 8
    kDescrambleBadTable = -5,   // the built-in permutation table fails its check
};

// CRC-32/ISO-HDLC (zlib, Ethernet): reflected 0x04C11DB7, initial and final XOR 0xFFFFFFFF.
uint32_t Crc32(const uint8_t* data, size_t count);

// The key of a file name (without directory part) from the built-in name table:
// exact, case-sensitive match; the last matching entry wins; 0 when none matches
// (also for a name with a zero byte in it or longer than 27 bytes).
uint32_t ScrambleKeyForName(const std::string& fileName);

// Checks and unpacks the container held in buf[0..length) in place. Result: the
// plain length P (>= 0), the plain bytes then at buf[0..P) and buf[P..length)
// zero; or a negative code above (buf's content is then undefined). Reads and
// writes only buf[0..length); buf may be null when length is 0.
int DescrambleFile(uint8_t* buf, size_t length, uint32_t key);

// What a DescrambleFile result means, in English or in Japanese.
std::string DescrambleResultText(int code, bool english = true);

// The container size for count plain bytes: 16 + the body rounded up to whole
// blocks (4112 for 0 plain bytes).
size_t ScrambledSize(size_t count);
// The largest plain length whose container fits in capacity bytes; -1 when not
// even an empty one fits (capacity below 4112).
long long MaxPlainForContainer(size_t capacity);
// The largest plain length a container can carry (P is a signed 32-bit value).
constexpr size_t kScrambleMaxPlain = 0x7FFFFFFF;

// Builds the container of count plain bytes for key (padding zero, so the same
// input always gives the same file). Empty when count is above kScrambleMaxPlain
// or the built-in permutation table fails its check.
std::vector<uint8_t> ScrambleData(const uint8_t* plain, size_t count, uint32_t key);
std::vector<uint8_t> ScrambleData(const std::vector<uint8_t>& plain, uint32_t key);

}  // namespace k2
