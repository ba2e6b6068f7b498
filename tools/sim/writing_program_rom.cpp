// The boot ROM step of the families that take a writing program (classic and
// command): the answer to 0x55, the writing program with an echo of every
// byte, the erase and its answer, then the writing program's kernel.
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"

namespace k2sim {

namespace {

constexpr uint8_t kBootAnswer = 0xAA;

class WritingProgramBootRom : public BootRom {
public:
    explicit WritingProgramBootRom(std::unique_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

    void run(Wire& w, FlashModel& flash) override {
        JobReport& rep = w.report();
        const Config& cfg = w.config();
        const uint8_t bootAnswer = cfg.faults.bootAnswer.value_or(kBootAnswer);
        if (!w.writeByte(bootAnswer)) return w.sendFailed("the answer to 0x55");
        if (bootAnswer != kBootAnswer) {
            rep.outcome = "answered 0x55 with " + Hex(bootAnswer, 2) + " (fault)";
            return;
        }
        if (!receiveProgram(w)) return;
        if (!cfg.expectedProgram.empty() && rep.program != cfg.expectedProgram) {
            rep.outcome = "received an unexpected writing program; it never answers";
            return;
        }
        if (!erase(w, flash)) return;
        kernel_->run(w, flash);
    }

private:
    // Two size bytes and the program, every byte echoed; false when the job
    // ended there.
    bool receiveProgram(Wire& w) {
        JobReport& rep = w.report();
        uint8_t sizeBytes[2];
        for (int i = 0; i < 2; ++i) {
            ReadResult r = w.readByte();
            if (!r.ok()) {
                w.readFailed(r.status, "the writing program's size");
                return false;
            }
            sizeBytes[i] = r.byte;
            if (!echo(w, r.byte, false)) {
                w.sendFailed("the size echo");
                return false;
            }
        }
        const size_t size = (size_t(sizeBytes[0]) << 8) | sizeBytes[1];
        rep.program.reserve(size);
        for (size_t i = 0; i < size; ++i) {
            ReadResult r = w.readByte();
            if (!r.ok()) {
                w.keepReceivedProgram(rep.program);
                w.readFailed(r.status, "writing-program byte " + std::to_string(rep.program.size()) + " of " +
                                           std::to_string(size));
                return false;
            }
            rep.program.push_back(r.byte);
            if (!echo(w, r.byte, true)) {
                w.keepReceivedProgram(rep.program);
                w.sendFailed("a writing-program echo");
                return false;
            }
        }
        w.keepReceivedProgram(rep.program);
        return true;
    }

    // The echo of a size byte or a program byte, with the echo faults applied.
    bool echo(Wire& w, uint8_t b, bool isProgram) {
        const Config& cfg = w.config();
        const long idx = echoIndex_++;
        if (isProgram && !cfg.echoProgram) return true;
        if (idx == cfg.faults.dropEchoAt) {
            w.note("echo " + std::to_string(idx) + " dropped");
            return true;
        }
        if (idx == cfg.faults.wrongEchoAt) {
            w.note("echo " + std::to_string(idx) + " sent wrong");
            b ^= 0xFF;
        }
        return w.writeByte(b);
    }

    // The writing program erases the flash and answers; false when the job
    // ended there.
    bool erase(Wire& w, FlashModel& flash) {
        JobReport& rep = w.report();
        const uint8_t answer = w.config().eraseAnswer;
        if (!w.sleepMs(w.config().eraseDelayMs)) {
            w.readFailed(ReadStatus::Stopped, "the erase");
            return false;
        }
        if (answer == 0xAA) {
            flash.erase();
            rep.erased = true;
        }
        if (!w.writeByte(answer)) {
            w.sendFailed("the erase answer");
            return false;
        }
        if (answer != 0xAA) {
            rep.outcome = "answered the erase with " + Hex(answer, 2);
            return false;
        }
        return true;
    }

    std::unique_ptr<Kernel> kernel_;
    long echoIndex_ = 0;
};

}  // namespace

std::unique_ptr<BootRom> MakeWritingProgramBootRom(std::unique_ptr<Kernel> kernel) {
    return std::make_unique<WritingProgramBootRom>(std::move(kernel));
}

}  // namespace k2sim
