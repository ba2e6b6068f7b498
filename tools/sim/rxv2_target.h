// The simulated RX v2 boot ROM (RX64M, RX71M), the Rxv2 family's target. It
// answers the writer's 0x55 with 0xC1 and then serves the framed protocol,
// decoded and checked with its own code:
//   command frame  01 LEN LEN command payload SUM 03  -> 81 00 01 command SUM 03
//                  (or an error answer 81 00 02 command|80 code SUM 03)
//   request frame  81 00 01 command SUM 03            -> the command's data answer
//   data frame     81 LEN LEN 13 data SUM 17|03       -> 81 00 01 13 SUM 03
// Commands: 0x38 clock limits, 0x36, 0x32 clock set-up, 0x34 new bit rate (the
// writer reopens its port at it), 0x00, 0x2C ID authentication, 0x3A, 0x4F,
// 0x23 lock bits, 0x21 command protection (with data answers where the writer
// asks for them), 0x50 erase of an area (0x00 the flash, 0x10 the data flash,
// 0x20 the option area), 0x13 programming of a range by data frames, 0x48 the
// first 8 bytes of the option area, 0x15 reading of a range, answered over
// several frames of Config::rxv2ReadChunk bytes at most. Addresses count from
// the flash's base (Config::flashBase, the page's romBase).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace k2sim {

// The frames the boot ROM received in a job, in order, as it noted them:
// "38" (a command frame), "request 38", "34 115200", "50 10",
// "13 FFFF8000-FFFF82FF", "data 17" (a data frame and its last byte),
// "48 11 22 33 44 55 66 77 88", "15 FFFF8000-FFFF82FF", or "damaged: ...".
std::vector<std::string> Rxv2FramesOf(const JobReport& report);

// The 48 bytes of the option area when the job ended; empty when the job
// never reached the RX v2 boot ROM.
std::vector<uint8_t> Rxv2OptionAreaOf(const JobReport& report);

}  // namespace k2sim
