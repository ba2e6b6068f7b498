// Files and paths as the operating system has them. Paths are UTF-8 text
// everywhere in the program; on Windows they become UTF-16 only here, at the
// system's calls (so a file under a Japanese folder name opens).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace k2 {

std::filesystem::path PathFromUtf8(const std::string& path);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Opens a regular file for reading ("rb"); null for anything else (missing,
// a folder, a FIFO, a device), found without blocking on the open.
std::FILE* OpenRegularFileForReading(const std::string& path);

// Creates (or truncates) the regular file at path for writing ("wb"); a
// symbolic link or any other node there is refused without being opened for
// writing. On failure null, and *reason gets the system's reason.
std::FILE* CreateRegularFileForWriting(const std::string& path, std::string* reason);

// The same without emptying it: what is written goes to its end.
std::FILE* OpenRegularFileForAppending(const std::string& path, std::string* reason);

// Creates a new regular file at path for writing; anything already there (a
// file, a link, any other node) is refused and left as it was.
std::FILE* CreateNewRegularFile(const std::string& path, std::string* reason);

// The file's bytes flushed and on the disk; false (errno set) when not.
bool FlushFileToDisk(std::FILE* f);

// Renames temporary over path in one step (path is then the old file or the
// new one, never neither), the folder's new entry made durable where the
// system lets it be: empty, or the system's reason. Both are files the caller
// wrote or checked through the functions above.
std::string ReplaceWithFile(const std::string& temporary, const std::string& path);

// What kind of node path is when it is not a regular file: "a symbolic link",
// "a FIFO", "a folder", ...; empty for a regular file and for nothing there.
std::string NonRegularNodeKind(const std::string& path);

// '/' everywhere; '\\' too on Windows.
bool IsPathSeparator(char c);
// Whether path names a folder (has a separator, or a drive on Windows).
bool HasDirectoryPart(const std::string& path);

// The folder of the running executable, without a final separator; empty
// when the system does not say.
std::string ExecutableDirectory();

}  // namespace k2
