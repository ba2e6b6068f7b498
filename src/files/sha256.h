// SHA-256 (FIPS 180-4), for the production report's fingerprint of a program file.
#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace k2 {

class Sha256 {
public:
    Sha256();
    void Update(std::span<const uint8_t> data);
    std::array<uint8_t, 32> Final();  // the object is spent afterwards

private:
    void Block(const uint8_t* p);
    std::array<uint32_t, 8> h_;
    std::array<uint8_t, 64> buf_{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> data);
// The digest of a regular file's bytes; nothing when it cannot be read (or
// is no regular file: a FIFO or a device is never read).
std::optional<std::string> Sha256OfFile(const std::string& path);
// The digest of the bytes from the stream's position to its end.
std::optional<std::string> Sha256OfStream(std::FILE* file);

}  // namespace k2
