// The boot ROM of CPU types 1 and 5, which speaks its own command protocol, as
// the simulator plays it (the Standard family); the external-flash variant
// (ExtFlash, extflash_target.cpp) builds on it.
//
// Frames: command, size, payload, checksum, where the 8-bit sum of the whole
// frame is 0; single-byte commands carry neither size nor checksum, the
// programming frame a checksum but no size. Numbers are big-endian. Answers:
// 0x06, command | 0x80 followed by an error code, or a data answer.
//   0x20 inquiry          -> 30 size D {N code name}... checksum (Config::devices)
//   0x10 device selection -> 06 (46 for 9004, 8a02, 8a03); 90 11 checksum, 90 21 not listed
//   0x11 clock mode       -> 06; 91 11, 91 22 not the selected device's mode
//   0x3F bit rate         -> 06, then the 06 at the new rate is answered 06; BF 11,
//                            BF 24 rate not in Config::bitRates, BF 25 clock field,
//                            BF 26 size or multipliers not the device's
//   0x40 erasure state    -> 06 with both mats erased; 16 when protected
//   0x42, 0x43 mat        -> 06; C2 54 without a user boot mat
//   0x50 programming      -> 06; D0 11, D0 2A (outside the mat or not unit-aligned);
//                            50 FF FF FF FF B4 closes programming -> 06
//   0x52 memory read      -> 52 size data checksum; D2 11, D2 2A area or address,
//                            D2 2B size
// The device table (the selection answer, clock mode and bit-rate form per
// code) is the target's own. "U85N" fails the confirmation at the new rate
// once (answers 0xFF), then takes a selection with multipliers 4 and 1.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace k2sim {

class StandardBootRom : public BootRom {
public:
    void run(Wire& w, FlashModel& flash) override;

protected:
    enum class Step { Next, AcrossReopen, End };
    struct SizedFrame {
        std::vector<uint8_t> payload;
        bool sumOk = false;
    };

    // The inquiry's list when Config::devices gives none.
    virtual std::vector<StdDevice> ownDevices() const;
    // Whether 0x40 erases the flash (the external flash erases block by block).
    virtual bool erasesOnEntry() const { return true; }
    // 0x50 after its command byte.
    virtual Step serveProgramming(Wire& w, FlashModel& flash);
    // A command the shared part does not serve; the default notes it and reads on.
    virtual Step serveFamilyCommand(Wire& w, FlashModel& flash, uint8_t command);

    Step send(Wire& w, const std::vector<uint8_t>& bytes, const std::string& what);
    Step sendError(Wire& w, uint8_t command, uint8_t code);
    // The error-answer fault's code for this command, counting it; call once per command.
    std::optional<uint8_t> injectedError(Wire& w, uint8_t command);
    // Bytes inside a frame; false, with the outcome set, when they did not come.
    bool readFrameBytes(Wire& w, uint8_t* buf, size_t count, const std::string& what);
    // Size, payload and checksum after the command byte; none when the job ended.
    std::optional<SizedFrame> readSized(Wire& w, uint8_t command, const std::string& what);
    // A unit's flash offset for address, when the unit lies in an area of areaSize.
    bool unitOffset(const Wire& w, uint32_t address, uint32_t unit, uint32_t areaSize, uint32_t* offset) const;
    // Programming (or transfer) frame index has come: the disconnect and pause
    // faults. False when the job ended there.
    bool beforeUnitAnswer(Wire& w, int index);
    // 0x06 to a programming frame, then the disconnect fault's count.
    Step answerUnit(Wire& w);

    static uint8_t Checksum(const uint8_t* data, size_t count);  // makes the 8-bit sum 0
    static uint32_t Be32(const uint8_t* p);
    static void PutBe32(std::vector<uint8_t>& out, uint32_t v);

    int units_ = 0;  // programming (transfer) frames received, closing frames not counted

private:
    Step serve(Wire& w, FlashModel& flash, const ReadResult& r);
    Step inquiry(Wire& w);
    Step selectDevice(Wire& w);
    Step selectClockMode(Wire& w);
    Step selectBitRate(Wire& w, uint32_t lineRate);
    Step confirmNewRate(Wire& w, uint32_t rate, bool fallback);
    Step enterErasureState(Wire& w, FlashModel& flash);
    Step selectMat(Wire& w, uint8_t command);
    Step closeProgramming(Wire& w);
    Step memoryRead(Wire& w, const FlashModel& flash);
    void commandsEnded(Wire& w, ReadStatus s);

    std::string selected_;             // the device code accepted last
    bool confirmationFailed_ = false;  // "U85N" failed its confirmation once
    FlashArea mat_ = FlashArea::UserMat;
    int blockAnswers_ = 0;
    std::map<uint8_t, int> commandCounts_;
};

}  // namespace k2sim
