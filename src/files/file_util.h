// Whole-file reads into bounded buffers, and whole-file writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace k2 {

enum class FileReadError {
    kNone,
    kCannotOpen,  // missing, no permission...
    kNotAFile,    // a directory
    kTooLarge,    // longer than the caller's buffer
    kReadFailed,  // an I/O error while reading
};

struct FileReadInfo {
    FileReadError error = FileReadError::kNone;
    uint64_t size = 0;              // the file's size when known (kTooLarge: the size found)
    bool sizeIsLowerBound = false;  // kTooLarge found while reading: size is capacity + 1, at least
    uint64_t capacity = 0;          // the caller's limit
    std::string detail;             // the system's reason, when there is one
};

// Reads the whole file at path into buf[0..capacity) and sets length. A regular
// file longer than capacity is refused from its size, before anything is read;
// any other file (a pipe, a device) is refused once more than capacity bytes
// have arrived. Never writes outside buf[0..capacity). On failure: false, why
// (when given) gets an English sentence naming the file, info the details.
bool ReadWholeFileInto(const std::string& path, uint8_t* buf, size_t capacity, size_t& length,
                       std::string* why = nullptr, FileReadInfo* info = nullptr);

// The same into a vector of at most maxBytes bytes (sized to the file).
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string* why = nullptr,
                   FileReadInfo* info = nullptr);

// The failure described by info, for path, in English or in Japanese.
std::string FileReadErrorText(const std::string& path, const FileReadInfo& info, bool english);

// Opens a regular file for reading; null for anything else (missing, a
// folder, a FIFO, a device), found without blocking on the open.
std::FILE* OpenRegularFile(const std::string& path);

// The file name of a path without its directory part.
std::string FileNamePart(const std::string& path);

// Writes data to path through a temporary file in the same folder (path +
// ".k2tmp") that then replaces path, so a failed write leaves no half-written
// file behind. Only a regular file is replaced: a symbolic link (whatever it
// points to), a FIFO, a device, a folder or a socket at path is refused and
// left as it is, and so is anything but a regular file at the temporary name.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t count, std::string* why = nullptr);

}  // namespace k2
