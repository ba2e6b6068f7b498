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
// The file is created in binary mode (the line ends are written as CR LF).
// Returns true when a dump was written whole; false when the dialog was
// cancelled, the file could not be created, or a write failed (write errors
// show no box, as the flows go on either way).
bool OfferVerifyDump(Context& ctx, const uint8_t* data, uint32_t count);

// The first half of OfferVerifyDump, for a flow that writes its dump piece by
// piece: the save dialog, then the file created in binary mode. Null when the
// operator cancelled or the file could not be created (the box is shown).
// The caller writes with WriteVerifyDump and closes the file.
std::FILE* OpenVerifyDumpFile(Context& ctx);

}  // namespace k2
