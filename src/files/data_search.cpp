#include "files/data_search.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#ifndef KESTRO2_SYSTEM_DATA_DIR
#define KESTRO2_SYSTEM_DATA_DIR "/usr/share/kestro2"
#endif

namespace k2 {

namespace {

std::string WithSeparator(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string UserDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return WithSeparator(xdg) + "kestro2/";
    if (const char* home = std::getenv("HOME"); home && *home) return WithSeparator(home) + ".local/share/kestro2/";
    return {};
}

}  // namespace

std::vector<std::string> DataFolders(const std::string& appDirectory, const std::string& cpuInfoFolder)
{
    std::vector<std::string> folders;
    for (const std::string& f : {WithSeparator(appDirectory), WithSeparator(cpuInfoFolder), UserDataFolder(),
                                 WithSeparator(KESTRO2_SYSTEM_DATA_DIR)})
        if (!f.empty() && std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    return folders;
}

DataSearch FindDataFile(const std::string& name, const std::vector<std::string>& folders)
{
    DataSearch search;
    for (const std::string& folder : folders) {
        search.searched.push_back(folder);
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder + name, ec)) {
            search.path = folder + name;
            break;
        }
    }
    return search;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace k2
