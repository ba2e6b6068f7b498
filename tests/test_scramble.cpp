// The scrambled container: CRC-32, the name table, the descrambler's checks and
// passes, the producer, the built-in tables, bounded file reads, and the
// kestro2-cli scramble / descramble commands.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "files/file_util.h"
#include "files/scramble.h"
#include "files/scramble_internal.h"
#include "link/settings_store.h"
#include "protocols/classic/classic.h"
#include "recording_operator.h"
#include "scramblegen/scramblegen.h"
#include "sim/sim.h"

namespace {

namespace si = k2::scramble_internal;
using Bytes = std::vector<uint8_t>;

// Deterministic test content.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    // The state must not be zero, since the xorshift steps would keep it there. Seed 0 starts from
    // 1.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 7);
    }
    return b;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Low byte first whatever the host's byte order, and without an alignment demand on p. Each byte
// is widened before its shift, since an int could not hold 0x80 or more moved up by 24 bits. For
// example, 00 10 00 00 gives 4096.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Recomputes the container CRC field (CRC-32 of the file with the field zero).
void FixCrc(Bytes& c) {
    // The field is zeroed first because the checksum covers it too. Make other edits before this
    // call, or the CRC is out of date again.
    PutLe32(c.data() + 12, 0);
    PutLe32(c.data() + 12, k2::Crc32(c.data(), c.size()));
}

// The container size worked out independently: header plus whole blocks for
// the 8-byte plain header and the plain bytes.
size_t ExpectedContainerSize(size_t plain) { return 16 + (plain + 8 + 4095) / 4096 * 4096; }

// A buffer of exactly n bytes between two inaccessible pages, placed against
// the upper guard (atEnd) or the lower one: any access outside it faults.
class GuardedBuffer {
public:
    // Lays out a guard page, the data pages and a second guard page in one mapping. Content that
    // does not fill whole pages touches a guard on one side and has slack on the other, so a test
    // that cares about both sides needs both placements. With 4096-byte pages, 4112 bytes take two
    // data pages, four pages in all.
    GuardedBuffer(const Bytes& content, bool atEnd) : n_(content.size()) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Empty content still gets a data page, so the two guards stay apart and data() points
        // into the mapping.
        const size_t dataPages = n_ == 0 ? 1 : (n_ + page_ - 1) / page_;
        total_ = (dataPages + 2) * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // base_ stays null, so ok() reports the failure and the destructor unmaps nothing.
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + (dataPages + 1) * page_, page_, PROT_NONE);
        // At the end, the last byte lies just below the upper guard: 4112 bytes in two 4096-byte
        // pages start 4080 bytes into the first.
        data_ = atEnd ? base_ + (dataPages + 1) * page_ - n_ : base_ + page_;
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n_) std::memcpy(data_, content.data(), n_);
    }
    ~GuardedBuffer() {
        if (base_) munmap(base_, total_);
    }
    // A copy would unmap the same pages a second time.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t n_, page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Serves both as a file name and as the name whose key a container is made with, so the two have
// to stay the same.
const std::string kSimProgram = "K2SIMCMD4.BIN";

// ---------------------------------------------------------------- CRC-32

TEST(Crc32, StandardCheckValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        const Bytes b = FromText(c.text);
        EXPECT_EQ(k2::Crc32(b.data(), b.size()), c.crc) << c.text;
    }
}

// ---------------------------------------------------------------- name table

TEST(ScrambleNameTable, EveryNameHasItsOwnKeyAndOnlyExactNamesMatch) {
    // The simulated targets' writing programs are in the table.
    for (const char* name : {"K2SIMCLS.BIN", "K2SIMCMD2.BIN", "K2SIMCMD4.BIN", "K2SIMCMD4Q.BIN"})
        EXPECT_NE(k2::ScrambleKeyForName(name), 0u) << name;

    // The built-in table gives each of the 20 names the key it was made with;
    // keys are non-zero and distinct.
    const std::vector<uint32_t> keys = k2::scramblegen::Keys();
    ASSERT_EQ(keys.size(), 20u);
    for (size_t e = 0; e < keys.size(); ++e) {
        EXPECT_EQ(k2::ScrambleKeyForName(k2::scramblegen::kNames[e]), keys[e]) << k2::scramblegen::kNames[e];
        // Zero is what the lookup returns for an unknown name, so an entry with that key could not
        // be told from a miss.
        EXPECT_NE(keys[e], 0u);
        // Comparing with the earlier entries meets each pair once, 190 pairs for 20 names.
        for (size_t f = 0; f < e; ++f) EXPECT_NE(keys[e], keys[f]);
    }

    // The two names with a zero byte inside need their explicit lengths, 14 and 15. Built from the
    // literal alone, the string would stop at the zero byte and be the 13-character entry itself,
    // which does match.
    const std::string nearMisses[] = {
        "k2simcmd4.bin",                 // letter case differs
        "K2SIMCMD4.bin",
        "K2SIMCMD4",                     // a prefix of an entry
        "K2SIMCMD4.BI",
        "K2SIMCMD4.BINX",                // an entry is a prefix of it
        " K2SIMCMD4.BIN",
        "/opt/kestro2/K2SIMCMD4.BIN",    // with a directory part
        std::string("K2SIMCMD4.BIN\0", 14),   // a zero byte inside
        std::string("K2SIMCMD4.BIN\0X", 15),
        "",
        std::string(27, 'A'),
        std::string(200, 'K'),
    };
    for (const std::string& name : nearMisses) EXPECT_EQ(k2::ScrambleKeyForName(name), 0u) << name;
}

// ---------------------------------------------------------------- round trips

TEST(ScrambleRoundTrip, EveryKeyOffsetAndLengthAroundBlockEdges) {
    // Keys whose low three bits cover all eight starting permutations, the
    // zero key, all-ones, and the keys of table names; lengths around the block
    // edges (P + 8 = 4096 is the most one block holds) and several blocks, so
    // the permutation index wraps modulo 8 in both directions.
    const uint32_t keys[] = {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu, 0x80000000u,
                             k2::ScrambleKeyForName(kSimProgram), k2::ScrambleKeyForName("FIRMWARE.MOT")};
    // With the 8 bytes in front, 4087 and 4088 fit one block and 4089 needs a second. 9 * 4096 +
    // 17 takes ten blocks, more than there are permutations.
    const size_t lengths[] = {0, 1, 4087, 4088, 4089, 4095, 4096, 9 * 4096 + 17};
    for (uint32_t key : keys) {
        for (size_t len : lengths) {
            SCOPED_TRACE(testing::Message() << "key " << std::hex << key << std::dec << " length " << len);
            const Bytes plain = Pattern(len, key ^ uint32_t(len));
            Bytes c = k2::ScrambleData(plain, key);
            // For 4088 the sum is 16 + 8191 / 4096 * 4096 = 4112, and for 4089 it is 16 + 8192 /
            // 4096 * 4096 = 8208, with the division rounding down.
            ASSERT_EQ(c.size(), ExpectedContainerSize(len));
            ASSERT_EQ(k2::ScrambledSize(len), c.size());
            EXPECT_EQ(std::memcmp(c.data(), "QPRZ0100", 8), 0);
            // The length field counts the body without the 16 header bytes.
            EXPECT_EQ(Le32(c.data() + 8), c.size() - 16);
            // The search takes 32 plain bytes from offset 8 and so needs at least 40 of them; the
            // lengths 0 and 1 are too short for it.
            if (len >= 64) {
                // The plain bytes do not survive in the body.
                EXPECT_EQ(std::search(c.begin(), c.end(), plain.begin() + 8, plain.begin() + 40), c.end());
            }
            // Descrambling works in place: the plain bytes overwrite the container from its start,
            // and the return value is their number.
            ASSERT_EQ(k2::DescrambleFile(c.data(), c.size(), key), static_cast<int>(len));
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), c.begin()));
            EXPECT_TRUE(std::all_of(c.begin() + static_cast<long>(len), c.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST(ScrambleRoundTrip, EveryKeyBitMatters) {
    const uint32_t key = k2::ScrambleKeyForName(kSimProgram);
    const Bytes plain = Pattern(5000, 7);
    const Bytes c = k2::ScrambleData(plain, key);
    for (int bit = 0; bit < 32; ++bit) {
        // A fresh copy for each bit, since the call rewrites the buffer it is given.
        Bytes copy = c;
        const int r = k2::DescrambleFile(copy.data(), copy.size(), key ^ (1u << bit));
        // The container CRC does not involve the key and passes. The wrong key shows inside: the
        // decoded length is either beyond L - 8 = 8184, which gives the length code, or it fits
        // and the CRC of the plain bytes fails.
        EXPECT_TRUE(r == k2::kDescrambleBadCrc || r == k2::kDescrambleBadLength) << "bit " << bit << " gave " << r;
    }
}

// The descrambler written out step by step as the format describes it: each
// pass over the whole body before the next, the permutation table taken from
// the generator's plain output. The production code interleaves the passes
// block by block; both must agree.
int ReferenceDescramble(Bytes& f, uint32_t key) {
    const Bytes perm = k2::scramblegen::PlainPermTable();
    // Entries have 16 bits, low byte first, 4096 to a permutation. Entry k of permutation t is at
    // byte (t * 4096 + k) * 2, so t = 1, k = 2 is at byte 8196.
    auto entry = [&](uint32_t t, uint32_t k) { return uint32_t(perm[(t * 4096 + k) * 2]) | uint32_t(perm[(t * 4096 + k) * 2 + 1]) << 8; };
    // A shift register: each step moves r up one bit and puts the XOR of bits a and b into bit 0.
    // r is taken by reference, so the state runs on from byte to byte and across block edges.
    auto step = [](uint32_t& r, int a, int b, int steps) {
        for (int i = 0; i < steps; ++i) r = (r << 1) | (((r >> a) & 1u) ^ ((r >> b) & 1u));
        return r;
    };
    if (f.size() < 16 || std::memcmp(f.data(), "QPRZ0100", 8) != 0) return -1;
    const uint32_t L = Le32(f.data() + 8);
    // Widened to 64 bits, because a length field of 0xFFFFFFFF plus 16 would wrap to 15.
    if (uint64_t(L) + 16 != f.size()) return -4;
    // The stored value must be read before the next line zeroes the field, and the field must be
    // zero before the CRC is taken, as it was when the container was made.
    const uint32_t stored = Le32(f.data() + 12);
    PutLe32(f.data() + 12, 0);
    if (k2::Crc32(f.data(), f.size()) != stored) return -3;
    // The passes below work on whole blocks, and reading P needs at least one.
    if (L < 4096 || L % 4096) return -4;
    uint8_t* body = f.data() + 16;
    uint32_t r2 = key;
    // This pass takes the top byte of the register, while the later one with kG3 takes the low
    // byte. Both start from the key.
    for (uint32_t i = 0; i < L; ++i) body[i] ^= uint8_t(step(r2, si::kG2.tapA, si::kG2.tapB, si::kG2.steps) >> 24);
    // t starts from the inverted low three bits of the key, and adding 7 modulo 8 takes it down by
    // one per block. Key 5 gives 2, 1, 0, 7, 6 and so on.
    for (uint32_t blk = 0, t = ~key & 7; blk < L / 4096; ++blk, t = (t + 7) % 8) {
        // The block is copied first because its bytes are scattered back into the same place,
        // where they would overwrite bytes not yet read.
        Bytes in(body + blk * 4096, body + blk * 4096 + 4096);
        for (uint32_t k = 0; k < 4096; ++k) body[blk * 4096 + entry(t, k)] = in[k];
    }
    uint32_t r3 = key;
    for (uint32_t i = 0; i < L; ++i) body[i] ^= uint8_t(step(r3, si::kG3.tapA, si::kG3.tapB, si::kG3.steps));
    // The second reordering runs upwards from the low bits of the key: key 5 gives 5, 6, 7, 0, 1
    // and so on.
    for (uint32_t blk = 0, t = key & 7; blk < L / 4096; ++blk, t = (t + 1) % 8) {
        Bytes in(body + blk * 4096, body + blk * 4096 + 4096);
        for (uint32_t k = 0; k < 4096; ++k) body[blk * 4096 + entry(t, k)] = in[k];
    }
    const uint32_t P = Le32(body);
    // P must leave room for the 8 bytes in front of the plain text and must fit the int returned.
    // For L = 4096 the largest is 4088.
    if (P > L - 8 || P > 0x7FFFFFFFu) return -4;
    const uint32_t crc = Le32(body + 4);
    // Taken out before the fill, since the plain bytes lie inside the buffer about to be cleared.
    Bytes plain(body + 8, body + 8 + P);
    std::fill(f.begin(), f.end(), 0);
    std::copy(plain.begin(), plain.end(), f.begin());
    return k2::Crc32(plain.data(), plain.size()) == crc ? int(P) : -3;
}

TEST(ScrambleRoundTrip, DescramblerMatchesTheStepByStepDescription) {
    for (uint32_t key : {0x00000000u, 0x00000005u, 0xDEADBEEFu, k2::ScrambleKeyForName("K2SIMCLS.BIN")}) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        const Bytes c = k2::ScrambleData(Pattern(11 * 4096, key), key);   // 12 blocks: t wraps both ways
        Bytes ours = c, reference = c;
        ASSERT_EQ(k2::DescrambleFile(ours.data(), ours.size(), key), 11 * 4096);
        ASSERT_EQ(ReferenceDescramble(reference, key), 11 * 4096);
        // Comparing the whole buffers covers the cleared tail as well as the plain bytes.
        EXPECT_TRUE(ours == reference);
    }
}

// Pins the file format: the container's CRC field for the plain text
// "123456789" scrambled with the key of K2SIMCMD4.BIN is the check value
// docs/scramble.md gives. Any change to the tables, generators or passes moves
// it, and would make the containers already made unreadable.
TEST(ScrambleRoundTrip, FormatCheckValueMatchesTheDocumentation) {
    const Bytes c = k2::ScrambleData(FromText("123456789"), k2::ScrambleKeyForName(kSimProgram));
    ASSERT_EQ(c.size(), 4112u);
    EXPECT_EQ(Le32(c.data() + 12), 0x796EB495u);
}

// ---------------------------------------------------------------- bad containers

struct BadCase {
    std::string what;
    Bytes file;
    // The plain length for an accepted container, otherwise the code: -1 for tag or version, -3
    // for a CRC, -4 for a length.
    int expect;
};

// A body in descrambled form: P, the plain CRC, the plain bytes, zero padding.
Bytes PlainBody(const Bytes& plain, size_t blocks, uint32_t pField, uint32_t crcField) {
    // pField and crcField are stored as given, whatever plain holds, so a case can state a false
    // length or CRC.
    Bytes body(blocks * 4096, 0);
    PutLe32(body.data(), pField);
    PutLe32(body.data() + 4, crcField);
    std::memcpy(body.data() + 8, plain.data(), std::min(plain.size(), body.size() - 8));
    return body;
}

// The cases go from the outside in: header, container CRC, body length, inner length, plain CRC. A
// case meant for a later check must pass the earlier ones, so keep the container CRC right when
// adding one for the inside.
std::vector<BadCase> BadCases(uint32_t key) {
    const Bytes plain = FromText("KESTRO2 writing program image");
    const Bytes good = k2::ScrambleData(plain, key);
    const uint32_t plainCrc = k2::Crc32(plain.data(), plain.size());
    std::vector<BadCase> cases;
    // Works on its own copy of the good container, so edits do not add up from case to case.
    auto edited = [&](const std::string& what, int expect, auto edit) {
        Bytes c = good;
        edit(c);
        cases.push_back({what, c, expect});
    };
    cases.push_back({"empty file", {}, -1});
    cases.push_back({"one byte Q", FromText("Q"), -1});
    // With fewer than 8 bytes tag and version cannot be confirmed, which gives -1. From 8 bytes on
    // they are right and the size is what fails, with -4.
    cases.push_back({"tag and half the version", Bytes(good.begin(), good.begin() + 6), -1});
    cases.push_back({"tag and version only", Bytes(good.begin(), good.begin() + 8), -4});
    cases.push_back({"header cut in the CRC field", Bytes(good.begin(), good.begin() + 15), -4});
    cases.push_back({"header only", Bytes(good.begin(), good.begin() + 16), -4});
    cases.push_back({"one byte short", Bytes(good.begin(), good.end() - 1), -4});
    edited("one byte too many", -4, [](Bytes& c) { c.push_back(0); });
    edited("tag QPRY", -1, [](Bytes& c) { c[3] = 'Y'; });
    edited("tag in lower case", -1, [](Bytes& c) { c[0] = 'q'; });
    edited("version 02", -1, [](Bytes& c) { c[5] = '2'; });
    edited("second version field 01", -1, [](Bytes& c) { c[7] = '1'; });
    edited("length field 8192 in a 4112-byte file", -4, [](Bytes& c) { PutLe32(c.data() + 8, 8192); });
    // Two faults at once pin the order of the checks: the size is compared with the length field
    // before the CRC, otherwise the result would be -3.
    edited("length field 8192, CRC field also wrong", -4, [](Bytes& c) {
        PutLe32(c.data() + 8, 8192);
        c[12] ^= 0x55;
    });
    edited("length field 0xFFFFFFFF", -4, [](Bytes& c) { PutLe32(c.data() + 8, 0xFFFFFFFFu); });
    edited("CRC field changed", -3, [](Bytes& c) { c[15] ^= 0x80; });
    edited("first body byte changed", -3, [](Bytes& c) { c[16] ^= 0x01; });
    edited("last body byte changed", -3, [](Bytes& c) { c.back() ^= 0x40; });
    {
        Bytes c = FromText("QPRZ0100");
        c.resize(16, 0);   // L = 0, valid CRC: the length check after the CRC
        FixCrc(c);
        cases.push_back({"L = 0 with a valid CRC", c, -4});
    }
    {
        Bytes c = FromText("QPRZ0100");
        c.resize(116, 0xA5);
        PutLe32(c.data() + 8, 100);   // not a multiple of 4096
        // Comes after the length is written, because the CRC covers it. 16 + 100 = 116 agrees with
        // the file size, so the block rule is the check left to fail.
        FixCrc(c);
        cases.push_back({"L = 100 with a valid CRC", c, -4});
    }
    const uint32_t L = 4096;
    // ContainerFromBody scrambles the body as it stands, so the false length inside is what gets
    // judged. P = 4089 is one more than the 4088 bytes that fit.
    cases.push_back({"P = L - 7", si::ContainerFromBody(PlainBody(plain, 1, L - 7, plainCrc), key), -4});
    cases.push_back({"P = 0xFFFFFFFF (negative)", si::ContainerFromBody(PlainBody(plain, 1, 0xFFFFFFFFu, plainCrc), key), -4});
    // As an int this is the lowest negative number, which a signed comparison with L - 8 would let
    // through.
    cases.push_back({"P = 0x80000000", si::ContainerFromBody(PlainBody(plain, 1, 0x80000000u, plainCrc), key), -4});
    cases.push_back({"P = 8192 in one block", si::ContainerFromBody(PlainBody(plain, 1, 8192, plainCrc), key), -4});
    cases.push_back({"plain CRC wrong", si::ContainerFromBody(PlainBody(plain, 1, uint32_t(plain.size()), plainCrc ^ 1u), key), -3});
    {
        // P = L - 8 is the largest allowed: the whole body is plain content.
        const Bytes full = Pattern(L - 8, 99);
        cases.push_back({"P = L - 8", si::ContainerFromBody(PlainBody(full, 1, L - 8, k2::Crc32(full.data(), full.size())), key),
                         int(L - 8)});
    }
    // No plain bytes is a valid content and gives 0; the failure codes are negative, so the two
    // stay apart.
    cases.push_back({"P = 0", k2::ScrambleData(Bytes{}, key), 0});
    cases.push_back({"the good container", good, int(plain.size())});
    return cases;
}

TEST(DescrambleFile, EachMalformedContainerGivesItsCodeWithinTheBuffer) {
    const uint32_t key = k2::ScrambleKeyForName(kSimProgram);
    for (const BadCase& c : BadCases(key)) {
        // The upper guard catches an access past the end, the lower one an access before the
        // start.
        for (bool atEnd : {true, false}) {
            SCOPED_TRACE(c.what + (atEnd ? " (against the upper guard)" : " (against the lower guard)"));
            GuardedBuffer buf(c.file, atEnd);
            ASSERT_TRUE(buf.ok());
            EXPECT_EQ(k2::DescrambleFile(buf.data(), c.file.size(), key), c.expect);
        }
    }
}

TEST(DescrambleFile, OneBlockWithEmptyPlainContentGivesZeroAndAZeroBuffer) {
    Bytes c = k2::ScrambleData(Bytes{}, 0x12345678u);
    ASSERT_EQ(c.size(), 4112u);
    EXPECT_EQ(k2::DescrambleFile(c.data(), c.size(), 0x12345678u), 0);
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](uint8_t b) { return b == 0; }));
}

TEST(DescrambleFile, AnySingleChangedByteOfCrcFieldOrBodyGivesCrcMismatch) {
    const uint32_t key = k2::ScrambleKeyForName("K2SIMCMD4Q.BIN");
    // The file has 16 + 8192 = 8208 bytes, and byte 4112 is the first of the second block. Bytes 0
    // to 11 are not tried because a change there gives the tag or the length code instead.
    const Bytes good = k2::ScrambleData(Pattern(6000, 3), key);   // two blocks
    // The CRC field, the inner P and CRC fields, a stride through both blocks
    // and the last byte; each with a different non-zero change.
    std::vector<size_t> positions = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 4111, 4112, good.size() - 1};
    for (size_t p = 24; p < good.size(); p += 97) positions.push_back(p);
    for (size_t p : positions) {
        Bytes c = good;
        // The | 1 keeps the change from becoming zero in the cast to a byte. For p = 24 the value
        // is 889, or 0x379, and the byte is XORed with 0x79.
        c[p] ^= static_cast<uint8_t>((p * 37 + 1) | 1);
        // CRC-32 detects a change confined to 32 neighbouring bits, so one altered byte cannot
        // slip through.
        EXPECT_EQ(k2::DescrambleFile(c.data(), c.size(), key), k2::kDescrambleBadCrc) << "byte " << p;
    }
}

TEST(DescrambleFile, WrongKeyForAGoodContainerFails) {
    // The key of another name, and key 0 (a name not in the table).
    const Bytes good = k2::ScrambleData(Pattern(300, 5), k2::ScrambleKeyForName(kSimProgram));
    for (uint32_t key : {k2::ScrambleKeyForName("K2SIMCLS.BIN"), k2::ScrambleKeyForName("k2simcmd4.bin")}) {
        Bytes c = good;
        const int r = k2::DescrambleFile(c.data(), c.size(), key);
        EXPECT_TRUE(r == k2::kDescrambleBadCrc || r == k2::kDescrambleBadLength) << r;
    }
}

TEST(DescrambleFile, ResultTextsNameEveryCode) {
    // The text of -2, a code not in this list, is the yardstick: a listed code that read the same
    // would have no text of its own.
    for (int code : {-1, -3, -4, -5}) {
        EXPECT_NE(k2::DescrambleResultText(code, true), k2::DescrambleResultText(-2, true)) << code;
        EXPECT_NE(k2::DescrambleResultText(code, false), k2::DescrambleResultText(code, true)) << code;
    }
    EXPECT_NE(k2::DescrambleResultText(-3).find("CRC-32 mismatch"), std::string::npos);
    EXPECT_NE(k2::DescrambleResultText(-5).find("permutation table"), std::string::npos);
}

// ---------------------------------------------------------------- tables and working memory

// The unmasked built-in permutation table.
Bytes PlainPermFromBuiltIn() {
    Bytes t(si::kMaskedPermTable, si::kMaskedPermTable + si::kPermTableBytes);
    // XOR with the same keystream masks and unmasks. Here it undoes the masking; the damage test
    // below uses it the other way round.
    si::XorLowKeystream(t.data(), t.size(), si::kG1Seed, si::kG1);
    return t;
}

TEST(ScrambleTables, CommittedTablesAreTheGeneratorsOutput) {
    const std::string committed = k2test::ReadText(std::string(KESTRO2_SOURCE_DIR) + "/src/files/scramble_tables.cpp");
    ASSERT_FALSE(committed.empty());
    // EXPECT_TRUE on the comparison keeps a failure from printing both source texts in full.
    EXPECT_TRUE(committed == k2::scramblegen::TablesSource())
        << "src/files/scramble_tables.cpp differs from what tools/scramblegen writes";

    const Bytes plain = PlainPermFromBuiltIn();
    EXPECT_TRUE(plain == k2::scramblegen::PlainPermTable());
    EXPECT_TRUE(si::PermTableIsComplete(plain.data()));
    // Stored masked: the table as it sits in the program is not the plain one.
    EXPECT_NE(std::memcmp(plain.data(), si::kMaskedPermTable, plain.size()), 0);
    // No permutation leaves most bytes where they were.
    for (size_t t = 0; t < si::kPermutations; ++t) {
        size_t fixed = 0;
        for (size_t k = 0; k < si::kBlockSize; ++k) {
            const size_t at = (t * si::kBlockSize + k) * 2;
            // The comparison is done before the addition, so an entry equal to its own index adds
            // one.
            fixed += (size_t(plain[at]) | size_t(plain[at + 1]) << 8) == k;
        }
        // A random permutation leaves one place unchanged on average, so 16 of 4096 is a generous
        // bound.
        EXPECT_LT(fixed, 16u) << "permutation " << t;
    }
}

TEST(ScrambleTables, DamagedPermutationTableGivesMinusFiveBeforeAnyOtherCheck) {
    const uint32_t key = 0x2468ACE1u;
    const Bytes good = k2::ScrambleData(FromText("plain"), key);
    auto ws = std::make_unique<si::Workspace>();

    Bytes intact(si::kMaskedPermTable, si::kMaskedPermTable + si::kPermTableBytes);
    {
        Bytes c = good;
        // 5 is the length of the word scrambled above, a success, and not the code -5. It shows
        // that the intact table works through this function, so the failures below come from the
        // damage.
        EXPECT_EQ(si::DescrambleWithTable(c.data(), c.size(), key, intact.data(), *ws), 5);
    }

    // An entry out of range (its high byte gains 0x10: 4096 or more), and a
    // duplicate value in the last permutation (two entries made equal).
    Bytes outOfRange = intact;
    // Flipping a bit of a masked byte flips the same bit of the unmasked one. Valid entries are
    // below 4096, so bit 0x10 of the high byte is clear and the flip adds 4096.
    outOfRange[(2 * 4096 + 100) * 2 + 1] ^= 0x10;
    Bytes plain = PlainPermFromBuiltIn();
    // The last two entries of permutation 7 are the end of the table, so a check that stopped
    // early would miss them.
    const size_t a = (7 * 4096 + 4094) * 2, b = (7 * 4096 + 4095) * 2;
    plain[b] = plain[a];
    plain[b + 1] = plain[a + 1];
    Bytes duplicate = plain;
    // Masked again, because the function under test expects a masked table and unmasks it itself.
    si::XorLowKeystream(duplicate.data(), duplicate.size(), si::kG1Seed, si::kG1);

    for (const Bytes* table : {&outOfRange, &duplicate}) {
        // With a good table the second file would give -1, so the table code here shows that the
        // table is judged before the file.
        for (const Bytes& file : {good, FromText("not a container at all")}) {
            Bytes c = file;
            EXPECT_EQ(si::DescrambleWithTable(c.data(), c.size(), key, table->data(), *ws), k2::kDescrambleBadTable);
        }
        Bytes body(4096, 0);
        // Scrambling refuses the same tables and must leave the body as it was, all zero.
        EXPECT_FALSE(si::ScrambleBodyWithTable(body.data(), body.size(), key, table->data(), *ws));
        EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](uint8_t x) { return x == 0; }));
    }
}

TEST(ScrambleTables, WorkingCopiesAreScrubbedOnEveryWayOut) {
    // After a call, the working memory holds the plain table XORed with the
    // scrub keystream, never the plain table; the scratch block is zero.
    const Bytes plainPerm = PlainPermFromBuiltIn();
    Bytes expectPerm = plainPerm;
    si::XorLowKeystream(expectPerm.data(), expectPerm.size(), si::kG1ScrubSeed, si::kG1);
    // If the scrub keystream changed nothing, the comparison below would accept the plain table;
    // this rules that out.
    ASSERT_NE(expectPerm, plainPerm);

    const uint32_t key = 77;
    auto ws = std::make_unique<si::Workspace>();
    const Bytes good = k2::ScrambleData(Pattern(5000, 1), key);
    // Three ways out: success, a wrong version and a file one byte short.
    for (const Bytes& file : {good, FromText("QPRZ0200"), Bytes(good.begin(), good.end() - 1)}) {
        // The fill makes sure that neither a call that leaves the memory alone nor the result of
        // the round before can pass the checks.
        std::memset(ws.get(), 0xEE, sizeof(si::Workspace));
        Bytes c = file;
        si::DescrambleWithTable(c.data(), c.size(), key, si::kMaskedPermTable, *ws);
        EXPECT_EQ(std::memcmp(ws->perm, expectPerm.data(), expectPerm.size()), 0);
        EXPECT_TRUE(std::all_of(ws->block, ws->block + sizeof ws->block, [](uint8_t x) { return x == 0; }));
    }

    Bytes expectNames = k2::scramblegen::PlainNameTable();
    si::XorLowKeystream(expectNames.data(), expectNames.size(), si::kG4ScrubSeed, si::kG4);
    // One name that is found and one that is not, because both ways out of the lookup must scrub
    // the caller's work buffer.
    for (const std::string& name : {kSimProgram, std::string("NOT-IN-TABLE")}) {
        uint8_t work[si::kNameTableBytes];
        const uint32_t k = si::KeyForNameWithTable(name, si::kMaskedNameTable, work);
        EXPECT_EQ(k, k2::ScrambleKeyForName(name));
        EXPECT_EQ(std::memcmp(work, expectNames.data(), sizeof work), 0);
    }
}

// ---------------------------------------------------------------- bounded reads

struct ReadFixture : ::testing::Test {
    k2test::TempDir dir;
    // Growing an empty file takes hardly any disk space where sparse files are supported, which
    // makes the 5 GiB case affordable.
    std::string MakeFile(const std::string& name, uint64_t size) {
        const std::string path = dir.file(name);
        k2test::WriteText(path, "");
        std::filesystem::resize_file(path, size);   // sparse: no data written
        return path;
    }
};

TEST_F(ReadFixture, FilesUpToTheLimitAreReadAndLargerOnesRefusedBeforeReading) {
    struct Case {
        uint64_t size;
        size_t limit;
        bool ok;
    };
    // The limit itself is allowed: 65536 bytes pass a limit of 65536, and one byte more is
    // refused.
    const Case cases[] = {
        {0, 65536, true},
        {65536, 65536, true},
        {65537, 65536, false},
        {k2::kReadBackSize, k2::kReadBackSize, true},
        {k2::kReadBackSize + 1, k2::kReadBackSize, false},
        {5ull << 30, k2::kReadBackSize, false},   // 5 GiB: refused from its size alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
        const std::string path = MakeFile("f.bin", c.size);
        // The three known bytes show whether a refused read touches the vector. A successful read
        // must replace them, down to an empty vector for size 0.
        std::vector<uint8_t> out = {1, 2, 3};
        std::string why;
        k2::FileReadInfo info;
        EXPECT_EQ(k2::ReadWholeFile(path, c.limit, out, &why, &info), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.size(), c.size);
            EXPECT_EQ(info.error, k2::FileReadError::kNone);
        } else {
            EXPECT_EQ(info.error, k2::FileReadError::kTooLarge);
            EXPECT_EQ(info.size, c.size);
            EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));   // untouched
            EXPECT_NE(why.find(std::to_string(c.size) + " bytes long"), std::string::npos) << why;
            EXPECT_NE(why.find("at most " + std::to_string(c.limit)), std::string::npos) << why;
            EXPECT_NE(why.find("not read"), std::string::npos) << why;
            EXPECT_NE(k2::FileReadErrorText(path, info, false).find(std::to_string(c.limit)), std::string::npos);
        }
    }
}

TEST_F(ReadFixture, IntoACallersBufferNeverPastItsEnd) {
    const Bytes content = Pattern(1000, 11);
    const std::string path = dir.file("p.bin");
    k2test::WriteText(path, std::string(content.begin(), content.end()));
    for (size_t capacity : {size_t{1000}, size_t{999}}) {
        // The upper guard lies directly behind the buffer, so a write past the capacity faults at
        // once.
        GuardedBuffer buf(Bytes(capacity, 0xEE), true);
        // A value that neither outcome gives, so the call has to set the length both when it
        // succeeds and when it refuses.
        size_t length = 12345;
        k2::FileReadInfo info;
        const bool ok = k2::ReadWholeFileInto(path, buf.data(), capacity, length, nullptr, &info);
        EXPECT_EQ(ok, capacity == 1000);
        if (ok) {
            EXPECT_EQ(length, 1000u);
            EXPECT_EQ(std::memcmp(buf.data(), content.data(), 1000), 0);
        } else {
            EXPECT_EQ(info.error, k2::FileReadError::kTooLarge);
            EXPECT_EQ(length, 0u);
            EXPECT_TRUE(std::all_of(buf.data(), buf.data() + capacity, [](uint8_t x) { return x == 0xEE; }));
        }
    }
}

TEST_F(ReadFixture, FilesWithoutASizeFoldersAndMissingFiles) {
    std::vector<uint8_t> out;
    std::string why;
    // The same info passes through all three calls, so each failure has to replace the error of
    // the one before.
    k2::FileReadInfo info;
    // A device without end: refused once more than the limit has arrived.
    EXPECT_FALSE(k2::ReadWholeFile("/dev/zero", 1000, out, &why, &info));
    EXPECT_EQ(info.error, k2::FileReadError::kTooLarge);
    // The device reports no usable size. The reader knows just that the limit was passed, which is
    // why the words say longer than and give no total.
    EXPECT_TRUE(info.sizeIsLowerBound);
    EXPECT_NE(why.find("longer than 1000 bytes"), std::string::npos) << why;

    EXPECT_FALSE(k2::ReadWholeFile(dir.path.string(), 1000, out, &why, &info));
    EXPECT_EQ(info.error, k2::FileReadError::kNotAFile);
    EXPECT_NE(why.find("folder"), std::string::npos) << why;

    const std::string missing = dir.file("missing.bin");
    EXPECT_FALSE(k2::ReadWholeFile(missing, 1000, out, &why, &info));
    EXPECT_EQ(info.error, k2::FileReadError::kCannotOpen);
    EXPECT_NE(why.find(missing), std::string::npos) << why;
    // Still empty, although bytes did arrive from the endless device before it was refused.
    EXPECT_TRUE(out.empty());
}

TEST(ScrambleSizes, ContainerCapacities) {
    // One byte short of a header and one block, so not even an empty plain text fits. The result
    // is -1 because 0 would mean that an empty one does.
    EXPECT_EQ(k2::MaxPlainForContainer(4111), -1);
    EXPECT_EQ(k2::MaxPlainForContainer(4112), 4088);
    // 65536 - 16 leaves 15 whole blocks and 4080 bytes that cannot be used; 8 bytes of the blocks
    // go to the length and CRC in front of the plain text.
    EXPECT_EQ(k2::MaxPlainForContainer(65536), 15 * 4096 - 8);
    EXPECT_EQ(k2::MaxPlainForContainer(k2::kReadBackSize), 1023 * 4096 - 8);
    // Each of these sizes fills its last block exactly, so one more byte adds a whole block.
    for (long long p : {4088LL, 15 * 4096LL - 8, 1023 * 4096LL - 8}) {
        EXPECT_EQ(k2::ScrambledSize(static_cast<size_t>(p)), ExpectedContainerSize(static_cast<size_t>(p)));
        EXPECT_GT(k2::ScrambledSize(static_cast<size_t>(p) + 1), k2::ScrambledSize(static_cast<size_t>(p)));
    }
}

// ---------------------------------------------------------------- the writing-program caller

TEST(ScrambledWritingProgram, EmptyPlainContentIsReportedAsDecodingError1) {
    k2test::TempDir dir;
    // For the descrambler this container is a success with length 0. The caller has no program to
    // send then and must treat the same result as a failure.
    const Bytes c = k2::ScrambleData(Bytes{}, k2::ScrambleKeyForName(kSimProgram));
    ASSERT_EQ(c.size(), 4112u);
    k2test::WriteText(dir.file(kSimProgram), std::string(c.begin(), c.end()));

    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    ctx.EnglishMode = true;
    ctx.AppDirectory = dir.path.string() + "/";
    ctx.cpuInfo[0].cpuType = 4;
    ctx.cpuInfo[0].programFile = kSimProgram;
    EXPECT_FALSE(k2::TransferWritingProgram(ctx, 0));
    EXPECT_TRUE(op.SawBoxText("File decoding error 1")) << op.LastBoxText();
}

// A CPU type 4 write whose writing program comes scrambled (made by the tool):
// the simulated target receives the plain program and the job completes.
TEST(ScrambledWritingProgram, TypeFourWriteSendsTheDescrambledProgram) {
    k2test::TempDir app, cfgHome;
    const std::string plainProgram = k2test::ReadText(k2test::BinPath(kSimProgram));
    ASSERT_FALSE(plainProgram.empty());
    k2test::WriteText(app.file(kSimProgram), plainProgram);
    // The tool takes the key from the output's name and the write below looks it up by the name in
    // the .KSI file, so the two names must agree.
    k2test::CliResult r = k2test::RunCli({"scramble", app.file(kSimProgram), app.file("K2SIMCMD4Q.BIN")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(app.file(kSimProgram));   // only the scrambled one is there to send

    // The sample page with the scrambled program named instead.
    std::string ksi = k2test::ReadText(k2test::BinPath("SIMCMD4.KSI"));
    const size_t at = ksi.find("\"K2SIMCMD4.BIN\"");
    ASSERT_NE(at, std::string::npos);
    // The 15 characters are the 13 of the name and its two quotes, which are part of the search
    // text.
    ksi.replace(at, 15, "\"K2SIMCMD4Q.BIN\"");
    k2test::WriteText(app.file("SIMCMD4Q.KSI"), ksi);
    // One S1 record of 16 bytes at 0x0100.
    k2test::WriteText(app.file("user.mot"), "S11301000102030405060708090A0B0C0D0E0F1063\r\nS9030000FC\r\n");

    k2sim::Config cfg;
    cfg.family = k2sim::Family::Command4;
    cfg.expectedProgram = Bytes(plainProgram.begin(), plainProgram.end());
    k2sim::Simulator sim(cfg);
    std::string err;
    ASSERT_TRUE(sim.start(&err)) << err;
    // XDG_CONFIG_HOME points at a temporary folder, so the user's own settings neither affect the
    // run nor get changed.
    r = k2test::RunCli({"write", "--lang", "en", "--ksi", app.file("SIMCMD4Q.KSI"), "--port", sim.devicePath(),
                        "--baud-index", "3", "--no-reset-prompt", "--timeout1", "1", "--app-dir", app.path.string(),
                        app.file("user.mot")},
                       {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Writing is finished completely."), std::string::npos) << r.err;
    // The simulator runs on its own and may still be busy when the tool has ended, so its results
    // are read after it is idle.
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_TRUE(sim.receivedProgram() == cfg.expectedProgram);
    const Bytes flash = sim.flash();
    // Protects the loop below, whose highest index is 0x10F. The data of the record are 01 to 10
    // hex, so byte 0x100 + i must be i + 1.
    ASSERT_GE(flash.size(), 0x110u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(flash[0x100 + i], i + 1) << i;
}

// ---------------------------------------------------------------- kestro2-cli

struct ScrambleCli : ::testing::Test {
    k2test::TempDir dir;
    Bytes Read(const std::string& path) {
        const std::string s = k2test::ReadText(path);
        return Bytes(s.begin(), s.end());
    }
    void Write(const std::string& path, const Bytes& b) { k2test::WriteText(path, std::string(b.begin(), b.end())); }
    bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(ScrambleCli, RoundTripThroughTheToolAndTheDescrambler) {
    const uint32_t key = k2::ScrambleKeyForName(kSimProgram);
    for (size_t len : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{5 * 4096 + 123}}) {
        SCOPED_TRACE(testing::Message() << "length " << len);
        const Bytes plain = Pattern(len, static_cast<uint32_t>(len) + 1);
        const std::string in = dir.file("plain.bin"), packed = dir.file(kSimProgram), out = dir.file("back.bin");
        Write(in, plain);
        // Without this, the output of the length before could be taken for the output of this one.
        std::filesystem::remove(out);

        // Key from the output's name.
        k2test::CliResult r = k2test::RunCli({"scramble", in, packed});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Bytes c = Read(packed);
        ASSERT_EQ(c.size(), ExpectedContainerSize(len));
        // The library opens what the tool made, so an error that cancels out between the tool's
        // two commands would still show here.
        ASSERT_EQ(k2::DescrambleFile(c.data(), c.size(), key), static_cast<int>(len));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), c.begin()));

        // And back through the tool, key from the input's name.
        r = k2test::RunCli({"descramble", packed, out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Read(out), plain);
        // An empty plain text is a success for the tool, with exit code 0 and a remark on the
        // error stream.
        if (len == 0) {
            EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
        }
    }
}

TEST_F(ScrambleCli, NameAndKeyOptionsChooseTheKey) {
    const Bytes plain = FromText("S00600004844521B\r\nS9030000FC\r\n");
    const std::string in = dir.file("prog.mot");
    Write(in, plain);

    // --name: the key of that table entry, whatever the output is called.
    ASSERT_EQ(k2test::RunCli({"scramble", "--name", "FIRMWARE.MOT", in, dir.file("a.q")}).exitCode, 0);
    Bytes a = Read(dir.file("a.q"));
    // Succeeding with the key of FIRMWARE.MOT proves that --name was used and not the output's own
    // name.
    EXPECT_EQ(k2::DescrambleFile(a.data(), a.size(), k2::ScrambleKeyForName("FIRMWARE.MOT")), int(plain.size()));
    // descramble takes the key from a.q's name (not in the table: key 0) and fails...
    k2test::CliResult r = k2test::RunCli({"descramble", dir.file("a.q"), dir.file("a.out")});
    // Exit code 1 stands for a job that failed; wrong arguments give 2.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not in the name table"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.file("a.out")));
    // ...unless told the name.
    r = k2test::RunCli({"descramble", "--name=FIRMWARE.MOT", dir.file("a.q"), dir.file("a.out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(dir.file("a.out")), plain);

    // --key in hexadecimal, with or without 0x.
    ASSERT_EQ(k2test::RunCli({"scramble", "--key", "0xC0FFEE01", in, dir.file("b.q")}).exitCode, 0);
    Bytes b = Read(dir.file("b.q"));
    EXPECT_EQ(k2::DescrambleFile(b.data(), b.size(), 0xC0FFEE01u), int(plain.size()));
    // The same key in lower case and without 0x must be read as the same number.
    r = k2test::RunCli({"descramble", "--key", "c0ffee01", dir.file("b.q"), dir.file("b.out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(dir.file("b.out")), plain);
}

TEST_F(ScrambleCli, FailuresAreReportedInWordsAndWriteNothing) {
    const std::string in = dir.file("p.bin"), packed = dir.file(kSimProgram), out = dir.file("out.bin");
    Write(in, Pattern(3000, 4));
    ASSERT_EQ(k2test::RunCli({"scramble", in, packed}).exitCode, 0);
    Bytes c = Read(packed);

    struct Case {
        std::string what;
        Bytes file;
        std::string words;
    };
    Bytes crc = c, len = c;
    crc[2000] ^= 0x10;
    // Claims two blocks in a file that has one. The CRC no longer fits either, but the length is
    // looked at first, hence -4.
    PutLe32(len.data() + 8, 8192);
    const Case cases[] = {
        {"body byte changed", crc, "CRC-32 mismatch) (result -3)"},
        {"length field", len, "length or size field wrong) (result -4)"},
        {"plain S-record", FromText("S9030000FC\r\n"), "tag or version bytes wrong) (result -1)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Written under the same name, so the key stays right and the content alone causes the
        // failure.
        Write(packed, k.file);
        const k2test::CliResult r = k2test::RunCli({"descramble", packed, out});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(out));
    }
    const k2test::CliResult r = k2test::RunCli({"descramble", dir.file("none.bin"), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot open"), std::string::npos) << r.err;
}

TEST_F(ScrambleCli, FilesLargerThanTheWritersBufferAreRefusedBeforeReading) {
    // descramble: more than the 4 MiB ReadBackBuffer.
    const std::string big = dir.file(kSimProgram);
    // Tag and version are valid, so the refusal must come from the size.
    k2test::WriteText(big, "QPRZ0100");
    std::filesystem::resize_file(big, k2::kReadBackSize + 1);
    k2test::CliResult r = k2test::RunCli({"descramble", big, dir.file("out.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::to_string(k2::kReadBackSize + 1) + " bytes long"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(k2::kReadBackSize)), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.file("out.bin")));

    // scramble: a plain file whose container would not fit 4 MiB; the largest
    // that fits is accepted and comes back whole.
    const size_t maxPlain = 1023 * 4096 - 8;
    const std::string plain = dir.file("plain.bin");
    k2test::WriteText(plain, "");
    // One byte more than 4190200 needs 1024 blocks, and with the header that is 4194320 bytes, 16
    // over 4 MiB.
    std::filesystem::resize_file(plain, maxPlain + 1);
    r = k2test::RunCli({"scramble", plain, dir.file("FIRMWARE.MOT")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::to_string(maxPlain + 1) + " bytes long"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at most " + std::to_string(maxPlain) + " plain bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.file("FIRMWARE.MOT")));

    std::filesystem::resize_file(plain, maxPlain);
    r = k2test::RunCli({"scramble", plain, dir.file("FIRMWARE.MOT")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 1023 blocks and the header make 4190224 bytes, which is also within what descramble accepts
    // below.
    EXPECT_EQ(std::filesystem::file_size(dir.file("FIRMWARE.MOT")), 1023u * 4096 + 16);
    r = k2test::RunCli({"descramble", dir.file("FIRMWARE.MOT"), dir.file("back.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("back.bin")), maxPlain);
}

TEST_F(ScrambleCli, UsageErrorsExitWithTwo) {
    const std::string in = dir.file("p.bin");
    // The input exists, so the arguments alone are to blame for the failures below.
    Write(in, FromText("x"));
    // Too few or too many paths, two options that both choose the key, a key that is not
    // hexadecimal, has nine digits or is empty, an unknown option, and an option without its
    // value.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {in},
        {in, dir.file("o"), dir.file("extra")},
        {"--name", "FIRMWARE.MOT", "--key", "1", in, dir.file("o")},
        {"--key", "xyz", in, dir.file("o")},
        {"--key", "123456789", in, dir.file("o")},
        {"--key", "", in, dir.file("o")},
        {"--bogus", in, dir.file("o")},
        {in, dir.file("o"), "--name"},
    };
    for (const char* cmd : {"scramble", "descramble"}) {
        for (const auto& args : bad) {
            std::vector<std::string> full = {cmd};
            full.insert(full.end(), args.begin(), args.end());
            const k2test::CliResult r = k2test::RunCli(full);
            EXPECT_EQ(r.exitCode, 2) << cmd << " " << testing::PrintToString(args) << "\n" << r.err;
            EXPECT_NE(r.err.find("usage: kestro2-cli"), std::string::npos) << r.err;
        }
        // Looked at after the whole list, so it covers each of the runs: none may leave an output
        // file.
        EXPECT_FALSE(Exists(dir.file("o")));
    }
}

}  // namespace
