#include "cli/write_guards.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/file.h>
#endif

#include <filesystem>

#include "platform/file_system.h"

namespace k2cli {

namespace {

// Whether an existing node at path is something other than a regular file
// (followed through links): a FIFO, a device, a folder.
bool ExistsButIsNotRegular(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(k2::PathFromUtf8(path), ec);
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st);
}

// The same file under any name; for names of which one is not there yet, the
// same name once links and dots are resolved.
bool SameFile(const std::string& a, const std::string& b) {
    const std::filesystem::path pa = k2::PathFromUtf8(a), pb = k2::PathFromUtf8(b);
    std::error_code ec;
    if (std::filesystem::equivalent(pa, pb, ec) && !ec) return true;
    std::error_code ea, eb;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(pa, ea),
                                cb = std::filesystem::weakly_canonical(pb, eb);
    return !ea && !eb && ca == cb;
}

constexpr int kMaxLogNumber = 99;

}  // namespace

bool HoldFileLock(std::FILE* file, bool wait) {
#ifdef _WIN32
    // A range far beyond the file's end: the job's own writes stay free.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFF0u;
    where.OffsetHigh = 0x7FFFFFFFu;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(h, flags, 0, 1, 0, &where) != 0;
#else
    return ::flock(::fileno(file), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
#endif
}

k2::CpuInfoStatus ReadCpuInfoInput(const std::string& path, k2::cpu_info_t& info) {
    if (ExistsButIsNotRegular(path)) return k2::CpuInfoStatus::CannotOpen;
    return k2::ReadCpuInfoFile(path, info);
}

std::optional<std::string> OutputRefusal(const std::string& path, const std::vector<NamedFile>& others) {
    if (const std::string kind = k2::NonRegularNodeKind(path); !kind.empty())
        return "is " + kind + "; give a regular file or a new one";
    for (const NamedFile& other : others)
        if (!other.path.empty() && SameFile(path, other.path)) return "is " + other.role + " (" + other.path + ")";
    return std::nullopt;
}

std::string NumberedLogName(const std::string& name, int n) {
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + "-" + std::to_string(n) + ext;
}

bool CommLogClaim::Claim(const std::string& folder, const std::string& name, std::string* why) {
    for (int n = 1; n <= kMaxLogNumber; ++n) {
        const std::string candidate = n == 1 ? name : NumberedLogName(name, n);
        std::string reason;
        std::FILE* f = k2::OpenRegularFileForAppending(folder + candidate, &reason);
        if (!f) {
            *why = "cannot write the communication log " + folder + candidate + ": " + reason;
            return false;
        }
        if (HoldFileLock(f, false)) {
            file_ = f;
            name_ = candidate;
            return true;
        }
        std::fclose(f);
    }
    *why = "every communication log name up to " + NumberedLogName(name, kMaxLogNumber) + " in " + folder +
           " is in use by another job";
    return false;
}

CommLogClaim::~CommLogClaim() {
    if (file_) std::fclose(file_);
}

}  // namespace k2cli
