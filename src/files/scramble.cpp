// The scrambled container ("QPRZ"): descrambler, producer, CRC-32.
#include "files/scramble.h"

#include <array>
#include <cstring>

#include "files/scramble_internal.h"

namespace k2 {

namespace si = scramble_internal;

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Keeps the compiler from dropping stores into working memory that is about to
// go out of scope (the scrub).
void KeepStores(void* p) {
#if defined(__GNUC__) || defined(__clang__)
    asm volatile("" : : "r"(p) : "memory");
#else
    volatile uint8_t sink = *static_cast<volatile uint8_t*>(p);
    (void)sink;
#endif
}

constexpr uint8_t kHeaderTag[8] = {'Q', 'P', 'R', 'Z', '0', '1', '0', '0'};

// Entry (t, k) of an unmasked permutation table.
inline uint32_t PermEntry(const uint8_t* perm, uint32_t t, uint32_t k) {
    const uint8_t* e = perm + (size_t(t) * si::kBlockSize + k) * 2;
    return uint32_t(e[0]) | uint32_t(e[1]) << 8;
}

// The byte at position k moves to position entry(t, k).
void Permute(uint8_t* block, uint8_t* scratch, const uint8_t* perm, uint32_t t) {
    std::memcpy(scratch, block, si::kBlockSize);
    for (uint32_t k = 0; k < si::kBlockSize; ++k) block[PermEntry(perm, t, k)] = scratch[k];
}

// The inverse: the byte at position entry(t, k) moves back to position k.
void Unpermute(uint8_t* block, uint8_t* scratch, const uint8_t* perm, uint32_t t) {
    std::memcpy(scratch, block, si::kBlockSize);
    for (uint32_t k = 0; k < si::kBlockSize; ++k) block[k] = scratch[PermEntry(perm, t, k)];
}

void UnmaskPermTable(const uint8_t* masked, si::Workspace& ws) {
    std::memcpy(ws.perm, masked, si::kPermTableBytes);
    si::XorLowKeystream(ws.perm, si::kPermTableBytes, si::kG1Seed, si::kG1);
}

void ScrubWorkspace(si::Workspace& ws) {
    si::XorLowKeystream(ws.perm, si::kPermTableBytes, si::kG1ScrubSeed, si::kG1);
    std::memset(ws.block, 0, si::kBlockSize);
    KeepStores(&ws);
}

// Steps 2 to 12 of the descrambler, the table unmasked and checked.
int DescrambleChecked(uint8_t* buf, size_t n, uint32_t key, si::Workspace& ws) {
    // Tag and version (a file too short to hold them has neither).
    if (n < sizeof kHeaderTag || std::memcmp(buf, kHeaderTag, sizeof kHeaderTag) != 0) return kDescrambleBadTag;
    // A file too short for the length field is not L + 16 bytes for any L.
    if (n < kScrambleHeaderSize) return kDescrambleBadLength;

    // The file is exactly L + 16 bytes (sizes compared without 32-bit wrap).
    const uint32_t L = Le32(buf + 8);
    if (uint64_t(L) + kScrambleHeaderSize != uint64_t(n)) return kDescrambleBadLength;

    // Container CRC, computed with its own field zero.
    const uint32_t stored = Le32(buf + 12);
    PutLe32(buf + 12, 0);
    const uint32_t computed = Crc32(buf, n);
    PutLe32(buf + 12, computed);
    if (computed != stored) return kDescrambleBadCrc;

    if (L < si::kBlockSize || L % si::kBlockSize != 0) return kDescrambleBadLength;

    // The four passes, done block by block: the two keystreams run on over the
    // whole body, the permutation index changes from block to block.
    uint8_t* body = buf + kScrambleHeaderSize;
    si::ShiftRegister g2(key, si::kG2);
    si::ShiftRegister g3(key, si::kG3);
    uint32_t t2 = ~key & 7u;
    uint32_t t4 = key & 7u;
    for (size_t off = 0; off < L; off += si::kBlockSize) {
        uint8_t* block = body + off;
        for (size_t k = 0; k < si::kBlockSize; ++k) block[k] ^= g2.NextHighByte();
        Permute(block, ws.block, ws.perm, t2);
        for (size_t k = 0; k < si::kBlockSize; ++k) block[k] ^= g3.NextLowByte();
        Permute(block, ws.block, ws.perm, t4);
        t2 = (t2 + 7u) & 7u;
        t4 = (t4 + 1u) & 7u;
    }

    // P is a signed 32-bit length: below 0 or above L - 8 is wrong.
    const uint32_t rawP = Le32(body);
    if (rawP > 0x7FFFFFFFu || rawP > L - kScramblePlainHeaderSize) return kDescrambleBadLength;
    const size_t P = rawP;
    const uint32_t plainCrc = Le32(body + 4);
    std::memmove(buf, body + kScramblePlainHeaderSize, P);
    std::memset(buf + P, 0, n - P);
    if (Crc32(buf, P) != plainCrc) return kDescrambleBadCrc;
    return static_cast<int>(P);
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t count) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) c = kCrcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace scramble_internal {

bool PermTableIsComplete(const uint8_t* perm) {
    for (uint32_t t = 0; t < kPermutations; ++t) {
        uint8_t seen[kBlockSize / 8] = {};
        for (uint32_t k = 0; k < kBlockSize; ++k) {
            const uint32_t v = PermEntry(perm, t, k);
            if (v >= kBlockSize) return false;
            const uint8_t bit = uint8_t(1u << (v & 7u));
            if (seen[v >> 3] & bit) return false;
            seen[v >> 3] |= bit;
        }
    }
    return true;
}

int DescrambleWithTable(uint8_t* buf, size_t n, uint32_t key, const uint8_t* maskedPerm, Workspace& ws) {
    UnmaskPermTable(maskedPerm, ws);
    const int result = PermTableIsComplete(ws.perm) ? DescrambleChecked(buf, n, key, ws) : kDescrambleBadTable;
    ScrubWorkspace(ws);
    return result;
}

bool ScrambleBodyWithTable(uint8_t* body, size_t length, uint32_t key, const uint8_t* maskedPerm, Workspace& ws) {
    if (length < kBlockSize || length % kBlockSize != 0) return false;
    UnmaskPermTable(maskedPerm, ws);
    const bool ok = PermTableIsComplete(ws.perm);
    if (ok) {
        // Each block undergoes the descrambler's passes undone in reverse order;
        // keystream byte i still meets body byte i.
        ShiftRegister g2(key, kG2);
        ShiftRegister g3(key, kG3);
        uint32_t t2 = ~key & 7u;
        uint32_t t4 = key & 7u;
        for (size_t off = 0; off < length; off += kBlockSize) {
            uint8_t* block = body + off;
            Unpermute(block, ws.block, ws.perm, t4);
            for (size_t k = 0; k < kBlockSize; ++k) block[k] ^= g3.NextLowByte();
            Unpermute(block, ws.block, ws.perm, t2);
            for (size_t k = 0; k < kBlockSize; ++k) block[k] ^= g2.NextHighByte();
            t2 = (t2 + 7u) & 7u;
            t4 = (t4 + 1u) & 7u;
        }
    }
    ScrubWorkspace(ws);
    return ok;
}

std::vector<uint8_t> ContainerFromBody(const std::vector<uint8_t>& plainBody, uint32_t key) {
    const size_t L = plainBody.size();
    if (L < kBlockSize || L % kBlockSize != 0 || uint64_t(L) > 0xFFFFFFFFull) return {};
    std::vector<uint8_t> out(kScrambleHeaderSize + L);
    std::memcpy(out.data(), kHeaderTag, sizeof kHeaderTag);
    PutLe32(out.data() + 8, static_cast<uint32_t>(L));
    std::memcpy(out.data() + kScrambleHeaderSize, plainBody.data(), L);
    Workspace ws;
    if (!ScrambleBodyWithTable(out.data() + kScrambleHeaderSize, L, key, kMaskedPermTable, ws)) return {};
    PutLe32(out.data() + 12, 0);
    PutLe32(out.data() + 12, Crc32(out.data(), out.size()));
    return out;
}

uint32_t KeyForNameWithTable(const std::string& name, const uint8_t* maskedNames, uint8_t (&work)[kNameTableBytes]) {
    std::memcpy(work, maskedNames, kNameTableBytes);
    XorLowKeystream(work, kNameTableBytes, kG4Seed, kG4);
    uint32_t key = 0;
    // A name of 28 bytes or more cannot be in the table, nor one holding a zero
    // byte (it would otherwise match the entry of its first part).
    if (name.size() < kNameFieldSize && name.find('\0') == std::string::npos) {
        for (size_t e = 0; e < kNameEntries; ++e) {
            const uint8_t* entry = work + e * kNameEntrySize;
            // Byte for byte up to and including the terminating zero.
            if (std::memcmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == 0)
                key = Le32(entry + kNameFieldSize);
        }
    }
    XorLowKeystream(work, kNameTableBytes, kG4ScrubSeed, kG4);
    KeepStores(work);
    return key;
}

}  // namespace scramble_internal

uint32_t ScrambleKeyForName(const std::string& fileName) {
    uint8_t work[si::kNameTableBytes];
    return si::KeyForNameWithTable(fileName, si::kMaskedNameTable, work);
}

int DescrambleFile(uint8_t* buf, size_t length, uint32_t key) {
    si::Workspace ws;
    return si::DescrambleWithTable(buf, length, key, si::kMaskedPermTable, ws);
}

std::string DescrambleResultText(int code, bool english) {
    if (code >= 0)
        return english ? "descrambled, " + std::to_string(code) + " plain bytes"
                       : "復元しました（" + std::to_string(code) + " バイト）";
    switch (code) {
    case kDescrambleBadTag:
        return english ? "not a scrambled file of a known version (tag or version bytes wrong)"
                       : "スクランブルファイルではないか、版が違います（タグまたは版の不一致）";
    case kDescrambleBadCrc:
        return english ? "damaged file or wrong key (CRC-32 mismatch)"
                       : "ファイルが壊れているか、キーが違います（CRC-32 不一致）";
    case kDescrambleBadLength:
        return english ? "damaged file or wrong key (length or size field wrong)"
                       : "ファイルが壊れているか、キーが違います（長さまたはサイズの不一致）";
    case kDescrambleBadTable:
        return english ? "internal error: the built-in permutation table is damaged"
                       : "内部エラー：組み込みの置換表が壊れています";
    default: return english ? "unknown result " + std::to_string(code) : "不明な結果 " + std::to_string(code);
    }
}

size_t ScrambledSize(size_t count) {
    const size_t body = count + kScramblePlainHeaderSize;
    return kScrambleHeaderSize + (body + kScrambleBlockSize - 1) / kScrambleBlockSize * kScrambleBlockSize;
}

long long MaxPlainForContainer(size_t capacity) {
    if (capacity < kScrambleHeaderSize + kScrambleBlockSize) return -1;
    const size_t blocks = (capacity - kScrambleHeaderSize) / kScrambleBlockSize;
    const size_t plain = blocks * kScrambleBlockSize - kScramblePlainHeaderSize;
    return static_cast<long long>(plain < kScrambleMaxPlain ? plain : kScrambleMaxPlain);
}

std::vector<uint8_t> ScrambleData(const uint8_t* plain, size_t count, uint32_t key) {
    if (count > kScrambleMaxPlain) return {};
    const size_t L = ScrambledSize(count) - kScrambleHeaderSize;
    std::vector<uint8_t> body(L, 0);
    PutLe32(body.data(), static_cast<uint32_t>(count));
    PutLe32(body.data() + 4, Crc32(plain, count));
    if (count > 0) std::memcpy(body.data() + kScramblePlainHeaderSize, plain, count);
    return si::ContainerFromBody(body, key);
}

std::vector<uint8_t> ScrambleData(const std::vector<uint8_t>& plain, uint32_t key) {
    return ScrambleData(plain.data(), plain.size(), key);
}

}  // namespace k2
