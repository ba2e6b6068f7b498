// Files on Windows: UTF-16 names at the system's calls; only disk files count
// as regular files (not a device such as NUL or COM1, not a folder).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <system_error>

#include "platform/file_system.h"
#include "platform/win32_text.h"

namespace k2 {

namespace {

std::FILE* StreamFromHandle(HANDLE h, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

bool IsDiskFile(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

std::FILE* OpenRegularFileForReading(const std::string& path) {
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!IsDiskFile(h)) {
        CloseHandle(h);
        return nullptr;
    }
    return StreamFromHandle(h, _O_RDONLY, "rb");
}

namespace {

// The disk file at path (created when missing) opened for writing, never
// through a reparse point (a link) or onto a device. Emptied when truncate,
// else written at its end. Others may write it too (a log claimed by a lock
// is then written by the job through a handle of its own). With onlyNew, a
// file already there is refused too.
std::FILE* OpenRegularFileToWrite(const std::string& path, bool truncate, std::string* reason, bool onlyNew = false) {
    HANDLE h =
        CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    onlyNew ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (reason) *reason = SystemErrorText(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsDiskFile(h) ||
        (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        if (reason) *reason = SystemErrorText(ERROR_FILE_EXISTS);
        return nullptr;
    }
    if (truncate && !SetEndOfFile(h)) {
        if (reason) *reason = SystemErrorText(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = StreamFromHandle(h, truncate ? _O_WRONLY : _O_WRONLY | _O_APPEND, truncate ? "wb" : "ab");
    if (!f && reason) *reason = "cannot open a stream on the file";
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

bool FlushFileToDisk(std::FILE* f) { return std::fflush(f) == 0 && _commit(_fileno(f)) == 0; }

std::string ReplaceWithFile(const std::string& temporary, const std::string& path) {
    if (MoveFileExW(WideFromUtf8(temporary).c_str(), WideFromUtf8(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return std::system_category().message(static_cast<int>(GetLastError()));
}

std::string NonRegularNodeKind(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "a character device";
    return {};
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string ExecutableDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const size_t cut = buffer.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::string() : Utf8FromWide(buffer.substr(0, cut));
}

}  // namespace k2
