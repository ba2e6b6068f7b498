// The simulated writing program of the framed command protocol (CPU types 2
// and 4), run by the simulator as the kernel of the Command2 and Command4
// families once the boot ROM has received it and erased the flash.
//
// What it serves, decoded with its own code:
//   set-up     one flag byte (0x01 fast transfer); type 2 with the flag then a
//              clock byte (0x00 external clock, 0x01 followed by the BRR
//              value), after which the writer reopens its port at the fast rate
//   frames     0xFD, command, payload, 0xFE; 0xFC escapes the next byte
//   COM_ALIVET p ~p                      -> 0x11 0x11
//   COM_WRITE  address, CRC, data, CRC   -> 0x11 0x11, or 0x11 0x12 when the
//                                           block cannot be written
//   COM_VERIFY address, CRC              -> 0x11 0x11, then a data frame of one block
//   COM_VERIFY_4K (type 4)               -> 0x11 0x11, then a data frame of 4096 bytes
//   COM_CRC16  (type 4)                  -> 0x11 0x11, then CRC-16/MODBUS of the flash
//   COM_START  r ~r                      -> 0x11 0x11; the job is complete
//   a damaged or unknown frame           -> 0x1F 0x1F
// Faults: the kernel faults of k2sim::Faults (a block is a COM_WRITE frame, the
// end flags' echo is COM_START's acknowledgement) and the command kernel's own.
#pragma once

#include <string>
#include <vector>

#include "sim/sim.h"

namespace k2sim {

// The frames the kernel received in a job, in order, as it noted them in the
// report: "COM_ALIVET 0x03", "COM_WRITE 0x00000080", "COM_VERIFY 0x00000000",
// "COM_VERIFY_4K 0x00001000", "COM_CRC16", "COM_START 1", or "damaged: ...".
std::vector<std::string> CommandFramesOf(const JobReport& report);

}  // namespace k2sim
