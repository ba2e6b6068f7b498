// Descriptors 0, 1 and 2 are open before a program opens anything: a program
// started with one of them closed would otherwise get its serial port (or a
// file) there, and its messages would go down the line.
#pragma once

namespace k2 {

// Opens /dev/null on each of descriptors 0 to 2 that is closed.
void EnsureStandardDescriptors();

}  // namespace k2
