// Helpers for end-to-end tests: running kestro2-cli as a child process,
// temporary folders, and an S-record decoder of the tests' own.
#pragma once

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace k2test {

inline std::string BinDir() { return KESTRO2_BIN_DIR; }
inline std::string BinPath(const std::string& name) { return std::string(KESTRO2_BIN_DIR) + "/" + name; }

// The answer tick for tests that reach a path through a time-out rather than
// test the time-out itself: the target's answers still come well within it.
constexpr int kShortAnswerTickMs = 100;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/kestro2-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// UTF-8 text as the files in Shift-JIS with CR LF line ends hold it (COMM.KSL).
inline std::string Sjis(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::vector<char> in(crlf.begin(), crlf.end());
    std::vector<char> out(in.size() * 2 + 4);
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return std::string(out.data(), out.size() - ol);
}

// The far end of a pseudo-terminal, played by the test itself.
struct FarEnd {
    int master = -1;
    int slaveKeep = -1;
    std::string path;
    FarEnd() {
        int slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            termios t{};
            tcgetattr(master, &t);
            cfmakeraw(&t);
            tcsetattr(master, TCSANOW, &t);
            path = name;
            slaveKeep = slave;  // kept so the host's close does not hang up the line
        }
    }
    ~FarEnd() {
        if (master >= 0) close(master);
        if (slaveKeep >= 0) close(slaveKeep);
    }
    void Send(std::vector<uint8_t> bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    std::vector<uint8_t> Receive(int waitMs = 200) const {
        std::vector<uint8_t> out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        fcntl(master, F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < until) {
            uint8_t buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }
};

struct CliResult {
    int exitCode = -1;
    std::string err;  // stderr
    std::string out;  // stdout
};

// Runs kestro2-cli with args; onStderr is called with the stderr text so far
// each time more arrives (it may send signals to pid). The child gets an
// empty settings folder unless the caller sets XDG_CONFIG_HOME in env.
// moreActions may change the child's descriptors after the defaults (stdin
// /dev/null, stdout and stderr captured); onSpawned gets the child's pid as
// soon as it runs (for a caller whose child's stderr is not captured).
inline CliResult RunCli(const std::vector<std::string>& args,
                        const std::function<void(pid_t pid, const std::string& errSoFar)>& onStderr = {},
                        const std::vector<std::string>& env = {}, int timeoutMs = 120000,
                        const std::function<void(posix_spawn_file_actions_t&)>& moreActions = {},
                        const std::function<void(pid_t pid)>& onSpawned = {}) {
    CliResult r;
    int errPipe[2], outPipe[2];
    if (pipe(errPipe) != 0 || pipe(outPipe) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&fa, errPipe[0]);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    if (moreActions) moreActions(fa);
    std::string cli = BinPath("kestro2-cli");
    std::vector<char*> argv{cli.data()};
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& e : env) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(errPipe[1]);
    close(outPipe[1]);
    if (rc == 0 && onSpawned) onSpawned(pid);
    if (rc != 0) {
        close(errPipe[0]);
        close(outPipe[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool errOpen = true, outOpen = true;
    while (errOpen || outOpen) {
        pollfd p[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
        int n = poll(p, 2, 100);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (n <= 0) continue;
        char buf[4096];
        if (errOpen && (p[0].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(errPipe[0], buf, sizeof buf);
            if (k > 0) {
                r.err.append(buf, static_cast<size_t>(k));
                if (onStderr) onStderr(pid, r.err);
            } else {
                errOpen = false;
            }
        }
        if (outOpen && (p[1].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(outPipe[0], buf, sizeof buf);
            if (k > 0) r.out.append(buf, static_cast<size_t>(k));
            else outOpen = false;
        }
    }
    close(errPipe[0]);
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// One S1, S2 or S3 record's data and where it goes.
struct DataRecord {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// The data records of S-record text, in order; the tests' own reading,
// independent of the writer's loader.
inline std::vector<DataRecord> DataRecordsOf(const std::string& text) {
    std::vector<DataRecord> records;
    std::istringstream in(text);
    std::string line;
    auto hex = [](const std::string& s, size_t pos) {
        return static_cast<uint8_t>(std::stoul(s.substr(pos, 2), nullptr, 16));
    };
    while (std::getline(in, line)) {
        if (line.size() < 4 || line[0] != 'S') continue;
        int addrLen = line[1] == '1' ? 2 : line[1] == '2' ? 3 : line[1] == '3' ? 4 : 0;
        if (addrLen == 0) continue;
        int count = hex(line, 2);
        DataRecord r;
        for (int i = 0; i < addrLen; ++i) r.address = (r.address << 8) | hex(line, 4 + 2 * static_cast<size_t>(i));
        int dataLen = count - addrLen - 1;
        for (int i = 0; i < dataLen; ++i) r.data.push_back(hex(line, 4 + 2 * static_cast<size_t>(addrLen + i)));
        records.push_back(std::move(r));
    }
    return records;
}

// The lines of a text (a report, a log), without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Decodes S1/S2/S3 records into a ROM image of romSize bytes (erased 0xFF).
inline std::vector<uint8_t> ImageFromSRecords(const std::string& text, uint32_t romSize) {
    std::vector<uint8_t> rom(romSize, 0xFF);
    for (const DataRecord& r : DataRecordsOf(text))
        for (size_t i = 0; i < r.data.size(); ++i)
            if (r.address + i < romSize) rom[r.address + i] = r.data[i];
    return rom;
}

// One Intel HEX record: count, offset, type, data and the checksum that brings
// their byte sum to zero (plus delta, to spoil it on purpose).
inline std::string IntelHexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data, int delta = 0) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                               static_cast<uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(static_cast<uint8_t>(-sum + delta));
    std::string out = ":";
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out + "\r\n";
}

// The records as Intel HEX without its end record: data records, each under an
// extended linear address record (04) or, segmented, an extended segment
// address record (02, for addresses below 1 MiB) for its upper address bits.
// Records are split where they cross a 64 KiB boundary.
inline std::string IntelHexBody(const std::vector<DataRecord>& records, bool segmented = false) {
    std::string out;
    std::optional<uint32_t> upper;
    for (const DataRecord& r : records) {
        for (size_t i = 0; i < r.data.size();) {
            const uint32_t a = r.address + static_cast<uint32_t>(i);
            if (upper != a >> 16) {
                upper = a >> 16;
                const uint16_t field = static_cast<uint16_t>(segmented ? *upper << 12 : *upper);
                out += IntelHexRecord(segmented ? 0x02 : 0x04, 0,
                                      {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)});
            }
            const size_t n = std::min(r.data.size() - i, size_t{0x10000 - (a & 0xFFFF)});
            out += IntelHexRecord(0x00, static_cast<uint16_t>(a),
                                  {r.data.begin() + static_cast<long>(i), r.data.begin() + static_cast<long>(i + n)});
            i += n;
        }
    }
    return out;
}

inline const std::string kIntelHexEnd = ":00000001FF\r\n";

// The same program as an Intel HEX file.
inline std::string IntelHexOf(const std::vector<DataRecord>& records, bool segmented = false) {
    return IntelHexBody(records, segmented) + kIntelHexEnd;
}

// kestro2-cli's stderr on a pseudo-terminal of a given width: what it wrote
// there, its own line ends as written (no carriage returns added).
//   TerminalCapture term(80);
//   RunCli(args, {}, env, timeout, term.StderrAction());
//   const std::string shown = term.Finish();
class TerminalCapture {
public:
    explicit TerminalCapture(unsigned short columns = 80, unsigned short rows = 24) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        termios t{};
        tcgetattr(slave_, &t);
        t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        tcsetattr(slave_, TCSANOW, &t);
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0) return;
                shown_.append(buf, static_cast<size_t>(n));
            }
        });
    }
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;
    ~TerminalCapture() { Finish(); }

    // For RunCli: the child's stderr is the terminal.
    std::function<void(posix_spawn_file_actions_t&)> StderrAction() const {
        const int slave = slave_;
        return [slave](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_adddup2(&fa, slave, 2); };
    }
    // After the child has ended: everything it wrote.
    const std::string& Finish() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
        if (reader_.joinable()) reader_.join();  // the terminal's last writer is gone: read ends
        if (master_ >= 0) close(master_);
        master_ = -1;
        return shown_;
    }

private:
    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::string shown_;
};

// A port tree as sysfs and udev lay it out, under a folder of the test's own:
// USB adapters with their IDs, a by-id link, and the device nodes (links to
// pseudo-terminals).
struct PortTree {
    k2test::TempDir root;
    void Usb(const std::string& tty, const std::string& vendor, const std::string& product, const std::string& serial,
             const std::string& node) {
        const std::filesystem::path usb = root.path / "sys/devices/pci0000:00/usb1" / ("1-" + tty);
        const std::filesystem::path iface = usb / "1-1:1.0" / tty;
        std::filesystem::create_directories(iface);
        k2test::WriteText((usb / "idVendor").string(), vendor + "\n");
        k2test::WriteText((usb / "idProduct").string(), product + "\n");
        k2test::WriteText((usb / "serial").string(), serial + "\n");
        k2test::WriteText((usb / "product").string(), "Test UART\n");
        Class(tty, iface, node);
        std::filesystem::create_directories(root.path / "dev/serial/by-id");
        std::filesystem::create_symlink("../../" + tty,
                                        root.path / "dev/serial/by-id" / ("usb-Test_UART_" + serial + "-if00"));
    }
    void Onboard(const std::string& tty) {
        const std::filesystem::path dev = root.path / "sys/devices/platform/serial8250/tty" / tty;
        std::filesystem::create_directories(dev);
        Class(tty, dev, "/dev/null");
    }
    void Class(const std::string& tty, const std::filesystem::path& device, const std::string& node) {
        std::filesystem::create_directories(root.path / "sys/class/tty" / tty);
        std::filesystem::create_symlink(device, root.path / "sys/class/tty" / tty / "device");
        std::filesystem::create_directories(root.path / "dev");
        std::filesystem::create_symlink(node, root.path / "dev" / tty);
    }
    std::string Env() const { return "KESTRO2_SYSFS_ROOT=" + root.path.string(); }
    std::string Node(const std::string& tty) const { return (root.path / "dev" / tty).string(); }
};

}  // namespace k2test
