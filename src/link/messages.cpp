#include "link/messages.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "link/context.h"

namespace k2 {

std::string Pick(const Context& ctx, Msg m) { return ctx.EnglishMode ? m.en : m.ja; }

namespace {

// The texts shown in Japanese in English mode (a flow whose texts exist only
// so) with their English, the latest for each text.
std::mutex gMeaningsLock;
std::map<std::string, std::string, std::less<>>& PickedMeanings()
{
    static std::map<std::string, std::string, std::less<>> meanings;
    return meanings;
}

}  // namespace

std::string Pick(const Context& ctx, Msg m, TextLanguage language)
{
    if (language != TextLanguage::JapaneseOnly) return Pick(ctx, m);
    if (ctx.EnglishMode && *m.en && *m.ja) {
        std::lock_guard<std::mutex> lock(gMeaningsLock);
        PickedMeanings()[m.ja] = m.en;
    }
    return m.ja;
}

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// ---- Outcomes ----
const Msg kMsgFinished = {"Writing is finished completely.", "正常に書き込み終了しました"};
const Msg kMsgWriteFailed = {"Writing was failed.", "書き込みできませんでした"};
const Msg kMsgWriteCanceled = {"Writing is canceled.", "キャンセルされました"};
const Msg kMsgVerifyCanceled = {"Verify is canceled.", "キャンセルされました"};

// ---- The job ----
const Msg kMsgComm1 = {"Communications error 1", "通信エラー1"};
const Msg kMsgNoComm = {"Communication failed.\nPlease reset target cpu, and try again.",
                        "通信ができません\nCPUをリセットしてもう一度起動してみてください"};
const Msg kMsgRomLayout = {"The ROM size of this CPU information file does not fit its write unit.",
                           "CPU情報ファイルのROMサイズが書き込み単位に対して大きすぎます"};

// ---- The user program ----
const Msg kMsgIndicate = {"Indicate writing file.", "書き込みファイルを指定してください"};
const Msg kMsgNotIndicated = {"File is not indicated.", "ファイルが指定されていません"};
const Msg kMsgCannotOpen = {"File cannot open.", "ファイルがオープンできません"};
const Msg kMsgReading = {"Reading S-Fomatting file...", "Sフォーマットファイル読み込み中"};
const Msg kMsgIllegal = {"Illegal record in this file.", "不正なレコードが含まれています"};
const Msg kMsgAddressOver = {"Address over this ROM area.", "アドレスがROMの容量を越えています"};
const Msg kMsgWriting = {"Writing user program...", "ユーザプログラム書き込み中"};
const Msg kMsgPartialLastBlock = {
    "The program has data in the last block of the ROM, which is shorter than the write unit; "
    "it cannot be written.",
    "ROMの最後のブロックが書き込み単位より短いため、そこにあるデータを書き込めません"};

// A program whose records put no byte into the ROM: nothing would be written.
const Msg kMsgNoProgramData = {"The program file holds no data to write (no S1, S2 or S3 record before its end record).",
                               "書き込むデータがありません（終了レコードより前にS1、S2、S3レコードがありません）"};

// ---- CPU information files and other files ----
const char* const kMsgCpuInfoCannotOpen = "CPU情報ファイルがオープンできません";
const char* const kMsgNotCpuInfoFile = "このファイルはCPU情報ファイルではありません";
const char* const kMsgUnsupportedVersion = "このバージョンのKESTROでは対応していません";
const Msg kMsgFileCannotOpen = {"File cannot open.", "ファイルが開けません"};
const Msg kMsgDumpIncomplete = {"The verify data could not be written completely to the dump file.",
                                "ベリファイデータをダンプファイルに書き込めませんでした"};

// ---- The serial link ----
const Msg kMsgPortError = {"Communication to the target was failed.", "ターゲットと通信ができません"};
const Msg kMsgNoResponse = {"No response from the target cpu.", "CPUボードから応答がありません"};
const Msg kMsgEcho = {"Communications error 3", "通信エラー3"};
const char* const kMsgPortCannotOpen = "通信ポートがオープンできません";
const char* const kMsgPortCannotConfigure = "通信設定を変更できません";

// ---- Writing-program transfer ----
const Msg kMsgErasing = {"Erasing Flash ROM Please wait...", "内蔵フラッシュROM消去中　しばらくお待ちください。。。"};

// ---- Shared by the write flows ----
const Msg kMsgVerifyTransfer = {"Verifing...(Transfer)", "ベリファイ中（転送）"};
const Msg kMsgVerifyFailed = {"Verify failed.\nAddress=H'%08X Data=H'%02X",
                              "ベリファイでデータの相違がありました\nアドレス=H'%08X データ=H'%02X"};
const Msg kMsgEndFailed = {"Ending process failed.", "終了処理失敗"};

// ---- The classic kernel ----
const Msg kMsgSumError = {"CheckSum error while verify data transfered.", "ベリファイデータ転送中にチェックサムエラー"};

const char* const kTitleErrorJa = "エラー";

std::string EnglishOfPickedText(std::string_view text)
{
    std::lock_guard<std::mutex> lock(gMeaningsLock);
    const auto picked = PickedMeanings().find(text);
    return picked == PickedMeanings().end() ? std::string() : picked->second;
}

// ---- The standard boot protocol: page checks and the user program ----
const Msg kMsgDecoding2 = {"File decoding error 2", "ファイル復元エラー2"};

// ---- The standard boot protocol: inquiry and selection ----
const char* const kMsgFastIndexStandard = "インターナル　高速ボーレート2";   // also RX v2

}  // namespace k2
