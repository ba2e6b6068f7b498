// CPU information files: the magic check, the parser and the label display helper.
#include "files/cpu_info.h"

#include <cstdio>

#include "link/context.h"
#include "link/link.h"

namespace k2 {

namespace {

// Reads a CPU information file a character at a time, the way a text-mode
// stream delivers it: a CR LF pair comes out as one LF. One character can be
// pushed back, so that a number's end is read again by what follows.
class KsiReader {
public:
    explicit KsiReader(std::FILE* f) : f_(f) {}

    int Get()
    {
        if (pushed_ != kNone) {
            int c = pushed_;
            pushed_ = kNone;
            return c;
        }
        int c = std::fgetc(f_);
        if (c == '\r') {
            int n = std::fgetc(f_);
            if (n == '\n') return '\n';
            if (n != EOF) std::ungetc(n, f_);
        }
        return c;
    }

    void Unget(int c) { pushed_ = c; }

    // Skips spaces, tabs and line breaks; returns the first other character
    // (EOF at the end), pushed back for the caller to read.
    int SkipSeparators()
    {
        for (;;) {
            int c = Get();
            if (c == ' ' || c == '\t' || c == '\n') continue;
            Unget(c);
            return c;
        }
    }

private:
    static constexpr int kNone = -2;
    std::FILE* f_;
    int pushed_ = kNone;
};

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Separators, then a decimal number (value * 10 + digit in 32 bits).
bool ReadDecimal(KsiReader& in, uint32_t& value)
{
    if (!IsDigit(in.SkipSeparators())) return false;
    value = 0;
    for (;;) {
        int c = in.Get();
        if (!IsDigit(c)) {
            in.Unget(c);
            return true;
        }
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
}

// A hexadecimal number at the current position (separators already skipped).
bool ReadHex(KsiReader& in, uint32_t& value)
{
    int c = in.Get();
    if (HexValue(c) < 0) {
        in.Unget(c);
        return false;
    }
    value = 0;
    while (HexValue(c) >= 0) {
        value = value * 16u + static_cast<uint32_t>(HexValue(c));
        c = in.Get();
    }
    in.Unget(c);
    return true;
}

// Separators, then a quoted text up to the next double quote or the end of
// the file. A text longer than the record can hold rejects the file.
bool ReadQuoted(KsiReader& in, std::string& text)
{
    if (in.SkipSeparators() != '"') return false;
    in.Get();
    text.clear();
    for (;;) {
        int c = in.Get();
        if (c == EOF || c == '"') return true;
        if (text.size() >= static_cast<size_t>(kMaxQuotedText)) return false;
        text.push_back(static_cast<char>(c));
    }
}

struct FileCloser {
    std::FILE* f;
    ~FileCloser()
    {
        if (f) std::fclose(f);
    }
};

}  // namespace

bool CheckCpuInfoMagic(Context& ctx, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ShowMessageBox(ctx, "CPU情報ファイルがオープンできません");
        return false;
    }
    char magic[3] = {};
    size_t got = std::fread(magic, 1, 3, f);
    std::fclose(f);
    if (got != 3 || magic[0] != 'K' || magic[1] != 'S' || magic[2] != '2') {
        ShowMessageBox(ctx, "このファイルはCPU情報ファイルではありません");
        return false;
    }
    return true;
}

bool ReadCpuInfoFile(Context& ctx, cpu_info_t& record, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    FileCloser closer{f};
    KsiReader in(f);

    if (in.Get() != 'K' || in.Get() != 'S' || in.Get() != '2') return false;

    // Parsed into a record of our own: the caller's record changes only on success.
    cpu_info_t r;
    uint32_t v = 0;
    if (!ReadDecimal(in, v)) return false;
    r.cpuType = static_cast<int32_t>(v);
    switch (r.cpuType) {
    case 0: case 1: case 2: case 4: case 5: case 10: break;
    default:
        ShowMessageBox(ctx, "このバージョンのKESTROでは対応していません");
        return false;
    }

    if (!ReadQuoted(in, r.cpuName)) return false;
    if (!ReadQuoted(in, r.programFile)) return false;

    if (!ReadDecimal(in, v)) return false;
    if (v > static_cast<uint32_t>(kMaxBaudEntries)) return false;
    r.baudCount = static_cast<int32_t>(v);
    for (int i = 0; i < r.baudCount; ++i) {
        if (!ReadDecimal(in, v)) return false;
        r.baudRates[i] = static_cast<int32_t>(v);
        if (!ReadQuoted(in, r.baudLabels[i])) return false;
    }

    if (!ReadDecimal(in, v)) return false;
    r.eraseSelection = static_cast<int32_t>(v);
    if (!ReadDecimal(in, v)) return false;
    r.blockSize = static_cast<int32_t>(v);

    in.SkipSeparators();
    if (!ReadHex(in, r.romLast)) return false;
    in.SkipSeparators();
    if (!ReadHex(in, r.romBase)) r.romBase = 0;

    record = r;
    return true;
}

std::string WaveDashToHyphen(const std::string& text)
{
    // Walk the text character by character, so that the trail byte of a
    // double-byte character is never taken for the start of a wave dash.
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (!lead) continue;
        if (i + 1 >= out.size()) break;
        if (c == 0x81 && static_cast<unsigned char>(out[i + 1]) == 0x60) {
            out.replace(i, 2, "-");
            return out;
        }
        ++i;
    }
    return out;
}

}  // namespace k2
