// The scrambled container ("QPRZ"): descrambler, producer, CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace k2 {

// CRC-32/ISO-HDLC.
uint32_t Crc32(const uint8_t* data, size_t count);
// The key of a file name (without directory) from the name table; 0 when absent.
uint32_t ScrambleKeyForName(const std::string& fileName);
// Checks and unpacks the container held in buf[0..length) in place; returns the
// plain length (>= 0) or a negative code. Never touches bytes outside buf[0..length).
int DescrambleFile(uint8_t* buf, size_t length, uint32_t key);
// A description of a DescrambleFile result code, in English.
std::string DescrambleResultText(int code);
// Builds a container for plain with key.
std::vector<uint8_t> ScrambleData(const std::vector<uint8_t>& plain, uint32_t key);

}  // namespace k2
