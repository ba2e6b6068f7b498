// Where CPU information files and writing programs are looked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace k2 {

// The application directory, with its final separator: the option (--app-dir)
// when given, else $KESTRO2_HOME, else the executable's folder. Installed
// programs (in <prefix>/bin beside <prefix>/share/kestro2) take the user's
// data folder instead, made when missing: the files the programs write (the
// settings file, MyPage, communication logs) go there, and the installed data
// is found further along the search path.
std::string ApplicationDirectory(const std::string& option = "");

// The folders a data file is looked for in, in this order, each with its
// final separator and none twice: the application directory, the CPU
// information file's own folder (when given), the user's data folder
// ($XDG_DATA_HOME/kestro2, by default ~/.local/share/kestro2) and the
// installed one (share/kestro2 under the install prefix).
std::vector<std::string> DataFolders(const std::string& appDirectory, const std::string& cpuInfoFolder = "");

// The result of a look-up: the file found (none: not found) and the folders
// tried, up to the one that held it.
struct DataSearch {
    std::optional<std::string> path;
    std::vector<std::string> searched;
};

// Looks for the file name (a bare name) in the folders, in order; the first
// regular file wins.
DataSearch FindDataFile(const std::string& name, const std::vector<std::string>& folders);

// The folder of a file's path, with its final separator ("./" for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace k2
