// The classic kernel sequence: mode, blocks, end flags, read-back verify.
#include <algorithm>
#include <array>

#include "link/file_prompts.h"
#include "link/link.h"
#include "protocols/classic/classic.h"

namespace k2 {

namespace {

const char* const kMsgFastIndex = "インターナル　高速ボーレート";
const Msg kMsgFastFailed = {"Fast transfer Initialization failed.", "高速転送設定失敗"};
const Msg kMsgCanceled = {"Writing is canceled.", "キャンセルされました"};
const Msg kMsgWriteError = {"Writting error", "書き込みエラー"};
const Msg kMsgEndFailed = {"Ending process failed.", "終了処理失敗"};
const Msg kMsgVerifyTransfer = {"Verifing...(Transfer)", "ベリファイ中（転送）"};
const Msg kMsgVerifyCanceled = {"Verify is canceled.", "キャンセルされました"};
const Msg kMsgSumError = {"CheckSum error while verify data transfered.", "ベリファイデータ転送中にチェックサムエラー"};
const Msg kMsgVerifyCompare = {"Verifing...(Compare)", "ベリファイ中（比較）"};
const Msg kMsgVerifyFailed = {"Verify failed.\nAddress=H'%08X Data=H'%02X",
                              "ベリファイでデータの相違がありました\nアドレス=H'%08X データ=H'%02X"};

void Cancel(Context& ctx, Msg status) {
    ctx.op.SetAbortEnabled(false);
    LinkClose(ctx);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx, status));
}

}  // namespace

bool ClassicBlockSizeOk(int blockSize) { return blockSize == 32 || blockSize == 128; }

void RunClassicKernel(Context& ctx, int pageIndex, const std::string& portName) {
    const cpu_info_t& info = ctx.cpuInfo[pageIndex];
    const auto& js = ctx.JobSettings;
    rom_image_t& rom = *ctx.rom;
    const int unit = info.blockSize;
    const uint32_t romSize = info.romLast + 1;
    const uint32_t blocks = unit > 0 ? romSize / static_cast<uint32_t>(unit) : 0;

    Delay100ms(ctx);
    const uint8_t f = js.fastTransfer ? 0x01 : 0x00;
    LinkWriteByte(ctx, f);
    if (f & 0x01) {
        LinkWriteByte(ctx, js.externalClock ? 0x00 : static_cast<uint8_t>(js.brrValue & 0xFF));
        LinkClose(ctx);
        if (js.fastRateIndex < 0 || js.fastRateIndex > 4) {
            ShowMessageBox(ctx, kMsgFastIndex);
            return;
        }
        if (!LinkOpen(ctx, portName, FastRateTable[js.fastRateIndex])) return;
        LinkWriteByte(ctx, 0x00);
        uint8_t answer = LinkGetByte(ctx);
        if (ctx.LinkFailed) {
            LinkClose(ctx);
            return;
        }
        if (answer != 0x55) {
            ShowError(ctx, Pick(ctx, kMsgFastFailed));
            return;
        }
    }

    LinkWriteByte(ctx, static_cast<uint8_t>(js.waitParameter & 0xFF));
    LinkWriteByte(ctx, static_cast<uint8_t>((rom.DataBlockCount >> 8) & 0xFF));
    LinkWriteByte(ctx, static_cast<uint8_t>(rom.DataBlockCount & 0xFF));

    ctx.op.SetAbortEnabled(true);
    ctx.AbortRequested = false;

    int written = 0;
    int lastPercent = 0;
    std::array<uint8_t, 4 + 128> message{};
    for (uint32_t b = 0; b < blocks; ++b) {
        if (ctx.AbortRequested) {
            Cancel(ctx, kMsgCanceled);
            return;
        }
        // Block messages exist for units 32 and 128 only (36 or 132 bytes);
        // for any other unit nothing goes out and the answer wait ends the job.
        if (ClassicBlockSizeOk(unit)) {
            if (!rom.BlockUsed(unit, static_cast<int>(b))) continue;
            const uint8_t* data = rom.BlockData(unit, static_cast<int>(b));
            const uint32_t offset = b * static_cast<uint32_t>(unit);
            message[0] = static_cast<uint8_t>(offset >> 24);
            message[1] = static_cast<uint8_t>(offset >> 16);
            message[2] = static_cast<uint8_t>(offset >> 8);
            message[3] = static_cast<uint8_t>(offset);
            std::copy(data, data + unit, message.begin() + 4);
            LinkWrite(ctx, message.data(), 4 + unit);
        }
        uint8_t answer = LinkGetByte(ctx);
        if (ctx.LinkFailed) {
            LinkClose(ctx);
            return;
        }
        if (answer != 0x00) {
            ShowError(ctx, Pick(ctx, kMsgWriteError));
            return;
        }
        ++written;
        int percent = rom.DataBlockCount > 0 ? written * 100 / rom.DataBlockCount : 100;
        if (percent != lastPercent) {
            lastPercent = percent;
            ctx.op.SetProgressPosition(written);
        }
    }

    const uint8_t e = static_cast<uint8_t>((js.runAfterWrite ? 0x01 : 0) | (js.verifyAfterWrite ? 0x02 : 0));
    LinkWriteByte(ctx, e);
    uint8_t echoed = LinkGetByte(ctx);
    if (ctx.LinkFailed) {
        LinkClose(ctx);
        return;
    }
    if (echoed != e) {
        ShowError(ctx, Pick(ctx, kMsgEndFailed));
        return;
    }

    bool verifyDifference = false;
    if (e & 0x02) {
        ctx.op.SetProgressRange(0, 100);
        ctx.op.SetProgressPosition(0);
        ShowStatus(ctx, Pick(ctx, kMsgVerifyTransfer));
        uint8_t sum = 0;
        lastPercent = 0;
        // The read-back buffer holds 4 MiB; a layout check before the port
        // opened keeps the ROM within it.
        const uint32_t readSize = romSize <= kReadBackSize ? romSize : kReadBackSize;
        for (uint32_t i = 0; i < readSize; ++i) {
            if (ctx.AbortRequested) {
                Cancel(ctx, kMsgVerifyCanceled);
                return;
            }
            uint8_t byte = LinkGetByte(ctx);
            if (ctx.LinkFailed) {
                LinkClose(ctx);
                return;
            }
            rom.ReadBackBuffer[i] = byte;
            sum = static_cast<uint8_t>(sum + byte);
            int percent = static_cast<int>(static_cast<uint64_t>(i) * 100 / readSize);
            if (percent != lastPercent) {
                lastPercent = percent;
                ctx.op.SetProgressPosition(percent);
            }
        }
        uint8_t checksum = LinkGetByte(ctx);
        if (ctx.LinkFailed) {
            LinkClose(ctx);
            return;
        }
        if (checksum != sum) {
            ShowError(ctx, Pick(ctx, kMsgSumError));
            return;
        }
        ShowStatus(ctx, Pick(ctx, kMsgVerifyCompare));
        if (unit == 32 || unit == 128) {
            for (uint32_t b = 0; b < blocks && !verifyDifference; ++b) {
                const uint8_t* data = rom.BlockData(unit, static_cast<int>(b));
                for (int k = 0; k < unit; ++k) {
                    const uint32_t offset = b * static_cast<uint32_t>(unit) + static_cast<uint32_t>(k);
                    const uint8_t expected = rom.BlockUsed(unit, static_cast<int>(b)) ? data[k] : 0xFF;
                    if (rom.ReadBackBuffer[offset] != expected) {
                        ShowMessageBox(ctx, Format(Pick(ctx, kMsgVerifyFailed).c_str(), offset,
                                                   static_cast<unsigned>(rom.ReadBackBuffer[offset])));
                        verifyDifference = true;
                        break;
                    }
                }
            }
        }
        LinkWriteByte(ctx, 0x00);
        if (ctx.link.FileOut) OfferVerifyDump(ctx, rom.ReadBackBuffer.data(), readSize);
    }

    ctx.op.SetAbortEnabled(false);
    ShowStatus(ctx, "");
    // A verify difference is a failed write: the box stays, the status says so.
    ShowStatus(ctx, Pick(ctx, verifyDifference ? kMsgWriteFailed : kMsgFinished));
    LinkClose(ctx);
}

}  // namespace k2
