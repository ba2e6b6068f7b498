// The classic boot protocol: writing-program transfer (CPU types 0, 2, 4, 10)
// and the classic kernel sequence (CPU types 0 and 10).
#pragma once

#include <string>

#include "link/context.h"
#include "link/messages.h"

namespace k2 {

// The writing-program buffer holds 65,536 bytes; the size travels in two bytes.
constexpr size_t kWritingProgramBuffer = 65536;
constexpr size_t kWritingProgramMax = 65535;

// Sends the page's writing program (size with echo, then units of
// 2^TransSize bytes with their echo) and waits for the erase answer. True when
// the target has erased its flash; false after a reported failure, port closed.
bool TransferWritingProgram(Context& ctx, int pageIndex);

// Runs the classic kernel sequence on the loaded image and ends the job; every
// path closes the port.
void RunClassicKernel(Context& ctx, int pageIndex, const std::string& portName);

// Whether the classic kernel can send blocks of this size (32 or 128).
bool ClassicBlockSizeOk(int blockSize);

// A writing-program name from a CPU information file must be a bare file name
// inside the application directory.
bool WritingProgramNameOk(const std::string& name);

}  // namespace k2
