// Windows only: UTF-8 inside the program, UTF-16 at the system's calls, and
// the system's own text for an error code.
#pragma once

#include <windows.h>

#include <string>

namespace k2 {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
// The system's message for an error code (FormatMessage), without its final
// full stop and line break, as strerror gives it on POSIX.
std::string SystemErrorText(DWORD error);

}  // namespace k2
