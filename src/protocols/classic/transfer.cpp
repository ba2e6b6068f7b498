// Sending the writing program into the target's RAM through its boot ROM.
#include <algorithm>
#include <vector>

#include "files/data_search.h"
#include "files/file_util.h"
#include "files/scramble.h"
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/classic/classic.h"
#include "protocols/classic/classic_texts.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"

namespace k2 {

bool WritingProgramNameOk(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.find(':') != std::string::npos) return false;  // a drive or stream name
    // Two dots in a row are refused anywhere, so a name such as "a..b" fails too, although it
    // holds no separator.
    return name.find("..") == std::string::npos;
}

bool EnterWritingProgram(Context& ctx, const std::vector<uint8_t>& program) {
    uint8_t answer = LinkGetByte(ctx);
    if (answer != 0xAA) {
        ShowError(ctx, Pick(ctx.language(), kMsgComm2));
        return false;
    }
    if (ctx.LinkFailed) return LinkLost(ctx);
    return SendWritingProgram(ctx, program);
}

// The load comes first, so a missing or unusable file ends the job before a byte goes out. Unlike
// EnterWritingProgram, this does not read the 0xAA itself.
bool TransferWritingProgram(Context& ctx, int pageIndex) {
    std::vector<uint8_t> program;
    return LoadWritingProgram(ctx, pageIndex, program) && SendWritingProgram(ctx, program);
}

bool LoadWritingProgram(Context& ctx, int pageIndex, std::vector<uint8_t>& buffer) {
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    const std::string& name = info.programFile;
    buffer.clear();

    // Only a bare file name in the data folders is sent: a CPU information
    // file must not make the program send any file of the machine. A file
    // larger than the buffer is refused before it is read.
    FileReadInfo readInfo;
    // A refused name gives an empty DataSearch and so ends in the same "cannot open" error as a
    // file that was not found.
    const DataSearch found =
        WritingProgramNameOk(name)
            ? FindDataFile(name, DataFolders(ctx.AppDirectory, ctx.cpuInfoFolder[static_cast<size_t>(pageIndex)]))
            : DataSearch{};
    // Set before the first error can be shown. It stays set on every failure and is cleared only
    // when the program is accepted.
    ctx.messageSubject = Context::MessageSubject{found.path.value_or(name), found.searched};
    // The read limit is one byte above what may be sent, because descrambling can still change the
    // length; the sending limit is tested after it.
    if (!found.path || !ReadWholeFile(*found.path, kWritingProgramBuffer, buffer, nullptr, &readInfo)) {
        if (readInfo.error == FileReadError::kTooLarge)
            ShowError(ctx, Format(Pick(ctx.language(), kMsgProgramTooLarge).c_str(), name.c_str(),
                                  static_cast<size_t>(readInfo.size)));
        else ShowError(ctx, Format(Pick(ctx.language(), kMsgProgramCannotOpen).c_str(), name.c_str()));
        buffer.clear();
        return false;
    }

    const CpuTypeRow* row = FindCpuType(info.cpuType);
    const bool mayBeScrambled = row && row->writingProgramMayBeScrambled;
    // Both the CPU type and the first byte must point to a scrambled file; otherwise the bytes are
    // sent as they were read.
    if (mayBeScrambled && !buffer.empty() && buffer[0] == kScrambleTagFirstByte) {
        // Descrambles in place and returns the plain length. The key comes from the name as the
        // CPU information file gives it, not from the path where the file was found.
        int plain = DescrambleFile(buffer.data(), buffer.size(), ScrambleKeyForName(name));
        if (plain < 1) {
            ShowError(ctx, Pick(ctx.language(), kMsgDecoding));
            buffer.clear();
            return false;
        }
        buffer.resize(static_cast<size_t>(plain));
    }
    // A size of 65536 is 0x10000, whose two low bytes are 00 00, so the target would be told a
    // length of zero.
    if (buffer.size() > kWritingProgramMax) {
        ShowError(ctx, Format(Pick(ctx.language(), kMsgProgramTooLarge).c_str(), name.c_str(), buffer.size()));
        buffer.clear();
        return false;
    }
    ctx.messageSubject.reset();
    return true;
}

namespace {

// The transfer unit 2^TransSize, and the wait for its echo that goes with it.
size_t TransferUnit(Context& ctx) {
    // A setting outside 0 to 15 falls back to 4, which means units of 16 bytes.
    int transSize = ctx.link.TransSize;
    if (transSize < 0 || transSize > 15) transSize = 4;
    const size_t unit = size_t{1} << transSize;
    // Stays -1 for units of 4096 bytes and more; TransferTimeout then keeps the value it already
    // had.
    int base = -1;
    if (unit <= 128) base = 5;
    else if (unit <= 512) base = 7;
    else if (unit == 1024) base = 10;
    else if (unit == 2048) base = 20;
    if (base > 0) {
        int bi = ctx.link.TimeOutBi;
        if (bi < 0 || bi > 8) bi = 0;
        // Each step of TimeOutBi doubles the wait: a 1024-byte unit with TimeOutBi 2 gives 10 << 2
        // = 40.
        ctx.TransferTimeout = base << bi;
    }
    return unit;
}

}  // namespace

bool SendWritingProgram(Context& ctx, const std::vector<uint8_t>& buffer) {
    const size_t n = buffer.size();
    const size_t unit = TransferUnit(ctx);

    ShowStatus(ctx, Pick(ctx.language(), kMsgSending));
    // High byte first: a program of 5000 bytes (0x1388) is announced as 0x13, then 0x88.
    LinkPutEcho(ctx, static_cast<uint8_t>(n >> 8));
    if (ctx.LinkFailed) return LinkLost(ctx);
    LinkPutEcho(ctx, static_cast<uint8_t>(n & 0xFF));
    if (ctx.LinkFailed) return LinkLost(ctx);

    ctx.BeginPhase(Context::Phase::SendingProgram, static_cast<int64_t>(n));
    ctx.op.SetProgressRange(0, 100);
    ctx.op.SetProgressPosition(0);
    int lastPercent = 0;
    std::vector<uint8_t> echo(unit);
    for (size_t sent = 0; sent < n;) {
        // The last piece may be shorter: 300 bytes in units of 128 go out as 128, 128 and 44.
        const size_t count = std::min(unit, n - sent);
        // The last unit completes the program and the target erases its flash:
        // an abort is taken up to there.
        if (ctx.AbortRequested) return CancelBeforeWriting(ctx).Completed();
        const uint8_t* piece = buffer.data() + sent;
        if (!LinkWrite(ctx, piece, static_cast<int>(count))) return LinkWriteFailed(ctx);
        // The whole echo is awaited before the next piece goes out, so at most one unit is on its
        // way at a time.
        if (!LinkWaitCount(ctx, static_cast<int>(count), ctx.TransferTimeout)) {
            LinkClose(ctx);
            ShowMessageBox(ctx, Pick(ctx.language(), kMsgTransferTimeOut));
            return false;
        }
        // The wait has already seen count bytes arrive, so a shorter read here is reported as an
        // overflow and not as a time-out.
        if (LinkRead(ctx, echo.data(), static_cast<int>(count)) < static_cast<int>(count)) {
            ShowError(ctx, Pick(ctx.language(), kMsgTransferOverflow));
            return false;
        }
        if (!std::equal(piece, piece + count, echo.begin())) {
            ShowError(ctx, Pick(ctx.language(), kMsgProgramDamaged));
            ShowStatus(ctx, Pick(ctx.language(), kMsgWriteFailed));
            return false;
        }
        sent += count;
        int percent = static_cast<int>(sent * 100 / n);
        if (percent != lastPercent) {
            lastPercent = percent;
            ctx.op.SetProgressPosition(percent);
        }
    }

    ShowStatus(ctx, "");
    ShowStatus(ctx, Pick(ctx.language(), kMsgErasing));
    uint8_t answer = LinkGetEraseAnswer(ctx, ctx.link.TimeOut2);
    // Tested before the answer, so an abort during the erase wait wins even when 0xAA has come.
    if (ctx.AbortRequested) return CancelBeforeWriting(ctx).Completed();
    // An 0xAA counts only while the link is good; LinkLost runs just when it has failed.
    if (answer == 0xAA) return !ctx.LinkFailed || LinkLost(ctx);
    // 0xFF is reported as an erase error, any other byte as a communications error.
    ShowError(ctx, Pick(ctx.language(), answer == 0xFF ? kMsgEraseError : kMsgComm4));
    return false;
}

}  // namespace k2
