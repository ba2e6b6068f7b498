// What the fuzz targets share: temporary folders, and a whole write job for
// the target of the far end's replies (fuzz_write_job) and for the program
// that records its seeds from the simulator (fuzz_make_seeds): the page, the
// files the job reads and the link settings, the same for both.
//
// An input of fuzz_write_job is one byte of job choices, then the far end's script:
//   byte 0       bits 0-1 CPU type (0, 2, 4, 10), 2 verify, 3 run, 4 fast
//                transfer, 5 external clock, 6 32-byte blocks (where the
//                type takes them), 7 English texts
//   then steps   a byte h and the bytes it counts (the last step may be
//                cut short): h 0x00..0x7F a reply of h bytes, h 0x80..0xFC
//                h - 0x80 more bytes; 0xFD an open failure, 0xFE a write
//                failure, 0xFF a line error
// (MemorySerialPort says when each step arrives.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/context.h"
#include "platform/memory_serial_port.h"

namespace k2fuzz {

struct JobChoice {
    int cpuType = 0;
    bool verify = false;
    bool run = false;
    bool fast = false;
    bool extClock = false;
    bool smallBlocks = false;
    bool english = false;
};

JobChoice ChoiceOf(uint8_t byte);
uint8_t ByteOf(const JobChoice& choice);

// The ROM every job writes: 4 KiB from address 0.
constexpr uint32_t kRomSize = 0x1000;
// The block size the job of a choice uses.
int BlockSizeOf(const JobChoice& choice);

// A new folder under the temporary folder, removed with what it holds when
// the program exits; with its final separator.
std::string MakeTempFolder(const std::string& name);

// Sets ctx up for a job of the choice on page 0 (CPU information, link
// settings in store, the writing program and the user program in a folder
// made once per process) and returns the page's controls. The port name is
// left empty for the caller.
k2::PageControls PrepareJob(k2::Context& ctx, k2::MemorySettingsStore& store, const JobChoice& choice);

// Shortens every pause and answer wait of ctx to a millisecond: the far end
// is memory, which answers at once or never.
void UseMemoryTiming(k2::Context& ctx);

// Appends the steps of script (an input after its first byte) to port.
void LoadScript(k2::MemorySerialPort& port, std::span<const uint8_t> script);
// The script in which each of replies answers one write: its first 127
// bytes as the reply, the rest as more bytes in steps of up to 124.
std::vector<uint8_t> EncodeReplies(const std::vector<std::vector<uint8_t>>& replies);

}  // namespace k2fuzz
