// The program loaders (S-records, Intel HEX, plain binaries) and the ROM image they fill.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/rom_image.h"

namespace k2 {

namespace {

template <class Map>
uint8_t* MapBlock(Map& map, int b) {
    if (b < 0 || b >= Map::blocks) return nullptr;
    return map.data[b].data();
}

template <class Map>
uint8_t* MapFlag(Map& map, int b) {
    if (b < 0 || b >= Map::blocks) return nullptr;
    return &map.flag[b];
}

// The flag and data of block b of the map for unit; both null when there is none.
struct BlockRef {
    uint8_t* flag = nullptr;
    uint8_t* data = nullptr;
};

BlockRef Block(rom_image_t& rom, int unit, int b) {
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
    constexpr HexDigitTable() : value{} {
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
    bool Take(int c) {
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
        : rom_(rom),
          next_(text.data() + std::min(position, text.size())),
          end_(text.data() + text.size()),
          start_(text.data()),
          counted_(text.data()),
          beyond_(position > text.size() ? position - text.size() : 0) {}
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // A file is left positioned just after the last character the load used.
    ~RecordReader() {
        if (file_ && next_ != end_) std::fseek(file_, -static_cast<long>(end_ - next_), SEEK_CUR);
    }

    size_t Position() const { return static_cast<size_t>(next_ - start_) + beyond_; }

    int Next() {
        if (next_ == end_ && !Refill()) return kEndOfSource;
        return *next_++;
    }

    // Skips text up to and including the next mark, every skipped character
    // shown to lines; at the end of the source its last line is ended too.
    Skipped SkipTextTo(char mark, SkippedLines& lines) {
        for (;;) {
            const auto* found =
                next_ == end_
                    ? nullptr  // memchr takes no null pointer, even for no bytes
                    : static_cast<const uint8_t*>(std::memchr(next_, mark, static_cast<size_t>(end_ - next_)));
            const uint8_t* stop = found ? found : end_;
            for (const uint8_t* p = next_; p != stop; ++p) {
                if (lines.Take(*p)) {
                    recordLine_ = LineAt(p);
                    next_ = p + 1;
                    return Skipped::LostRecord;
                }
            }
            if (found) {
                recordLine_ = LineAt(found);
                next_ = found + 1;
                lines.RecordStarts();
                return Skipped::Mark;
            }
            next_ = end_;
            if (Refill()) continue;
            if (!lines.Take('\n')) return Skipped::EndOfSource;
            recordLine_ = LineAt(end_);
            return Skipped::LostRecord;
        }
    }

    // The next character, left unread; kEndOfSource when there is none.
    int Peek() {
        if (next_ == end_ && !Refill()) return kEndOfSource;
        return *next_;
    }

    // The first character that is not blank space, left unread; kEndOfSource when there is none.
    int PeekPastBlanks() {
        for (;;) {
            const int c = Next();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
            if (c != kEndOfSource) --next_;
            return c;
        }
    }

    // One byte as two hexadecimal digits, high half first, added to the
    // checksum. False at the end of the source or at any other character.
    bool ReadPair(uint8_t& byte) {
        int hi, lo;
        if (end_ - next_ >= 2) {
            hi = kHexDigits.value[next_[0]];
            lo = kHexDigits.value[next_[1]];
            if ((hi | lo) < 0) {
                badCharacter_ = hi < 0 ? next_[0] : next_[1];
                next_ += hi < 0 ? 1 : 2;  // what was read up to the wrong character
                return false;
            }
            next_ += 2;
        } else {
            hi = DigitValue(badCharacter_ = Next());
            if (hi < 0) return false;
            lo = DigitValue(badCharacter_ = Next());
            if (lo < 0) return false;
        }
        byte = static_cast<uint8_t>(hi * 16 + lo);
        rom_.checksum = static_cast<uint8_t>(rom_.checksum + byte);
        return true;
    }

    // Up to count bytes as ReadPair reads them, into out; how many were read
    // before the end of the source or another character stopped it.
    int ReadPairs(uint8_t* out, int count) {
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
                badCharacter_ = hi < 0 ? p[0] : p[1];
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

    // The 1-based line the last record (or lost record) the skipping found starts on.
    uint32_t RecordLine() const { return recordLine_; }

    // The character a failed ReadPair or ReadPairs stopped at; kEndOfSource
    // when the source ended.
    int BadCharacter() const { return badCharacter_; }

    // True when the first bytes still to be read look like no text: a NUL
    // among them, or mostly control characters and bytes above ASCII.
    bool HeadLooksBinary() {
        if (Peek() == kEndOfSource) return false;
        const uint8_t* stop = next_ + std::min<ptrdiff_t>(end_ - next_, kHeadLength);
        int nonText = 0;
        for (const uint8_t* p = next_; p != stop; ++p) {
            if (*p == 0) return true;
            const bool space = *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v';
            if ((*p < 0x20 && !space) || *p >= 0x7F) ++nonText;
        }
        return nonText * 10 > (stop - next_) * 3;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    static constexpr ptrdiff_t kHeadLength = 512;

    // The 1-based line of p, which is in the current chunk and not before any
    // position asked for earlier: the lines are counted once, as the load goes.
    uint32_t LineAt(const uint8_t* p) {
        if (counted_ && p) lines_ += static_cast<uint32_t>(std::count(counted_, p, '\n'));
        counted_ = p;
        return lines_ + 1;
    }

    static int DigitValue(int c) { return c == kEndOfSource ? -1 : kHexDigits.value[c]; }

    // The next chunk of the file; false when there is no more (or no file).
    bool Refill() {
        if (!file_) return false;
        LineAt(end_);  // the chunk's lines, before it is overwritten
        const size_t n = std::fread(chunk_.data(), 1, chunk_.size(), file_);
        if (n == 0) return false;
        start_ = next_ = counted_ = chunk_.data();
        end_ = next_ + n;
        return true;
    }

    rom_image_t& rom_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> chunk_;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    const uint8_t* start_ = nullptr;    // what Position counts from (text in memory)
    const uint8_t* counted_ = nullptr;  // the lines before it are in lines_
    size_t beyond_ = 0;                 // a start past the end of the text stays where it was
    uint32_t lines_ = 0;
    uint32_t recordLine_ = 0;
    int badCharacter_ = kEndOfSource;
};

void ClearMap(rom_image_t& rom, int unit, uint32_t romSize) {
    uint32_t blocks = RomBlockCount(unit, romSize);
    for (uint32_t b = 0; b < blocks; ++b) {
        BlockRef ref = Block(rom, unit, static_cast<int>(b));
        if (!ref.flag) break;
        *ref.flag = 0;
        for (int i = 0; i < unit; ++i) ref.data[i] = 0xFF;
    }
}

LoadResult Result(LoadStatus status) {
    LoadResult result;
    result.status = status;
    return result;
}

std::string HexText(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// An illegal record at the line the reader last found one on.
LoadResult Illegal(const RecordReader& in, std::string reason) {
    LoadResult result = Result(LoadStatus::IllegalRecord);
    result.line = in.RecordLine();
    result.reason = std::move(reason);
    return result;
}

// A source that ended before its end record: no one line is at fault.
LoadResult NoEndRecord(const char* endRecords) {
    LoadResult result = Result(LoadStatus::IllegalRecord);
    result.reason = std::string("the program ends without an end record (") + endRecords + ")";
    return result;
}

// A line of hexadecimal digits that lost the start character of its record
// (or an S-record among Intel HEX records).
LoadResult LostRecord(const RecordReader& in) {
    return Illegal(in, "a line of hex digits without a record's start character (S or :)");
}

// A record whose digits stopped early: at the end of its line (its count
// promised more) or at a character that is no hexadecimal digit.
LoadResult Unreadable(const RecordReader& in, std::optional<uint8_t> count) {
    const int c = in.BadCharacter();
    if (c == kEndOfSource || c == '\n' || c == '\r')
        return Illegal(in, count ? "the record is shorter than its count " + HexText(*count, 2) + " says"
                                 : std::string("the record ends before its count"));
    if (std::isprint(c)) return Illegal(in, std::string("non-hex character '") + static_cast<char>(c) + "'");
    return Illegal(in, "non-hex character " + HexText(static_cast<uint32_t>(c), 2));
}

// A record whose checksum differs: when digits follow it, its count was too
// small for the record; else the checksum itself is wrong.
LoadResult ChecksumDiffers(RecordReader& in, uint8_t count, uint8_t expected, uint8_t found) {
    const int next = in.Peek();
    if (next != kEndOfSource && kHexDigits.value[next] >= 0)
        return Illegal(in, "the record is longer than its count " + HexText(count, 2) + " says");
    return Illegal(in, "checksum expected " + HexText(expected, 2) + ", found " + HexText(found, 2));
}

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

    void Store(uint32_t offset, uint8_t byte) {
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

// The bytes outside the ROM one load met: the first ends the load as
// AddressOver, the others tell how far the program runs past the ROM's end.
struct OutsideBytes {
    std::optional<LoadResult> first;
    std::optional<uint32_t> highest;  // the highest address past the ROM's last byte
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
    const RecordReader& in;
    const bool records;  // false: a binary, whose bytes have no lines
    OutsideBytes& outside;

    // The first address of the ROM the addresses count from.
    uint32_t RomFirst() const { return romBase != 0 ? romBase : options.topAligned ? options.topRomBase : 0; }
    uint32_t RomLast() const { return RomFirst() + romSize - 1; }

    // Where address a goes in the image; none when it is outside the ROM.
    std::optional<uint32_t> OffsetOf(uint32_t a) const { return RomOffsetOf(a, romSize, romBase, options); }

    void NoteOutside(uint32_t a) const {
        if (!outside.first) {
            LoadResult over = Result(kOver);
            if (romBase != 0) over.outsideAddress = a;
            over.line = records ? in.RecordLine() : 0;
            over.reason = "address " + HexText(a, 8) + " is outside the ROM " + HexText(RomFirst(), 8) + "-" +
                          HexText(RomLast(), 8);
            outside.first = over;
        }
        if (a > RomLast() && (!outside.highest || a > *outside.highest)) outside.highest = a;
    }
};

// Puts the byte for address a into the window's sink or into the image (a
// byte outside the ROM only noted); readByte gives it. False when the source
// could not give it.
template <class ReadByte>
bool PutByte(const Destination& to, uint32_t a, ReadByte readByte) {
    const bool inWindow = to.window && a >= to.window->low && a <= to.window->high;
    const std::optional<uint32_t> offset = inWindow ? std::nullopt : to.OffsetOf(a);
    if (!inWindow && !offset) to.NoteOutside(a);
    uint8_t byte = 0;
    if (!readByte(byte)) return false;
    if (to.outside.first) return true;  // the load has failed: the rest is only read
    if (!inWindow) to.image.Store(*offset, byte);
    else if (to.window->sink) to.window->sink(a, byte);
    return true;
}

bool IsHexDigit(int c) { return c != kEndOfSource && kHexDigits.value[c] >= 0; }

// The source after an end record, up to its next mark: the result when the
// source ends there (Ok) or holds a lost record (IllegalRecord); none at a mark.
std::optional<LoadResult> SkipAfterEndTo(char mark, RecordReader& in, SkippedLines& lines) {
    switch (in.SkipTextTo(mark, lines)) {
    case Skipped::EndOfSource: return Result(LoadStatus::Ok);
    case Skipped::LostRecord: return LostRecord(in);
    case Skipped::Mark: break;
    }
    return std::nullopt;
}

// The source after an S-record end record: text may follow, but no further
// data record (a second program, as `cat a.mot b.mot` makes) and no lost one.
LoadResult CheckAfterSRecordEnd(RecordReader& in, SkippedLines& lines) {
    for (;;) {
        if (auto ended = SkipAfterEndTo('S', in, lines)) return *ended;
        const int type = in.Next();
        if ((type == '1' || type == '2' || type == '3') && IsHexDigit(in.Peek()))
            return Illegal(in, "a data record after the end record");
        if (type != kEndOfSource) lines.Take(type);
    }
}

// The same after an Intel HEX end record: no further record of any type.
LoadResult CheckAfterIntelHexEnd(RecordReader& in, SkippedLines& lines) {
    for (;;) {
        if (auto ended = SkipAfterEndTo(':', in, lines)) return *ended;
        if (IsHexDigit(in.Peek())) return Illegal(in, "a record after the end record");
    }
}

LoadResult LoadSRecords(RecordReader& in, const Destination& to) {
    rom_image_t& rom = to.rom;
    SkippedLines lines;
    for (;;) {
        // A source that ends before a termination record is a truncated
        // program: it must never be written as if it were whole. So is one
        // with a record that lost its 'S'.
        switch (in.SkipTextTo('S', lines)) {
        case Skipped::EndOfSource: return NoEndRecord("S7, S8 or S9");
        case Skipped::LostRecord: return LostRecord(in);
        case Skipped::Mark: break;
        }
        int type = in.Next();
        if (type == kEndOfSource) return NoEndRecord("S7, S8 or S9");
        rom.checksum = 0;

        int addressBytes = 0;
        switch (type) {
        case '0':
        case '1':
        case '9': addressBytes = 2; break;
        case '2':
        case '8': addressBytes = 3; break;
        case '3':
        case '7': addressBytes = 4; break;
        default:
            return Illegal(in, std::isprint(type) ? std::string("unknown record type S") + static_cast<char>(type)
                                                  : "unknown record type S" + HexText(static_cast<uint32_t>(type), 2));
        }

        uint8_t count = 0;
        if (!in.ReadPair(count)) return Unreadable(in, std::nullopt);
        uint32_t address = 0;
        for (int i = 0; i < addressBytes; ++i) {
            uint8_t b = 0;
            if (!in.ReadPair(b)) return Unreadable(in, count);
            address = (address << 8) | b;
        }
        if (type == '7' || type == '8' || type == '9') return CheckAfterSRecordEnd(in, lines);

        int dataCount = static_cast<int>(count) - addressBytes - 1;
        if (type == '0') {
            // A header: read and checked like any record, nothing goes into the image.
            if (!SkipHeaderData(in, dataCount)) return Unreadable(in, count);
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
            if (!PutByte(to, a, give)) return Unreadable(in, count);
        }

        uint8_t expected = static_cast<uint8_t>(~rom.checksum);
        uint8_t stored = 0;
        if (!in.ReadPair(stored)) return Unreadable(in, count);
        if (stored != expected) return ChecksumDiffers(in, count, expected, stored);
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

// The `expected` data bytes of a record, big-endian; false when they cannot be read.
bool ReadHexValue(RecordReader& in, int expected, uint32_t& value) {
    value = 0;
    for (int i = 0; i < expected; ++i) {
        uint8_t b = 0;
        if (!in.ReadPair(b)) return false;
        value = (value << 8) | b;
    }
    return true;
}

// The data bytes an Intel HEX record of this type must carry; -1 for data
// records (any count) and for unknown types.
int FixedHexCount(uint8_t type) {
    switch (type) {
    case kHexEnd: return 0;
    case kHexSegmentBase:
    case kHexLinearBase: return 2;
    case kHexSegmentStart:
    case kHexLinearStart: return 4;
    default: return -1;
    }
}

// Intel HEX: ":" count, 16-bit offset, type, data, and a checksum that brings
// the byte sum of the record to zero. Records 00 carry data; 02 and 04 set the
// base of the offsets after them; 03 and 05 (start addresses) are checked and
// ignored; 01 ends the program.
LoadResult LoadIntelHex(RecordReader& in, const Destination& to) {
    uint32_t base = 0;
    bool segmented = false;
    SkippedLines lines;
    for (;;) {
        switch (in.SkipTextTo(':', lines)) {
        case Skipped::EndOfSource: return NoEndRecord("01");
        case Skipped::LostRecord: return LostRecord(in);
        case Skipped::Mark: break;
        }
        to.rom.checksum = 0;
        uint8_t count = 0, high = 0, low = 0, type = 0;
        if (!in.ReadPair(count)) return Unreadable(in, std::nullopt);
        if (!in.ReadPair(high) || !in.ReadPair(low) || !in.ReadPair(type)) return Unreadable(in, count);
        if (type > kHexLinearStart) return Illegal(in, "unknown record type " + HexText(type, 2));
        const int fixed = FixedHexCount(type);
        if (fixed >= 0 && count != fixed)
            return Illegal(in, "bad count " + HexText(count, 2) + " for a type " + HexText(type, 2).substr(2) +
                                   " record (it carries " + std::to_string(fixed) + " bytes)");
        const uint32_t offset = static_cast<uint32_t>(high) << 8 | low;
        uint32_t value = 0;
        switch (type) {
        case kHexData:
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t a = segmented ? base + ((offset + k) & 0xFFFF) : base + offset + k;
                if (!PutByte(to, a, [&in](uint8_t& byte) { return in.ReadPair(byte); })) return Unreadable(in, count);
            }
            break;
        case kHexEnd: break;
        case kHexSegmentBase:
        case kHexLinearBase:
            if (!ReadHexValue(in, 2, value)) return Unreadable(in, count);
            segmented = type == kHexSegmentBase;
            base = segmented ? value << 4 : value << 16;
            break;
        default:  // the start addresses
            if (!ReadHexValue(in, 4, value)) return Unreadable(in, count);
            break;
        }
        const uint8_t expected = static_cast<uint8_t>(0x100 - to.rom.checksum);
        uint8_t stored = 0;
        if (!in.ReadPair(stored)) return Unreadable(in, count);
        if (stored != expected) return ChecksumDiffers(in, count, expected, stored);
        if (type == kHexEnd) return CheckAfterIntelHexEnd(in, lines);
    }
}

// A plain binary: every byte of the source, the first at address base.
LoadResult LoadBinary(RecordReader& in, const Destination& to, uint32_t base) {
    for (uint32_t a = base;; ++a) {
        const int c = in.Next();
        if (c == kEndOfSource) return Result(LoadStatus::Ok);
        PutByte(to, a, [c](uint8_t& byte) {
            byte = static_cast<uint8_t>(c);
            return true;
        });
    }
}

// The load's result once the source is read: the first byte outside the ROM,
// with how far the program runs past its end, before any other.
LoadResult WithOutsideBytes(LoadResult parsed, const Destination& to) {
    if (!to.outside.first) return parsed;
    LoadResult over = *to.outside.first;
    if (to.outside.highest) over.bytesPastEnd = *to.outside.highest - to.RomLast();
    return over;
}

// Every loader, with its RX v2 twin (window not null): a binary when the
// options give its base, else Intel HEX when the first character that is not
// blank is ":", else S-records.
LoadResult LoadRecords(rom_image_t& rom, RecordReader& in, int unit, uint32_t romSize, uint32_t romBase,
                       const LoadOptions& options, const SplitWindow* window) {
    rom.DataBlockCount = 0;
    // A map too small for the ROM would be written past its end: refuse the load.
    if (!RomLayoutFits(unit, romSize)) return Result(kOver);
    ClearMap(rom, unit, romSize);
    ImageWriter image(rom, unit);
    OutsideBytes outside;
    const bool binary = options.binaryBase.has_value();
    const Destination to{rom, unit, romSize, romBase, options, window, image, in, !binary, outside};
    if (binary) return WithOutsideBytes(LoadBinary(in, to, *options.binaryBase), to);
    const bool looksBinary = in.HeadLooksBinary();
    LoadResult result = WithOutsideBytes(in.PeekPastBlanks() == ':' ? LoadIntelHex(in, to) : LoadSRecords(in, to), to);
    result.looksBinary = looksBinary && result.status == kIllegal;
    return result;
}

// The plain loader or the twin from the caller's file, or from the image's
// read-back buffer when MemorySource is on (its position kept in the image).
LoadResult LoadFromSource(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                          const LoadOptions& options, const SplitWindow* window) {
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

std::string PlaceAndReason(const LoadResult& result) {
    if (result.reason.empty() || result.line == 0) return result.reason;
    return "line " + std::to_string(result.line) + ": " + result.reason;
}

uint8_t* rom_image_t::BlockData(int unit, int b) { return Block(*this, unit, b).data; }

const uint8_t* rom_image_t::BlockData(int unit, int b) const {
    return Block(const_cast<rom_image_t&>(*this), unit, b).data;
}

bool rom_image_t::BlockUsed(int unit, int b) const {
    const uint8_t* flag = Block(const_cast<rom_image_t&>(*this), unit, b).flag;
    return flag && *flag != 0;
}

int rom_image_t::Capacity(int unit) {
    switch (unit) {
    case 32: return decltype(map32)::blocks;
    case 128: return decltype(map128)::blocks;
    case 256: return decltype(map256)::blocks;
    case 8192: return decltype(map8192)::blocks;
    default: return 0;
    }
}

uint32_t RomBlockCount(int unit, uint32_t romSize) {
    if (rom_image_t::Capacity(unit) == 0) return 0;
    uint32_t u = static_cast<uint32_t>(unit);
    return romSize / u + (romSize % u != 0 ? 1 : 0);
}

bool RomLayoutFits(int unit, uint32_t romSize) {
    int capacity = rom_image_t::Capacity(unit);
    if (capacity == 0 || romSize == 0) return false;
    return RomBlockCount(unit, romSize) <= static_cast<uint32_t>(capacity);
}

std::optional<uint32_t> RomOffsetOf(uint32_t a, uint32_t romSize, uint32_t romBase, const LoadOptions& options) {
    if (romBase != 0) {
        if (a < romBase || a > romBase + romSize - 1) return std::nullopt;
        return a - romBase;
    }
    const uint32_t offset = options.topAligned ? a - options.topRomBase : a;
    if (offset >= romSize) return std::nullopt;
    return offset;
}

void StoreImageByte(rom_image_t& rom, uint32_t offset, uint8_t byte, int unit) {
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
                           const LoadOptions& options) {
    return LoadFromSource(rom, source, unit, romSize, romBase, options, nullptr);
}

LoadResult LoadSRecordBytes(rom_image_t& rom, std::span<const uint8_t> text, int unit, uint32_t romSize,
                            uint32_t romBase, const LoadOptions& options) {
    RecordReader in(rom, text, 0);
    return LoadRecords(rom, in, unit, romSize, romBase, options, nullptr);
}

LoadResult LoadSRecordFileSplit(rom_image_t& rom, std::FILE* source, int unit, uint32_t romSize, uint32_t romBase,
                                const LoadOptions& options, const SplitWindow& window) {
    return LoadFromSource(rom, source, unit, romSize, romBase, options, &window);
}

}  // namespace k2
