// Shift-JIS text on Windows: the system's code page 932 (the same table as
// iconv's "CP932" on POSIX).
#include <windows.h>

#include "platform/sjis.h"
#include "platform/win32_text.h"

namespace k2 {

namespace {

constexpr UINT kShiftJis = 932;

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string SjisToUtf8(const std::string& sjis) {
    if (IsAscii(sjis)) return sjis;
    // Bytes that are no Shift-JIS character become U+FFFD.
    const int n = MultiByteToWideChar(kShiftJis, 0, sjis.data(), static_cast<int>(sjis.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(kShiftJis, 0, sjis.data(), static_cast<int>(sjis.size()), wide.data(), n);
    return Utf8FromWide(wide);
}

std::string Utf8ToSjis(const std::string& utf8) {
    if (IsAscii(utf8)) return utf8;
    // Characters Shift-JIS does not have become '?'.
    const std::wstring wide = WideFromUtf8(utf8);
    const int n =
        WideCharToMultiByte(kShiftJis, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, "?", nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(kShiftJis, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, "?", nullptr);
    return out;
}

}  // namespace k2
