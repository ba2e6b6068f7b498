// Serial ports on the network: a board behind a device server, named
// "rfc2217://HOST:PORT" (Telnet with serial port control: the rate, the data
// format, DTR/RTS and purges travel with the data) or "socket://HOST:PORT"
// (the data alone over raw TCP).
#pragma once

#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace k2 {

// Whether the name is one of a network port ("rfc2217://" or "socket://").
bool IsNetworkPortName(const std::string& name);

// The network backend on its own (it opens network names only).
std::unique_ptr<SerialPort> CreateNetworkSerialPort();

// The port object for every name a job may be given: network names go to the
// network backend, every other name to this system's serial ports.
std::unique_ptr<SerialPort> CreateSerialPort();

// How long the network port waits for a server's answers (connection, option
// negotiation, the rate, a modem line) before it gives up.
constexpr int kNetworkConnectMs = 5000;
constexpr int kNetworkAnswerMs = 3000;
constexpr int kNetworkModemLineMs = 2000;
// A send that makes no progress this long fails (the server stopped reading).
constexpr int kNetworkStallMs = 5000;
// A close waits this long at most for the server to take the last bytes.
constexpr int kNetworkCloseMs = 500;
// A write returns once the line has at most this many bytes still to send at
// the rate set, as a local serial port's driver queue does: the link's answer
// waits then start when the bytes are on the line, not in the network's buffers.
constexpr int kNetworkLineQueueBytes = 4096;

}  // namespace k2
