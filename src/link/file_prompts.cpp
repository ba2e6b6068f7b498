/*
 * Turns the results of file work into what the operator sees, and asks for the path of a verify
 * dump. A dump is saved whole by OfferVerifyDump, or piece by piece between OpenVerifyDumpFile and
 * CloseVerifyDumpFile. Both ways keep a cancelled dialog apart from a failure.
 */
#include "link/file_prompts.h"

#include <optional>
#include <string>

#include "files/verify_dump.h"
#include "link/link.h"

namespace k2 {

namespace {

// The dump file the operator chose; nullopt when the dialog was cancelled.
std::optional<std::string> ChosenDumpPath(Context& ctx) {
    std::optional<std::string> path = ctx.op.ChooseDumpFile();
    // An empty path counts as a cancel, so callers test only for nullopt.
    if (!path || path->empty()) return std::nullopt;
    return path;
}

void ShowDumpCannotOpen(Context& ctx, const std::string& path, TextLanguage language = TextLanguage::ByEnglishMode) {
    // Set right before the box, because the next box shown uses the subject up, whatever it is
    // about.
    ctx.messageSubject = Context::MessageSubject{path, {}};
    ShowMessageBox(ctx, Pick(ctx.language(), kMsgFileCannotOpen, language));
}

}  // namespace

void ShowCpuInfoBox(Context& ctx, CpuInfoStatus status) {
    switch (status) {
    case CpuInfoStatus::CannotOpen: ShowMessageBox(ctx, kMsgCpuInfoCannotOpen); break;
    case CpuInfoStatus::NotCpuInfoFile: ShowMessageBox(ctx, kMsgNotCpuInfoFile); break;
    case CpuInfoStatus::UnsupportedType: ShowMessageBox(ctx, kMsgUnsupportedVersion); break;
    case CpuInfoStatus::Ok:
    case CpuInfoStatus::Malformed: break;
    }
}

std::FILE* OpenVerifyDumpFile(Context& ctx, TextLanguage language, bool* failed) {
    // Cleared first, so that a null return after a cancel leaves it false.
    if (failed) *failed = false;
    std::optional<std::string> path = ChosenDumpPath(ctx);
    if (!path) return nullptr;
    std::FILE* f = CreateVerifyDumpFile(*path);
    if (!f) {
        ShowDumpCannotOpen(ctx, *path, language);
        if (failed) *failed = true;
    }
    return f;
}

bool CloseVerifyDumpFile(Context& ctx, std::FILE* file, TextLanguage language) {
    // The one-argument overload does the closing; this is no recursion.
    if (CloseVerifyDumpFile(file)) return true;
    ShowMessageBox(ctx, Pick(ctx.language(), kMsgDumpIncomplete, language));
    return false;
}

DumpOffer OfferVerifyDump(Context& ctx, const uint8_t* data, uint32_t count) {
    std::optional<std::string> path = ChosenDumpPath(ctx);
    if (!path) return DumpOffer::Declined;
    switch (SaveVerifyDump(*path, data, count)) {
    case DumpSaveStatus::Written: return DumpOffer::Written;
    // Both failures leave the switch with their box shown and share the Failed return below.
    case DumpSaveStatus::CannotCreate: ShowDumpCannotOpen(ctx, *path); break;
    case DumpSaveStatus::WriteFailed:
        ctx.messageSubject = Context::MessageSubject{*path, {}};
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgDumpIncomplete));
        break;
    }
    return DumpOffer::Failed;
}

}  // namespace k2
