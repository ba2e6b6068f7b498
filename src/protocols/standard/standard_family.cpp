// The standard family's flow for CPU types 1 and 5: the page's device code
// and unit are checked and the user program is loaded before the port opens;
// after the bit-rate matching the boot ROM's own protocol runs.
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/family.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/standard/standard.h"
#include "protocols/standard/standard_session.h"

namespace k2 {

namespace {

// The device's own unit where it has one, else one of the CPU type's units.
bool CheckUnit(Context& ctx, const cpu_info_t& info, const DeviceRow& device)
{
    if (device.writeUnit == 0) return CheckWriteUnitAndLayout(ctx, info, kMsgStandardUnit);
    return CheckUnitAndLayout(ctx, info, info.blockSize == device.writeUnit, kMsgExtFlashUnit, LanguageOf(device));
}

// The variant's first two units are reserved; a program with data there is
// refused before anything is erased.
bool ReservedUnitsFree(Context& ctx, const DeviceRow& device)
{
    if (!device.externalFlash) return true;
    if (!ctx.rom->BlockUsed(device.writeUnit, 0) && !ctx.rom->BlockUsed(device.writeUnit, 1)) return true;
    ShowError(ctx, Pick(ctx.language(), kMsgFirstTwoBlocks, LanguageOf(device)));
    return false;
}

class StandardFlow final : public FamilyFlow {
public:
    // A device code has four characters: with a device list that does not
    // name exactly one device the page's code is what gets selected.
    bool CheckPage(Context& ctx, const cpu_info_t& info) const override
    {
        if (IsRxv2Page(info)) return true;   // its loading checks the unit
        const DeviceRow& device = FindDeviceRow(info.programFile);
        if (info.programFile.size() < kDeviceCodeLength) {
            ShowMessageBox(ctx, Pick(ctx.language(), kMsgDeviceCodeShort, LanguageOf(device)));
            return false;
        }
        return CheckUnit(ctx, info, device);
    }

    bool LoadInputs(Context& ctx, int pageIndex) const override
    {
        const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
        if (IsRxv2Page(info)) return LoadRxv2Inputs(ctx, pageIndex);
        TakeDeviceCode(ctx, info);
        const DeviceRow& device = FindDeviceRow(info.programFile);
        const UserProgramOptions options{.mayBeScrambled = true,
                                         .language = LanguageOf(device),
                                         .addressing = LoadOptions{device.topAligned, ctx.TopRomBase}};
        return LoadUserProgram(ctx, info, options) && ReservedUnitsFree(ctx, device);
    }

    JobOutcome Run(Context& ctx, int pageIndex, const std::string& portName) const override
    {
        return RunStandardBoot(ctx, pageIndex, portName);
    }
};

}  // namespace

const FamilyFlow& StandardFamily()
{
    static const StandardFlow flow;
    return flow;
}

}  // namespace k2
