// The parts of the file layer that are the same on every system.
#include "platform/file_system.h"

namespace k2 {

std::filesystem::path PathFromUtf8(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool HasDirectoryPart(const std::string& path) {
    for (char c : path)
        if (IsPathSeparator(c)) return true;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') return true;
#endif
    return false;
}

}  // namespace k2
