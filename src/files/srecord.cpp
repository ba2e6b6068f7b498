// The program loaders (S-records, Intel HEX, plain binaries) and the ROM image they fill.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/rom_image.h"

namespace k2 {

namespace {

template <class Map>
uint8_t* MapBlock(Map& map, int b)
{
    if (b < 0 || b >= Map::blocks) return nullptr;
    return map.data[b].data();
}

template <class Map>
uint8_t* MapFlag(Map& map, int b)
{
    if (b < 0 || b >= Map::blocks) return nullptr;
    return &map.flag[b];
}

// The flag and data of block b of the map for unit; both null when there is none.
struct BlockRef {
    uint8_t* flag = nullptr;
    uint8_t* data = nullptr;
};

BlockRef Block(rom_image_t& rom, int unit, int b)
{
    switch (unit) {
    case 32: return {MapFlag(rom.map32, b), MapBlock(rom.map32, b)};
    case 128: return {MapFlag(rom.map128, b), MapBlock(rom.map128, b)};
    case 256: return {MapFlag(rom.map256, b), MapBlock(rom.map256, b)};
    case 8192: return {MapFlag(rom.map8192, b), MapBlock(rom.map8192, b)};
    default: return {};
    }
}

constexpr int kEndOfSource = -1;

// The value of every character as a hexadecimal digit (0-9, A-F, a-f); -1
// for any other character.
struct HexDigitTable {
    int8_t value[256];
    constexpr HexDigitTable() : value{}
    {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<int8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 10);
    }
};
constexpr HexDigitTable kHexDigits;

// Text between records is skipped, but not a record that lost its start
// character: a line that is, blanks at its ends aside, hexadecimal digits only
// (as many as the shortest record has), or such digits after one 's' or 'S'
// (a record started in lower case; S-records where Intel HEX is read).
// Comments, blank lines and any other text pass.
class SkippedLines {
public:
    // Feeds one skipped character; true when it ended the line of a lost record.
    bool Take(int c)
    {
        if (c == '\n' || c == '\r') {
            const bool lost = (state_ == Digits || state_ == TrailingBlanks) && digits_ >= kShortestRecordDigits;
            state_ = LineStart;
            digits_ = 0;
            return lost;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\f' || c == '\v';
        if (blank) {
            if (state_ == Digits) state_ = TrailingBlanks;
            else if (state_ == Letter) state_ = Other;
        } else if (kHexDigits.value[c] >= 0 && (state_ == LineStart || state_ == Letter || state_ == Digits)) {
            state_ = Digits;
            ++digits_;
        } else if ((c == 's' || c == 'S') && state_ == LineStart) {
            state_ = Letter;
        } else {
            state_ = Other;
        }
        return false;
    }
    // A record starts on this line (at the mark, or the one just read): the
    // rest of the line is no lost record.
    void RecordStarts() { state_ = Other; }

private:
    // "1030000FC": an S1 record without its 'S', the shortest there is.
    static constexpr int kShortestRecordDigits = 9;
    enum State { LineStart, Letter, Digits, TrailingBlanks, Other } state_ = LineStart;
    int digits_ = 0;
};

enum class Skipped { Mark, EndOfSource, LostRecord };

// One load: where the characters come from (a file, read a chunk at a time,
// or text in memory from position on) and the record being read.
class RecordReader {
public:
    RecordReader(rom_image_t& rom, std::FILE* file) : rom_(rom), file_(file), chunk_(kChunk) {}
    RecordReader(rom_image_t& rom, std::span<const uint8_t> text, size_t position)
        : rom_(rom), next_(text.data() + std::min(position, text.size())), end_(text.data() + text.size()),
          start_(text.data()), beyond_(position > text.size() ? position - text.size() : 0)
    {
    }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // A file is left positioned just after the last character the load used.
    ~RecordReader()
    {
        if (file_ && next_ != end_) std::fseek(file_, -static_cast<long>(end_ - next_), SEEK_CUR);
    }

    size_t Position() const { return static_cast<size_t>(next_ - start_) + beyond_; }

    int Next()
    {
        if (next_ == end_ && !Refill()) return kEndOfSource;
        return *next_++;
    }

    // Skips text up to and including the next mark, every skipped character
    // shown to lines; at the end of the source its last line is ended too.
    Skipped SkipTextTo(char mark, SkippedLines& lines)
    {
        for (;;) {
            const auto* found = next_ == end_ ? nullptr  // memchr takes no null pointer, even for no bytes
                                              : static_cast<const uint8_t*>(std::memchr(next_, mark, static_cast<size_t>(end_ - next_)));
            const uint8_t* stop = found ? found : end_;
            for (const uint8_t* p = next_; p != stop; ++p) {
                if (lines.Take(*p)) {
                    next_ = p + 1;
                    return Skipped::LostRecord;
                }
            }
            if (found) {
                next_ = found + 1;
                lines.RecordStarts();
                return Skipped::Mark;
            }
            next_ = end_;
            if (!Refill()) return lines.Take('\n') ? Skipped::LostRecord : Skipped::EndOfSource;
        }
    }

    // The next character, left unread; kEndOfSource when there is none.
    int Peek()
    {
        if (next_ == end_ && !Refill()) return kEndOfSource;
        return *next_;
    }

    // The first character that is not blank space, left unread; kEndOfSource when there is none.
    int PeekPastBlanks()
    {
        for (;;) {
            const int c = Next();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
            if (c != kEndOfSource) --next_;
            return c;
        }
    }

    // One byte as two hexadecimal digits, high half first, added to the
    // checksum. False at the end of the source or at any other character.
    bool ReadPair(uint8_t& byte)
    {
        int hi, lo;
        if (end_ - next_ >= 2) {
            hi = kHexDigits.value[next_[0]];
            lo = kHexDigits.value[next_[1]];
            if ((hi | lo) < 0) {
                next_ += hi < 0 ? 1 : 2;  // what was read up to the wrong character
                return false;
            }
            next_ += 2;
        } else {
            hi = DigitValue(Next());
            if (hi < 0) return false;
            lo = DigitValue(Next());
            if (lo < 0) return false;
        }
        byte = static_cast<uint8_t>(hi * 16 + lo);
        rom_.checksum = static_cast<uint8_t>(rom_.checksum + byte);
        return true;
    }

    // Up to count bytes as ReadPair reads them, into out; how many were read
    // before the end of the source or another character stopped it.
    int ReadPairs(uint8_t* out, int count)
    {
        if (end_ - next_ < 2 * static_cast<ptrdiff_t>(count)) {
            int k = 0;
            while (k < count && ReadPair(out[k])) ++k;
            return k;
        }
        // The whole run is in the buffer: locals only, which the stores
        // through out cannot alias.
        const uint8_t* p = next_;
        uint8_t sum = 0;
        int k = 0;
        for (; k < count; ++k, p += 2) {
            const int hi = kHexDigits.value[p[0]];
            const int lo = kHexDigits.value[p[1]];
            if ((hi | lo) < 0) {
                p += hi < 0 ? 1 : 2;
                break;
            }
            out[k] = static_cast<uint8_t>(hi * 16 + lo);
            sum = static_cast<uint8_t>(sum + out[k]);
        }
        next_ = p;
        rom_.checksum = static_cast<uint8_t>(rom_.checksum + sum);
        return k;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;

    static int DigitValue(int c) { return c == kEndOfSource ? -1 : kHexDigits.value[c]; }

    // The next chunk of the file; false when there is no more (or no file).
    bool Refill()
    {
        if (!file_) return false;
        const size_t n = std::fread(chunk_.data(), 1, chunk_.size(), file_);
        if (n == 0) return false;
        start_ = next_ = chunk_.data();
        end_ = next_ + n;
        return true;
    }

    rom_image_t& rom_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> chunk_;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    const uint8_t* start_ = nullptr;  // what Position counts from (text in memory)
    size_t beyond_ = 0;               // a start past the end of the text stays where it was
};

void ClearMap(rom_image_t& rom, int unit, uint32_t romSize)
{
    uint32_t blocks = RomBlockCount(unit, romSize);
    for (uint32_t b = 0; b < blocks; ++b) {
        BlockRef ref = Block(rom, unit, static_cast<int>(b));
        if (!ref.flag) break;
        *ref.flag = 0;
        for (int i = 0; i < unit; ++i) ref.data[i] = 0xFF;
    }
}

LoadResult Result(LoadStatus status) { return {status, std::nullopt}; }

// Reads the data bytes of an S0 header into the checksum only.
bool SkipHeaderData(RecordReader& in, int dataCount) {
    for (int k = 0; k < dataCount; ++k) {
        uint8_t byte = 0;
        if (!in.ReadPair(byte)) return false;
    }
    return true;
}

constexpr LoadStatus kIllegal = LoadStatus::IllegalRecord;
constexpr LoadStatus kOver = LoadStatus::AddressOver;

// StoreImageByte for one load, which keeps the block it stored into last:
// the bytes of a record mostly fall into one block.
class ImageWriter {
public:
    ImageWriter(rom_image_t& rom, int unit) : rom_(rom), unit_(static_cast<uint32_t>(unit)) {}

    void Store(uint32_t offset, uint8_t byte)
    {
        const uint32_t b = offset / unit_;
        if (b != block_ || !data_) {
            if (b >= static_cast<uint32_t>(rom_image_t::Capacity(static_cast<int>(unit_)))) return;
            const BlockRef ref = Block(rom_, static_cast<int>(unit_), static_cast<int>(b));
            if (*ref.flag == 0) {
                *ref.flag = 1;
                ++rom_.DataBlockCount;
            }
            block_ = b;
            data_ = ref.data;
        }
        data_[offset - b * unit_] = byte;
    }

private:
    rom_image_t& rom_;
    const uint32_t unit_;
    uint32_t block_ = 0;
    uint8_t* data_ = nullptr;
};

// Where one load puts its bytes; window is null for the plain loader.
struct Destination {
    rom_image_t& rom;
    int unit;
    uint32_t romSize;
    uint32_t romBase;
    const LoadOptions& options;
    const SplitWindow* window;
    ImageWriter& image;
};

// Puts the byte for address a into the window's sink or into the image; readByte
// gives it (false: the source cannot) and is asked only once a is known to be
// inside the window or the ROM. Empty when the byte went in, else the result
// that ends the load.
template <class ReadByte>
std::optional<LoadResult> PutByte(const Destination& to, uint32_t a, ReadByte readByte)
{
    uint8_t byte = 0;
    if (to.window && a >= to.window->low && a <= to.window->high) {
        if (!readByte(byte)) return Result(kIllegal);
        if (to.window->sink) to.window->sink(a, byte);
        return std::nullopt;
    }
    uint32_t offset = 0;
    if (to.romBase != 0) {
        if (a < to.romBase || a > to.romBase + to.romSize - 1) return LoadResult{kOver, a};
        offset = a - to.romBase;
    } else if (to.options.topAligned) {
        offset = a - to.options.topRomBase;
        if (offset >= to.romSize) return Result(kOver);
    } else {
        if (a >= to.romSize) return Result(kOver);
        offset = a;
    }
    if (!readByte(byte)) return Result(kIllegal);
    to.image.Store(offset, byte);
    return std::nullopt;
}

bool IsHexDigit(int c) { return c != kEndOfSource && kHexDigits.value[c] >= 0; }

// The source after an end record, up to its next mark: the result when the
// source ends there (Ok) or holds a lost record (IllegalRecord); none at a mark.
std::optional<LoadResult> SkipAfterEndTo(char mark, RecordReader& in, SkippedLines& lines)
{
    switch (in.SkipTextTo(mark, lines)) {
    case Skipped::EndOfSource: return Result(LoadStatus::Ok);
    case Skipped::LostRecord: return Result(kIllegal);
    case Skipped::Mark: break;
    }
    return std::nullopt;
}

// The source after an S-record end record: text may follow, but no further
// data record (a second program, as `cat a.mot b.mot` makes) and no lost one.
LoadResult CheckAfterSRecordEnd(RecordReader& in, SkippedLines& lines)
{
    for (;;) {
        if (auto ended = SkipAfterEndTo('S', in, lines)) return *ended;
        const int type = in.Next();
        if ((type == '1' || type == '2' || type == '3') && IsHexDigit(in.Peek())) return Result(kIllegal);
        if (type != kEndOfSource) lines.Take(type);
    }
}

// The same after an Intel HEX end record: no further record of any type.
LoadResult CheckAfterIntelHexEnd(RecordReader& in, SkippedLines& lines)
{
    for (;;) {
        if (auto ended = SkipAfterEndTo(':', in, lines)) return *ended;
        if (IsHexDigit(in.Peek())) return Result(kIllegal);
    }
}

LoadResult LoadSRecords(RecordReader& in, const Destination& to)
{
    rom_image_t& rom = to.rom;
    SkippedLines lines;
    for (;;) {
        // A source that ends before a termination record is a truncated
        // program: it must never be written as if it were whole. So is one
        // with a record that lost its 'S'.
        if (in.SkipTextTo('S', lines) != Skipped::Mark) return Result(kIllegal);
        int type = in.Next();
        if (type == kEndOfSource) return Result(kIllegal);
        rom.checksum = 0;

        int addressBytes = 0;
        switch (type) {
        case '0': case '1': case '9': addressBytes = 2; break;
        case '2': case '8': addressBytes = 3; break;
        case '3': case '7': addressBytes = 4; break;
        default: return Result(kIllegal);
        }

        uint8_t count = 0;
        if (!in.ReadPair(count)) return Result(kIllegal);
        uint32_t address = 0;
        for (int i = 0; i < addressBytes; ++i) {
            uint8_t b = 0;
            if (!in.ReadPair(b)) return Result(kIllegal);
            address = (address << 8) | b;
        }
        if (type == '7' || type == '8' || type == '9') return CheckAfterSRecordEnd(in, lines);

        int dataCount = static_cast<int>(count) - addressBytes - 1;
        if (type == '0') {
            // A header: read and checked like any record, nothing goes into the image.
            if (!SkipHeaderData(in, dataCount)) return Result(kIllegal);
            dataCount = 0;
        }
        // The record's bytes are read first; a byte that could not be read
        // fails the load where the byte-by-byte reading would.
        uint8_t data[255];
        const int readable = dataCount > 0 ? in.ReadPairs(data, dataCount) : 0;
        for (int k = 0; k < dataCount; ++k) {
            const uint32_t a = address + static_cast<uint32_t>(k);
            auto give = [&](uint8_t& byte) {
                if (k >= readable) return false;
                byte = data[k];
                return true;
            };
            if (auto failed = PutByte(to, a, give)) return *failed;
        }

        uint8_t expected = static_cast<uint8_t>(~rom.checksum);
        uint8_t stored = 0;
        if (!in.ReadPair(stored)) return Result(kIllegal);
        if (stored != expected) return Result(kIllegal);
    }
}

// Intel HEX record types.
enum : uint8_t {
    kHexData = 0x00,
    kHexEnd = 0x01,
    kHexSegmentBase = 0x02,   // segment * 16; offsets wrap within its 64 KiB
    kHexSegmentStart = 0x03,  // CS:IP, of no use to a flash writer
    kHexLinearBase = 0x04,    // the upper 16 bits of every address after it
    kHexLinearStart = 0x05,   // EIP, of no use to a flash writer
};

// The data bytes of a count-byte record that must carry exactly `expected`,
// big-endian; false when the count differs or the bytes cannot be read.
bool ReadHexValue(RecordReader& in, uint8_t count, int expected, uint32_t& value)
{
    if (count != expected) return false;
    value = 0;
    for (int i = 0; i < expected; ++i) {
        uint8_t b = 0;
        if (!in.ReadPair(b)) return false;
        value = (value << 8) | b;
    }
    return true;
}

// Intel HEX: ":" count, 16-bit offset, type, data, and a checksum that brings
// the byte sum of the record to zero. Records 00 carry data; 02 and 04 set the
// base of the offsets after them; 03 and 05 (start addresses) are checked and
// ignored; 01 ends the program.
LoadResult LoadIntelHex(RecordReader& in, const Destination& to)
{
    uint32_t base = 0;
    bool segmented = false;
    SkippedLines lines;
    for (;;) {
        if (in.SkipTextTo(':', lines) != Skipped::Mark) return Result(kIllegal);
        to.rom.checksum = 0;
        uint8_t count = 0, high = 0, low = 0, type = 0;
        if (!in.ReadPair(count) || !in.ReadPair(high) || !in.ReadPair(low) || !in.ReadPair(type))
            return Result(kIllegal);
        const uint32_t offset = static_cast<uint32_t>(high) << 8 | low;
        uint32_t value = 0;
        switch (type) {
        case kHexData:
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t a = segmented ? base + ((offset + k) & 0xFFFF) : base + offset + k;
                if (auto failed = PutByte(to, a, [&in](uint8_t& byte) { return in.ReadPair(byte); })) return *failed;
            }
            break;
        case kHexEnd:
            if (count != 0) return Result(kIllegal);
            break;
        case kHexSegmentBase:
        case kHexLinearBase:
            if (!ReadHexValue(in, count, 2, value)) return Result(kIllegal);
            segmented = type == kHexSegmentBase;
            base = segmented ? value << 4 : value << 16;
            break;
        case kHexSegmentStart:
        case kHexLinearStart:
            if (!ReadHexValue(in, count, 4, value)) return Result(kIllegal);
            break;
        default: return Result(kIllegal);
        }
        uint8_t stored = 0;
        if (!in.ReadPair(stored) || to.rom.checksum != 0) return Result(kIllegal);
        if (type == kHexEnd) return CheckAfterIntelHexEnd(in, lines);
    }
}

// A plain binary: every byte of the source, the first at address base.
LoadResult LoadBinary(RecordReader& in, const Destination& to, uint32_t base)
{
    for (uint32_t a = base;; ++a) {
        const int c = in.Next();
        if (c == kEndOfSource) return Result(LoadStatus::Ok);
        auto give = [c](uint8_t& byte) {
            byte = static_cast<uint8_t>(c);
            return true;
        };
        if (auto failed = PutByte(to, a, give)) return *failed;
    }
}

// Every loader, with its RX v2 twin (window not null): a binary when the
// options give its base, else Intel HEX when the first character that is not
// blank is ":", else S-records.
LoadResult LoadRecords(rom_image_t& rom, RecordReader& in, int unit, uint32_t romSize, uint32_t romBase,
                       const LoadOptions& options, const SplitWindow* window)
{
    rom.DataBlockCount = 0;
    // A map too small for the ROM would be written past its end: refuse the load.
    if (!RomLayoutFits(unit, romSize)) return Result(kOver);
    ClearMap(rom, unit, romSize);
    ImageWriter image(rom, unit);
    const Destination to{rom, unit, romSize, romBase, options, window, image};
    if (options.binaryBase) return LoadBinary(in, to, *options.binaryBase);
    if (in.PeekPastBlanks() == ':') return LoadIntelHex(in, to);
    return LoadSRecords(in, to);
}

// The plain loader or the twin from the caller's file, or from the image's
// read-back buffer when MemorySource is on (its position kept in the image).
LoadResult LoadFromSource(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                          const LoadOptions& options, const SplitWindow* window)
{
    if (!rom.MemorySource) {
        RecordReader in(rom, source);
        return LoadRecords(rom, in, unit, romSize, romBase, options, window);
    }
    const uint32_t length = rom.MemoryLength < kReadBackSize ? rom.MemoryLength : kReadBackSize;
    RecordReader in(rom, {rom.ReadBackBuffer.data(), length}, rom.MemoryPosition);
    LoadResult result = LoadRecords(rom, in, unit, romSize, romBase, options, window);
    rom.MemoryPosition = static_cast<uint32_t>(in.Position());
    return result;
}

}  // namespace

uint8_t* rom_image_t::BlockData(int unit, int b)
{
    return Block(*this, unit, b).data;
}

const uint8_t* rom_image_t::BlockData(int unit, int b) const
{
    return Block(const_cast<rom_image_t&>(*this), unit, b).data;
}

bool rom_image_t::BlockUsed(int unit, int b) const
{
    const uint8_t* flag = Block(const_cast<rom_image_t&>(*this), unit, b).flag;
    return flag && *flag != 0;
}

int rom_image_t::Capacity(int unit)
{
    switch (unit) {
    case 32: return decltype(map32)::blocks;
    case 128: return decltype(map128)::blocks;
    case 256: return decltype(map256)::blocks;
    case 8192: return decltype(map8192)::blocks;
    default: return 0;
    }
}

uint32_t RomBlockCount(int unit, uint32_t romSize)
{
    if (rom_image_t::Capacity(unit) == 0) return 0;
    uint32_t u = static_cast<uint32_t>(unit);
    return romSize / u + (romSize % u != 0 ? 1 : 0);
}

bool RomLayoutFits(int unit, uint32_t romSize)
{
    int capacity = rom_image_t::Capacity(unit);
    if (capacity == 0 || romSize == 0) return false;
    return RomBlockCount(unit, romSize) <= static_cast<uint32_t>(capacity);
}

void StoreImageByte(rom_image_t& rom, uint32_t offset, uint8_t byte, int unit)
{
    if (rom_image_t::Capacity(unit) == 0) return;
    uint32_t u = static_cast<uint32_t>(unit);
    uint32_t b = offset / u;
    if (b >= static_cast<uint32_t>(rom_image_t::Capacity(unit))) return;
    BlockRef ref = Block(rom, unit, static_cast<int>(b));
    if (*ref.flag == 0) {
        *ref.flag = 1;
        ++rom.DataBlockCount;
    }
    ref.data[offset % u] = byte;
}

LoadResult LoadSRecordFile(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                           const LoadOptions& options)
{
    return LoadFromSource(rom, source, unit, romSize, romBase, options, nullptr);
}

LoadResult LoadSRecordBytes(rom_image_t& rom, std::span<const uint8_t> text, int unit, uint32_t romSize,
                            uint32_t romBase, const LoadOptions& options)
{
    RecordReader in(rom, text, 0);
    return LoadRecords(rom, in, unit, romSize, romBase, options, nullptr);
}

LoadResult LoadSRecordFileSplit(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                                const LoadOptions& options, const SplitWindow& window)
{
    return LoadFromSource(rom, source, unit, romSize, romBase, options, &window);
}

}  // namespace k2
