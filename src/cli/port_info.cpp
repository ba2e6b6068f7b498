/*
 * Finds serial ports and tells who uses them by reading sysfs, /proc, the /dev/serial/by-id links
 * and lock files. InspectPorts gathers the devices, reads their USB IDs and then marks the by-id
 * name and use of each; AutoPort and PortLine build on its result. Paths are made canonical before
 * they are compared, because one device can be reached by several names. What cannot be read
 * counts as absent: lookups take error codes and leave fields empty.
 */
#include "cli/port_info.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/decimal.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"

namespace k2cli {

namespace fs = std::filesystem;

namespace {

// An empty root means the real system, as the root is simply put in front of paths such as
// "/sys/class/tty".
std::string SysfsRoot() {
    const char* root = std::getenv("KESTRO2_SYSFS_ROOT");
    return root ? root : "";
}

// A file that cannot be opened gives an empty string, so a device without a serial attribute just
// has an empty serial.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Falls back to the path as given, so a device that is gone can still be compared by its name.
fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// The USB device a tty hangs off: the nearest folder above its sysfs device
// that has an idVendor.
void ReadUsbIds(const fs::path& ttyClass, PortInfo& port) {
    std::error_code ec;
    // A tty without a device behind it leaves the port untouched, and Usb() stays false.
    if (!fs::exists(ttyClass / "device", ec)) return;
    // The link has to be resolved before climbing: parent_path only cuts text, and would otherwise
    // lead back into the class folder instead of up the device tree.
    fs::path dir = Canonical(ttyClass / "device");
    // Looks at the folder itself and up to five above it. With a device folder
    // ".../1-2/1-2:1.0/ttyUSB0" the third look, at "1-2", finds idVendor. The has_relative_path
    // test stops at the root, which is its own parent.
    for (int up = 0; up < 6 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec)) {
            port.vendorId = FirstLine(dir / "idVendor");
            port.productId = FirstLine(dir / "idProduct");
            port.serial = FirstLine(dir / "serial");
            port.product = FirstLine(dir / "product");
            return;
        }
    }
}

// Calls each(pid, device) for every device another process has open (what
// /proc lets us see).
template <typename Each>
void ForEachOpenDevice(Each each) {
    std::error_code ec;
    std::error_code selfError;
    const std::string self = fs::read_symlink("/proc/self", selfError).string();  // our own pid
    for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        // Entries that are not all digits, such as "meminfo", are no processes. Our own is skipped
        // so that a port this program holds is not reported as used by another.
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fdError;
        // A process whose fd folder we may not read gives an empty loop and goes unreported.
        for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd.path(), linkError);
            // Descriptors also lead to sockets, pipes and plain files; only targets that start
            // with "/dev/" count. One closed since the listing sets linkError and is passed over.
            if (!linkError && target.string().rfind("/dev/", 0) == 0) each(pid, target);
        }
    }
}

// Every device some process has open, as canonical paths.
std::set<fs::path> OpenDevices() {
    std::set<fs::path> open;
    ForEachOpenDevice([&](const std::string&, const fs::path& device) { open.insert(device); });
    return open;
}

// "minicom (pid 1234)" for every process that has the device open, and the
// process a lock file names.
std::vector<std::string> HoldersOf(const fs::path& device) {
    // A set, so a process that has the device open twice, or is also named by a lock file, is
    // listed once.
    std::set<std::string> pids;
    ForEachOpenDevice([&](const std::string& pid, const fs::path& open) {
        // Compared as it stands, so the caller must pass a canonical path.
        if (open == device) pids.insert(pid);
    });
    for (const char* dir : {"/var/lock/", "/run/lock/"}) {
        std::FILE* lock = k2::OpenRegularFileForReading(std::string(dir) + "LCK.." + device.filename().string());
        if (!lock) continue;
        long pid = 0;
        // %ld skips leading blanks, and to_string writes the number without them, so the text
        // matches the folder name in /proc. A file without a positive number adds nobody.
        if (std::fscanf(lock, "%ld", &pid) == 1 && pid > 0) pids.insert(std::to_string(pid));
        std::fclose(lock);
    }
    std::vector<std::string> holders;
    for (const std::string& pid : pids) {
        // The name is empty when the process has ended or cannot be read; the entry is then "a
        // process (pid 1234)".
        std::string name = FirstLine(fs::path("/proc") / pid / "comm");
        holders.push_back((name.empty() ? std::string("a process") : name) + " (pid " + pid + ")");
    }
    return holders;
}

// The file's existence is enough here; the pid in it is not read, unlike in HoldersOf.
bool LockFileFor(const std::string& name) {
    std::error_code ec;
    for (const char* dir : {"/var/lock/", "/run/lock/"})
        if (fs::exists(std::string(dir) + "LCK.." + name, ec)) return true;
    return false;
}

}  // namespace

std::vector<PortInfo> InspectPorts(bool lookForUse) {
    const std::string root = SysfsRoot();
    std::vector<PortInfo> ports;
    std::set<std::string> seen;
    auto add = [&](const std::string& device, const fs::path& ttyClass) {
        // The first mention of a device wins, so a port found both by the list and by sysfs
        // appears once, in the list's place.
        if (!seen.insert(device).second) return;
        PortInfo port;
        port.device = device;
        ReadUsbIds(ttyClass, port);
        ports.push_back(port);
    };
    if (root.empty())
        for (const std::string& device : k2::ListSerialPorts())
            add(device, fs::path("/sys/class/tty") / fs::path(device).filename());
    std::error_code ec;
    for (const fs::directory_entry& tty : fs::directory_iterator(root + "/sys/class/tty", ec)) {
        PortInfo probe;
        ReadUsbIds(tty.path(), probe);
        // Only USB devices are added from sysfs; its other ttys appear only if the port list has
        // them.
        if (probe.Usb()) add(root + "/dev/" + tty.path().filename().string(), tty.path());
    }

    // The walk through /proc is done once here and serves all ports.
    const std::set<fs::path> open = lookForUse ? OpenDevices() : std::set<fs::path>{};
    for (PortInfo& port : ports) {
        const fs::path real = Canonical(port.device);
        std::error_code linkError;
        for (const fs::directory_entry& link : fs::directory_iterator(root + "/dev/serial/by-id", linkError))
            if (Canonical(link.path()) == real) port.byId = link.path().string();
        port.inUse = lookForUse && (open.count(real) > 0 || LockFileFor(real.filename().string()));
    }
    return ports;
}

PortInfo DescribePort(const std::string& path) {
    PortInfo port;
    port.device = path;
    // The sysfs folder goes by the kernel's name, so a by-id link is followed to /dev/ttyUSB0
    // first and "ttyUSB0" looked up.
    ReadUsbIds(fs::path(SysfsRoot() + "/sys/class/tty") / Canonical(path).filename(), port);
    return port;
}

namespace {

// "  COM3" after a device of the page's port list (/dev/ttyS2 is its entry
// COM3); nothing after a name that is already a COM name.
std::string ListEntryAlias(const std::string& device) {
    if (device.find("COM") != std::string::npos) return {};
    // Indexes count from 0 and COM names from 1: index 2 is COM3. The 30 entries match the range
    // ComPortNumber accepts.
    for (int i = 0; i < 30; ++i)
        if (k2::PortNameForIndex(i) == device) return "  COM" + std::to_string(i + 1);
    return {};
}

}  // namespace

std::string PrintableText(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        // Bytes from 0x80 up pass, which keeps UTF-8 text readable. ESC becomes \x1B and a
        // backslash \x5C, so a real backslash cannot be taken for the start of an escape.
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        out += escape;
    }
    return out;
}

std::string PortLine(const PortInfo& port) {
    std::string line = PrintableText(port.device);
    line += ListEntryAlias(port.device);
    if (port.Usb()) line += "  USB " + PrintableText(port.vendorId) + ":" + PrintableText(port.productId);
    if (!port.serial.empty()) line += "  serial " + PrintableText(port.serial);
    if (!port.product.empty()) line += "  " + PrintableText(port.product);
    if (!port.byId.empty()) line += "  by-id " + PrintableText(port.byId);
    if (port.inUse) line += "  in use";
    return line;
}

std::optional<int> ComPortNumber(const std::string& name) {
    // A bare "COM" or a name in lower case is no COM name; the range below also turns away COM0
    // and COM31.
    if (name.size() <= 3 || name.compare(0, 3, "COM") != 0) return std::nullopt;
    const std::optional<int64_t> n = k2::ParseDecimal(name.substr(3), 1, 30, k2::DecimalForm::Signed);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

std::vector<std::string> PortOpenNotes(const std::string& name, bool busy) {
    std::vector<std::string> notes;
    const std::optional<int> com = ComPortNumber(name);
    const std::string device = com ? k2::PortNameForIndex(*com - 1) : name;
    if (device != name) notes.push_back(name + " is " + device + " here");
    if (busy) {
        // HoldersOf compares with the targets in /proc, hence the canonical path. The notes still
        // name the device as it was resolved from the COM name.
        const std::vector<std::string> holders = HoldersOf(Canonical(device));
        for (const std::string& holder : holders) notes.push_back(device + " is held by " + holder);
        if (holders.empty()) notes.push_back(device + " is held by another program");
    }
    notes.push_back("kestro2-cli ports lists the serial ports found here");
    return notes;
}

// Writes *why only when it returns none. A port in use still counts as an adapter, and PortLine
// marks it in the list of choices.
std::optional<std::string> AutoPort(std::string* why) {
    std::vector<PortInfo> usb;
    for (const PortInfo& p : InspectPorts())
        if (p.Usb()) usb.push_back(p);
    if (usb.size() == 1) return usb.front().device;
    if (usb.empty()) {
        *why =
            "--port auto: no USB serial adapter found; plug one in, or give --port NAME "
            "(kestro2-cli ports lists the ports)";
    } else {
        *why =
            "--port auto: " + std::to_string(usb.size()) + " USB serial adapters found; choose one with --port NAME:";
        for (const PortInfo& p : usb) *why += "\n  " + PortLine(p);
    }
    return std::nullopt;
}

}  // namespace k2cli
