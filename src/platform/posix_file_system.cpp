// Files on POSIX: descriptors opened without blocking and checked before use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace k2 {

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* OpenRegularFileForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

namespace {

// The regular file at path (created when missing) opened for writing, never
// through a symbolic link and never blocking on a FIFO or a device: those are
// refused without a byte written. Emptied when truncate, else written at its
// end; with onlyNew, a file already there is refused too.
std::FILE* OpenRegularFileToWrite(const std::string& path, bool truncate, std::string* reason, bool onlyNew = false) {
    int err = 0;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (truncate ? 0 : O_APPEND) |
                      (onlyNew ? O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    std::FILE* f = nullptr;
    if (fd < 0) {
        err = errno;
    } else {
        struct stat st {};
        err = ::fstat(fd, &st) != 0            ? errno
              : !S_ISREG(st.st_mode)           ? EEXIST
              : truncate && ::ftruncate(fd, 0) ? errno
                                               : 0;
        if (err == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            f = ::fdopen(fd, truncate ? "wb" : "ab");
            if (!f) err = errno;
        }
        if (!f) ::close(fd);
    }
    if (!f && reason) *reason = std::strerror(err);
    return f;
}

}  // namespace

std::FILE* CreateRegularFileForWriting(const std::string& path, std::string* reason) {
    return OpenRegularFileToWrite(path, true, reason);
}

std::FILE* OpenRegularFileForAppending(const std::string& path, std::string* reason) {
    return OpenRegularFileToWrite(path, false, reason);
}

std::FILE* CreateNewRegularFile(const std::string& path, std::string* reason) {
    return OpenRegularFileToWrite(path, true, reason, true);
}

bool FlushFileToDisk(std::FILE* f) { return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0; }

std::string ReplaceWithFile(const std::string& temporary, const std::string& path) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) return std::strerror(errno);
    // The folder is opened only as a folder (never a FIFO or a device), to
    // make its entry durable.
    std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

std::string NonRegularNodeKind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}

bool IsPathSeparator(char c) { return c == '/'; }

std::string ExecutableDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace k2
