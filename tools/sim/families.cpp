// The families the simulator plays, one row each: the name kestro2-sim takes,
// a line for its --help, the faults its target applies, and what the target
// runs after the bit-rate matching.
// Each family's target lives in its own file.
#include <algorithm>

#include "sim/sim.h"

namespace k2sim {

namespace {

// The faults of the bit-rate matching and of the line: every family.
constexpr FaultSet kLineFaults = FaultBits(Fault::Silent, Fault::HandshakeAnswer, Fault::DropSent, Fault::CorruptSent);
// The writing-program boot ROM's.
constexpr FaultSet kWritingProgramFaults = FaultBits(Fault::BootAnswer, Fault::NoEcho, Fault::DropEcho,
                                                     Fault::WrongEcho, Fault::EraseError, Fault::EraseAnswer);
// Those both kernels apply, each in its own protocol's terms.
constexpr FaultSet kKernelFaults = FaultBits(Fault::BlockError, Fault::PauseBlock, Fault::DisconnectAfter,
                                             Fault::WrongEndEcho, Fault::VerifyDiff, Fault::WrongSum);
constexpr FaultSet kClassicFaults = kLineFaults | kWritingProgramFaults | kKernelFaults | FaultBit(Fault::FastAnswer);
// The RX v2 boot ROM's: its own, and the kernel faults it applies to the 0x13 data frames and the read-back.
constexpr FaultSet kRxv2Faults =
    kLineFaults | FaultBits(Fault::BlockError, Fault::PauseBlock, Fault::DisconnectAfter, Fault::VerifyDiff,
                            Fault::Rxv2Error, Fault::Rxv2IdAuthentication, Fault::Rxv2LockBit, Fault::Rxv2BadSum,
                            Fault::Rxv2LongLength, Fault::Rxv2ByteGap, Fault::Rxv2ReadExtra);
constexpr FaultSet kCommandFaults =
    kLineFaults | kWritingProgramFaults | kKernelFaults | FaultBits(Fault::DropAck, Fault::SilentFrom);
// The standard boot ROM's, in its own protocol's terms.
constexpr FaultSet kStandardFaults =
    kLineFaults | FaultBits(Fault::BootAnswer, Fault::PauseBlock, Fault::DisconnectAfter, Fault::VerifyDiff,
                            Fault::WrongSum, Fault::ErrorAnswer, Fault::Protected);

const FamilyEntry kFamilies[] = {
    {Family::Classic, "classic", "CPU types 0 and 10: writing program, classic kernel", kClassicFaults, true, 0x8000, 0,
     [](const Config&) { return MakeWritingProgramBootRom(MakeClassicKernel()); },
     "-k SIMCLS.KSI -b 9600 --fast auto --clock 22118400 -v", "SAMPLE.MOT"},
    {Family::Command2, "command2", "CPU type 2: writing program, framed command protocol", kCommandFaults, true, 0x8000,
     0, [](const Config&) { return MakeWritingProgramBootRom(MakeCommandKernel(2)); },
     "-k SIMCMD2.KSI -b 9600 --fast auto --clock 22118400 -v", "SAMPLE.MOT"},
    {Family::Command4, "command4", "CPU type 4: writing program, framed command protocol",
     kCommandFaults | FaultBit(Fault::WrongRomCrc), true, 0x8000, 0,
     [](const Config&) { return MakeWritingProgramBootRom(MakeCommandKernel(4)); }, "-k SIMCMD4.KSI -b 9600 -v",
     "SAMPLE.MOT"},
    {Family::Standard, "standard", "CPU types 1 and 5: the boot ROM's command protocol\n(device table, user boot mat)",
     kStandardFaults, false, 0x8000, 0, [](const Config&) { return MakeStandardBootRom(); },
     "-k SIMSTD.KSI -b 9600 --fast auto --clock 7372800 -v", "SAMPLE.MOT"},
    {Family::ExtFlash, "extflash", "device code 1000: block list, block erase, 8 KiB\ntransfer units, write phase, sum",
     kStandardFaults | FaultBit(Fault::WrongRomSum), false, 0x40000, kExtFlashUnit,
     [](const Config&) { return MakeExtFlashBootRom(); }, "-k SIMEXT.KSI -b 9600 --fast auto --clock 7372800 -v",
     "SAMPLEEXT.MOT"},
    {Family::Rxv2, "rxv2", "CPU types 1 and 5 named RX64M or RX71M: boot answer 0xC1, RX v2 protocol", kRxv2Faults,
     false, 0x8000, 256, [](const Config&) { return MakeRxv2BootRom(); },
     "-k SIMRX71M.KSI -b 9600 --fast auto --clock 16000000 -v", "SAMPLE.MOT"},
};

}  // namespace

std::span<const FamilyEntry> Families() { return kFamilies; }

const FamilyEntry* FindFamily(Family f) {
    auto it =
        std::find_if(std::begin(kFamilies), std::end(kFamilies), [&](const FamilyEntry& e) { return e.family == f; });
    return it == std::end(kFamilies) ? nullptr : &*it;
}

const FamilyEntry* FindFamily(std::string_view name) {
    auto it =
        std::find_if(std::begin(kFamilies), std::end(kFamilies), [&](const FamilyEntry& e) { return name == e.name; });
    return it == std::end(kFamilies) ? nullptr : &*it;
}

const char* FamilyName(Family f) {
    const FamilyEntry* e = FindFamily(f);
    return e ? e->name : "?";
}

bool FamilyTakes(Family f, Fault fault) {
    const FamilyEntry* e = FindFamily(f);
    return e && (e->faults & FaultBit(fault)) != 0;
}

int WriteUnit(const Config& cfg) {
    const FamilyEntry* e = FindFamily(cfg.family);
    return e && e->fixedUnit > 0 ? e->fixedUnit : cfg.blockSize;
}

std::unique_ptr<BootRom> MakeBootRom(const Config& cfg) {
    const FamilyEntry* e = FindFamily(cfg.family);
    return e ? e->makeBootRom(cfg) : nullptr;
}

}  // namespace k2sim
