// The external-flash variant of the standard boot ROM (device code "1000"): the
// same inquiry, selections and memory read, then
//   0x26 block list       -> 36, size (2 bytes), N, N x (first, last), checksum;
//                            blocks of Config::extBlockSize from flash byte 0 on
//   0x40 erasure state    -> 06 (nothing erased yet)
//   0x48 erase selection  -> 06
//   0x58 01 j cs          -> block j erased, 06; D8 11 checksum, D8 29 no such block;
//                            58 01 FF A8 ends the block erase -> 06
//   0x43 user mat         -> 06
//   0x50 addr 8192 cs     -> 06, the unit kept for the write phase; D0 11, D0 2A
//   50 FF FF FF FE B5     -> no answer byte: after the erase time D0 F0, then every
//                            kept unit programmed with D0 F1 each, then 06
//   0x4B                  -> 5B 04 sum (4 bytes) checksum: the 32-bit sum of the
//                            flash bytes of every block erased or written in the job
#include <algorithm>

#include "sim/standard_target.h"

namespace k2sim {

namespace {

constexpr uint8_t kAccepted = 0x06;
constexpr uint32_t kTransferEnd = 0xFFFFFFFE;
constexpr uint8_t kEndOfBlockErase = 0xFF;
constexpr size_t kMaxBlocks = 255;

struct Block {
    uint32_t first = 0, last = 0;  // flash offsets
};

class ExtFlashBootRom : public StandardBootRom {
protected:
    std::vector<StdDevice> ownDevices() const override { return {{"1000", "KESTRO2 SIMULATED EXTERNAL FLASH"}}; }
    bool erasesOnEntry() const override { return false; }

    Step serveFamilyCommand(Wire& w, FlashModel& flash, uint8_t command) override {
        switch (command) {
        case 0x26: return blockList(w, flash);
        case 0x48:
            if (auto e = injectedError(w, command)) return sendError(w, command, *e);
            return send(w, {kAccepted}, "the erase selection answer");
        case 0x58: return blockErase(w, flash);
        case 0x4B: return romSum(w, flash);
        default: return StandardBootRom::serveFamilyCommand(w, flash, command);
        }
    }

    Step serveProgramming(Wire& w, FlashModel& flash) override {
        std::vector<uint8_t> frame(1 + 4 + kExtFlashUnit + 1);
        frame[0] = 0x50;
        if (!readFrameBytes(w, frame.data() + 1, 4, "a transfer frame's address")) return Step::End;
        const uint32_t address = Be32(frame.data() + 1);
        if (address == kTransferEnd) return endTransfer(w, flash);
        if (!readFrameBytes(w, frame.data() + 5, kExtFlashUnit + 1, "a transfer frame at " + Hex(address, 8)))
            return Step::End;
        if (!beforeUnitAnswer(w, units_++)) return Step::End;
        if (auto e = injectedError(w, 0x50)) return sendError(w, 0x50, *e);
        if (Checksum(frame.data(), frame.size() - 1) != frame.back()) return sendError(w, 0x50, 0x11);
        uint32_t offset = 0;
        if (!unitOffset(w, address, kExtFlashUnit, flash.romSize(), &offset)) {
            w.note("transfer frame at " + Hex(address, 8) + " is not a unit of the flash");
            return sendError(w, 0x50, 0x2A);
        }
        kept_.push_back({offset, std::vector<uint8_t>(frame.begin() + 5, frame.end() - 1)});
        return answerUnit(w);
    }

private:
    struct KeptUnit {
        uint32_t offset;
        std::vector<uint8_t> data;
    };

    void layOutBlocks(const Wire& w, const FlashModel& flash) {
        if (!blocks_.empty()) return;
        const uint32_t rom = flash.romSize();
        const uint32_t size = w.config().extBlockSize ? w.config().extBlockSize : rom;
        for (uint64_t first = 0; first < rom && blocks_.size() < kMaxBlocks; first += size)
            blocks_.push_back(
                {static_cast<uint32_t>(first), static_cast<uint32_t>(std::min<uint64_t>(first + size, rom) - 1)});
        touched_.assign(blocks_.size(), false);
    }

    void touchBlockOf(uint32_t offset) {
        for (size_t j = 0; j < blocks_.size(); ++j)
            if (offset >= blocks_[j].first && offset <= blocks_[j].last) touched_[j] = true;
    }

    Step blockList(Wire& w, const FlashModel& flash) {
        if (auto e = injectedError(w, 0x26)) return sendError(w, 0x26, *e);
        layOutBlocks(w, flash);
        const uint32_t base = w.config().flashBase;
        const size_t size = 1 + 8 * blocks_.size();
        std::vector<uint8_t> answer{0x36, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                                    static_cast<uint8_t>(blocks_.size())};
        for (const Block& b : blocks_) {
            PutBe32(answer, base + b.first);
            PutBe32(answer, base + b.last);
        }
        answer.push_back(Checksum(answer.data(), answer.size()));
        return send(w, answer, "the block list");
    }

    Step blockErase(Wire& w, FlashModel& flash) {
        const auto f = readSized(w, 0x58, "a block erase");
        if (!f) return Step::End;
        if (auto e = injectedError(w, 0x58)) return sendError(w, 0x58, *e);
        if (!f->sumOk || f->payload.size() != 1) return sendError(w, 0x58, 0x11);
        const uint8_t j = f->payload[0];
        if (j == kEndOfBlockErase) return send(w, {kAccepted}, "the end of block erase answer");
        layOutBlocks(w, flash);
        if (j >= blocks_.size()) return sendError(w, 0x58, 0x29);
        flash.eraseRange(blocks_[j].first, blocks_[j].last - blocks_[j].first + 1);
        touched_[j] = true;
        w.report().erasedBlocks.push_back(j);
        w.report().erased = true;
        return send(w, {kAccepted}, "the block erase answer");
    }

    // 50 FF FF FF FE and its checksum; then the write phase.
    Step endTransfer(Wire& w, FlashModel& flash) {
        JobReport& rep = w.report();
        uint8_t sum = 0;
        if (!readFrameBytes(w, &sum, 1, "the transfer end's checksum")) return Step::End;
        if (auto e = injectedError(w, 0x50)) return sendError(w, 0x50, *e);
        const uint8_t end[] = {0x50, 0xFF, 0xFF, 0xFF, 0xFE};
        if (Checksum(end, sizeof end) != sum) return sendError(w, 0x50, 0x11);
        if (!w.sleepMs(w.config().eraseDelayMs)) {
            w.readFailed(ReadStatus::Stopped, "the write phase");
            return Step::End;
        }
        if (send(w, {0xD0, 0xF0}, "the write phase's erase answer") == Step::End) return Step::End;
        layOutBlocks(w, flash);
        for (const KeptUnit& u : kept_) {
            flash.program(u.offset, u.data.data(), u.data.size());
            touchBlockOf(u.offset);
            rep.blockOffsets.push_back(u.offset);
            ++rep.blocksWritten;
            if (send(w, {0xD0, 0xF1}, "the write phase's progress") == Step::End) return Step::End;
        }
        kept_.clear();
        rep.completed = true;
        w.note("write phase ended");
        return send(w, {kAccepted}, "the end of the write phase");
    }

    Step romSum(Wire& w, const FlashModel& flash) {
        if (auto e = injectedError(w, 0x4B)) return sendError(w, 0x4B, *e);
        layOutBlocks(w, flash);
        uint32_t sum = 0;
        for (size_t j = 0; j < blocks_.size(); ++j) {
            if (!touched_[j]) continue;
            for (uint8_t b : flash.read(blocks_[j].first, blocks_[j].last - blocks_[j].first + 1)) sum += b;
        }
        if (w.config().faults.wrongRomSum) {
            ++sum;
            w.note("ROM sum sent wrong (fault)");
        }
        w.report().romSum = sum;
        std::vector<uint8_t> answer{0x5B, 0x04};
        PutBe32(answer, sum);
        answer.push_back(Checksum(answer.data(), answer.size()));
        return send(w, answer, "the sum answer");
    }

    std::vector<Block> blocks_;
    std::vector<bool> touched_;  // erased or written in this job
    std::vector<KeptUnit> kept_;
};

}  // namespace

std::unique_ptr<BootRom> MakeExtFlashBootRom() { return std::make_unique<ExtFlashBootRom>(); }

}  // namespace k2sim
