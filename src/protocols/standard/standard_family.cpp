// The standard family's flow for CPU types 1 and 5: the page's device code
// and unit are checked and the user program is loaded before the port opens;
// after the bit-rate matching the boot ROM's own protocol runs. Its variants,
// the external-flash devices and the RX v2 targets, are rows of one table.
#include <array>

#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/family.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/standard/standard.h"
#include "protocols/standard/standard_session.h"
#include "protocols/standard/standard_texts.h"

namespace k2 {

namespace {

struct StandardVariant;

// What the standard family prepared for a job: the variant that serves the
// page and, for RX v2, what its loading kept besides the ROM image.
struct StandardJob final : FamilyJob {
    const StandardVariant* variant = nullptr;
    Rxv2Inputs rxv2;
};

// One variant of the standard family: the pages it serves, its page check,
// its loading and its run.
struct StandardVariant {
    const char* name;
    bool (*serves)(const cpu_info_t& info);
    bool (*checkPage)(Context& ctx, const cpu_info_t& info);
    bool (*load)(Context& ctx, int pageIndex, StandardJob& job);
    JobOutcome (*run)(Context& ctx, StandardJob& job, int pageIndex, const std::string& portName);
};

// The device's own unit where it has one, else one of the CPU type's units.
bool CheckUnit(Context& ctx, const cpu_info_t& info, const DeviceRow& device) {
    if (device.writeUnit == 0) return CheckWriteUnitAndLayout(ctx, info, kMsgStandardUnit);
    return CheckUnitAndLayout(ctx, info, info.blockSize == device.writeUnit, kMsgExtFlashUnit, LanguageOf(device));
}

// A device code has four characters: with a device list that does not name
// exactly one device the page's code is what gets selected.
bool CheckDevicePage(Context& ctx, const cpu_info_t& info) {
    const DeviceRow& device = FindDeviceRow(info.programFile);
    if (info.programFile.size() < kDeviceCodeLength) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgDeviceCodeShort, LanguageOf(device)));
        return false;
    }
    return CheckUnit(ctx, info, device);
}

// The variant's first two units are reserved; a program with data there is
// refused before anything is erased.
bool ReservedUnitsFree(Context& ctx, const DeviceRow& device) {
    if (!device.externalFlash) return true;
    if (!ctx.rom->BlockUsed(device.writeUnit, 0) && !ctx.rom->BlockUsed(device.writeUnit, 1)) return true;
    ShowError(ctx, Pick(ctx.language(), kMsgFirstTwoBlocks, LanguageOf(device)));
    return false;
}

bool LoadDeviceProgram(Context& ctx, int pageIndex, StandardJob& job) {
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    const DeviceRow& device = FindDeviceRow(info.programFile);
    const UserProgramOptions options{.mayBeScrambled = true,
                                     .language = LanguageOf(device),
                                     .addressing = LoadOptions{device.topAligned, TopRomBase(info)}};
    job.imageBase = ImageBase(info);
    return LoadUserProgram(ctx, info, options) && ReservedUnitsFree(ctx, device);
}

bool LoadRxv2Program(Context& ctx, int pageIndex, StandardJob& job) {
    job.imageBase = ImageBase(ctx.cpuInfo[static_cast<size_t>(pageIndex)]);
    return LoadRxv2Inputs(ctx, pageIndex, job.rxv2);
}

// The boot ROM's answer decides: the standard exchange, or RX v2's (refused
// on a page that is none of RX v2's).
JobOutcome RunStandard(Context& ctx, StandardJob& job, int pageIndex, const std::string& portName) {
    return RunStandardBoot(ctx, job.imageBase, nullptr, pageIndex, portName);
}

// An RX v2 page's target may answer as the standard boot ROM too.
JobOutcome RunRxv2(Context& ctx, StandardJob& job, int pageIndex, const std::string& portName) {
    return RunStandardBoot(ctx, job.imageBase, &job.rxv2, pageIndex, portName);
}

JobOutcome RunExtFlash(Context& ctx, StandardJob&, int pageIndex, const std::string& portName) {
    return RunExtFlashBoot(ctx, pageIndex, portName);
}

bool EveryPage(const cpu_info_t&) { return true; }
bool ExternalFlashPage(const cpu_info_t& info) { return FindDeviceRow(info.programFile).externalFlash; }
// Its loading checks the unit.
bool AnyRxv2Page(Context&, const cpu_info_t&) { return true; }

// The first row that serves a page is its variant.
constexpr std::array<StandardVariant, 3> kVariants = {{
    {"rxv2", IsRxv2Page, AnyRxv2Page, LoadRxv2Program, RunRxv2},
    {"extflash", ExternalFlashPage, CheckDevicePage, LoadDeviceProgram, RunExtFlash},
    {"standard", EveryPage, CheckDevicePage, LoadDeviceProgram, RunStandard},
}};

const StandardVariant& VariantOf(const cpu_info_t& info) {
    for (const StandardVariant& v : kVariants)
        if (v.serves(info)) return v;
    return kVariants.back();
}

class StandardFlow final : public FamilyFlow {
public:
    bool CheckPage(Context& ctx, const cpu_info_t& info) const override { return VariantOf(info).checkPage(ctx, info); }

    std::unique_ptr<FamilyJob> LoadInputs(Context& ctx, int pageIndex) const override {
        auto job = std::make_unique<StandardJob>();
        job->variant = &VariantOf(ctx.cpuInfo[static_cast<size_t>(pageIndex)]);
        if (!job->variant->load(ctx, pageIndex, *job)) return nullptr;
        return job;
    }

    JobOutcome Run(Context& ctx, FamilyJob& job, int pageIndex, const std::string& portName) const override {
        auto& prepared = static_cast<StandardJob&>(job);
        return prepared.variant->run(ctx, prepared, pageIndex, portName);
    }

    // The boot ROM works out its BRR from the clock field and the device's
    // multipliers; the bit-rate frame carries the rate / 100 in 16 bits.
    // RX v2's rate command carries the rate whole; its clocks are its own.
    FastRateBasis FastRateBasisOf(const Context& ctx, const cpu_info_t& info, int) const override {
        if (IsRxv2Page(info)) return FastRateBasis{};
        FastRateBasis basis;
        basis.rateStep = 100;
        basis.maxRate = 65535 * 100;
        const DeviceRow& device = FindDeviceRow(info.programFile);
        const int32_t clock = ctx.JobSettings.brrValue;
        if (device.clockFieldZero || clock <= 0 || ctx.JobSettings.externalClock) return basis;
        const int multiplier = device.multiplierCount == 2 ? device.multiplier2 : device.multiplier1;
        basis.dividedClock = static_cast<uint64_t>(clock) * static_cast<uint64_t>(multiplier);
        return basis;
    }
};

}  // namespace

const FamilyFlow& StandardFamily() {
    static const StandardFlow flow;
    return flow;
}

}  // namespace k2
