// Whole-file reads into bounded buffers, and whole-file writes.
#include "files/file_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace k2 {

namespace fs = std::filesystem;

namespace {

// Builds the message from info, so detail, size and capacity must be set before the call. The
// result is always false, which lets a caller return it directly.
bool Fail(FileReadInfo& info, FileReadError error, const std::string& path, std::string* why) {
    info.error = error;
    if (why) *why = FileReadErrorText(path, info, true);
    return false;
}

// The checks before reading: exists, not a folder, a regular file's size within
// capacity. Returns the open file or null (info and why filled).
std::FILE* OpenForBoundedRead(const std::string& path, size_t capacity, FileReadInfo& info, std::string* why) {
    // Starts from a fresh record, so that a caller's reused info carries nothing over from an
    // earlier read.
    info = FileReadInfo{};
    info.capacity = capacity;
    std::error_code ec;
    const fs::path p = PathFromUtf8(path);
    const fs::file_status st = fs::status(p, ec);
    // A missing file may show up as an error code or just as a status that does not exist; the
    // second case has no message of its own, hence the ENOENT text.
    if (ec || !fs::exists(st)) {
        info.detail = ec ? ec.message() : std::strerror(ENOENT);
        Fail(info, FileReadError::kCannotOpen, path, why);
        return nullptr;
    }
    if (fs::is_directory(st)) {
        Fail(info, FileReadError::kNotAFile, path, why);
        return nullptr;
    }
    // Only a regular file has a size to check here. A pipe or device goes on to be opened, and the
    // read loops hold it to the capacity.
    if (fs::is_regular_file(st)) {
        const uintmax_t size = fs::file_size(p, ec);
        if (ec) {
            info.detail = ec.message();
            Fail(info, FileReadError::kCannotOpen, path, why);
            return nullptr;
        }
        info.size = size;
        if (size > capacity) {
            Fail(info, FileReadError::kTooLarge, path, why);
            return nullptr;
        }
    }
    std::FILE* f = OpenFile(path, "rb");
    if (!f) {
        info.detail = std::strerror(errno);
        Fail(info, FileReadError::kCannotOpen, path, why);
    }
    return f;
}

// Reads up to room bytes into dst; sets overflow when a byte beyond them exists.
// False on an I/O error.
bool ReadUpTo(std::FILE* f, uint8_t* dst, size_t room, size_t& got, bool& overflow, int& err) {
    got = 0;
    overflow = false;
    // fread may deliver less than asked for, so the loop goes on until the room is full or a read
    // brings nothing, at the end of the file or on an error.
    while (got < room) {
        const size_t n = std::fread(dst + got, 1, room - got, f);
        if (n == 0) break;
        got += n;
    }
    // A full buffer alone does not tell a file that just fits from a longer one, so one more byte
    // is tried. With room for 4 bytes, a 4-byte file ends here and a 5-byte file sets overflow.
    if (!std::ferror(f) && got == room) {
        unsigned char extra;
        overflow = std::fread(&extra, 1, 1, f) == 1;
    }
    // Taken before the caller's fclose, which may change errno; it means something only when the
    // result is false.
    err = errno;
    return std::ferror(f) == 0;
}

}  // namespace

// Reads straight into the caller's buffer, which must hold capacity bytes. After a failure length
// is 0, though the buffer may already hold part of the file.
bool ReadWholeFileInto(const std::string& path, uint8_t* buf, size_t capacity, size_t& length, std::string* why,
                       FileReadInfo* infoOut) {
    FileReadInfo local;
    FileReadInfo& info = infoOut ? *infoOut : local;
    length = 0;
    std::FILE* f = OpenForBoundedRead(path, capacity, info, why);
    if (!f) return false;
    size_t got = 0;
    bool overflow = false;
    int err = 0;
    const bool ok = ReadUpTo(f, buf, capacity, got, overflow, err);
    std::fclose(f);
    if (!ok) {
        info.detail = std::strerror(err);
        return Fail(info, FileReadError::kReadFailed, path, why);
    }
    if (overflow) {
        // It grew since its size was taken, or it has no size (a pipe).
        info.size = static_cast<uint64_t>(capacity) + 1;
        // Reading stopped one byte past the capacity, so the size is only a minimum, and the
        // message says "longer than" instead of giving a length.
        info.sizeIsLowerBound = true;
        return Fail(info, FileReadError::kTooLarge, path, why);
    }
    info.size = got;
    length = got;
    return true;
}

// Collects the bytes in a vector of its own and moves them to out at the very end, so a failed
// read leaves out as it was.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string* why,
                   FileReadInfo* infoOut) {
    FileReadInfo local;
    FileReadInfo& info = infoOut ? *infoOut : local;
    std::FILE* f = OpenForBoundedRead(path, maxBytes, info, why);
    if (!f) return false;
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(std::min<uint64_t>(info.size, maxBytes)));
    uint8_t chunk[16384];
    bool overflow = false;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n == 0) break;
        // data never grows past maxBytes, so the subtraction cannot wrap. With maxBytes 20000, a
        // first chunk of 16384 leaves 3616: a second chunk of 3616 bytes fits, one of 3617 is an
        // overflow.
        if (n > maxBytes - data.size()) {
            overflow = true;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        info.detail = std::strerror(err);
        return Fail(info, FileReadError::kReadFailed, path, why);
    }
    if (overflow) {
        info.size = static_cast<uint64_t>(maxBytes) + 1;
        info.sizeIsLowerBound = true;
        return Fail(info, FileReadError::kTooLarge, path, why);
    }
    info.size = data.size();
    out = std::move(data);
    return true;
}

// Works from path and info alone, so a caller that kept the info can show the same failure in the
// other language later.
std::string FileReadErrorText(const std::string& path, const FileReadInfo& info, bool english) {
    const std::string name = "\"" + path + "\"";
    const std::string detail = info.detail.empty() ? "" : " (" + info.detail + ")";
    switch (info.error) {
    case FileReadError::kNone: return english ? name + " was read." : name + " を読み込みました。";
    case FileReadError::kCannotOpen:
        return english ? "Cannot open " + name + detail + "." : name + " を開けません" + detail + "。";
    case FileReadError::kNotAFile:
        return english ? name + " is a folder, not a file." : name + " はフォルダです。ファイルではありません。";
    case FileReadError::kTooLarge: {
        const std::string cap = std::to_string(info.capacity);
        if (info.sizeIsLowerBound)
            return english ? name + " is longer than " + cap + " bytes, the most that fit. The file was not read."
                           : name + " が " + cap + " バイトの上限を超えています。ファイルは読み込みませんでした。";
        const std::string size = std::to_string(info.size);
        return english ? name + " is " + size + " bytes long; at most " + cap + " bytes fit. The file was not read."
                       : name + " の大きさ（" + size + " バイト）が上限 " + cap +
                             " バイトを超えています。ファイルは読み込みませんでした。";
    }
    case FileReadError::kReadFailed:
        return english ? "Cannot read " + name + detail + "." : name + " を読み込めません" + detail + "。";
    }
    return {};
}

std::string FileNamePart(const std::string& path) { return Utf8FromPath(PathFromUtf8(path).filename()); }

// Writes a temporary file beside the target and renames it over the target once all the bytes are
// out. Until that rename the old content stays in place, so a failed write does not cost the user
// the previous file.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t count, std::string* why) {
    if (const std::string kind = NonRegularNodeKind(path); !kind.empty()) {
        if (why) *why = "\"" + path + "\" is " + kind + ", not a regular file; it was left unchanged.";
        return false;
    }
    const std::string temp = path + ".k2tmp";
    std::string openFailure;
    std::FILE* f = CreateRegularFileForWriting(temp, &openFailure);
    if (!f) {
        if (why) *why = "Cannot create \"" + temp + "\" (" + openFailure + ").";
        return false;
    }
    // A count of 0 makes an empty file without touching data, which may then be null.
    bool ok = count == 0 || std::fwrite(data, 1, count, f) == count;
    int err = ok ? 0 : errno;
    // Buffered bytes may reach the disk only here, so a full disk can show up after fwrite
    // succeeded. The flush stands before ok in the condition so that it runs in any case, while
    // err keeps the first failure.
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // The file is closed even after an earlier failure, and before it is removed or renamed:
    // Windows may refuse both for an open file.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    std::error_code ec;
    if (!ok) {
        fs::remove(PathFromUtf8(temp), ec);
        if (why) *why = "Cannot write \"" + path + "\" (" + std::strerror(err) + ").";
        return false;
    }
    fs::rename(PathFromUtf8(temp), PathFromUtf8(path), ec);
    if (ec) {
        // A separate code for the clean-up, so that ec still holds the rename's error for the
        // message.
        std::error_code ignored;
        fs::remove(PathFromUtf8(temp), ignored);
        if (why) *why = "Cannot write \"" + path + "\" (" + ec.message() + ").";
        return false;
    }
    return true;
}

std::FILE* OpenRegularFile(const std::string& path) { return OpenRegularFileForReading(path); }

}  // namespace k2
