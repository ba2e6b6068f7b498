// The RX v2 boot ROM as the target runs it (see rxv2_target.h): frames in,
// status and data answers out, a flash model based at the ROM's address, an
// option area, and the faults of the Rxv2 family.
#include "sim/rxv2_target.h"

#include <algorithm>
#include <cstdio>

namespace k2sim {

namespace {

// Plays one job of a simulated boot ROM: it reads framed requests from the writer, checks them and
// answers with status, error or data frames. The run loop takes one frame, has it dispatched to a
// handler that builds an answer and changes the state, notes it, and only then sends the answer.
// The handlers share the pending command, the address range and the writing flag, so a request or
// data frame is accepted only after the command that opened it. Injected faults act at fixed
// points along this path. The functions at the end recover the frames and the option area from the
// report's notes, so the note prefixes are a format both sides depend on.
constexpr uint8_t kCommandStart = 0x01;
constexpr uint8_t kFrameStart = 0x81;  // request, data and answer frames
constexpr uint8_t kEtx = 0x03;         // the end of a frame, and of the last frame of a range
constexpr uint8_t kEtb = 0x17;         // the end of a frame with more of its range to follow
constexpr uint8_t kProgram = 0x13;
constexpr uint8_t kRead = 0x15;
constexpr size_t kMaxBody = 0x2000;  // a longer length is noise
// Wire::read applies this to each byte in turn, so it limits the silence between two bytes and not
// the length of a whole frame.
constexpr int kInFrameTimeoutMs = 3000;
constexpr size_t kOptionAreaSize = 48;

// Error codes of the boot ROM.
constexpr uint8_t kUnsupported = 0xC0, kChecksum = 0xC2, kFlow = 0xC3, kAddress = 0xD0, kInputFrequency = 0xD1,
                  kSystemClock = 0xD2, kBitRate = 0xD4, kArea = 0xD5;

// 0x32 must name exactly this input clock and the system clock below, or it gets an error; the
// answer to 0x38 reports the same values.
constexpr uint32_t kInputClockHz = 16000000;
constexpr uint32_t kSystemClockHz = 120000000;
constexpr uint32_t kPeripheralClockHz = 60000000;

const char* const kFramePrefix = "rx frame: ";
const char* const kOptionAreaPrefix = "rx option area:";

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void AppendBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
}

std::string Hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

// One blank between bytes and none at the ends: ParseHexBytes steps through the text three
// characters at a time and relies on it.
std::string HexBytes(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + Hex2(p[i]);
    return s;
}

// The boot ROM's own checksum: what makes the 8-bit sum of LEN, body and SUM zero.
uint8_t FrameSum(const std::vector<uint8_t>& lenAndBody) {
    unsigned s = 0;
    for (uint8_t b : lenAndBody) s += b;
    // The outer mask matters when the sum is already a multiple of 256: 0x100 - 0 would not fit a
    // byte. For LEN 00 01 and body 38 the sum is 0x39 and the result 0xC7.
    return static_cast<uint8_t>((0x100 - (s & 0xFF)) & 0xFF);
}

// 81 LEN LEN body SUM end.
std::vector<uint8_t> AnswerFrame(const std::vector<uint8_t>& body, uint8_t end = kEtx) {
    std::vector<uint8_t> out;
    // Five bytes surround the body: the start, two of length, the SUM and the end.
    out.reserve(body.size() + 5);
    out.push_back(kFrameStart);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    for (uint8_t b : body) out.push_back(b);
    // The sum starts after the 0x81, which it does not cover, and must be taken before the end
    // byte is appended. A body of 38 gives 81 00 01 38 C7 03.
    out.push_back(FrameSum(std::vector<uint8_t>(out.begin() + 1, out.end())));
    out.push_back(end);
    return out;
}

struct RxFrame {
    uint8_t start = 0;
    std::vector<uint8_t> body;
    uint8_t end = 0;
    bool sumOk = false;
};

// What the writer may ask for after a command frame was accepted.
bool HasDataAnswer(uint8_t command) {
    // Two places depend on this list: an accepted command here leaves its request pending, and
    // send() aims the answer faults at the data answer of these commands and at the status answer
    // of the others.
    switch (command) {
    case 0x38:
    case 0x32:
    case 0x2C:
    case 0x3A:
    case 0x4F:
    case 0x23:
    case 0x21:
    case kRead: return true;
    default: return false;
    }
}

// Simulator::runJob makes a boot ROM for each job, so the option area, the range and the once-only
// faults start afresh with every job, while the flash model is passed in and keeps its contents.
class Rxv2BootRom : public BootRom {
public:
    void run(Wire& w, FlashModel& flash) override {
        JobReport& rep = w.report();
        base_ = w.config().flashBase;
        option_.assign(kOptionAreaSize, 0xFF);
        // Noting the erased area at the start gives Rxv2OptionAreaOf a result even when the job
        // never writes it.
        noteOptionArea(w);
        // The writer's 0x55 was already consumed by the bit-rate matching, so the job begins with
        // the answer to it.
        if (!w.writeByte(0xC1)) return w.sendFailed("the boot answer 0xC1");

        bool reopen = false;
        for (int frameNo = 0;; ++frameNo) {
            RxFrame frame;
            uint32_t rate = 0;
            const ReadStatus s = readFrame(w, frame, reopen, &rate);
            if (s != ReadStatus::Ok) {
                // Once 0x48 has been accepted, the writer closing its port is the normal end.
                // Otherwise the failed read becomes the outcome, unless an earlier step has
                // already set one.
                if (rep.completed && s == ReadStatus::HostClosed) rep.outcome = "completed";
                else if (rep.outcome.empty()) w.readFailed(s, "frame " + std::to_string(frameNo));
                return;
            }
            // The first frame after an accepted 0x34 shows the writer is back; the line rate its
            // start byte came with is recorded as the fast rate. Clearing the flag makes a later
            // close end the job again.
            if (reopen) {
                rep.fastSwitch = true;
                rep.fastLineRate = rate;
                reopen = false;
            }
            if (frame.body.empty()) continue;  // noted as damaged
            // This check matters for a setting of 0, where the line closes at the first data
            // frame, before it is served. Higher settings are met after an answer, at the end of
            // the loop.
            if (isDataFrame(frame) && w.config().faults.disconnectAfterBlocks == blockAnswers_)
                return w.disconnectAfterBlocks(blockAnswers_);
            // serveData advances dataFrames_ only for a frame with a good SUM inside an open
            // range, so comparing the count before and after tells whether this answer counts as a
            // block.
            const int writesBefore = dataFrames_;
            Answer answer = serve(w, flash, frame, &reopen);
            w.note(kFramePrefix + answer.what);
            // A handler that was interrupted by a stop has set this flag; the answer it returned
            // must not go out.
            if (stopped_) return;
            if (!send(w, answer)) {
                rep.outcome = "could not send the answer to " + answer.what + " (the writer does not read)";
                return;
            }
            if (dataFrames_ != writesBefore && ++blockAnswers_ == w.config().faults.disconnectAfterBlocks)
                return w.disconnectAfterBlocks(blockAnswers_);
        }
    }

private:
    struct Answer {
        std::string what;  // the frame as noted
        uint8_t command = 0;
        bool isData = false;         // a data answer (else a status answer)
        std::vector<uint8_t> bytes;  // empty: no answer
    };

    // A lone 0x13 in an 0x81 frame is not data. It is handled as a request, and since 0x13 never
    // becomes pending it gets a flow error.
    static bool isDataFrame(const RxFrame& f) {
        return f.start == kFrameStart && f.body.size() > 1 && f.body[0] == kProgram;
    }

    ReadStatus readFrame(Wire& w, RxFrame& f, bool acrossReopen, uint32_t* rate) {
        int noise = 0;
        for (;;) {
            // Only the wait for a start byte may span a reopen of the port; the reads of the rest
            // of the frame treat a close as the end of the job.
            const ReadResult r = w.readByte(Wire::kIdle, acrossReopen);
            if (!r.ok()) return r.status;
            if (r.byte == kCommandStart || r.byte == kFrameStart) {
                f.start = r.byte;
                *rate = r.lineRate;
                break;
            }
            ++noise;
        }
        if (noise > 0) w.note(std::to_string(noise) + " byte(s) before a frame ignored");
        uint8_t len[2];
        ReadStatus s = w.read(len, 2, kInFrameTimeoutMs);
        if (s != ReadStatus::Ok) return s;
        // The length counts the command byte too: 256 data bytes after 0x13 arrive as 01 01, which
        // is 257.
        const size_t n = static_cast<size_t>(len[0]) << 8 | len[1];
        // The damaged frame is reported as Ok with an empty body, so the run loop skips it
        // unanswered and the hunt for a start byte resumes right after the length.
        if (n == 0 || n > kMaxBody) {
            w.note(kFramePrefix + std::string("damaged: length ") + std::to_string(n));
            return ReadStatus::Ok;
        }
        f.body.resize(n);
        uint8_t tail[2];
        if ((s = w.read(f.body.data(), n, kInFrameTimeoutMs)) != ReadStatus::Ok) return s;
        if ((s = w.read(tail, 2, kInFrameTimeoutMs)) != ReadStatus::Ok) return s;
        // The SUM covers the length bytes as received, so they go in front of the body before it
        // is checked.
        std::vector<uint8_t> summed{len[0], len[1]};
        summed.insert(summed.end(), f.body.begin(), f.body.end());
        f.sumOk = FrameSum(summed) == tail[0];
        f.end = tail[1];
        return ReadStatus::Ok;
    }

    static Answer Status(uint8_t command, std::string what) {
        return Answer{std::move(what), command, false, AnswerFrame({command})};
    }

    // An error carries the command with its top bit set, then the code. Command 13 with code D0
    // gives 81 00 02 93 D0 9B 03.
    static Answer Error(uint8_t command, uint8_t code, const std::string& what) {
        return Answer{what + " -> error " + Hex2(code), command, false,
                      AnswerFrame({static_cast<uint8_t>(command | 0x80), code})};
    }

    bool inFlash(uint32_t first, uint32_t last, const Config& cfg) const {
        // 64 bits are needed because the flash may reach the top of the address space: base
        // FFFF8000 with a size of 0x8000 ends at 0x100000000, which would wrap to 0 in 32 bits.
        const uint64_t end = uint64_t{base_} + cfg.romSize;
        return first >= base_ && first <= last && last < end;
    }

    Answer serve(Wire& w, FlashModel& flash, const RxFrame& f, bool* reopen) {
        const uint8_t command = f.body[0];
        if (f.start == kCommandStart) {
            const std::string what = describeCommand(f);
            // A bad SUM is answered before the fault and the command are looked at, so pending_
            // and the open range stay as they were.
            if (!f.sumOk) return Error(command, kChecksum, what + " (bad SUM)");
            const Faults& faults = w.config().faults;
            // The fault fires once per job and skips serveCommand, so the command has no effect; a
            // repeat of it is then served normally.
            if (faults.rxv2ErrorCommand == command && !errorDone_) {
                errorDone_ = true;
                w.note("command " + Hex2(command) + " answered with an error (fault)");
                pending_ = -1;
                return Error(command, faults.rxv2ErrorCode, what);
            }
            return serveCommand(w, flash, f, what, reopen);
        }
        if (isDataFrame(f)) return serveData(w, flash, f);
        const std::string what = "request " + Hex2(command);
        if (!f.sumOk) return Error(command, kChecksum, what + " (bad SUM)");
        // A request must be the command byte alone and match the command accepted last. A mismatch
        // leaves pending_ untouched, so the right request can still follow.
        if (f.body.size() != 1 || command != pending_) return Error(command, kFlow, what);
        return serveRequest(w, flash, command, what);
    }

    // The text goes into the notes and from there to Rxv2FramesOf, so its form is part of what
    // callers compare. An argument of unexpected length falls through to plain hex bytes.
    static std::string describeCommand(const RxFrame& f) {
        const uint8_t command = f.body[0];
        const uint8_t* p = f.body.data() + 1;
        const size_t n = f.body.size() - 1;
        std::string what = Hex2(command);
        if ((command == kProgram || command == kRead) && n == 8)
            return what + " " + Hex8(Be32(p)) + "-" + Hex8(Be32(p + 4));
        if (command == 0x34 && n == 4) return what + " " + std::to_string(Be32(p));
        if (n > 0) what += " " + HexBytes(p, n);
        return what;
    }

    Answer serveCommand(Wire& w, FlashModel& flash, const RxFrame& f, const std::string& what, bool* reopen) {
        const Config& cfg = w.config();
        JobReport& rep = w.report();
        const uint8_t command = f.body[0];
        const uint8_t* p = f.body.data() + 1;
        const size_t n = f.body.size() - 1;
        // Any command that gets this far cancels a data answer not yet fetched, even if the
        // command itself is then refused.
        pending_ = -1;
        auto accepted = [&] {
            if (HasDataAnswer(command)) pending_ = command;
            return Status(command, what);
        };
        switch (command) {
        case 0x00:
        case 0x21:
        case 0x23:
        case 0x2C:
        case 0x38:
        case 0x3A:
        case 0x4F: return n == 0 ? accepted() : Error(command, kFlow, what);
        case 0x36: return n == 1 && p[0] == 0x01 ? accepted() : Error(command, kFlow, what);
        case 0x32:
            if (n != 8) return Error(command, kFlow, what);
            if (Be32(p) != kInputClockHz) return Error(command, kInputFrequency, what);
            if (Be32(p + 4) != kSystemClockHz) return Error(command, kSystemClock, what);
            return accepted();
        case 0x34: {
            // A wrong length gets the bit-rate error too, and reopen stays unset, so a close after
            // a refusal ends the job.
            if (n != 4 || !w.config().takesRate(Be32(p))) return Error(command, kBitRate, what);
            *reopen = true;  // the writer switches to the new rate after this answer
            return accepted();
        }
        case 0x50:
            if (n != 1) return Error(command, kFlow, what);
            if (!erase(w, flash, p[0])) return Error(command, kArea, what);
            return accepted();
        case kProgram:
        case kRead: {
            if (n != 8) return Error(command, kFlow, what);
            const uint32_t first = Be32(p), last = Be32(p + 4);
            // Programming needs whole 256-byte blocks counted from the base; reading does not.
            // With base FFFF8000, the range FFFF8000-FFFF82FF passes: its offsets are 0 and 0x300.
            const bool whole = (first - base_) % 256 == 0 && (last + 1 - base_) % 256 == 0;
            if (!inFlash(first, last, cfg) || (command == kProgram && !whole)) return Error(command, kAddress, what);
            next_ = first;
            last_ = last;
            // Opening a read range also closes a write range, because both use next_ and last_.
            writing_ = command == kProgram;
            return accepted();
        }
        case 0x48:
            if (n != 8) return Error(command, kFlow, what);
            // Only the first 8 bytes change; the other 40 keep their values.
            std::copy(p, p + 8, option_.begin());
            noteOptionArea(w);
            rep.completed = true;  // everything of the write is in; a verify may follow
            return accepted();
        default: return Error(command, kUnsupported, what);
        }
    }

    bool erase(Wire& w, FlashModel& flash, uint8_t area) {
        if (area != 0x00 && area != 0x10 && area != 0x20) return false;
        // A stop during the delay returns true to avoid a false area error; stopped_ makes the run
        // loop leave before the acceptance is sent.
        if (!w.sleepMs(w.config().eraseDelayMs)) return stopped_ = true, true;
        // Area 0x10 is accepted and takes its delay, but changes nothing, as the data flash is not
        // modelled here.
        if (area == 0x00) {
            flash.erase();
            w.report().erased = true;
        } else if (area == 0x20) {
            std::fill(option_.begin(), option_.end(), 0xFF);
            noteOptionArea(w);
        }
        return true;
    }

    Answer serveData(Wire& w, FlashModel& flash, const RxFrame& f) {
        JobReport& rep = w.report();
        const Faults& faults = w.config().faults;
        const std::string what = "data " + Hex2(f.end);
        if (!f.sumOk) return Error(kProgram, kChecksum, what + " (bad SUM)");
        if (!writing_) return Error(kProgram, kFlow, what);
        const size_t count = f.body.size() - 1;
        // The index counts from 0 over the whole job and is not reset by a new range, so the block
        // faults below can point into a later range. Frames refused above are not counted.
        const int index = dataFrames_++;
        if (faults.pauseBeforeBlock == index && !w.pauseBeforeAnswer("data frame " + std::to_string(index))) {
            stopped_ = true;
            // The empty answer goes with stopped_; pauseBeforeAnswer has already set the outcome.
            return Answer{what, kProgram, false, {}};
        }
        if (faults.blockErrorAt == index) {
            w.note("data frame " + std::to_string(index) + " answered with an error (fault)");
            return Error(kProgram, faults.blockErrorCode, what);
        }
        if (count > uint64_t{last_} - next_ + 1) return Error(kProgram, kAddress, what);
        // The flash model is addressed from 0: with base FFFF8000, address FFFF8100 is offset
        // 0x100.
        const uint32_t offset = next_ - base_;
        if (!flash.program(offset, f.body.data() + 1, count)) return Error(kProgram, kAddress, what);
        ++rep.blocksWritten;
        rep.blockOffsets.push_back(offset);
        next_ += static_cast<uint32_t>(count);
        // The end byte of the frame closes the range, not the address reached; a range closed
        // early is noted but still gets a normal status answer.
        if (f.end == kEtx) {
            writing_ = false;
            if (next_ != last_ + 1) w.note("the range ended at " + Hex8(next_) + " before its end " + Hex8(last_));
        }
        return Status(kProgram, what);
    }

    Answer serveRequest(Wire& w, const FlashModel& flash, uint8_t command, const std::string& what) {
        const Faults& faults = w.config().faults;
        std::vector<uint8_t> body{command};
        uint8_t end = kEtx;
        switch (command) {
        case 0x38:
            // With the command byte, these 8 bytes and four clock values of 4 bytes, the body is
            // 25 bytes long.
            for (uint8_t i = 0; i < 8; ++i) body.push_back(i);
            for (uint32_t v : {kInputClockHz, kInputClockHz, kSystemClockHz, kSystemClockHz}) AppendBe32(body, v);
            break;
        case 0x32:
            AppendBe32(body, kSystemClockHz);
            AppendBe32(body, kPeripheralClockHz);
            break;
        case 0x2C:
            body.push_back(faults.rxv2IdAuthentication ? 0x00 : 0xFF);
            if (faults.rxv2IdAuthentication) w.note("ID authentication reported active (fault)");
            break;
        case 0x3A: {
            const std::string text = "RX71M SIMULATED ";
            body.insert(body.end(), text.begin(), text.end());
            // The sizes passed to resize in these cases include the command byte: 1 + 16
            // characters + 42 zeros make 59.
            body.resize(59, 0x00);
            break;
        }
        case 0x4F:
            body.push_back(0x01);
            AppendBe32(body, base_);
            AppendBe32(body, flash.romSize());
            body.resize(14, 0x00);
            break;
        case 0x23:
            body.resize(99, 0xFF);
            if (faults.rxv2LockBitAt >= 0) {
                // The 1 skips the command byte, so the setting counts from the first byte after
                // it.
                body[1 + static_cast<size_t>(faults.rxv2LockBitAt)] = 0x00;
                w.note("lock bit reported set (fault)");
            }
            break;
        case 0x21: body.push_back(0xFF); break;
        // Returns directly because a read may need several requests, so pending_ must survive
        // until its last piece.
        case kRead: return readAnswer(w, flash, what);
        }
        // One request, one data answer: asking again needs the command frame again.
        pending_ = -1;
        return Answer{what, command, true, AnswerFrame(body, end)};
    }

    // The next piece of the range being read; the last piece ends with 0x03.
    Answer readAnswer(Wire& w, const FlashModel& flash, const std::string& what) {
        const Config& cfg = w.config();
        const uint64_t left = uint64_t{last_} - next_ + 1;
        // A chunk setting of 0 is raised to 1 so that each request makes progress. With a chunk of
        // 256, a range of 0x300 bytes takes three requests, ending in 17, 17 and 03.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, std::max<size_t>(cfg.rxv2ReadChunk, 1)));
        const uint32_t offset = next_ - base_;
        std::vector<uint8_t> data = flash.read(offset, count);
        data.resize(count, 0xFF);
        const long diff = cfg.faults.verifyDiffAt;
        // The setting is an offset from the flash base, not an address. Only this copy is changed,
        // so the flash model keeps the right byte and each read covering the offset shows the
        // difference.
        if (diff >= 0 && static_cast<uint64_t>(diff) >= offset &&
            static_cast<uint64_t>(diff) < uint64_t{offset} + count) {
            data[static_cast<size_t>(diff) - offset] ^= 0x01;
            w.note("read-back byte at " + Hex(static_cast<unsigned>(diff), 8) + " sent wrong (fault)");
        }
        std::vector<uint8_t> body{kRead};
        body.insert(body.end(), data.begin(), data.end());
        next_ += static_cast<uint32_t>(count);
        const bool last = count == left;
        if (last) pending_ = -1;
        if (last && cfg.faults.rxv2ReadExtra > 0) {
            // The bytes are added before the frame is built, so LEN and SUM agree with them and
            // the frame is well formed, only longer than the range asked for.
            body.resize(body.size() + static_cast<size_t>(cfg.faults.rxv2ReadExtra), 0xFF);
            w.note("read answer sent with " + std::to_string(cfg.faults.rxv2ReadExtra) + " bytes more (fault)");
        }
        w.report().readBackSent = true;
        return Answer{what, kRead, true, AnswerFrame(body, last ? kEtx : kEtb)};
    }

    // Sends an answer with the faults that change it on the way.
    bool send(Wire& w, Answer& a) {
        if (a.bytes.empty()) return true;
        const Faults& f = w.config().faults;
        // For a command with a data answer, the two faults below skip the status answer and wait
        // for the data, so the exchange gets as far as the request.
        const bool faultsTarget = a.isData || !HasDataAnswer(a.command);
        if (faultsTarget && f.rxv2BadSumCommand == a.command && !badSumDone_) {
            badSumDone_ = true;
            // The SUM is the last byte but one of each frame, before the end byte.
            a.bytes[a.bytes.size() - 2] = static_cast<uint8_t>(a.bytes[a.bytes.size() - 2] + 1);
            w.note("answer to " + Hex2(a.command) + " sent with a wrong SUM (fault)");
        }
        if (faultsTarget && f.rxv2LongLengthCommand == a.command && !longLengthDone_) {
            longLengthDone_ = true;
            // Only the announced length changes; the SUM and the number of bytes sent stay, so the
            // writer is left waiting for bytes that do not come.
            a.bytes[1] = 0x10;
            a.bytes[2] = 0x00;
            w.note("answer to " + Hex2(a.command) + " announces 0x1000 bytes (fault)");
        }
        // Unlike the faults above, the gap applies to each answer to the command, status or data,
        // for the whole job.
        if (f.rxv2GapCommand != a.command) return w.write(a.bytes.data(), a.bytes.size());
        for (size_t i = 0; i < a.bytes.size(); ++i) {
            if (i > 0 && !w.sleepMs(f.rxv2GapMs)) return false;
            if (!w.writeByte(a.bytes[i])) return false;
        }
        return true;
    }

    void noteOptionArea(Wire& w) {
        w.note(kOptionAreaPrefix + std::string(" ") + HexBytes(option_.data(), option_.size()));
    }

    uint32_t base_ = 0;
    std::vector<uint8_t> option_;
    // An int rather than a byte, since -1 means none and 0x00 is itself a command.
    int pending_ = -1;   // the command whose request frame may come next
    uint32_t next_ = 0;  // the range of 0x13 or 0x15: the next address and the last
    uint32_t last_ = 0;
    bool writing_ = false;  // data frames of a 0x13 range are taken
    int dataFrames_ = 0;
    int blockAnswers_ = 0;
    bool errorDone_ = false;
    bool badSumDone_ = false;
    bool longLengthDone_ = false;
    // Set when a stop interrupts a delay inside a handler; the run loop then returns without
    // sending.
    bool stopped_ = false;
};

std::vector<uint8_t> ParseHexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    // Each step covers two digits and a blank; the last pair has no blank after it, hence the test
    // on i + 2. "11 22" has 5 characters and yields its bytes at 0 and 3.
    for (size_t i = 0; i + 2 <= text.size(); i += 3) {
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

std::vector<std::string> Rxv2FramesOf(const JobReport& report) {
    std::vector<std::string> frames;
    const std::string prefix = kFramePrefix;
    for (const std::string& note : report.notes)
        if (note.compare(0, prefix.size(), prefix) == 0) frames.push_back(note.substr(prefix.size()));
    return frames;
}

std::vector<uint8_t> Rxv2OptionAreaOf(const JobReport& report) {
    const std::string prefix = kOptionAreaPrefix;
    // The area is noted at the start of the job and after each change, so the search runs
    // backwards to find the latest state.
    for (auto it = report.notes.rbegin(); it != report.notes.rend(); ++it)
        if (it->compare(0, prefix.size(), prefix) == 0) return ParseHexBytes(it->substr(prefix.size() + 1));
    return {};
}

std::unique_ptr<BootRom> MakeRxv2BootRom() { return std::make_unique<Rxv2BootRom>(); }

}  // namespace k2sim
