// What the operator sees of the file readers and writers in files/: the CPU
// information file's boxes and the verify dump's save dialog.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/cpu_info.h"
#include "link/messages.h"

namespace k2 {

class Context;

// The "エラー" box (Japanese in both languages) for a CPU information file
// that cannot be opened, is not one, or has a CPU type this version does not
// serve. Ok and Malformed show nothing: a malformed file is the caller's to report.
void ShowCpuInfoBox(Context& ctx, CpuInfoStatus status);

// What every verifying flow does with FileOut set: the save dialog, then the
// file; a file that cannot be created shows "File cannot open." / "ファイルが開けません".
// A dump that could not be written whole shows that too. The flows go on
// either way; the result goes into their outcome.
enum class DumpOffer { Written, Declined, Failed };
DumpOffer OfferVerifyDump(Context& ctx, const uint8_t* data, uint32_t count);

// The first half of OfferVerifyDump, for a flow that writes its dump piece by
// piece: the save dialog, then the file created in binary mode. Null when the
// operator cancelled or the file could not be created (the box is shown).
// The caller writes with WriteVerifyDump and closes the file. The box is in
// the given language; failed (when given) tells a file that could not be
// created from a cancelled dialog.
std::FILE* OpenVerifyDumpFile(Context& ctx, TextLanguage language = TextLanguage::ByEnglishMode,
                              bool* failed = nullptr);
// Closes such a file; false after a dump that did not reach it whole (the
// box is shown, in the given language).
bool CloseVerifyDumpFile(Context& ctx, std::FILE* file, TextLanguage language = TextLanguage::ByEnglishMode);

}  // namespace k2
