// The classic boot protocol: writing-program transfer (every family that
// sends a writing program) and the classic kernel sequence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/context.h"
#include "link/messages.h"
#include "link/outcome.h"
#include "protocols/family.h"

namespace k2 {

// The classic family's flow.
const FamilyFlow& ClassicFamily();

// What the families that first send a writing program share: a page with a
// fixed write unit, the writing program and the user program loaded before
// the port opens, the boot ROM's 0xAA and the transfer; then their kernel.
class WritingProgramFlow : public FamilyFlow {
public:
    explicit WritingProgramFlow(const Msg& unitRefusal) : unitRefusal_(unitRefusal) {}
    bool CheckPage(Context& ctx, const cpu_info_t& info) const override;
    std::unique_ptr<FamilyJob> LoadInputs(Context& ctx, int pageIndex) const override;
    JobOutcome Run(Context& ctx, FamilyJob& job, int pageIndex, const std::string& portName) const override;
    // The writing program sets its BRR to the value the host sends, which
    // divides the target's clock; with an external clock it sends 0 and the
    // rate is the external clock's.
    FastRateBasis FastRateBasisOf(const Context& ctx, const cpu_info_t& info, int targetClock) const override;

protected:
    // Writes the loaded program once the writing program runs on the target.
    virtual JobOutcome RunKernel(Context& ctx, int pageIndex, const std::string& portName) const = 0;

private:
    const Msg& unitRefusal_;
};

// The writing-program buffer holds 65,536 bytes; the size travels in two bytes.
constexpr size_t kWritingProgramBuffer = 65536;
constexpr size_t kWritingProgramMax = 65535;

// Reads the page's writing program into program (descrambled where its CPU
// type allows a scrambled one), before anything is sent. False after a
// reported failure (program then empty).
[[nodiscard]] bool LoadWritingProgram(Context& ctx, int pageIndex, std::vector<uint8_t>& program);

// Reads the boot ROM's 0xAA after the bit-rate matching, sends the writing
// program and waits for the erase answer. True when the target has erased
// its flash; false after a reported failure, port closed.
[[nodiscard]] bool EnterWritingProgram(Context& ctx, const std::vector<uint8_t>& program);

// Sends the writing program (size with echo, then units of 2^TransSize bytes
// whose echo must match them) and waits for the erase answer. True when the
// target has erased its flash; false after a reported failure or an abort
// before the last unit, port closed.
[[nodiscard]] bool SendWritingProgram(Context& ctx, const std::vector<uint8_t>& program);

// LoadWritingProgram, then SendWritingProgram.
[[nodiscard]] bool TransferWritingProgram(Context& ctx, int pageIndex);

// Runs the classic kernel sequence on the loaded image; every path closes
// the port.
JobOutcome RunClassicKernel(Context& ctx, int pageIndex, const std::string& portName);

// A writing-program name from a CPU information file must be a bare file name
// inside the application directory.
bool WritingProgramNameOk(const std::string& name);

}  // namespace k2
