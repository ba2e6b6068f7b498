/*
 * Picks the folder the programs write to and finds data files along an ordered list of folders.
 * Folder and file names are joined by plain concatenation, so folders carry their final separator
 * from the moment they are produced, and an empty string means that there is no such folder.
 * DataFolders builds the list that FindDataFile walks. No state is kept between calls: the
 * environment is read again each time, and ApplicationDirectory may create the user's data folder.
 */
#include "files/data_search.h"

#include <algorithm>
#include <filesystem>

#include "platform/console.h"
#include "platform/file_system.h"

#ifndef KESTRO2_SYSTEM_DATA_DIR
#define KESTRO2_SYSTEM_DATA_DIR "/usr/share/kestro2"
#endif

namespace k2 {

namespace {

// Empty stays empty: made into "/", a missing folder would put the file system's root on the
// search path.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string UserDataFolder() {
#ifdef _WIN32
    if (const std::optional<std::string> local = EnvironmentValue("LOCALAPPDATA"))
        return WithSeparator(*local) + "kestro2/";
#else
    // A relative XDG_DATA_HOME is passed over and HOME decides, so the result does not depend on
    // the current folder.
    if (const std::optional<std::string> xdg = EnvironmentValue("XDG_DATA_HOME"); xdg && xdg->front() == '/')
        return WithSeparator(*xdg) + "kestro2/";
    if (const std::optional<std::string> home = EnvironmentValue("HOME"))
        return WithSeparator(*home) + ".local/share/kestro2/";
#endif
    return {};
}

// Installed programs live in <prefix>/bin beside <prefix>/share/kestro2, a
// folder the user may not write to.
bool IsInstalledProgramFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path bin = PathFromUtf8(folder);
    return bin.filename() == "bin" && std::filesystem::is_directory(bin.parent_path() / "share" / "kestro2", ec);
}

// The user's data folder, made when missing; empty when it cannot be made.
std::string MadeUserDataFolder() {
    const std::string folder = UserDataFolder();
    std::error_code ec;
    // create_directories also returns false for a folder that is already there, but then leaves ec
    // clear; only false together with an error is a failure.
    if (folder.empty() || (!std::filesystem::create_directories(PathFromUtf8(folder), ec) && ec)) return {};
    return folder;
}

}  // namespace

std::string ApplicationDirectory(const std::string& option) {
    std::string dir = option;
    if (dir.empty()) dir = EnvironmentValue("KESTRO2_HOME").value_or("");
    if (dir.empty()) {
        dir = ExecutableDirectory();
        if (IsInstalledProgramFolder(dir)) {
            // When the user's folder cannot be made, the executable's own folder stays the answer.
            if (std::string user = MadeUserDataFolder(); !user.empty()) dir = user;
        }
    }
    if (dir.empty()) return "./";
    if (!IsPathSeparator(dir.back())) dir += '/';
    return dir;
}

std::vector<std::string> DataFolders(const std::string& appDirectory, const std::string& cpuInfoFolder) {
    std::vector<std::string> folders;
    for (const std::string& f : {WithSeparator(appDirectory), WithSeparator(cpuInfoFolder), UserDataFolder(),
                                 WithSeparator(KESTRO2_SYSTEM_DATA_DIR)})
        if (!f.empty() && std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    return folders;
}

DataSearch FindDataFile(const std::string& name, const std::vector<std::string>& folders) {
    DataSearch search;
    for (const std::string& folder : folders) {
        // Recorded before the test, so the folder that holds the file is listed too.
        search.searched.push_back(folder);
        std::error_code ec;
        // With ec, a missing or unreadable folder counts as not found instead of throwing, and the
        // search goes on.
        if (std::filesystem::is_regular_file(PathFromUtf8(folder + name), ec)) {
            search.path = folder + name;
            break;
        }
    }
    return search;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace k2
