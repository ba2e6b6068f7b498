// What a write job is given: the values a front end prepares and the job
// reads, copyable as one value (several jobs at once each take a copy).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/cpu_info.h"
#include "settings/language.h"
#include "settings/reset_sequence.h"

namespace k2 {

// Link settings: read from the store's "Setting" section at every job.
struct LinkSettings {
    int TimeOut1 = 3;
    int TimeOut2 = 6;
    int TransSize = 4;
    int TimeOutBi = 0;
    bool FileOut = false;
    bool ResetMsg = false;
    bool PortSet = false;
    int PortNo = 0;
    std::string PortName;  // a device path typed for every page (PortNo then -1)
};

// One fast rate a job may switch to, with the BRR the host sends for it
// (none: the family sends none, or the page's own value goes out).
struct FastRateChoice {
    int rate = 0;
    std::optional<int> brr;
    double error = 0;  // per cent, of the BRR the target divides its clock by; 0 when not known
    bool operator==(const FastRateChoice&) const = default;
};

// The running job's values, filled by ValidatePage; kept after the job.
struct JobSettingsT {
    int pageIndex = 0;
    int portIndex = 0;
    int bitRate = 0;
    bool runAfterWrite = false;
    bool verifyAfterWrite = false;
    int16_t waitParameter = 0;
    bool fastTransfer = false;
    int fastRateIndex = 0;
    bool externalClock = false;
    int32_t brrValue = 0;
    // The fast rate in bit/s when it is not the fast list's entry at
    // fastRateIndex (a rate given by its number, or the automatic choice);
    // 0: that entry. With the automatic choice, the slower rates left to fall
    // back to, fastest first.
    int fastRate = 0;
    bool fastAuto = false;
    std::vector<FastRateChoice> fastFallbacks;
    // Boot-mode entry by the modem lines: run right after the port opens
    // (instead of the reset prompt), and after the job.
    std::vector<ResetStep> resetSteps;
    std::vector<ResetStep> exitSteps;
};

constexpr std::array<int, 5> FastRateTable = {19200, 38400, 57600, 115200, 230400};

// What the job reads from the active page's controls.
struct PageControls {
    std::string cpuInfoFile;  // the file box's text
    int portIndex = 0;        // COM-port list index 0..29
    std::string portName;     // a device path typed or given; empty: from portIndex
    int baudIndex = 0;        // item index of the bit-rate list; -1 none
    bool run = false;
    bool verify = false;
    int wait = 1;
    bool fast = false;
    int fastRateIndex = 0;
    bool extClock = false;
    std::string brrText;
    // The fastest fast rate the target's clock reaches within the BRR
    // calculator's error limit, falling back one rate when it is not taken.
    bool fastAuto = false;
    int fastRate = 0;           // a fast rate in bit/s given by its number; 0: the list's entry
    int targetClock = 0;        // the target's clock in Hz for the BRR of those two; 0: not known
    std::string resetSequence;  // e.g. "-rts,dtr,50,-dtr,100"; empty: the reset prompt
    std::string exitSequence;   // run after the job; empty: none
    bool operator==(const PageControls&) const = default;
};

// Bytes put into the ROM image at a target address after the program is
// loaded and before anything is written (a serial number per board): they
// are written and verified like the program's own.
struct ImagePatch {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const ImagePatch&) const = default;
};

// The job's inputs besides the page's controls: the language, the CPU
// information of every page, the folders and files the job reads, and the
// values it takes from the page and the store when it starts.
struct JobInputs {
    bool EnglishMode = false;
    Language language() const { return EnglishMode ? Language::English : Language::Japanese; }

    std::array<cpu_info_t, 5> cpuInfo{};
    std::string AppDirectory;  // with its final separator
    // The folder each page's CPU information file was read from, with its
    // final separator: its writing program is looked for there too.
    std::array<std::string, 5> cpuInfoFolder{};
    int activePage = 0;
    std::string ProgramDir;                      // last user-program directory, with its final separator
    std::optional<std::string> CommandLineFile;  // the program file (S-records, Intel HEX) of every write
    // Set: the user program is a plain binary whose first byte goes to this address.
    std::optional<uint32_t> BinaryBase;
    std::vector<ImagePatch> imagePatches;  // applied by the program's load, in order
    // The command protocol's communication log, in AppDirectory. Several
    // jobs at once each name their own.
    std::string commLogName = "COMM.KSL";
    // Copies of that log kept after the job, each line stamped with its time:
    // in Shift-JIS as the log, and in UTF-8. Each a new file; empty: none.
    std::string commLogKept, commLogKeptUtf8;

    JobSettingsT JobSettings;  // filled by ValidatePage when a job starts
    LinkSettings link;         // read from the store when a job starts
};

}  // namespace k2
