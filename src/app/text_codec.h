// Text at the window's edge: Shift-JIS bytes of CPU information files and
// initialisation files, UTF-8 of the core's messages, QString of the widgets.
#pragma once

#include <QString>
#include <string>

namespace k2 {

// Shift-JIS (code page 932) bytes to text; undecodable bytes become U+FFFD.
QString FromShiftJis(const std::string& bytes);
// Text to Shift-JIS bytes; characters without a code become '?'.
std::string ToShiftJis(const QString& text);
QString FromUtf8(const std::string& text);
std::string ToUtf8(const QString& text);
bool IsValidUtf8(const std::string& bytes);
// A name read from a text file: taken as UTF-8 when it is valid UTF-8,
// otherwise decoded as Shift-JIS (files written on the original platform).
QString FromFileText(const std::string& bytes);
// A file name as the core takes it (UTF-8 on Windows, where the core turns it
// into UTF-16 at the system's calls; the file system's own bytes elsewhere), and back.
std::string ToCorePath(const QString& path);
QString FromCorePath(const std::string& path);

}  // namespace k2
