// Serial-port backend interface: the operating system's side of the link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k2 {

// Why an open failed: the stage that failed and the operating system's reason.
struct PortOpenFailure {
    enum Stage { OpenDevice, ReadSettings, WriteSettings } stage = OpenDevice;
    std::string reason;  // e.g. "No such file or directory"; may be empty
};

// The modem control lines the host drives.
enum class ModemLine { Dtr, Rts };

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the device exclusively and sets raw 8N1 at bitRate, leaving flow
    // control as the port had it. On failure the port stays closed.
    virtual bool Open(const std::string& name, int bitRate, PortOpenFailure* why) = 0;
    // Gives the port back (releases exclusive use) and closes it; no effect when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Bytes waiting in the driver. *lineError is set when a line error (framing,
    // parity, overrun, break) or a hang-up happened since the last query.
    virtual int Pending(bool* lineError) = 0;
    // True once the line has gone for good (the device hung up, an adapter was
    // unplugged): no byte will come any more, so no wait needs to go on.
    virtual bool LineGone() const { return false; }
    // Reads at most max bytes that are already waiting; never blocks. Returns the count.
    virtual int Read(uint8_t* buf, int max) = 0;
    // Hands every byte to the driver (loops over partial writes). False on failure.
    virtual bool Write(const uint8_t* buf, int count) = 0;
    // Waits at most ms milliseconds for input to arrive (or returns at once when closed).
    virtual void WaitReadable(int ms) = 0;
    // A descriptor that polls readable when input arrives, for a caller that
    // waits on it together with other events instead of calling WaitReadable;
    // -1 when the port has none (Windows, network ports) or WaitReadable would
    // not just wait on it (closed, input already taken in, the line gone).
    virtual int ReadableDescriptor() const { return -1; }
    // Asserts (or releases) a modem control line of the open port. False, with
    // the operating system's reason in *why, when the port has no such line
    // (a pseudo-terminal has none) or is closed.
    virtual bool SetModemLine(ModemLine line, bool asserted, std::string* why) = 0;
};

// The backend for this operating system (POSIX termios, or Win32 COM devices).
std::unique_ptr<SerialPort> CreatePlatformSerialPort();

// The 30 entries of a page's port list. POSIX: /dev/ttyUSB0-9, /dev/ttyACM0-9,
// /dev/ttyS0-9. Windows: "COM1".."COM9" and "\\.\COM10".."\\.\COM30".
// Index outside 0..29 gives an empty name.
std::string PortNameForIndex(int index);
// Serial devices that exist on this machine (list entries first, then others
// found). Windows: what the system's serial-port map holds.
std::vector<std::string> ListSerialPorts();
// Whether a list entry's device exists.
bool PortExists(const std::string& name);

}  // namespace k2
