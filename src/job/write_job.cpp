#include "job/write_job.h"

#include <cstdint>
#include <cstdio>

#include "files/rom_image.h"
#include "link/link.h"
#include "platform/decimal.h"
#include "protocols/classic/classic.h"
#include "protocols/command/command_protocol.h"

namespace k2 {


namespace {

const Msg kMsgNoCpuFile = {"CPU type file is not indicated.", "CPU情報ファイルを入力してください"};
const Msg kMsgNoBrr = {"BRR value is not indicated.", "BRRの値を入力してください"};
const Msg kMsgNeedFast = {"Require fast transfer enabled.",
                          "このCPUの場合は必ず高速転送を有効にしてクロックを設定してください"};
const Msg kMsgNeedClock = {"Require clock value.", "クロックの値は必ず入力してください"};
const char* const kMsgPortIndex = "インターナルエラー COMポート変換";
const Msg kMsgFastInit = {"Fast transer Initialization failed.", "高速転送の通信設定に失敗しました"};
const char* const kMsgFastIndex = "インターナル　高速ボーレート4";
const Msg kMsgResetTitle = {"Message", "準備"};
const Msg kMsgReset = {
    "Click [OK] Button after resetting target cpu.\nIf you would not this message appear, please click [Settings]Button.",
    "CPUをリセットしてから[OK]ボタンをクリックしてください。\nこのメッセージを出力しないようにするには後で[設定]ボタンをクリックしてください。"};
const Msg kMsgComm1 = {"Communications error 1", "通信エラー1"};
const Msg kMsgNoComm = {"Communication failed.\nPlease reset target cpu, and try again.",
                        "通信ができません\nCPUをリセットしてもう一度起動してみてください"};
const Msg kMsgComm2 = {"Communications error 2", "通信エラー2"};
const Msg kMsgIndicate = {"Indicate writing file.", "書き込みファイルを指定してください"};
const Msg kMsgNotIndicated = {"File is not indicated.", "ファイルが指定されていません"};
const Msg kMsgCannotOpen = {"File cannot open.", "ファイルがオープンできません"};
const Msg kMsgReading = {"Reading S-Fomatting file...", "Sフォーマットファイル読み込み中"};
const Msg kMsgIllegal = {"Illegal record in this file.", "不正なレコードが含まれています"};
const Msg kMsgAddressOver = {"Address over this ROM area.", "アドレスがROMの容量を越えています"};
const Msg kMsgWriting = {"Writing user program...", "ユーザプログラム書き込み中"};
// Checks of this build that the pages' values pass before the port is opened.
const Msg kMsgNoBaud = {"No bit rate is selected for this page.", "ボーレートが選択されていません"};
const Msg kMsgBrrNotNumber = {"The BRR value must be a decimal number.", "BRRの値は10進数で入力してください"};
const Msg kMsgRomLayout = {"The ROM size of this CPU information file does not fit its write unit.",
                           "CPU情報ファイルのROMサイズが書き込み単位に対して大きすぎます"};
const Msg kMsgClassicBlock = {"The write unit of this CPU information file must be 32 or 128 bytes.",
                              "CPU情報ファイルの書き込み単位は32か128でなければなりません"};
const Msg kMsgNotSupported = {"CPU type %d is not supported by this build yet.",
                              "CPUタイプ%dはこのバージョンではまだ対応していません"};

std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The standard boot protocol and its variants are not part of this build.
void RunStandardBoot(Context& ctx, int pageIndex, const std::string&) {
    ShowError(ctx, Format(Pick(ctx, kMsgNotSupported).c_str(), ctx.cpuInfo[pageIndex].cpuType));
    ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
}

// Checks that the page's CPU information can be served by its family at
// all, before anything is sent.
bool LayoutServable(Context& ctx, const cpu_info_t& info) {
    int type = info.cpuType;
    if (type == 1 || type == 5) return true;
    if (type == 2 || type == 4) {
        if (!CommandProtocolBlockSizeOk(type, info.blockSize)) {
            ShowMessageBox(ctx, Pick(ctx, kMsgCommandBlockSize));
            return false;
        }
    } else if (!ClassicBlockSizeOk(info.blockSize)) {
        ShowMessageBox(ctx, Pick(ctx, kMsgClassicBlock));
        return false;
    }
    if (!RomLayoutFits(info.blockSize, info.romLast + 1)) {
        ShowMessageBox(ctx, Pick(ctx, kMsgRomLayout));
        return false;
    }
    return true;
}

}  // namespace

// With one port for all pages, that port; else a typed device path, else the
// page's list entry. Empty for an index outside the list.
std::string PortNameOf(const Context& ctx, const PageControls& page) {
    if (!ctx.link.PortSet && !page.portName.empty()) return page.portName;
    return PortNameForIndex(ctx.link.PortSet ? ctx.link.PortNo : page.portIndex);
}

namespace {

// Steps 5 onwards; returns when the job has ended.
void RunJobBody(Context& ctx, const PageControls& page) {
    const int pageIndex = ctx.JobSettings.pageIndex;
    const cpu_info_t& info = ctx.cpuInfo[pageIndex];
    auto& js = ctx.JobSettings;

    if (!LayoutServable(ctx, info)) return;

    const std::string name = PortNameOf(ctx, page);
    if (name.empty()) {
        ShowMessageBox(ctx, kMsgPortIndex);
        return;
    }

    if (!LinkOpen(ctx, name, js.bitRate)) return;

    // Fast-transfer check: the port must accept the fast rate.
    if (js.fastTransfer) {
        LinkClose(ctx);
        if (js.fastRateIndex < 0 || js.fastRateIndex > 4) {
            ShowMessageBox(ctx, kMsgFastIndex);
            return;
        }
        if (!LinkOpen(ctx, name, FastRateTable[js.fastRateIndex])) {
            ShowMessageBox(ctx, Pick(ctx, kMsgFastInit));
            return;
        }
        LinkClose(ctx);
        if (!LinkOpen(ctx, name, js.bitRate)) return;
    }

    if (!ctx.link.ResetMsg) ctx.op.ShowResetPrompt(Pick(ctx, kMsgResetTitle), Pick(ctx, kMsgReset));

    while (LinkPending(ctx) > 0) LinkReadByte(ctx);

    // Bit-rate handshake.
    bool matched = false;
    for (int tries = 0; tries < 11 && !matched; ++tries) {
        LinkWriteByte(ctx, 0x00);
        Delay100ms(ctx);
        if (LinkPending(ctx) > 0) {
            if (LinkReadByte(ctx) != 0x00) {
                ShowError(ctx, Pick(ctx, kMsgComm1));
                return;
            }
            LinkWriteByte(ctx, 0x55);
            matched = true;
        } else if (ctx.LinkFailed) {
            LinkClose(ctx);
            return;
        }
    }
    if (!matched) {
        ShowError(ctx, Pick(ctx, kMsgNoComm));
        return;
    }

    if (info.cpuType == 1 || info.cpuType == 5) {
        RunStandardBoot(ctx, pageIndex, name);
        return;
    }

    uint8_t answer = LinkGetByte(ctx);
    if (answer != 0xAA) {
        ShowError(ctx, Pick(ctx, kMsgComm2));
        return;
    }
    if (ctx.LinkFailed) {
        LinkClose(ctx);
        return;
    }

    if (!TransferWritingProgram(ctx, pageIndex)) return;

    // The S-record file.
    std::string path;
    if (ctx.CommandLineFile) {
        path = *ctx.CommandLineFile;
    } else {
        ShowStatus(ctx, Pick(ctx, kMsgIndicate));
        auto chosen = ctx.op.ChooseSRecordFile(ctx.ProgramDir);
        if (!chosen || chosen->empty()) {
            ShowError(ctx, Pick(ctx, kMsgNotIndicated));
            return;
        }
        path = *chosen;
    }
    ctx.ProgramDir = DirectoryOf(path);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ShowError(ctx, Pick(ctx, kMsgCannotOpen));
        return;
    }
    if (!ctx.CommandLineFile) ShowStatus(ctx, "");

    ShowStatus(ctx, Pick(ctx, kMsgReading));
    const LoadOptions addressing{ctx.CurrentDeviceCode == "6x04" || ctx.CurrentDeviceCode == "7805",
                                 ctx.TopRomBase};
    LoadResult loaded = LoadSRecordFile(*ctx.rom, file, info.blockSize, info.romLast + 1, info.romBase, addressing);
    std::fclose(file);
    if (loaded.status == LoadStatus::IllegalRecord) {
        ShowError(ctx, Pick(ctx, kMsgIllegal));
        return;
    }
    if (loaded.status == LoadStatus::AddressOver) {
        if (loaded.outsideAddress)
            ShowMessageBox(ctx, Format("%08X %08X %08X", *loaded.outsideAddress, info.romBase, info.romLast + 1));
        ShowError(ctx, Pick(ctx, kMsgAddressOver));
        return;
    }

    // The flows send whole blocks only: data in a last block that the ROM size
    // cuts short would be counted but never written.
    const uint32_t romSize = info.romLast + 1;
    const auto unit = static_cast<uint32_t>(info.blockSize);
    if (info.cpuType != 2 && info.cpuType != 4 && romSize % unit != 0 &&
        ctx.rom->BlockUsed(info.blockSize, static_cast<int>(romSize / unit))) {
        ShowError(ctx, Pick(ctx, kMsgPartialLastBlock));
        ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
        return;
    }

    ctx.op.SetProgressRange(0, ctx.rom->DataBlockCount);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx, kMsgWriting));

    if (info.cpuType == 2 || info.cpuType == 4)
        WriteByCommandProtocol(ctx, pageIndex, name);
    else
        RunClassicKernel(ctx, pageIndex, name);
}

}  // namespace

void ReadLinkSettings(Context& ctx) {
    auto& s = ctx.store;
    auto& l = ctx.link;
    l.TimeOut1 = s.ReadInteger("Setting", "TimeOut1", 3);
    l.TimeOut2 = s.ReadInteger("Setting", "TimeOut2", 6);
    l.TransSize = s.ReadInteger("Setting", "TransSize", 4);
    l.TimeOutBi = s.ReadInteger("Setting", "TimeOutBi", 0);
    l.FileOut = s.ReadBool("Setting", "FileOut", false);
    l.ResetMsg = s.ReadBool("Setting", "ResetMsg", false);
    l.PortSet = s.ReadBool("Setting", "PortSet", false);
    l.PortNo = s.ReadInteger("Setting", "PortNo", 0);
}


bool ValidatePage(Context& ctx, const PageControls& page) {
    auto& js = ctx.JobSettings;
    const cpu_info_t& info = ctx.cpuInfo[js.pageIndex];
    if (page.cpuInfoFile.empty()) {
        ShowMessageBox(ctx, Pick(ctx, kMsgNoCpuFile));
        return false;
    }
    if (page.baudIndex < 0 || page.baudIndex >= info.baudCount || page.baudIndex >= kMaxBaudEntries) {
        ShowMessageBox(ctx, Pick(ctx, kMsgNoBaud));
        return false;
    }
    js.portIndex = page.portIndex;
    js.bitRate = info.baudRates[page.baudIndex];
    js.runAfterWrite = page.run;
    js.verifyAfterWrite = page.verify;
    js.waitParameter = static_cast<int16_t>(page.wait);
    js.fastTransfer = page.fast;
    js.fastRateIndex = page.fastRateIndex;
    js.externalClock = page.extClock;
    const bool standard = info.cpuType == 1 || info.cpuType == 5;
    if (js.externalClock && info.cpuType < 2) {
        js.externalClock = false;
        return false;
    }
    if (js.fastTransfer && !js.externalClock && page.brrText.empty()) {
        ShowMessageBox(ctx, Pick(ctx, kMsgNoBrr));
        return false;
    }
    if (standard && !js.fastTransfer) {
        ShowMessageBox(ctx, Pick(ctx, kMsgNeedFast));
        return false;
    }
    if (standard && page.brrText.empty()) {
        ShowMessageBox(ctx, Pick(ctx, kMsgNeedClock));
        return false;
    }
    if (js.externalClock) return true;
    if (!js.fastTransfer && !standard) return true;
    std::optional<int64_t> brr = ParseDecimal(page.brrText, 0, INT32_MAX);
    if (!brr) {
        ShowMessageBox(ctx, Pick(ctx, kMsgBrrNotNumber));
        return false;
    }
    js.brrValue = static_cast<int32_t>(*brr);
    return true;
}

void RunWriteJob(Context& ctx, const PageControls& page) {
    if (ctx.jobRunning) return;
    ctx.jobRunning = true;

    auto& rom = *ctx.rom;
    rom.MemorySource = false;
    rom.MemoryPosition = 0;
    ctx.AbortRequested = false;
    ctx.CurrentDeviceCode.clear();
    ctx.op.SetAbortEnabled(false);

    ReadLinkSettings(ctx);
    ctx.op.LinkSettingsLoaded(ctx.link);

    ShowStatus(ctx, "");
    ctx.LinkFailed = false;

    ctx.JobSettings.pageIndex = ctx.activePage;
    if (ValidatePage(ctx, page)) RunJobBody(ctx, page);

    // Every end leaves the port closed.
    if (LinkIsOpen(ctx)) LinkClose(ctx);
    ctx.jobRunning = false;
}

}  // namespace k2
