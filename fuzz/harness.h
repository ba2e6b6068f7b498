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
//
// The jobs of the boot ROMs with a command protocol of their own
// (fuzz_standard_job, fuzz_rxv2_job) take the same script after a byte of
// their own choices:
//   byte 0       bits 0-1 the page (standard: 0 CPU type 1 device "2201" with
//                128-byte units, 1 CPU type 5 "2201" with 256-byte units, 2
//                and 3 the external flash "1000"; RX v2: the erase selection
//                0..2, 3 counting as 2), 2 verify, 3 run (RX v2: the program
//                carries option-area bytes), 7 English texts
// Both always ask for fast transfer at 115200 bit/s with the clock of the page.
#pragma once

#include <cstdint>
#include <memory>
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

enum class BootRomKind { Standard, Rxv2 };

struct BootRomChoice {
    int page = 0;
    bool verify = false;
    bool run = false;  // RX v2: option-area bytes in the program
    bool english = false;
};

BootRomChoice BootRomChoiceOf(uint8_t byte);
uint8_t ByteOf(const BootRomChoice& choice);
// The ROM size and write unit of the page of a choice.
uint32_t BootRomSizeOf(BootRomKind kind, const BootRomChoice& choice);
int BootRomUnitOf(BootRomKind kind, const BootRomChoice& choice);
bool IsExternalFlash(BootRomKind kind, const BootRomChoice& choice);
// As PrepareJob, for a page of the standard boot ROM or of the RX v2 one.
k2::PageControls PrepareBootRomJob(k2::Context& ctx, k2::MemorySettingsStore& store, BootRomKind kind,
                                   const BootRomChoice& choice);

// The port of fuzz_standard_job and fuzz_rxv2_job: the script over memory,
// whose more bytes also arrive when the host asks what is pending and nothing
// is (as a real line keeps delivering the rest of a long answer while the
// host polls); the boot ROMs' long answers (a memory read's 128 data bytes
// and more) are waited for as a count of bytes pending. memory is the port
// inside, for its counts.
std::unique_ptr<k2::SerialPort> MakePollingPort(std::span<const uint8_t> script, k2::MemorySerialPort** memory);

// The body of fuzz_standard_job and fuzz_rxv2_job: a whole write job of the
// kind's page (the input: above) against the script over memory. Traps when
// the job leaves the port open or the job running, when it refused after
// opening the port, or when the finished message ("Writing is finished
// completely." or its Japanese, which the external-flash variant always
// shows) and a completed outcome do not go together.
void RunBootRomJob(BootRomKind kind, const uint8_t* data, size_t size);

// Shortens every pause and answer wait of ctx to a millisecond: the far end
// is memory, which answers at once or never.
void UseMemoryTiming(k2::Context& ctx);

// Appends the steps of script (an input after its first byte) to port.
void LoadScript(k2::MemorySerialPort& port, std::span<const uint8_t> script);
// The script in which each of replies answers one write: its first 127
// bytes as the reply, the rest as more bytes in steps of up to 124.
std::vector<uint8_t> EncodeReplies(const std::vector<std::vector<uint8_t>>& replies);

}  // namespace k2fuzz
