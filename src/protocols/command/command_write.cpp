// The write flow of CPU types 2 and 4 over the command protocol.
#include <cstring>

#include "link/file_prompts.h"
#include "link/link.h"
#include "protocols/command/command_protocol.h"

namespace k2 {

const Msg kMsgCommandBlockSize = {
    "The write unit of this CPU information file cannot be used with its CPU type "
    "(type 2: 32 or 128 bytes, type 4: 128 bytes).",
    "CPU情報ファイルの書き込み単位はこのCPUタイプでは使用できません（タイプ2は32か128バイト、タイプ4は128バイト）"};



bool CommandProtocolBlockSizeOk(int cpuType, int blockSize) {
    if (cpuType == 2) return blockSize == 32 || blockSize == 128;
    if (cpuType == 4) return blockSize == 128;
    return false;
}

namespace {

const Msg kMsgLogOpen = {"File cannot open(Log File)", "ファイルがオープンできません(ログファイル)"};
const Msg kMsgFastRate = {"インターナル　高速ボーレート3", "インターナル　高速ボーレート3"};
const Msg kMsgAliveFailed = {"Fast transer Initialization failed.", "通信再初期化失敗"};
const Msg kMsgWriteCanceled = {"Writing is canceled.", "キャンセルされました"};
const Msg kMsgWriteNg = {"Writting was failed.", "書き込み出来ませんでした"};
const Msg kMsgWriteComm = {"Writting was failed by communication error.", "通信エラーのため転送できません"};
const Msg kMsgCrcComm = {"CRC16 command was failed by communication error.",
                         "通信エラーのためCRC16コマンド実行できません"};
const Msg kMsgRomCrc = {"ROM CRC16 check error.", "ROM CRC16チェックエラー"};
const Msg kMsgVerifying = {"Verifing...(Transfer)", "ベリファイ中（転送）"};
const Msg kMsgVerifyCanceled = {"Verify is canceled.", "キャンセルされました"};
const Msg kMsgReadComm = {"Reading was failed by communications error", "通信エラーのため読み込みできません"};
const Msg kMsgVerifyDiff = {"Verify failed.\nAddress=H'%08X Data=H'%02X",
                            "ベリファイでデータの相違がありました\nアドレス=H'%08X データ=H'%02X"};
const Msg kMsgResyncEnd = {"Verify data reading was failed.", "ベリファイデータの受信に失敗しました"};
const Msg kMsgRomTooLarge = {"The ROM size of this CPU information file is larger than its block map can hold.",
                             "CPU情報ファイルのROMサイズが大きすぎます"};
const Msg kMsgStartFailed = {"Ending process failed.", "終了処理失敗"};
const Msg kMsgDone = {"Writing is finished completely.", "正常に書き込み終了しました"};
const Msg kMsgFailed = {"Writing was failed.", "書き込みできませんでした"};

constexpr int kTries = 3;
constexpr int kResyncCycles = 10;     // silent cycles before the re-synchronisation gives up
constexpr int kWindowBlocks = kVerifyWindowBytes / 128;

class CommandWriteFlow {
public:
    CommandWriteFlow(Context& ctx, int pageIndex, const std::string& portName)
        : ctx_(ctx), link_(ctx), info_(ctx.cpuInfo[pageIndex]), portName_(portName) {}

    void Run();

private:
    enum class End { Success, Failure, Resync };

    bool SetUpFastTransfer();
    bool Synchronise();
    bool WriteLoop();
    bool CheckRomCrc();
    bool Verify();
    void ReSynchronise();
    void Finish(End end);
    void Cancel(const Msg& status);
    void Box(const Msg& m) { ShowMessageBox(ctx_, Pick(ctx_, m)); }
    void CountDone();
    void OfferDump();

    Context& ctx_;
    CommandLink link_;
    CommLog log_;
    const cpu_info_t& info_;
    std::string portName_;
    int cpuType_ = 0;
    int blockSize_ = 0;
    uint32_t romSize_ = 0;
    int blocks_ = 0;
    int done_ = 0;
    int lastPercent_ = 0;
};

void CommandWriteFlow::Finish(End end) {
    log_.Close();
    ctx_.op.SetAbortEnabled(false);
    const Msg& status = end == End::Success ? kMsgDone : end == End::Resync ? kMsgResyncEnd : kMsgFailed;
    ShowStatus(ctx_, Pick(ctx_, status));
    LinkClose(ctx_);
}

void CommandWriteFlow::Cancel(const Msg& status) {
    ctx_.op.SetAbortEnabled(false);
    LinkClose(ctx_);
    ctx_.op.SetProgressPosition(0);
    ShowStatus(ctx_, Pick(ctx_, status));
    log_.Close();
}

void CommandWriteFlow::CountDone() {
    ++done_;
    const int total = ctx_.rom->DataBlockCount;
    if (total <= 0) return;
    const int percent = static_cast<int>(static_cast<int64_t>(done_) * 100 / total);
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        ctx_.op.SetProgressPosition(done_);
    }
}

void CommandWriteFlow::OfferDump() {
    if (ctx_.link.FileOut) OfferVerifyDump(ctx_, ctx_.rom->ReadBackBuffer.data(), romSize_);
}

// Fast-transfer set-up as single raw bytes. False when the flow has ended here
// (the port is then closed).
bool CommandWriteFlow::SetUpFastTransfer() {
    const JobSettingsT& job = ctx_.JobSettings;
    Delay100ms(ctx_);
    LinkWriteByte(ctx_, job.fastTransfer ? 0x01 : 0x00);
    if (!job.fastTransfer || cpuType_ == 4) return true;
    if (job.externalClock) {
        LinkWriteByte(ctx_, 0x00);
    } else {
        LinkWriteByte(ctx_, 0x01);
        LinkWriteByte(ctx_, static_cast<uint8_t>(job.brrValue));
    }
    LinkClose(ctx_);
    if (job.fastRateIndex < 0 || job.fastRateIndex >= static_cast<int>(FastRateTable.size())) {
        Box(kMsgFastRate);
        log_.Close();
        return false;
    }
    if (!LinkOpen(ctx_, portName_, FastRateTable[job.fastRateIndex])) {
        log_.Close();
        return false;
    }
    return true;
}

bool CommandWriteFlow::Synchronise() {
    for (int t = 0; t < kTries; ++t)
        if (SendAlive(link_, log_, ctx_.JobSettings.waitParameter & 0xFF) == kCmdDone) return true;
    Box(kMsgAliveFailed);
    Finish(End::Failure);
    return false;
}

bool CommandWriteFlow::WriteLoop() {
    rom_image_t& rom = *ctx_.rom;
    for (int i = 0; i < blocks_; ++i) {
        if (ctx_.AbortRequested) {
            Cancel(kMsgWriteCanceled);
            return false;
        }
        if (!rom.BlockUsed(blockSize_, i)) continue;
        const uint8_t* data = rom.BlockData(blockSize_, i);
        const uint32_t address = static_cast<uint32_t>(i) * static_cast<uint32_t>(blockSize_);
        const int tries = cpuType_ == 4 ? 1 : kTries;
        int r = kCmdCommFailure;
        for (int t = 0; t < tries; ++t) {
            r = SendWriteBlock(link_, data, address, blockSize_, log_);
            if (r != kCmdCommFailure) break;
            log_.Printf("フレーム転送%d回目失敗\n", t);
        }
        if (r == kCmdWriteNg) {
            Box(kMsgWriteNg);
            Finish(End::Failure);
            return false;
        }
        if (r == kCmdCommFailure) {
            Box(kMsgWriteComm);
            Finish(End::Failure);
            return false;
        }
        CountDone();
    }
    return true;
}

// Type 4: the reply to the last frame, then the target's CRC of its whole ROM
// against the image's.
bool CommandWriteFlow::CheckRomCrc() {
    // With no block written no frame is in flight and there is no reply to collect.
    if (!link_.SkipFirstReply) {
        const int r = GetWriteReply(link_, log_);
        if (r == kCmdWriteNg) {
            Box(kMsgWriteNg);
            Finish(End::Failure);
            return false;
        }
        if (r == kCmdCommFailure) {
            log_.Write("フレーム転送最終回失敗\n");
            Box(kMsgWriteComm);
            Finish(End::Failure);
            return false;
        }
    }
    uint8_t target[2] = {0, 0};
    bool got = false;
    for (int t = 0; t < kTries && !got; ++t) {
        got = RequestRomCrc(link_, target, log_) == kCmdDone;
        if (!got) log_.Printf("フレーム転送%d回目失敗\n", t);
    }
    if (!got) {
        Box(kMsgCrcComm);
        Finish(End::Failure);
        return false;
    }
    rom_image_t& rom = *ctx_.rom;
    uint8_t* buffer = rom.ReadBackBuffer.data();
    // Bytes of a last partial block (never written) count as erased.
    std::memset(buffer, 0xFF, romSize_);
    for (int i = 0; i < blocks_; ++i)
        std::memcpy(buffer + static_cast<size_t>(i) * 128, rom.map128.data[static_cast<size_t>(i)].data(), 128);
    const uint16_t host = Crc16Modbus(buffer, romSize_);
    const uint16_t remote = static_cast<uint16_t>(target[0] << 8 | target[1]);
    if (host != remote) {
        Box(kMsgRomCrc);
        Finish(End::Failure);
        return false;
    }
    return true;
}

// The read-back verify; false when the flow has ended here.
bool CommandWriteFlow::Verify() {
    rom_image_t& rom = *ctx_.rom;
    done_ = 0;
    lastPercent_ = 0;
    ctx_.op.SetProgressPosition(0);
    ctx_.AbortRequested = false;
    ShowStatus(ctx_, Pick(ctx_, kMsgVerifying));
    uint8_t* buffer = rom.ReadBackBuffer.data();
    std::memset(buffer, 0xFF, romSize_);
    int window = 0;
    for (int i = 0; i < blocks_; ++i) {
        if (ctx_.AbortRequested) {
            Cancel(kMsgVerifyCanceled);
            return false;
        }
        if (!rom.BlockUsed(blockSize_, i)) {
            if (blockSize_ == 128 && window > 0) --window;
            continue;
        }
        const uint32_t offset = static_cast<uint32_t>(i) * static_cast<uint32_t>(blockSize_);
        bool read = true;
        if (cpuType_ == 4 && window > 0) {
            --window;   // this block came with an earlier window
        } else {
            const int count = cpuType_ == 4 ? kVerifyWindowBytes : blockSize_;
            read = false;
            for (int t = 0; t < kTries && !read; ++t) {
                read = ReadBackBlock(link_, buffer + offset, offset, count, log_) == kCmdDone;
                if (!read) log_.Printf("フレーム転送%d回目失敗\n", t);
            }
            if (cpuType_ == 4) window = kWindowBlocks - 1;
        }
        if (!read) {
            Box(kMsgReadComm);
            ReSynchronise();
            return false;
        }
        const uint8_t* expected = rom.BlockData(blockSize_, i);
        for (int p = 0; p < blockSize_; ++p) {
            if (buffer[offset + p] != expected[p]) {
                ShowMessageBox(ctx_, Format(Pick(ctx_, kMsgVerifyDiff).c_str(), offset + p, buffer[offset + p]));
                OfferDump();
                Finish(End::Failure);
                return false;
            }
        }
        CountDone();
    }
    OfferDump();
    return true;
}

// After a read-back failed three times: COM_ALIVET with parameter 0 until the
// writing program answers again. It gives up after kResyncCycles silent cycles
// of three tries, or when the operator presses Abort.
void CommandWriteFlow::ReSynchronise() {
    for (int cycle = 0; cycle < kResyncCycles; ++cycle) {
        for (int t = 0; t < kTries; ++t) {
            if (ctx_.AbortRequested) {
                Finish(End::Resync);
                return;
            }
            if (SendAlive(link_, log_, 0) == kCmdDone) {
                Finish(End::Resync);
                return;
            }
        }
        log_.Write("モニタが受信状態にない");
    }
    Finish(End::Resync);
}

void CommandWriteFlow::Run() {
    cpuType_ = info_.cpuType;
    blockSize_ = info_.blockSize;
    const uint64_t romSize = static_cast<uint64_t>(info_.romLast) + 1;

    // A page this flow cannot serve never reaches the target (the job refuses
    // it before opening the port; this guards other callers).
    if (!ctx_.rom || !CommandProtocolBlockSizeOk(cpuType_, blockSize_)) {
        Box(kMsgCommandBlockSize);
        LinkClose(ctx_);
        return;
    }
    const uint64_t capacity = static_cast<uint64_t>(rom_image_t::Capacity(blockSize_)) * blockSize_;
    if (romSize > capacity) {
        Box(kMsgRomTooLarge);
        LinkClose(ctx_);
        return;
    }
    romSize_ = static_cast<uint32_t>(romSize);
    blocks_ = static_cast<int>(romSize_ / static_cast<uint32_t>(blockSize_));
    // A ROM size that is not a whole number of blocks leaves a last, partial
    // block that the flow never writes, compares or counts; data loaded into
    // it would be lost while the job reports success.
    if (romSize_ % static_cast<uint32_t>(blockSize_) != 0 && ctx_.rom->BlockUsed(blockSize_, blocks_)) {
        Box(kMsgPartialLastBlock);
        ShowStatus(ctx_, Pick(ctx_, kMsgFailed));
        LinkClose(ctx_);
        return;
    }

    if (!log_.Open(ctx_.AppDirectory + "COMM.KSL")) {
        Box(kMsgLogOpen);
        LinkClose(ctx_);
        return;
    }
    if (!SetUpFastTransfer()) return;
    if (!Synchronise()) return;

    ctx_.op.SetAbortEnabled(true);
    ctx_.AbortRequested = false;
    link_.SkipFirstReply = true;

    if (!WriteLoop()) return;
    if (cpuType_ == 4 && !CheckRomCrc()) return;
    if (ctx_.JobSettings.verifyAfterWrite && !Verify()) return;

    for (int t = 0; t < kTries; ++t) {
        if (SendStart(link_, log_, ctx_.JobSettings.runAfterWrite ? 1 : 0) == kCmdDone) {
            Finish(End::Success);
            return;
        }
    }
    Box(kMsgStartFailed);
    Finish(End::Failure);
}

}  // namespace

void WriteByCommandProtocol(Context& ctx, int pageIndex, const std::string& portName) {
    if (pageIndex < 0 || pageIndex >= static_cast<int>(ctx.cpuInfo.size())) {
        LinkClose(ctx);
        return;
    }
    CommandWriteFlow flow(ctx, pageIndex, portName);
    flow.Run();
}

}  // namespace k2
