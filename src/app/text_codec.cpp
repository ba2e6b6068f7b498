/*
 * Converts between QString and the encodings of files, messages and paths; Shift-JIS goes through
 * UTF-8 in both directions.
 */
#include "app/text_codec.h"

#include <QFile>

#include "platform/sjis.h"

namespace k2 {

QString FromShiftJis(const std::string& bytes) { return QString::fromStdString(SjisToUtf8(bytes)); }

std::string ToShiftJis(const QString& text) { return Utf8ToSjis(text.toStdString()); }

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string ToUtf8(const QString& text) { return text.toStdString(); }

bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte calls for, -1 for a byte that cannot
        // lead: E3 81 82 gives 2, and i then moves on by 3.
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // C0 and C1 could only start overlong forms of ASCII characters.
        if (n < 0 || (n == 1 && c < 0xC2)) return false;
        for (int k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the string is invalid.
            if (i + static_cast<size_t>(k) >= s.size()) return false;
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
        }
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

QString FromFileText(const std::string& bytes) { return IsValidUtf8(bytes) ? FromUtf8(bytes) : FromShiftJis(bytes); }

#ifdef _WIN32
std::string ToCorePath(const QString& path) { return path.toStdString(); }
QString FromCorePath(const std::string& path) { return QString::fromStdString(path); }
#else
std::string ToCorePath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromCorePath(const std::string& path) { return QFile::decodeName(path.c_str()); }
#endif

}  // namespace k2
