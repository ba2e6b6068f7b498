/*
 * Converts text between CP932 and UTF-8 with one iconv loop that serves both directions; they
 * differ in the replacement text and in how far the loop skips after a bad sequence. Input that is
 * all ASCII, or for which no converter can be opened, comes back unchanged. iconv itself advances
 * the source pointer and the remaining count, so each pass resumes where the last one stopped.
 */
#include "platform/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace k2 {

namespace {

// Converts with iconv; an unconvertible input sequence is replaced by
// `replacement` (already in the target encoding) and skipped: one byte, or one
// character when converting from UTF-8.
std::string Convert(const char* to, const char* from, const std::string& in, const std::string& replacement,
                    bool fromUtf8) {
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
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out += replacement;
        size_t skip = 1;
        if (fromUtf8) {
            unsigned char c = static_cast<unsigned char>(*src);
            skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            // A character cut off at the end of the input would otherwise wrap the unsigned
            // srcLeft: lead byte E3 with one byte left gives skip 3, cut to 1.
            if (skip > srcLeft) skip = srcLeft;
        }
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string SjisToUtf8(const std::string& sjis) { return Convert("UTF-8", "CP932", sjis, "\xEF\xBF\xBD", false); }
std::string Utf8ToSjis(const std::string& utf8) { return Convert("CP932", "UTF-8", utf8, "?", true); }

}  // namespace k2
