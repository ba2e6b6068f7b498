// What the system says of its serial ports (Linux sysfs): USB IDs, serial
// number, /dev/serial/by-id name, and whether a process has the port open.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace k2cli {

struct PortInfo {
    std::string device;                                // /dev/ttyUSB0
    std::string vendorId, productId, serial, product;  // empty when the port is no USB device
    std::string byId;                                  // its /dev/serial/by-id link; empty when none
    bool inUse = false;                                // a process has it open, or a lock file names it
    bool Usb() const { return !vendorId.empty(); }
};

// The ports found: those of the write's port list and every port sysfs
// describes as a USB device. Tests point $KESTRO2_SYSFS_ROOT at a tree of
// their own holding sys/class/tty, dev/serial/by-id and the dev/ nodes; only
// that tree is looked at then.
// Without lookForUse, inUse is left false (the look through /proc skipped).
std::vector<PortInfo> InspectPorts(bool lookForUse = true);

// What sysfs tells of the one device at path (a link such as a by-id name
// is followed): its USB IDs and serial number; nothing else is looked up.
PortInfo DescribePort(const std::string& path);

// Text as one line on a terminal: control characters, DEL and the backslash
// as \xNN escapes.
std::string PrintableText(const std::string& text);

// "/dev/ttyUSB0  COM1  USB 0403:6001  serial A600  FT232R USB UART  by-id /dev/serial/by-id/...  in use"
// (every text of the system's as PrintableText).
std::string PortLine(const PortInfo& port);

// The n of a port named "COMn" (1 to 30), as the window names its ports.
std::optional<int> ComPortNumber(const std::string& name);

// What to say after a port could not be opened: where the ports are listed,
// the device a COMn name stands for here, and which programs hold a busy one
// (as /proc and the lock files tell).
std::vector<std::string> PortOpenNotes(const std::string& name, bool busy);

// --port auto: the device of the one USB serial adapter; none (with the
// usage error's text) when there is not exactly one.
std::optional<std::string> AutoPort(std::string* why);

}  // namespace k2cli
