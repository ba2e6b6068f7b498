// What kestro2-cli write proves before the port opens: the files it reads are
// regular files, the files it writes are neither its inputs nor links, FIFOs
// or devices, and the communication log can be written.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files/cpu_info.h"

namespace k2cli {

// The CPU information file read through the guarded opener: a FIFO, a device
// or a folder is CannotOpen (its box), never waited on.
k2::CpuInfoStatus ReadCpuInfoInput(const std::string& path, k2::cpu_info_t& info);

// A file of the run and what it is to the user ("the program").
struct NamedFile {
    std::string role;
    std::string path;
};

// Why an output cannot be written at path: a link, a FIFO, a device or a
// folder is there, or the path is one of the other files (the same file
// under any name). Nothing when it may be written.
std::optional<std::string> OutputRefusal(const std::string& path, const std::vector<NamedFile>& others);

// Takes the exclusive lock of the open file (every other opening of it, in
// this process or another, is kept out until it is closed): waiting for it
// when wait, else false at once when another holds it.
bool HoldFileLock(std::FILE* file, bool wait);

// "COMM-2.KSL" for "COMM.KSL" and 2: the name a log takes when its own is held.
std::string NumberedLogName(const std::string& name, int n);

// The command protocol's communication log of one job, claimed before the
// port opens: a regular file in the application folder (created when
// missing, its content left for the job to replace), locked for the whole
// run so that no other job in this process or another one writes it at the
// same time. A name another job holds gives way to the next numbered one.
class CommLogClaim {
public:
    CommLogClaim() = default;
    CommLogClaim(const CommLogClaim&) = delete;
    CommLogClaim& operator=(const CommLogClaim&) = delete;
    CommLogClaim(CommLogClaim&& other) noexcept : file_(other.file_), name_(std::move(other.name_)) {
        other.file_ = nullptr;
    }
    ~CommLogClaim();
    // Claims folder + name, else the first numbered name not held; false
    // (with the reason) when the log cannot be written there.
    bool Claim(const std::string& folder, const std::string& name, std::string* why);
    // The name claimed (without the folder).
    const std::string& Name() const { return name_; }

private:
    std::FILE* file_ = nullptr;
    std::string name_;
};

}  // namespace k2cli
