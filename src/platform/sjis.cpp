/*
 * Converts text between CP932 and UTF-8 through one iconv loop, with the two public functions only
 * choosing the direction. ASCII-only input skips iconv, and input is returned as it is when no
 * converter can be opened.
 */
#include "platform/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace k2 {

namespace {

std::string Convert(const std::string& in, const char* to, const char* from) {
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (ascii) return in;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
        if (r == static_cast<size_t>(-1)) {
            // The buffer was full, not the input bad: its contents are already in out and src has
            // moved on, so the next pass continues with an empty buffer.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: show one "?" and go on.
            out += '?';
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string SjisToUtf8(const std::string& sjis) { return Convert(sjis, "UTF-8", "CP932"); }
std::string Utf8ToSjis(const std::string& utf8) { return Convert(utf8, "CP932", "UTF-8"); }

}  // namespace k2
