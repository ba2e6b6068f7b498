// Fuzz target: the Shift-JIS edges, both directions on any bytes. Decoding
// gives well-formed UTF-8; what encoding gives decodes and encodes to itself.
#include <cstdint>
#include <string>

#include "platform/sjis.h"

namespace {

// The lead byte gives the number n of continuation bytes and the top bits of the code point; each
// continuation byte then adds six bits. The range checks come last, on the assembled value.
bool WellFormedUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) n = 1, cp = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) n = 2, cp = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) n = 3, cp = lead & 0x07;
        else return false;
        // i + n is the index of the last continuation byte, so E3 81 at the end of the text fails
        // here before anything is read past it.
        if (i + n >= text.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // Indexed by n, the smallest value that needs that length: E0 80 80 assembles to 0, below
        // 0x800, and is refused as overlong.
        const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

bool Ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string utf8 = k2::SjisToUtf8(bytes);
    if (!WellFormedUtf8(utf8)) __builtin_trap();
    if (Ascii(bytes) && utf8 != bytes) __builtin_trap();

    const std::string sjis = k2::Utf8ToSjis(bytes);
    if (Ascii(bytes) && sjis != bytes) __builtin_trap();
    // The round trip starts from sjis, not from the input, because arbitrary bytes need not
    // survive the first conversion.
    if (k2::Utf8ToSjis(k2::SjisToUtf8(sjis)) != sjis) __builtin_trap();
    return 0;
}
