// The verify dump: read-back data as hexadecimal text, CR LF line ends.
#include "files/verify_dump.h"

#include "platform/file_system.h"

namespace k2 {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char* PutHex(char* p, uint32_t value, int digits) {
    for (int d = digits - 1; d >= 0; --d) *p++ = kHexDigits[(value >> (4 * d)) & 0xF];
    return p;
}

}  // namespace

void WriteVerifyDump(std::FILE* file, const uint8_t* data, uint32_t count, uint32_t firstOffset) {
    if (!file || (!data && count != 0)) return;
    // One line at a time: "\r\n", the offset of its first byte and a space,
    // then each byte as two digits and a space.
    char line[2 + 9 + 16 * 3];
    for (uint32_t i = 0; i < count; i += 16) {
        char* p = line;
        *p++ = '\r';
        *p++ = '\n';
        p = PutHex(p, firstOffset + i, 8);
        *p++ = ' ';
        uint32_t n = count - i < 16 ? count - i : 16;
        for (uint32_t k = 0; k < n; ++k) {
            p = PutHex(p, data[i + k], 2);
            *p++ = ' ';
        }
        std::fwrite(line, 1, static_cast<size_t>(p - line), file);
    }
}

std::FILE* CreateVerifyDumpFile(const std::string& path) { return CreateRegularFileForWriting(path, nullptr); }

bool CloseVerifyDumpFile(std::FILE* file) {
    const bool written = !std::ferror(file);
    return std::fclose(file) == 0 && written;
}

DumpSaveStatus SaveVerifyDump(const std::string& path, const uint8_t* data, uint32_t count) {
    std::FILE* f = CreateVerifyDumpFile(path);
    if (!f) return DumpSaveStatus::CannotCreate;
    WriteVerifyDump(f, data, count, 0);
    return CloseVerifyDumpFile(f) ? DumpSaveStatus::Written : DumpSaveStatus::WriteFailed;
}

}  // namespace k2
