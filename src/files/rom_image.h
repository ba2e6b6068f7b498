// The ROM image: block maps filled by the program loaders (S-records, Intel
// HEX, plain binaries), and the read-back buffer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

namespace k2 {

template <int Unit, int Blocks>
struct BlockMap {
    static constexpr int unit = Unit;
    static constexpr int blocks = Blocks;
    std::array<uint8_t, Blocks> flag;
    std::array<std::array<uint8_t, Unit>, Blocks> data;
};

constexpr uint32_t kReadBackSize = 4u * 1024 * 1024;

struct rom_image_t {
    BlockMap<32, 32768> map32;
    BlockMap<128, 8192> map128;
    BlockMap<256, 16384> map256;
    BlockMap<8192, 512> map8192;
    int32_t DataBlockCount = 0;
    std::array<uint8_t, kReadBackSize> ReadBackBuffer;
    bool MemorySource = false;
    uint32_t MemoryPosition = 0;
    uint32_t MemoryLength = 0;  // bytes of the program (S-records, Intel HEX, binary) held in ReadBackBuffer
    uint8_t checksum = 0;

    // The image is large and a job touches little of it: it comes zero-filled
    // from the system, so that `new rom_image_t` (no value-initialisation)
    // maps no page before it is used.
    static void* operator new(std::size_t size) {
        if (void* p = std::calloc(1, size)) return p;
        throw std::bad_alloc();
    }
    static void operator delete(void* p) { std::free(p); }

    // Block b of the map for unit (32, 128, 256, 8192): its flag and data; null
    // for other units or b out of range.
    uint8_t* BlockData(int unit, int b);
    const uint8_t* BlockData(int unit, int b) const;
    bool BlockUsed(int unit, int b) const;
    // Blocks the map for unit can hold (0 for other units).
    static int Capacity(int unit);
};

// Blocks a ROM of romSize bytes spans in the map for unit (a partial last
// block counts); 0 for units without a map.
uint32_t RomBlockCount(int unit, uint32_t romSize);
// True when the map for unit (32, 128, 256, 8192) can hold a ROM of romSize
// bytes (1 MiB for units 32 and 128, 4 MiB for 256 and 8192). A size of 0
// (romLast FFFFFFFF) stands for 4 GiB and never fits. The loaders refuse a
// layout that does not fit with AddressOver; callers may check first.
bool RomLayoutFits(int unit, uint32_t romSize);

enum class LoadStatus {
    Ok,
    IllegalRecord,  // a record the loader does not take, a character that is no hexadecimal digit,
                    // a bad checksum, or no termination record
    AddressOver,    // a byte outside the ROM, or a layout the map cannot hold
};

struct LoadResult {
    LoadStatus status = LoadStatus::Ok;
    // With AddressOver from a layout with a ROM base: the address of the byte
    // outside [romBase, romBase + romSize - 1]. Empty for every other result.
    std::optional<uint32_t> outsideAddress;
    // Where and why, for the operator: the 1-based line of the record at
    // fault (0: no one line, such as a source that ended early or a binary)
    // and what was wrong with it ("checksum expected 0x3C, found 0x3D").
    uint32_t line = 0;
    std::string reason;
    // AddressOver above the ROM: how many bytes the program runs past its end.
    std::optional<uint32_t> bytesPastEnd;
    // IllegalRecord from a source whose first bytes are no text: most likely
    // a plain binary loaded as records.
    bool looksBinary = false;
};

// "line 12: checksum expected 0x3C, found 0x3D", or the reason alone when no
// line is known; empty for a result without a reason.
std::string PlaceAndReason(const LoadResult& result);

// Where addresses count from when the layout has no ROM base: 0, or for a
// device whose ROM ends at the top of the address space, topRomBase.
struct LoadOptions {
    LoadOptions() = default;
    LoadOptions(bool topAligned_, uint32_t topRomBase_) : topAligned(topAligned_), topRomBase(topRomBase_) {}

    bool topAligned = false;
    uint32_t topRomBase = 0;
    // Set: the source is a plain binary, its first byte at this address and
    // the others after it (no records, no end record).
    std::optional<uint32_t> binaryBase;
};

// Where target address a goes in the image of a ROM of romSize bytes with the
// given base (0: addresses count as the options say); none outside the ROM.
std::optional<uint32_t> RomOffsetOf(uint32_t a, uint32_t romSize, uint32_t romBase, const LoadOptions& options);

// Loads a program from source (or from ReadBackBuffer when MemorySource is on,
// up to MemoryLength) into the map for unit: a plain binary when the options
// give its base, else Intel HEX when the first character that is not blank
// space is ':', else S-records. Every byte's address follows the same rules.
// S-records: S1, S2 and S3 records carry data; S0 header records are read and
// checked like them but put nothing into the image. A source that ends before
// a termination record (S7, S8, S9) is IllegalRecord, and so is any other
// record type (S4, S5, S6).
// Intel HEX: 00 records carry data; 02 (segment * 16, offsets wrapping within
// the segment) and 04 (upper 16 address bits) set the base of the records after
// them; 03 and 05 (start addresses) are checked and put nothing into the image.
// A source that ends before an 01 end record is IllegalRecord, and so is any
// other record type, a bad checksum, or a base or end record of the wrong length.
// Both: text between records (comments, blank lines) is skipped, but a line of
// hexadecimal digits alone, or after one 's' or 'S', is a record that lost its
// start character (IllegalRecord), and so is a data record after the end
// record (S1, S2, S3; any Intel HEX record): a damaged or concatenated program
// is never written in part.
// A byte outside the ROM ends the load as AddressOver, but the rest of the
// source is still read (into nothing) to tell how far the program runs past
// the ROM's end.
LoadResult LoadSRecordFile(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                           const LoadOptions& options);
// The same from program text (or a binary) in memory.
LoadResult LoadSRecordBytes(rom_image_t& rom, std::span<const uint8_t> text, int unit, uint32_t romSize,
                            uint32_t romBase, const LoadOptions& options);

// The RX v2 twin: records as in the plain loader; bytes inside [low, high] go to sink.
struct SplitWindow {
    uint32_t low = 0, high = 0;
    std::function<void(uint32_t address, uint8_t byte)> sink;
};
LoadResult LoadSRecordFileSplit(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                                const LoadOptions& options, const SplitWindow& window);

void StoreImageByte(rom_image_t& rom, uint32_t offset, uint8_t byte, int unit);

}  // namespace k2
