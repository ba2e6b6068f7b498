// Helpers for the tests of the scrambled container: test content, the
// container's little-endian fields, and buffers that fault on any access
// outside them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/scramble.h"

namespace k2test::scramble {

using Bytes = std::vector<uint8_t>;

// Deterministic test content.
inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 7);
    }
    return b;
}

inline Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Recomputes the container CRC field (CRC-32 of the file with the field zero).
inline void FixCrc(Bytes& c) {
    PutLe32(c.data() + 12, 0);
    PutLe32(c.data() + 12, k2::Crc32(c.data(), c.size()));
}

// The container size worked out independently: header plus whole blocks for
// the 8-byte plain header and the plain bytes.
inline size_t ExpectedContainerSize(size_t plain) { return 16 + (plain + 8 + 4095) / 4096 * 4096; }

// A buffer of exactly n bytes between two inaccessible pages, placed against
// the upper guard (atEnd) or the lower one: any access outside it faults.
class GuardedBuffer {
public:
    GuardedBuffer(const Bytes& content, bool atEnd) : n_(content.size()) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = n_ == 0 ? 1 : (n_ + page_ - 1) / page_;
        total_ = (dataPages + 2) * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + (dataPages + 1) * page_, page_, PROT_NONE);
        data_ = atEnd ? base_ + (dataPages + 1) * page_ - n_ : base_ + page_;
        if (n_) std::memcpy(data_, content.data(), n_);
    }
    ~GuardedBuffer() {
        if (base_) munmap(base_, total_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t n_, page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

inline const std::string kSimProgram = "K2SIMCMD4.BIN";

}  // namespace k2test::scramble
