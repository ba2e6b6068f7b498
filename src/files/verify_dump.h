// The verify dump: read-back data as hexadecimal text lines with CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace k2 {

class Context;

// Writes count bytes in the dump format ("\r\n%08X " every 16 bytes, "%02X " each byte).
void WriteVerifyDump(std::FILE* file, const uint8_t* data, uint32_t count, uint32_t firstOffset);

// What every verifying flow does with FileOut set: the save dialog, then the
// file; a file that cannot be created shows "File cannot open." / "ファイルが開けません".
// Returns true when a dump was written.
bool OfferVerifyDump(Context& ctx, const uint8_t* data, uint32_t count);

}  // namespace k2
