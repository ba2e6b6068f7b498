// The standard boot ROM (CPU types 1 and 5) as the target runs it: the answer
// to 0x55, then one command after another until the writer goes away.
#include "sim/standard_target.h"

#include <algorithm>
#include <array>

namespace k2sim {

namespace {

constexpr uint8_t kBootAnswer = 0xE6;
constexpr uint8_t kAccepted = 0x06;
constexpr uint8_t kNotConfirmed = 0xFF;  // what the writer hears when the new rate does not work
constexpr uint8_t kProtected = 0x16;
constexpr int kInFrameTimeoutMs = 3000;  // silence inside a frame: the writer gave up
constexpr size_t kMaxNameLength = 64;

// What the boot ROM's device table says about a device code.
struct DeviceRow {
    // Slots without a code are null pointers, because a row may name fewer than three, so a loop
    // over them must test for null before comparing, as RowOf does.
    std::array<const char*, 3> codes;
    uint8_t selectionAnswer;
    uint8_t clockMode;
    std::array<uint8_t, 2> multipliers;  // 0: no second one
    bool clockFieldZero;                 // the bit-rate frame carries no clock
};

// Each row gives codes, selection answer, clock mode, multipliers and the clock-field rule. The
// multipliers must come in this order, since selectBitRate compares the whole list: {4, 2} does
// not accept 2, 4.
const DeviceRow kDeviceRows[] = {
    {{"2201"}, 0x06, 0x06, {4, 4}, false},
    {{"4m01"}, 0x06, 0x01, {4, 4}, false},
    {{"3if1"}, 0x06, 0x01, {2, 0}, false},
    {{"6x04", "7i05", "7505"}, 0x06, 0x00, {4, 2}, false},
    {{"7z0C", "760C", "7608"}, 0x06, 0x00, {8, 4}, false},
    {{"7805", "7803", "7j03"}, 0x06, 0x00, {1, 1}, false},
    {{"9004", "8a02", "8a03"}, 0x46, 0x00, {1, 1}, true},
    {{"0601", "0w21", "5N01"}, 0x06, 0x00, {4, 2}, false},
    {{"0p01", "1i51"}, 0x06, 0x00, {4, 1}, false},
    {{"U85N"}, 0x06, 0x00, {4, 2}, false},
};
// Stands in for a code that the table lacks but the configured device list may still offer: answer
// 0x06, clock mode 0, a single multiplier 1 and a clock field that must not be zero.
const DeviceRow kOtherDevice = {{}, 0x06, 0x00, {1, 0}, false};
// "U85N" after its failed confirmation.
const std::vector<uint8_t> kFallbackMultipliers = {4, 1};
const char kFailsFirstConfirmation[] = "U85N";

// Returns a reference to static data, so callers may keep it. A code without a row gets
// kOtherDevice rather than an error; whether a code may be selected at all is decided in
// selectDevice.
const DeviceRow& RowOf(const std::string& code) {
    for (const DeviceRow& row : kDeviceRows)
        for (const char* c : row.codes)
            if (c && code == c) return row;
    return kOtherDevice;
}

// The length of the result matters as much as its values: {2, 0} becomes one multiplier, {1, 1}
// becomes two, and selectBitRate derives the expected payload size from it.
std::vector<uint8_t> MultipliersOf(const DeviceRow& row) {
    std::vector<uint8_t> m{row.multipliers[0]};
    if (row.multipliers[1] != 0) m.push_back(row.multipliers[1]);
    return m;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Two's complement of the byte sum. For 50 FF FF FF FF the sum is 0x44C, kept as 0x4C, and 0x100 -
// 0x4C gives 0xB4. A sum of 0 gives 0x100, which the cast turns back into 0.
uint8_t StandardBootRom::Checksum(const uint8_t* data, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

uint32_t StandardBootRom::Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void StandardBootRom::PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Each handler consumes the rest of its own command, so the next byte read here is a command byte
// again. A handler that returns End has already dealt with the outcome, so the loop just leaves.
void StandardBootRom::run(Wire& w, FlashModel& flash) {
    const uint8_t answer = w.config().faults.bootAnswer.value_or(kBootAnswer);
    if (!w.writeByte(answer)) return w.sendFailed("the answer to 0x55");
    if (answer != kBootAnswer) {
        w.report().outcome = "answered 0x55 with " + Hex(answer, 2) + " (fault)";
        return;
    }
    bool acrossReopen = false;
    for (;;) {
        const ReadResult r = w.readByte(Wire::kIdle, acrossReopen);
        if (!r.ok()) return commandsEnded(w, r.status);
        const Step step = serve(w, flash, r);
        if (step == Step::End) return;
        // Holds for the next read only: a later step that returns Next clears it again.
        acrossReopen = step == Step::AcrossReopen;
    }
}

// Silence or a closed port between commands is a normal end only once closeProgramming has set
// completed. Before that, or with another status, it is reported as a failed read.
void StandardBootRom::commandsEnded(Wire& w, ReadStatus s) {
    JobReport& rep = w.report();
    if (rep.completed && (s == ReadStatus::HostClosed || s == ReadStatus::Timeout)) {
        rep.outcome = "completed";
        return;
    }
    w.readFailed(s, "a command");
}

StandardBootRom::Step StandardBootRom::serve(Wire& w, FlashModel& flash, const ReadResult& r) {
    switch (r.byte) {
    case 0x20: return inquiry(w);
    case 0x10: return selectDevice(w);
    case 0x11: return selectClockMode(w);
    // The rate at which the command byte arrived is passed on because the report records it with
    // the request.
    case 0x3F: return selectBitRate(w, r.lineRate);
    case 0x40: return enterErasureState(w, flash);
    case 0x42:
    case 0x43: return selectMat(w, r.byte);
    case 0x50: return serveProgramming(w, flash);
    case 0x52: return memoryRead(w, flash);
    default: return serveFamilyCommand(w, flash, r.byte);
    }
}

StandardBootRom::Step StandardBootRom::serveFamilyCommand(Wire& w, FlashModel&, uint8_t command) {
    w.note("unknown command " + Hex(command, 2) + " ignored");
    return Step::Next;
}

std::vector<StdDevice> StandardBootRom::ownDevices() const { return {{"2201", "KESTRO2 SIMULATED 2201"}}; }

// ---- Helpers ----------------------------------------------------------------------

StandardBootRom::Step StandardBootRom::send(Wire& w, const std::vector<uint8_t>& bytes, const std::string& what) {
    if (w.write(bytes.data(), bytes.size())) return Step::Next;
    w.sendFailed(what);
    return Step::End;
}

// A refusal does not end the job: unless sending fails the step is Next, so the writer may try
// again. The error byte is the command with its top bit set, for example 0x3F becomes 0xBF.
StandardBootRom::Step StandardBootRom::sendError(Wire& w, uint8_t command, uint8_t code) {
    const uint8_t error = static_cast<uint8_t>(command | 0x80);
    w.note(Hex(command, 2) + " answered " + Hex(error, 2) + " " + Hex(code, 2));
    return send(w, {error, code}, "an error answer");
}

std::optional<uint8_t> StandardBootRom::injectedError(Wire& w, uint8_t command) {
    // The count starts at 0 for each command byte and goes up whether or not a fault matches.
    // Occurrence 1 therefore means the second such command, and a negative occurrence matches all
    // of them. A second call within one command would shift the numbering.
    const int n = commandCounts_[command]++;
    for (const ErrorAnswer& e : w.config().faults.errorAnswers) {
        if (e.command != command || (e.occurrence >= 0 && e.occurrence != n)) continue;
        w.note(Hex(command, 2) + " number " + std::to_string(n) + " refused with " + Hex(e.code, 2) + " (fault)");
        return e.code;
    }
    return std::nullopt;
}

bool StandardBootRom::readFrameBytes(Wire& w, uint8_t* buf, size_t count, const std::string& what) {
    // The time limit applies to each call, not to the whole frame, so a frame read in three parts
    // may take up to three such waits.
    const ReadStatus s = w.read(buf, count, kInFrameTimeoutMs);
    if (s == ReadStatus::Ok) return true;
    w.readFailed(s, what);
    return false;
}

std::optional<StandardBootRom::SizedFrame> StandardBootRom::readSized(Wire& w, uint8_t command,
                                                                      const std::string& what) {
    uint8_t size = 0, sum = 0;
    if (!readFrameBytes(w, &size, 1, what)) return std::nullopt;
    SizedFrame f;
    f.payload.resize(size);
    if (!readFrameBytes(w, f.payload.data(), size, what) || !readFrameBytes(w, &sum, 1, what)) return std::nullopt;
    // The checksum covers the command and size bytes too, so the frame is put together again
    // before summing. A bad sum is only flagged in sumOk, which leaves the caller to answer it
    // after the injected faults.
    std::vector<uint8_t> frame{command, size};
    frame.insert(frame.end(), f.payload.begin(), f.payload.end());
    f.sumOk = Checksum(frame.data(), frame.size()) == sum;
    return f;
}

bool StandardBootRom::unitOffset(const Wire& w, uint32_t address, uint32_t unit, uint32_t areaSize,
                                 uint32_t* offset) const {
    const uint32_t base = w.config().flashBase;
    // Must come before the subtraction, which is unsigned and would wrap to a huge offset for an
    // address below the base. The zero test protects the modulo below.
    if (address < base || unit == 0) return false;
    *offset = address - base;
    // Testing the offset against the area first keeps areaSize - offset from wrapping. With unit
    // 128 and area 1024, offset 896 passes (128 <= 128), 1024 fails, and 900 fails as unaligned.
    return *offset % unit == 0 && *offset < areaSize && unit <= areaSize - *offset;
}

bool StandardBootRom::beforeUnitAnswer(Wire& w, int index) {
    const Faults& f = w.config().faults;
    // Covers a limit of 0, where the job must end before any frame is answered. Limits from 1 up
    // are reached in answerUnit, right after the answer that makes the count.
    if (f.disconnectAfterBlocks == blockAnswers_) {
        w.disconnectAfterBlocks(blockAnswers_);
        return false;
    }
    return f.pauseBeforeBlock != index || w.pauseBeforeAnswer("programming frame " + std::to_string(index));
}

StandardBootRom::Step StandardBootRom::answerUnit(Wire& w) {
    if (send(w, {kAccepted}, "the answer to a programming frame") == Step::End) return Step::End;
    // Counts accepted frames only, unlike units_, which also counts frames that are refused later.
    // The answer goes out before the disconnect, so the writer has seen that many 0x06 bytes.
    if (++blockAnswers_ == w.config().faults.disconnectAfterBlocks) {
        w.disconnectAfterBlocks(blockAnswers_);
        return Step::End;
    }
    return Step::Next;
}

// ---- Inquiry and selection ----------------------------------------------------------

StandardBootRom::Step StandardBootRom::inquiry(Wire& w) {
    if (auto e = injectedError(w, 0x20)) return sendError(w, 0x20, *e);
    // A configured list replaces the built-in one completely, even when it is empty. selectDevice
    // builds its list the same way, so the two must stay in step.
    const std::vector<StdDevice> devices = w.config().devices.value_or(ownDevices());
    std::vector<uint8_t> body{static_cast<uint8_t>(devices.size())};
    for (const StdDevice& d : devices) {
        std::string code = d.code.substr(0, 4);
        // The code field is exactly four characters, padded with spaces, because the entry has one
        // length byte for code and name together and the reader needs a fixed split.
        code.resize(4, ' ');
        const std::string name = d.name.substr(0, kMaxNameLength);
        // For the built-in device this is 4 + 22 = 26. The body is then 1 + 1 + 26 = 28 bytes and
        // the whole answer 31, with 0x30, the size byte and the checksum.
        body.push_back(static_cast<uint8_t>(code.size() + name.size()));
        body.insert(body.end(), code.begin(), code.end());
        body.insert(body.end(), name.begin(), name.end());
    }
    std::vector<uint8_t> answer{0x30, static_cast<uint8_t>(body.size())};
    answer.insert(answer.end(), body.begin(), body.end());
    answer.push_back(Checksum(answer.data(), answer.size()));
    return send(w, answer, "the inquiry answer");
}

StandardBootRom::Step StandardBootRom::selectDevice(Wire& w) {
    // The frame is read in full before any refusal, injected ones included. Otherwise its
    // remaining bytes would be taken for commands by the loop in run.
    const auto f = readSized(w, 0x10, "the device selection");
    if (!f) return Step::End;
    if (auto e = injectedError(w, 0x10)) return sendError(w, 0x10, *e);
    if (!f->sumOk) return sendError(w, 0x10, 0x11);
    const std::string code(f->payload.begin(), f->payload.end());
    // Recorded before the checks, so the report shows what the writer asked for even when it is
    // refused.
    w.report().deviceCode = code;
    const std::vector<StdDevice> devices = w.config().devices.value_or(ownDevices());
    const bool listed = std::any_of(devices.begin(), devices.end(), [&](const StdDevice& d) { return d.code == code; });
    if (code.size() != 4 || !listed) return sendError(w, 0x10, 0x21);
    // Changed only after all checks, so a refused selection leaves the earlier device in force.
    // Selecting again also clears the failed confirmation, so "U85N" will fail its next one anew.
    selected_ = code;
    confirmationFailed_ = false;
    return send(w, {RowOf(code).selectionAnswer}, "the device selection answer");
}

StandardBootRom::Step StandardBootRom::selectClockMode(Wire& w) {
    const auto f = readSized(w, 0x11, "the clock-mode selection");
    if (!f) return Step::End;
    if (auto e = injectedError(w, 0x11)) return sendError(w, 0x11, *e);
    if (!f->sumOk) return sendError(w, 0x11, 0x11);
    if (f->payload.size() != 1) return sendError(w, 0x11, 0x22);
    w.report().clockMode = f->payload[0];
    if (f->payload[0] != RowOf(selected_).clockMode) return sendError(w, 0x11, 0x22);
    return send(w, {kAccepted}, "the clock-mode answer");
}

StandardBootRom::Step StandardBootRom::selectBitRate(Wire& w, uint32_t lineRate) {
    const auto f = readSized(w, 0x3F, "the bit-rate selection");
    if (!f) return Step::End;
    JobReport& rep = w.report();
    const std::vector<uint8_t>& p = f->payload;
    BitRateRequest req;
    req.lineRate = lineRate;
    // Payload layout: rate (2 bytes), clock (2), number of multipliers (1), then the multipliers.
    // Short payloads leave the fields at their defaults here and are refused by the size test
    // below.
    if (p.size() >= 4) {
        req.rateField = Be16(p.data());
        req.clockField = Be16(p.data() + 2);
    }
    if (p.size() >= 5) req.multipliers.assign(p.begin() + 5, p.end());
    const bool fallback = selected_ == kFailsFirstConfirmation && confirmationFailed_;
    if (fallback) rep.rateFallback = true;

    const DeviceRow& row = RowOf(selected_);
    const std::vector<uint8_t> multipliers = fallback ? kFallbackMultipliers : MultipliersOf(row);
    // The field counts hundreds of bit/s: 1152 means 115200. Widening to 32 bits first keeps the
    // product from being cut.
    const uint32_t rate = uint32_t{req.rateField} * 100;
    uint8_t error = 0;
    // The first failing check decides the code: injected fault, checksum, form, clock, rate. For
    // multipliers {4, 4} the payload must be 5 + 2 = 7 bytes; the size test comes first so that
    // p[4] is read only when it exists.
    if (auto e = injectedError(w, 0x3F)) error = *e;
    else if (!f->sumOk) error = 0x11;
    else if (p.size() != 5 + multipliers.size() || p[4] != multipliers.size() || req.multipliers != multipliers)
        error = 0x26;
    else if (row.clockFieldZero ? req.clockField != 0 : req.clockField == 0) error = 0x25;
    else if (!w.config().takesRate(rate)) error = 0x24;
    req.answer = error ? 0xBF : kAccepted;
    // Refused requests are recorded as well. confirmNewRate later marks the last entry as
    // confirmed, so this must happen before it is called.
    rep.bitRateRequests.push_back(req);
    if (error) return sendError(w, 0x3F, error);
    if (send(w, {kAccepted}, "the bit-rate answer") == Step::End) return Step::End;
    return confirmNewRate(w, rate, fallback);
}

// The writer reopens its port at the new rate and sends 0x06.
StandardBootRom::Step StandardBootRom::confirmNewRate(Wire& w, uint32_t rate, bool fallback) {
    JobReport& rep = w.report();
    const ReadResult r = w.readByte(Wire::kIdle, true);
    if (!r.ok()) {
        w.readFailed(r.status, "the confirmation at the new rate");
        return Step::End;
    }
    if (r.byte != kAccepted) {
        w.note("confirmation byte " + Hex(r.byte, 2) + " is not 0x06: not answered");
        // The byte is used up, not served as a command. The request stays unconfirmed and the job
        // goes on.
        return Step::Next;
    }
    uint8_t answer = kAccepted;
    // A line rate of 0 skips the comparison, so the confirmation is then judged by its byte alone.
    if (r.lineRate != 0 && r.lineRate != rate) {
        w.note("the confirmation came at " + std::to_string(r.lineRate) + " bit/s, not at the selected " +
               std::to_string(rate) + ": answered " + Hex(kNotConfirmed, 2));
        answer = kNotConfirmed;
    } else if (selected_ == kFailsFirstConfirmation && !fallback) {
        w.note(std::string(kFailsFirstConfirmation) + " fails the confirmation at the new rate: answered " +
               Hex(kNotConfirmed, 2));
        // Makes the next bit-rate selection take the fallback path, which expects {4, 1} and lets
        // the confirmation succeed.
        confirmationFailed_ = true;
        answer = kNotConfirmed;
    }
    if (send(w, {answer}, "the answer to the confirmation") == Step::End) return Step::End;
    if (answer != kAccepted) return Step::AcrossReopen;  // the writer goes back to its page rate
    rep.bitRateRequests.back().confirmed = true;
    rep.fastSwitch = true;
    rep.fastLineRate = r.lineRate;
    return Step::Next;
}

// ---- Erase, mats, programming, memory read ------------------------------------------

StandardBootRom::Step StandardBootRom::enterErasureState(Wire& w, FlashModel& flash) {
    if (auto e = injectedError(w, 0x40)) return sendError(w, 0x40, *e);
    if (w.config().faults.protectedRom) {
        w.note("0x40 answered " + Hex(kProtected, 2) + ": ID-code protected (fault)");
        return send(w, {kProtected}, "the erase answer");
    }
    if (erasesOnEntry()) {
        // The delay comes before the erase, so a job stopped during it leaves the flash content
        // and the erased flag as they were.
        if (!w.sleepMs(w.config().eraseDelayMs)) {
            w.readFailed(ReadStatus::Stopped, "the erase");
            return Step::End;
        }
        flash.erase();
        w.report().erased = true;
    }
    return send(w, {kAccepted}, "the erase answer");
}

StandardBootRom::Step StandardBootRom::selectMat(Wire& w, uint8_t command) {
    if (auto e = injectedError(w, command)) return sendError(w, command, *e);
    const bool userBoot = command == 0x42;
    if (userBoot && w.config().userBootMatSize == 0) return sendError(w, command, 0x54);
    // Decides where later programming frames go. It is set only once the mat is accepted, so a
    // refusal keeps the previous choice; without any selection it is the user mat.
    mat_ = userBoot ? FlashArea::UserBootMat : FlashArea::UserMat;
    w.report().mat = mat_;
    return send(w, {kAccepted}, "the mat selection answer");
}

StandardBootRom::Step StandardBootRom::serveProgramming(Wire& w, FlashModel& flash) {
    JobReport& rep = w.report();
    // A negative block size becomes 0 before the cast, which would otherwise make it a huge unit.
    // unitOffset then refuses each frame, since it rejects unit 0.
    const uint32_t unit = static_cast<uint32_t>(std::max(w.config().blockSize, 0));
    // Command, address, data and checksum: with a unit of 128 the frame is 134 bytes. The command
    // byte was already read by run and is put back here because the checksum covers it.
    std::vector<uint8_t> frame(1 + 4 + unit + 1);
    frame[0] = 0x50;
    // The address is read alone because the closing frame ends after it with just a checksum.
    // Waiting for a full unit there would run into the timeout.
    if (!readFrameBytes(w, frame.data() + 1, 4, "a programming frame's address")) return Step::End;
    const uint32_t address = Be32(frame.data() + 1);
    if (address == 0xFFFFFFFF) return closeProgramming(w);
    if (!readFrameBytes(w, frame.data() + 5, unit + 1, "a programming frame at " + Hex(address, 8))) return Step::End;
    // The frame has arrived completely, so it is numbered here whatever the answer will be. The
    // pause and disconnect faults therefore come before any refusal.
    if (!beforeUnitAnswer(w, units_++)) return Step::End;
    if (auto e = injectedError(w, 0x50)) return sendError(w, 0x50, *e);
    if (Checksum(frame.data(), frame.size() - 1) != frame.back()) return sendError(w, 0x50, 0x11);
    uint32_t offset = 0;
    if (!unitOffset(w, address, unit, flash.areaSize(mat_), &offset)) {
        w.note("programming frame at " + Hex(address, 8) + " is not a unit of the selected mat");
        return sendError(w, 0x50, 0x2A);
    }
    flash.program(offset, frame.data() + 5, unit, mat_);
    rep.blockOffsets.push_back(offset);
    ++rep.blocksWritten;
    return answerUnit(w);
}

// 50 FF FF FF FF and its checksum.
StandardBootRom::Step StandardBootRom::closeProgramming(Wire& w) {
    uint8_t sum = 0;
    if (!readFrameBytes(w, &sum, 1, "the programming end's checksum")) return Step::End;
    // Shares the 0x50 count with the data frames: after three of them, the closing frame is
    // occurrence 3.
    if (auto e = injectedError(w, 0x50)) return sendError(w, 0x50, *e);
    const uint8_t end[] = {0x50, 0xFF, 0xFF, 0xFF, 0xFF};
    if (Checksum(end, sizeof end) != sum) return sendError(w, 0x50, 0x11);
    // This is what commandsEnded looks for. The job does not end here, so memory reads or other
    // commands may still follow.
    w.report().completed = true;
    w.note("programming closed");
    return send(w, {kAccepted}, "the programming end answer");
}

StandardBootRom::Step StandardBootRom::memoryRead(Wire& w, const FlashModel& flash) {
    const auto f = readSized(w, 0x52, "a memory read");
    if (!f) return Step::End;
    JobReport& rep = w.report();
    const Config& cfg = w.config();
    if (auto e = injectedError(w, 0x52)) return sendError(w, 0x52, *e);
    if (!f->sumOk) return sendError(w, 0x52, 0x11);
    const std::vector<uint8_t>& p = f->payload;
    if (p.size() != 9) return sendError(w, 0x52, 0x2B);
    // Area (1 byte), address (4) and size (4) make up the nine bytes. The request is recorded
    // before its range is checked, so refused reads of the right length show up too.
    const MemoryRead read{p[0], Be32(p.data() + 1), Be32(p.data() + 5)};
    rep.memoryReads.push_back(read);
    if (read.area > 0x01 || (read.area == 0x00 && cfg.userBootMatSize == 0)) return sendError(w, 0x52, 0x2A);
    const FlashArea area = read.area == 0x00 ? FlashArea::UserBootMat : FlashArea::UserMat;
    const uint32_t areaSize = flash.areaSize(area);
    if (read.address < cfg.flashBase || read.address - cfg.flashBase >= areaSize) return sendError(w, 0x52, 0x2A);
    const uint32_t offset = read.address - cfg.flashBase;
    // Comparing with the space left avoids adding offset and size, which could overflow. At offset
    // 1000 of a 1024-byte area, up to 24 bytes may be read.
    if (read.size == 0 || read.size > areaSize - offset) return sendError(w, 0x52, 0x2B);

    std::vector<uint8_t> data = flash.read(offset, read.size, area);
    const long diffAt = cfg.faults.verifyDiffAt;
    // The fault position is an offset into the area, not an address, and counts only when this
    // read covers it. Just the copy being sent is altered; the flash model keeps its content.
    if (diffAt >= 0 && static_cast<uint64_t>(diffAt) >= offset && static_cast<uint64_t>(diffAt) < offset + read.size) {
        data[static_cast<size_t>(diffAt - offset)] ^= 0x01;
        w.note("read-back byte at " + Hex(static_cast<unsigned>(diffAt), 8) + " sent wrong (fault)");
    }
    std::vector<uint8_t> answer{0x52};
    PutBe32(answer, read.size);
    answer.insert(answer.end(), data.begin(), data.end());
    // Summed after the bit was flipped, so the frame itself is valid and only comparing the data
    // reveals the difference. The wrongSum fault does the opposite: it spoils the checksum and
    // leaves the data alone.
    uint8_t sum = Checksum(answer.data(), answer.size());
    if (cfg.faults.wrongSum) {
        sum = static_cast<uint8_t>(sum + 1);
        w.note("read-back checksum sent wrong (fault)");
    }
    answer.push_back(sum);
    rep.readBackSent = true;
    return send(w, answer, "the memory read answer");
}

// Selection, mat and fault counters live in the object, so a new one starts with no device
// selected and all counts at 0.
std::unique_ptr<BootRom> MakeStandardBootRom() { return std::make_unique<StandardBootRom>(); }

}  // namespace k2sim
