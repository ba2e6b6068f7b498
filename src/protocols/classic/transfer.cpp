// Sending the writing program into the target's RAM through its boot ROM.
#include <vector>

#include "files/file_util.h"
#include "files/scramble.h"
#include "link/link.h"
#include "protocols/classic/classic.h"
#include "protocols/family.h"

namespace k2 {


bool WritingProgramNameOk(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.find(':') != std::string::npos) return false;   // a drive or stream name
    return name.find("..") == std::string::npos;
}

bool EnterWritingProgram(Context& ctx, int pageIndex) {
    uint8_t answer = LinkGetByte(ctx);
    if (answer != 0xAA) {
        ShowError(ctx, Pick(ctx, kMsgComm2));
        return false;
    }
    if (ctx.LinkFailed) return LinkLost(ctx);
    return TransferWritingProgram(ctx, pageIndex);
}

bool TransferWritingProgram(Context& ctx, int pageIndex) {
    const cpu_info_t& info = ctx.cpuInfo[pageIndex];
    const std::string& name = info.programFile;

    // Only a bare file name inside the application directory is sent: a CPU
    // information file must not make the program send any file of the machine.
    // A file larger than the buffer is refused before it is read.
    std::vector<uint8_t> buffer;
    FileReadInfo readInfo;
    if (!WritingProgramNameOk(name) ||
        !ReadWholeFile(ctx.AppDirectory + name, kWritingProgramBuffer, buffer, nullptr, &readInfo)) {
        if (readInfo.error == FileReadError::kTooLarge)
            ShowError(ctx, Format(Pick(ctx, kMsgProgramTooLarge).c_str(), name.c_str(),
                                  static_cast<size_t>(readInfo.size)));
        else
            ShowError(ctx, Format(Pick(ctx, kMsgProgramCannotOpen).c_str(), name.c_str()));
        return false;
    }
    size_t n = buffer.size();

    const CpuTypeRow* row = FindCpuType(info.cpuType);
    const bool mayBeScrambled = row && row->writingProgramMayBeScrambled;
    if (mayBeScrambled && n > 0 && buffer[0] == kScrambleTagFirstByte) {
        int plain = DescrambleFile(buffer.data(), n, ScrambleKeyForName(name));
        if (plain < 1) {
            ShowError(ctx, Pick(ctx, kMsgDecoding));
            return false;
        }
        n = static_cast<size_t>(plain);
    }
    if (n > kWritingProgramMax) {
        ShowError(ctx, Format(Pick(ctx, kMsgProgramTooLarge).c_str(), name.c_str(), n));
        return false;
    }

    int transSize = ctx.link.TransSize;
    if (transSize < 0 || transSize > 15) transSize = 4;
    const size_t unit = size_t{1} << transSize;
    const size_t whole = n / unit;
    const size_t rest = n % unit;

    int base = -1;
    if (unit <= 128) base = 5;
    else if (unit <= 512) base = 7;
    else if (unit == 1024) base = 10;
    else if (unit == 2048) base = 20;
    if (base > 0) {
        int bi = ctx.link.TimeOutBi;
        if (bi < 0 || bi > 8) bi = 0;
        ctx.TransferTimeout = base << bi;
    }

    ShowStatus(ctx, Pick(ctx, kMsgSending));
    LinkPutEcho(ctx, static_cast<uint8_t>(n >> 8));
    if (ctx.LinkFailed) return LinkLost(ctx);
    LinkPutEcho(ctx, static_cast<uint8_t>(n & 0xFF));
    if (ctx.LinkFailed) return LinkLost(ctx);

    ctx.op.SetProgressRange(0, 100);
    ctx.op.SetProgressPosition(0);
    size_t sent = 0;
    int lastPercent = 0;
    std::vector<uint8_t> echo(unit);
    auto sendPiece = [&](const uint8_t* piece, size_t count) {
        if (!LinkWrite(ctx, piece, static_cast<int>(count))) return LinkWriteFailed(ctx);
        if (!LinkWaitCount(ctx, static_cast<int>(count), ctx.TransferTimeout)) {
            LinkClose(ctx);
            ShowMessageBox(ctx, Pick(ctx, kMsgTransferTimeOut));
            return false;
        }
        if (LinkRead(ctx, echo.data(), static_cast<int>(count)) < static_cast<int>(count)) {
            ShowError(ctx, Pick(ctx, kMsgTransferOverflow));
            return false;
        }
        sent += count;
        int percent = static_cast<int>(sent * 100 / n);
        if (percent != lastPercent) {
            lastPercent = percent;
            ctx.op.SetProgressPosition(percent);
        }
        return true;
    };
    for (size_t u = 0; u < whole; ++u)
        if (!sendPiece(buffer.data() + u * unit, unit)) return false;
    if (rest != 0 && !sendPiece(buffer.data() + whole * unit, rest)) return false;

    ShowStatus(ctx, "");
    ShowStatus(ctx, Pick(ctx, kMsgErasing));
    uint8_t answer = LinkGetByteLong(ctx);
    if (answer == 0xAA) return !ctx.LinkFailed || LinkLost(ctx);
    ShowError(ctx, Pick(ctx, answer == 0xFF ? kMsgEraseError : kMsgComm4));
    return false;
}

}  // namespace k2
