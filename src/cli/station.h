// kestro2-cli station (write --watch): boards written as they come, until
// Ctrl-C. A board comes as a serial device that appears (a new entry of
// /dev/serial/by-id, or the folder given; a COM port on Windows) or, over
// the network, as the device server accepting a connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_operator.h"
#include "cli/production.h"

namespace k2cli {

struct StationPlan {
    std::string watchDir;                   // the folder of the devices; empty: the system's
    std::vector<std::string> matches;       // patterns a device must match (one of them); none: every device
    std::vector<std::string> networkPorts;  // when given, the boards come through these servers instead
};

// One board's job: the write command's step for one board. index is the
// board's number in the console and the report; run is where the job keeps
// its run (it stays in place until the call returns).
using BoardWriter = std::function<void(int index, const std::string& port, BoardRun& run)>;

// Takes boards until the first Ctrl-C, then waits for the boards in
// progress (a second Ctrl-C cancels them). A line per board as it ends, with
// the totals so far; the totals at the end. The exit status: 0 when every
// board written passed, 1 when one failed, 2 when the devices cannot be
// watched (the reason shown).
int RunStation(const StationPlan& plan, BoardConsole& console, const BoardWriter& write);

// Whether a device matches a --match pattern: the pattern ('*' any text, '?'
// one character, case ignored) against the device's name (its by-id link's
// name), its USB serial number or its vendor:product ("0403:6001").
bool DeviceMatches(const std::string& pattern, const std::string& name, const std::string& serial,
                   const std::string& usbId);

// The least time between two tries to reach a device server.
constexpr int kServerRetryMs = 1000;

}  // namespace k2cli
