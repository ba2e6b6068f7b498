// The verify dump: read-back data as hexadecimal text lines with CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace k2 {

// Writes count bytes in the dump format ("\r\n%08X " every 16 bytes, "%02X " each byte).
void WriteVerifyDump(std::FILE* file, const uint8_t* data, uint32_t count, uint32_t firstOffset);

// Creates (or empties) the dump file at path, in binary mode so that the line
// ends are written as CR LF; null when it cannot be created. Only a regular
// file is written: a link, a FIFO or a device there is refused.
std::FILE* CreateVerifyDumpFile(const std::string& path);
// Closes the dump file; false when something written did not reach it.
bool CloseVerifyDumpFile(std::FILE* file);

enum class DumpSaveStatus { Written, CannotCreate, WriteFailed };

// The whole dump of count bytes (offsets from 0) as the file at path.
DumpSaveStatus SaveVerifyDump(const std::string& path, const uint8_t* data, uint32_t count);

}  // namespace k2
