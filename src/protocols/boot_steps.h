// Steps that several families share: matching the target's bit rate, taking
// and loading the user program, and starting the write's progress display.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "files/cpu_info.h"
#include "files/rom_image.h"
#include "link/context.h"
#include "link/messages.h"
#include "link/outcome.h"

namespace k2 {

// The page check of the families that program fixed write units: the page's
// unit must be one its CPU type's family programs (else unitRefusal is shown)
// and the ROM must fit the block map of that unit.
[[nodiscard]] bool CheckWriteUnitAndLayout(Context& ctx, const cpu_info_t& info, const Msg& unitRefusal);
// The same for a family that decides itself whether it takes the page's unit.
[[nodiscard]] bool CheckUnitAndLayout(Context& ctx, const cpu_info_t& info, bool unitAccepted, const Msg& unitRefusal,
                                      TextLanguage language = TextLanguage::ByEnglishMode);

// The job ends cancelled before its first block was written (before anything
// that leads to an erase went out, or while the target erased): the port
// closed, "Writing is canceled.".
JobOutcome CancelBeforeWriting(Context& ctx);

// Drains the line, then sends 0x00 up to 11 times 100 ms apart until the
// target answers 0x00, and then sends 0x55. False when the target did not
// match (reported; the port is closed) or the operator aborted (cancelled).
[[nodiscard]] bool MatchBitRate(Context& ctx);

// How a family takes its user program.
struct UserProgramOptions {
    // A file whose first byte is kScrambleTagFirstByte is descrambled (in
    // ReadBackBuffer, keyed by its file name) and loaded from memory.
    bool mayBeScrambled = false;
    TextLanguage language = TextLanguage::ByEnglishMode;
    // Where addresses count from when the page has no ROM base.
    LoadOptions addressing{};
};

// Takes the program file (S-records, Intel HEX, or a binary when the context
// gives its base: the command-line file, else the open dialog) and opens it
// for the loader; its folder becomes ProgramDir. A scrambled one (where the
// options allow it) is descrambled into ReadBackBuffer and the loader reads it
// from there (MemorySource on, *file null). False after a reported failure.
[[nodiscard]] bool OpenUserProgram(Context& ctx, const UserProgramOptions& options, std::FILE** file);

// The family's addressing, and the base of a plain binary when the job takes one.
LoadOptions ProgramLoadOptions(const Context& ctx, const UserProgramOptions& options);

// Reports a load that ended with an illegal record or an address outside the
// ROM ("Illegal record in this file.", "Address over this ROM area."); false then.
[[nodiscard]] bool LoadSucceeded(Context& ctx, const LoadResult& loaded, uint32_t romBase, uint32_t romSize,
                                 TextLanguage language = TextLanguage::ByEnglishMode);

// A loaded program that cannot be written: its error and "Writing was failed.". False.
bool RefuseProgram(Context& ctx, const Msg& error, TextLanguage language = TextLanguage::ByEnglishMode);

// RefuseProgram for a program with data in the ROM's last block, shorter than
// the write unit, with how far writing it would run past the ROM's end kept
// in the trace. False.
bool RefusePartialLastBlock(Context& ctx, int unit, uint32_t romSize,
                            TextLanguage language = TextLanguage::ByEnglishMode);

// Puts the job's image patches (JobInputs::imagePatches) into the loaded
// image at their target addresses, with the addressing the program was loaded
// with; a block a patch reaches is written even when the program left it
// empty. A patch byte outside the ROM refuses the program (why kept in the
// trace). False after a reported failure.
[[nodiscard]] bool ApplyImagePatches(Context& ctx, int unit, uint32_t romSize, uint32_t romBase,
                                     const LoadOptions& addressing,
                                     TextLanguage language = TextLanguage::ByEnglishMode);

// Takes the program file (the command-line file, else the open dialog) and
// loads it into the ROM image with the page's layout, then its patches. False after a reported
// failure (the port is closed).
[[nodiscard]] bool LoadUserProgram(Context& ctx, const cpu_info_t& info, const UserProgramOptions& options = {});

// The progress bar over the loaded program's blocks, and "Writing user program...".
void StartWriteProgress(Context& ctx, int unit);

// The progress bar over the units of the program a write or a read-back has
// done, its position counted in units: moved only when the whole percentage
// of the program's used units changes.
class UnitProgress {
public:
    // Counting starts again; the bar's position is the caller's.
    void Reset() {
        done_ = 0;
        lastPercent_ = 0;
    }
    // Counting starts again at the bar's position 0.
    void Restart(Context& ctx);
    // units more are done.
    void Count(Context& ctx, int units = 1);
    int Done() const { return done_; }

private:
    int done_ = 0;
    int lastPercent_ = 0;
};

// The flows send whole blocks only: true when the program has data in a last
// block that the ROM size cuts short, which no flow could write.
bool LastPartialBlockUsed(const rom_image_t& rom, int unit, uint32_t romSize);

// The bit rate of a fast-rate index 0..4; none for any other index.
std::optional<int> FastRateOf(int index);
// The job's fast rate: the rate given by its number or chosen, else the
// fast list's entry at its index (none for an index outside the list).
std::optional<int> JobFastRate(const JobSettingsT& js);
// The automatic choice after its rate was not taken: the next slower rate
// (and its BRR) becomes the job's, the status line says so and the tally
// counts it. False when no slower rate is left.
[[nodiscard]] bool FallBackOneRate(Context& ctx);

}  // namespace k2
