// Serial devices coming and going, as the system announces them: on Linux
// the entries of /dev/serial/by-id (udev's links, one per adapter) through
// inotify, on Windows the COM port interfaces through device notifications.
// Nothing is polled: a wait sleeps until the system reports a change.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace k2 {

struct DeviceChange {
    bool arrived = false;  // else it left
    std::string name;      // what it is known by: the link's name, or the interface's path
    std::string path;      // what a serial port opens
    // What the system tells of the adapter with the change (Windows, from the
    // interface's path); empty when it does not.
    std::string usbId;   // "0403:6001", lowercase
    std::string serial;  // the USB serial number
};

class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
    // The devices there now, each as an arrival.
    virtual std::vector<DeviceChange> Present() = 0;
    // The changes that come within ms (none when none came), in order.
    virtual std::vector<DeviceChange> Wait(int ms) = 0;
};

// The system's serial devices (folder empty), or the entries of folder: every
// name in it that leads to a character device is a device (hidden names,
// starting with '.', are udev's names in the making and left out). The
// folder's missing parts are waited for (udev creates /dev/serial/by-id with
// the first adapter). None, with the reason, when folder is there but no
// folder, or the system offers no notifications.
std::unique_ptr<DeviceWatch> WatchSerialDevices(const std::string& folder, std::string* why);

// The folder WatchSerialDevices watches on this system when given none
// (empty where the system has no such folder).
std::string SystemSerialDeviceFolder();

}  // namespace k2
