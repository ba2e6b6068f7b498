// The writing program of the framed command protocol (CPU types 2 and 4) as
// the target runs it: the fast-transfer set-up bytes, then one frame after
// another until COM_START or the writer goes away.
#include "sim/command_target.h"

#include <array>
#include <string>
#include <vector>

namespace k2sim {

namespace {

// Decodes escaped frames from the wire, carries out each command against the flash model and sends
// back the answer. The run loop reads a frame, hands it to serve, notes the text serve returns,
// then sends or withholds the answer bytes. Counters and flags kept in the kernel object link
// these steps: serve sets them, and run uses them to decide on disconnecting, stopping or
// completing. CommandFramesOf later recovers the list of frames from the notes, so their wording
// is part of the contract.
constexpr uint8_t kBof = 0xFD, kEof = 0xFE, kEsc = 0xFC;
constexpr uint8_t kWrite = 0x10;  // COM_WRITE
constexpr uint8_t kAck = 0x11, kWriteNg = 0x12, kDamaged = 0x1F;
constexpr size_t kMaxFrame = 16384;      // a longer run without 0xFE is noise
constexpr int kInFrameTimeoutMs = 3000;  // silence inside a frame: the writer gave up

// Shared by run, which writes the notes, and CommandFramesOf, which finds them by this prefix.
const char* const kFramePrefix = "frame ";

// CRC-16/MODBUS by table (the target's own code).
struct CrcTable {
    std::array<uint16_t, 256> t{};
    CrcTable() {
        for (unsigned i = 0; i < 256; ++i) {
            // Bits are taken lowest first, hence the right shifts. For i = 0x80, seven shifts
            // bring v to 1 and the eighth applies the polynomial, giving t[0x80] = 0xA001.
            uint16_t v = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                v = (v & 1u) ? static_cast<uint16_t>((v >> 1) ^ 0xA001u) : static_cast<uint16_t>(v >> 1);
            t[i] = v;
        }
    }
};

// The table is built on the first call. Zero bytes return the start value, 0xFFFF.
uint16_t Crc(const uint8_t* p, size_t n, uint16_t crc = 0xFFFF) {
    static const CrcTable table;
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table.t[(crc ^ p[i]) & 0xFFu]);
    return crc;
}

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// CRCs travel high byte first here: 0x12 0x34 reads as 0x1234.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The escaped byte itself is unchanged: 0xFE goes out as 0xFC 0xFE, and readFrame undoes this by
// taking the byte after 0xFC as it is.
void PutEscaped(std::vector<uint8_t>& out, uint8_t b) {
    if (b == kBof || b == kEof || b == kEsc) out.push_back(kEsc);
    out.push_back(b);
}

class CommandKernel : public Kernel {
public:
    explicit CommandKernel(bool typeFour) : typeFour_(typeFour) {}

    void run(Wire& w, FlashModel& flash) override {
        JobReport& rep = w.report();
        const Config& cfg = w.config();
        const Faults& f = cfg.faults;

        // Set-up: the flag byte, and for type 2 with fast transfer the clock byte(s).
        ReadResult r = w.readByte();
        if (!r.ok()) return w.readFailed(r.status, "the fast-transfer flag");
        w.writerPauses(100);
        rep.modeFlags = r.byte;
        bool reopen = false;
        if (r.byte == 0x01 && !typeFour_) {
            r = w.readByte();
            if (!r.ok()) return w.readFailed(r.status, "the clock byte");
            if (r.byte == 0x01) {
                r = w.readByte();
                if (!r.ok()) return w.readFailed(r.status, "the BRR value");
                rep.brr = r.byte;
            } else {
                w.note("external clock");
            }
            rep.fastSwitch = true;
            reopen = true;
        } else if (r.byte != 0x00 && r.byte != 0x01) {
            w.note("fast-transfer flag " + Hex(r.byte, 2) + " is neither 0x00 nor 0x01");
        }

        for (int frameNo = 0;; ++frameNo) {
            std::vector<uint8_t> frame;
            uint32_t rate = 0;
            ReadStatus s = readFrame(w, frame, reopen, &rate);
            if (s != ReadStatus::Ok) {
                if (rep.outcome.empty()) w.readFailed(s, "frame " + std::to_string(frameNo));
                return;
            }
            if (reopen) {
                rep.fastLineRate = rate;
                reopen = false;
            }
            if (!cfg.runsAt(rate)) {
                w.note("frame " + std::to_string(frameNo) + " came at " + std::to_string(rate) +
                       " bit/s, above --max-rate: answered 0xFF");
                if (!w.writeByte(0xFF)) return w.sendFailed("the garbled answer");
                continue;
            }
            // The disconnect fault closes the line right after the last block answer
            // it allows (below); allowing none, when the first COM_WRITE comes.
            if (IsWrite(frame) && f.disconnectAfterBlocks == blockAnswers_)
                return w.disconnectAfterBlocks(blockAnswers_);
            const bool silent = f.silentFromFrame >= 0 && frameNo >= f.silentFromFrame;
            const bool dropAck = silent || f.dropAckAtFrame == frameNo;
            std::vector<uint8_t> answer;
            const int writesBefore = writes_;
            const std::string what = serve(w, flash, frame, answer);
            w.note(kFramePrefix + std::to_string(frameNo) + ": " + what);
            if (stopped_) return;
            if (dropAck) {
                w.note(std::string(silent ? "silent" : "answer dropped") + " for frame " + std::to_string(frameNo) +
                       " (fault)");
            } else if (!answer.empty() && !SendAnswer(w, frame, answer)) {
                rep.outcome =
                    "could not send the answer to frame " + std::to_string(frameNo) + " (the writer does not read)";
                return;
            } else if (writes_ != writesBefore && ++blockAnswers_ == f.disconnectAfterBlocks) {
                return w.disconnectAfterBlocks(blockAnswers_);
            }
            if (started_) {
                rep.completed = true;
                rep.outcome = "completed";
                return;
            }
        }
    }

private:
    // One frame's bytes between 0xFD and 0xFE with the escapes removed. Bytes
    // before the 0xFD are noise and noted.
    ReadStatus readFrame(Wire& w, std::vector<uint8_t>& frame, bool acrossReopen, uint32_t* rate) {
        int noise = 0;
        for (;;) {
            ReadResult r = w.readByte(Wire::kIdle, acrossReopen);
            if (!r.ok()) return r.status;
            *rate = r.lineRate;
            if (r.byte == kBof) break;
            ++noise;
        }
        if (noise > 0) w.note(std::to_string(noise) + " byte(s) before a frame ignored");
        for (;;) {
            ReadResult r = w.readByte(kInFrameTimeoutMs);
            if (!r.ok()) return r.status;
            if (r.byte == kEof) return ReadStatus::Ok;
            if (r.byte == kBof) {
                w.note("0xFD inside a frame: the frame starts over");
                frame.clear();
                continue;
            }
            // The byte after the escape skips the 0xFD and 0xFE tests above, so 0xFC 0xFE adds a
            // data byte 0xFE instead of ending the frame.
            if (r.byte == kEsc) {
                r = w.readByte(kInFrameTimeoutMs);
                if (!r.ok()) return r.status;
            }
            // Bounds the memory used. The current byte starts the new content, and reading goes on
            // until an unescaped 0xFE or a timeout.
            if (frame.size() >= kMaxFrame) {
                w.note("more than " + std::to_string(kMaxFrame) + " bytes without 0xFE: dropped");
                frame.clear();
            }
            frame.push_back(r.byte);
        }
    }

    static bool IsWrite(const std::vector<uint8_t>& frame) { return !frame.empty() && frame[0] == kWrite; }
    // Type 4's writer sends the next write frame before it reads this one's
    // answer: such answers are counted apart on a paced line.
    bool SendAnswer(Wire& w, const std::vector<uint8_t>& frame, const std::vector<uint8_t>& answer) const {
        if (typeFour_ && IsWrite(frame)) w.nextAnswerToFrameInFlight();
        return w.write(answer.data(), answer.size());
    }

    // The first byte is 0x11 even for a refusal; the second carries the result, such as kWriteNg
    // or a fault code.
    static void Ack(std::vector<uint8_t>& out, uint8_t second = kAck) {
        out.push_back(kAck);
        out.push_back(second);
    }

    static std::string Damaged(std::vector<uint8_t>& out, const std::string& why) {
        out.assign({kDamaged, kDamaged});
        return "damaged: " + why;
    }

    // An acknowledgement and a data frame with the bytes and their CRC.
    static void DataFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, bool wrongCrc) {
        Ack(out);
        out.push_back(kBof);
        for (uint8_t b : data) PutEscaped(out, b);
        // Taken over the unescaped data. The CRC bytes are escaped as well, since either may equal
        // a marker.
        uint16_t crc = Crc(data.data(), data.size());
        if (wrongCrc) crc = static_cast<uint16_t>(crc + 1);
        PutEscaped(out, static_cast<uint8_t>(crc >> 8));
        PutEscaped(out, static_cast<uint8_t>(crc & 0xFF));
        out.push_back(kEof);
    }

    // Carries the frame out; fills the answer and returns what the frame was.
    std::string serve(Wire& w, FlashModel& flash, const std::vector<uint8_t>& frame, std::vector<uint8_t>& out) {
        JobReport& rep = w.report();
        const Config& cfg = w.config();
        const Faults& f = cfg.faults;
        // 0xFD directly followed by 0xFE gives an empty frame; it must be caught before frame[0]
        // is read.
        if (frame.empty()) return Damaged(out, "empty frame");
        const uint8_t cmd = frame[0];
        const uint8_t* p = frame.data() + 1;
        const size_t n = frame.size() - 1;
        const uint32_t unit = cfg.blockSize > 0 ? static_cast<uint32_t>(cfg.blockSize) : 0;

        switch (cmd) {
        case 0x13:    // COM_ALIVET
        case 0x14: {  // COM_START
            const char* name = cmd == 0x13 ? "COM_ALIVET" : "COM_START";
            // The second byte must be the first one inverted: 0x03 goes with 0xFC, and their XOR
            // is 0xFF.
            if (n != 2 || (p[0] ^ p[1]) != 0xFF) return Damaged(out, std::string(name) + " without its complement");
            if (cmd == 0x13) {
                Ack(out);
                // Only the first COM_ALIVET sets the reported wait parameter; later ones are just
                // acknowledged.
                if (!aliveSeen_) rep.waitParameter = p[0];
                aliveSeen_ = true;
                return std::string(name) + " " + Hex(p[0], 2);
            }
            if (f.wrongEndEcho) {
                constexpr uint8_t kWrongAck = kAck ^ 0x80;
                Ack(out, kWrongAck);
                w.note("COM_START acknowledged " + Hex(kAck, 2) + " " + Hex(kWrongAck, 2) + " (fault)");
            } else {
                Ack(out);
            }
            rep.endFlags = p[0];
            started_ = true;
            if (p[0] == 1) w.note("run requested");
            return std::string(name) + " " + std::to_string(p[0]);
        }
        case kWrite: {
            // Address 4, CRC 2, data, CRC 2: with blocks of 256 bytes, n must be 264. This check
            // comes first because the fixed offsets below rely on it.
            if (n != 4 + 2 + unit + 2) return Damaged(out, "COM_WRITE of " + std::to_string(n) + " payload bytes");
            const uint32_t address = Be32(p);
            if (Crc(p, 4) != Be16(p + 4)) return Damaged(out, "COM_WRITE address CRC");
            if (Crc(p + 6, unit) != Be16(p + 6 + unit)) return Damaged(out, "COM_WRITE data CRC");
            // Counted after both CRC checks, so a damaged frame uses up no index. A block sent
            // again gets a new one, which matters for faults chosen by index.
            const int index = writes_++;
            rep.blockOffsets.push_back(address);
            const std::string what = "COM_WRITE " + Hex(address, 8);
            if (f.pauseBeforeBlock == index && !w.pauseBeforeAnswer("COM_WRITE " + std::to_string(index))) {
                // No answer is filled in; run sees stopped_ and returns without sending.
                stopped_ = true;
                return what;
            }
            // The block is acknowledged with the fault code and never reaches the flash.
            if (f.blockErrorAt == index) {
                Ack(out, f.blockErrorCode);
                w.note("COM_WRITE " + std::to_string(index) + " answered " + Hex(f.blockErrorCode, 2) + " (fault)");
                return what;
            }
            // Testing unit for 0 first keeps the modulo from dividing by zero.
            if (unit == 0 || address % unit != 0 || !flash.program(address, p + 6, unit)) {
                Ack(out, kWriteNg);
                w.note("block at " + Hex(address, 8) + " is not a block of the ROM: RES_WRITE_NG");
                return what;
            }
            ++rep.blocksWritten;
            Ack(out);
            return what;
        }
        case 0x15:    // COM_VERIFY
        case 0x16: {  // COM_VERIFY_4K
            const bool window = cmd == 0x16;
            const char* name = window ? "COM_VERIFY_4K" : "COM_VERIFY";
            if (window && !typeFour_) return Damaged(out, "COM_VERIFY_4K on a type 2 target");
            if (n != 6) return Damaged(out, std::string(name) + " of " + std::to_string(n) + " payload bytes");
            if (Crc(p, 4) != Be16(p + 4)) return Damaged(out, std::string(name) + " address CRC");
            const uint32_t address = Be32(p);
            const size_t count = window ? 4096 : unit;
            std::vector<uint8_t> data = flash.read(address, count);
            data.resize(count, 0xFF);  // beyond the ROM: erased
            if (f.verifyDiffAt >= 0 && static_cast<uint64_t>(f.verifyDiffAt) >= address &&
                static_cast<uint64_t>(f.verifyDiffAt) < address + count) {
                // The fault position is a ROM address, so it is made relative to the window:
                // 0x1010 in a read from 0x1000 flips data[0x10]. DataFrame computes its CRC
                // afterwards, so the frame still arrives intact.
                data[static_cast<size_t>(f.verifyDiffAt - address)] ^= 0x01;
                w.note("read-back byte at " + Hex(static_cast<unsigned>(f.verifyDiffAt), 8) + " sent wrong (fault)");
            }
            if (f.wrongSum) w.note("read-back CRC sent wrong (fault)");
            DataFrame(out, data, f.wrongSum);
            rep.readBackSent = true;
            return std::string(name) + " " + Hex(address, 8);
        }
        case 0x17: {  // COM_CRC16
            if (!typeFour_) return Damaged(out, "COM_CRC16 on a type 2 target");
            if (n != 0) return Damaged(out, "COM_CRC16 with a payload");
            std::vector<uint8_t> rom = flash.read(0, flash.romSize());
            uint16_t crc = Crc(rom.data(), rom.size());
            if (f.wrongRomCrc) {
                crc = static_cast<uint16_t>(crc + 1);
                w.note("ROM CRC sent wrong (fault)");
            }
            // The ROM CRC is the payload and the frame adds its own CRC over those two bytes. That
            // one stays correct, so wrongRomCrc shows up as a wrong value, not as a damaged frame.
            DataFrame(out, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)}, false);
            return "COM_CRC16";
        }
        default: return Damaged(out, "unknown command " + Hex(cmd, 2));
        }
    }

    // Admits COM_VERIFY_4K and COM_CRC16, and leaves out the clock byte during set-up.
    bool typeFour_;
    bool aliveSeen_ = false;
    bool started_ = false;
    bool stopped_ = false;  // the simulator was stopped during a pause fault
    int writes_ = 0;        // COM_WRITE frames received
    int blockAnswers_ = 0;  // answers sent to them
};

}  // namespace

std::vector<std::string> CommandFramesOf(const JobReport& report) {
    std::vector<std::string> frames;
    const std::string prefix = kFramePrefix;
    for (const std::string& note : report.notes) {
        if (note.compare(0, prefix.size(), prefix) != 0) continue;
        // The first ": " ends the frame number. Later ones belong to the text: "frame 4: damaged:
        // empty frame" yields "damaged: empty frame".
        const size_t colon = note.find(": ");
        if (colon == std::string::npos) continue;
        frames.push_back(note.substr(colon + 2));
    }
    return frames;
}

// Any value other than 4 gives the type 2 behaviour.
std::unique_ptr<Kernel> MakeCommandKernel(int cpuType) { return std::make_unique<CommandKernel>(cpuType == 4); }

}  // namespace k2sim
