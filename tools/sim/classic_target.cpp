// The classic kernel (CPU types 0 and 10) as the target runs it: mode flags,
// optional switch to the fast rate, wait parameter, block count, the blocks
// with one answer each, the end flags and the read-back with its sum.
#include <string>
#include <vector>

#include "sim/sim.h"

namespace k2sim {

namespace {

class ClassicKernel : public Kernel {
public:
    void run(Wire& w, FlashModel& flash) override {
        JobReport& rep = w.report();
        const Config& cfg = w.config();
        const Faults& f = cfg.faults;
        ReadResult r = w.readByte();
        if (!r.ok()) return w.readFailed(r.status, "the mode flags");
        w.writerPauses(100);
        rep.modeFlags = r.byte;
        if (r.byte & 0x01) {
            r = w.readByte();
            if (!r.ok()) return w.readFailed(r.status, "the BRR value");
            rep.brr = r.byte;
            // The writer reopens its port at the fast rate and confirms with 0x00.
            for (;;) {
                r = w.readByte(Wire::kIdle, true);
                if (!r.ok()) return w.readFailed(r.status, "the 0x00 at the fast rate");
                if (r.byte == 0x00) break;
                w.note("byte " + Hex(r.byte, 2) + " before the 0x00 at the fast rate ignored");
            }
            rep.fastLineRate = r.lineRate;
            if (!cfg.runsAt(r.lineRate)) {
                w.note("the 0x00 came at " + std::to_string(r.lineRate) + " bit/s, above --max-rate: answered 0xFF");
                w.writeByte(0xFF);
                return;
            }
            if (!w.writeByte(f.fastSwitchAnswer)) return w.sendFailed("the fast-rate answer");
            rep.fastSwitch = true;
        }

        uint8_t head[3];
        ReadStatus s = w.read(head, 3);
        if (s != ReadStatus::Ok) return w.readFailed(s, "the wait parameter and the block count");
        rep.waitParameter = head[0];
        const int blockCount = (head[1] << 8) | head[2];
        rep.blockCount = blockCount;

        const int unit = cfg.blockSize;
        std::vector<uint8_t> msg(4 + static_cast<size_t>(unit > 0 ? unit : 0));
        for (int i = 0; i <= blockCount; ++i) {
            if (f.disconnectAfterBlocks == i) return w.disconnectAfterBlocks(i);
            if (i == blockCount) break;
            s = w.read(msg.data(), msg.size());
            if (s != ReadStatus::Ok) {
                return w.readFailed(s, "block " + std::to_string(i + 1) + " of " + std::to_string(blockCount));
            }
            const uint32_t offset =
                (uint32_t(msg[0]) << 24) | (uint32_t(msg[1]) << 16) | (uint32_t(msg[2]) << 8) | msg[3];
            rep.blockOffsets.push_back(offset);
            if (f.pauseBeforeBlock == i && !w.pauseBeforeAnswer("block " + std::to_string(i + 1))) return;
            uint8_t answer = 0x00;
            if (f.blockErrorAt == i) {
                answer = f.blockErrorCode;
                w.note("block " + std::to_string(i + 1) + " of " + std::to_string(blockCount) + " answered " +
                       Hex(answer, 2) + " (fault)");
            } else if (unit <= 0 || offset % static_cast<uint32_t>(unit) != 0 ||
                       !flash.program(offset, msg.data() + 4, static_cast<size_t>(unit))) {
                answer = 0x01;
                w.note("block at offset " + Hex(offset, 8) + " is not a block of the ROM: write error");
            } else {
                ++rep.blocksWritten;
            }
            if (!w.writeByte(answer)) return w.sendFailed("a block answer");
        }

        r = w.readByte();
        if (!r.ok()) return w.readFailed(r.status, "the end flags");
        rep.endFlags = r.byte;
        const uint8_t echo = f.wrongEndEcho ? static_cast<uint8_t>(r.byte ^ 0x80) : r.byte;
        if (!w.writeByte(echo)) return w.sendFailed("the end-flags echo");

        if (rep.endFlags & 0x02) {
            std::vector<uint8_t> rom = flash.read(0, flash.romSize());
            if (f.verifyDiffAt >= 0 && static_cast<size_t>(f.verifyDiffAt) < rom.size()) {
                rom[static_cast<size_t>(f.verifyDiffAt)] ^= 0x01;
                w.note("read-back byte at " + Hex(static_cast<unsigned>(f.verifyDiffAt), 8) + " sent wrong (fault)");
            }
            uint8_t sum = 0;
            for (uint8_t b : rom) sum = static_cast<uint8_t>(sum + b);
            if (f.wrongSum) {
                sum = static_cast<uint8_t>(sum + 1);
                w.note("read-back checksum sent wrong (fault)");
            }
            rom.push_back(sum);
            if (!w.write(rom.data(), rom.size())) return w.sendFailed("the read-back");
            rep.readBackSent = true;
            r = w.readByte();
            if (!r.ok()) return w.readFailed(r.status, "the byte after the read-back");
            rep.finalByte = r.byte;
            if (r.byte != 0x00) w.note("byte after the read-back was " + Hex(r.byte, 2));
        }
        if (rep.endFlags & 0x01) w.note("run requested");
        rep.completed = true;
        rep.outcome = "completed";
    }
};

}  // namespace

std::unique_ptr<Kernel> MakeClassicKernel() { return std::make_unique<ClassicKernel>(); }

}  // namespace k2sim
