// What a write job ended with: every flow returns one, the job hands it to its
// front end, and front ends and tests decide on it (never on a shown text).
#pragma once

#include <cstdint>

namespace k2 {

enum class JobEnd {
    Completed,         // written (and verified, when asked) completely
    Failed,            // a failure was shown; the target may be half written
    Cancelled,         // the operator aborted the job
    VerifyDifference,  // written, but the read-back differs from the program
    Refused,           // the page or a file was refused before the port was opened
};

struct JobOutcome {
    JobEnd end = JobEnd::Failed;
    // VerifyDifference: the first differing ROM offset and the byte read there.
    uint32_t verifyAddress = 0;
    uint8_t verifyData = 0;
    // The read-back was to be saved as a dump, and the file is missing or incomplete.
    bool dumpFailed = false;
    // The automatic fast rate was not taken after the target switched to it,
    // and a slower one is left: the job starts over from the boot-mode entry
    // at that rate (nothing was shown; the port is closed).
    bool againAtSlowerRate = false;

    bool Completed() const { return end == JobEnd::Completed; }

    static JobOutcome Of(JobEnd end) { return JobOutcome{end}; }
    static JobOutcome AgainAtSlowerRate() {
        JobOutcome o{JobEnd::Failed};
        o.againAtSlowerRate = true;
        return o;
    }
    static JobOutcome Difference(uint32_t address, uint8_t data) {
        return JobOutcome{JobEnd::VerifyDifference, address, data};
    }
};

// "completed", "failed", "cancelled", "verify difference", "refused".
const char* JobEndName(JobEnd end);

}  // namespace k2
