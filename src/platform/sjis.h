// Shift-JIS (code page 932) text at the edges: files hold Shift-JIS bytes,
// the operator sees UTF-8.
#pragma once

#include <string>

namespace k2 {

// Shift-JIS bytes that do not decode become U+FFFD; characters without a
// Shift-JIS code become "?". ASCII passes unchanged.
std::string SjisToUtf8(const std::string& sjis);
std::string Utf8ToSjis(const std::string& utf8);

}  // namespace k2
