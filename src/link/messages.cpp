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
const Msg kMsgStandardUnit = {"The write unit of this CPU information file must be 128 or 256 bytes.",
                              "CPU情報ファイルの書き込み単位は128か256でなければなりません"};
const Msg kMsgExtFlashUnit = {"The write unit of this CPU information file must be 8192 bytes for the device code 1000.",
                              "デバイスコード1000のCPU情報ファイルの書き込み単位は8192でなければなりません"};
const Msg kMsgDeviceCodeShort = {"The device code of this CPU information file must have four characters.",
                                 "CPU情報ファイルのデバイスコードは4文字でなければなりません"};
const Msg kMsgDecoding2 = {"File decoding error 2", "ファイル復元エラー2"};
const Msg kMsgFirstTwoBlocks = {"The first two blocks cannot be written.", "最初の2ブロックは書き込めません"};

// ---- The standard boot protocol: inquiry and selection ----
const Msg kMsgComm12 = {"Comunications error 12.", "通信エラー12"};
const Msg kMsgComm13 = {"Comunications error 13.", "通信エラー13"};
// A device entry of the inquiry answer too short to hold its four-character code.
const Msg kMsgInquiryEntryShort = {"The target's device list holds an entry shorter than a device code.",
                                   "ターゲットのデバイス一覧にデバイスコードより短い項目があります"};
const Msg kMsgSelectChecksum = {"Checksum error at device selection.", "デバイス選択チェックサムエラー"};
const Msg kMsgSelectCode = {"Code error at device selection.", "デバイス選択コードエラー"};
const Msg kMsgSelectOther = {"Other error at device selection.", "デバイス選択その他のエラー"};
const Msg kMsgSelectResponse = {"Response error at device selection.", "デバイス選択レスポンスエラー"};
const Msg kMsgClockChecksum = {"Checksum error at clock mode selection.", "クロックモード選択チェックサムエラー"};
const Msg kMsgClockModeError = {"Mode error at clock mode selection.", "クロックモード選択モードエラー"};
const Msg kMsgClockOther = {"Other error at clock mode selection.", "クロックモード選択その他のエラー"};
const Msg kMsgClockResponse = {"Response error at clock mode selection.", "クロックモード選択レスポンスエラー"};
const Msg kMsgRateChecksum = {"Checksum error at boudrate selection.", "ボーレート選択チェックサムエラー"};
const Msg kMsgRateIllegal = {"Illegal boudrate error at boudrate selection.", "このボーレートは選択できません"};
const Msg kMsgRateClockRange = {"Clock range error at boudrate selection.",
                                "クロックが指定範囲外にあります。クロックはHz単位で入力してください。例えば20MHzの場合は20000000です。"};
const Msg kMsgRateMultiplier = {"Clock Multiplie error at boudrate selection.", "ボーレート選択逓倍比エラー"};
const Msg kMsgRateFrequency = {"Clock error at boudrate selection.", "ボーレート選択動作周波数エラー"};
const Msg kMsgRateOther = {"Other error at boudrate selection.", "ボーレート選択その他のエラー"};
const Msg kMsgRateResponse = {"Response error at boudrate selection.", "ボーレート選択レスポンスエラー"};
const Msg kMsgStandardFastFailed = {"Fast transer Initialization failed.", "高速転送設定失敗"};
const char* const kMsgFastIndexStandard = "インターナル　高速ボーレート2";   // also RX v2

// ---- The standard boot protocol: erase, programming, verify ----
const char* const kMsgIdProtected = "IDコードプロテクトされています";
const Msg kMsgEraseBlank = {"Blank check error at erasing.", "消去、ブランクチェックエラー"};
const Msg kMsgEraseOther = {"Other error at erasing.", "消去その他のエラー"};
const Msg kMsgEraseResponse = {"Response error at erasing.", "消去レスポンスエラー"};
const Msg kMsgBootMatSelection = {"Selection error at user bootmat write selection.", "ユーザブートマット書き込み選択失敗"};
const Msg kMsgBootMatOther = {"Ohter error at user bootmat write selection.",
                              "ユーザブートマット書き込み選択その他のエラー"};
const Msg kMsgBootMatResponse = {"Response error at user bootmat write selection.",
                                 "ユーザブートマット書き込み選択レスポンスエラー"};
const Msg kMsgUserMatSelection = {"Selection error at user mat write selection.", "ユーザマット書き込み選択失敗"};
const Msg kMsgUserMatOther = {"Ohter error at user mat write selection.", "ユーザマット書き込み選択その他のエラー"};
const Msg kMsgUserMatResponse = {"Response error at user mat write selection.",
                                 "ユーザマット書き込み選択レスポンスエラー"};
const Msg kMsgProgChecksum = {"Checksum error at writting.", "書き込みチェックサムエラー"};
const Msg kMsgProgAddress = {"Address error at writting.", "書き込みアドレスエラー"};
const Msg kMsgProgWrite = {"Write error at writting.", "書き込みエラー"};
const Msg kMsgProgRange = {"Address error (out of range).", "アドレスエラー 指定領域外"};
const Msg kMsgProgOther = {"Ohter error at writting.", "書き込みその他のエラー"};
const Msg kMsgProgResponse = {"Response error at writting.", "書き込みレスポンスエラー"};
const Msg kMsgProgEndChecksum = {"Checksum error at write ending process.", "書き込み終了処理チェックサムエラー"};
const Msg kMsgProgEndWrite = {"Write error at write ending process.", "書き込みエラー"};
const Msg kMsgProgEndOther = {"Other error at write ending process.", "書き込み終了処理その他のエラー"};
const Msg kMsgProgEndResponse = {"Response error at write ending process.", "書き込み終了処理レスポンスエラー"};
const Msg kMsgReadChecksum = {"Checksum error at reading.", "読み出しチェックサムエラー"};
const Msg kMsgReadAddress = {"Address error at reading.", "読み出しアドレスエラー"};
const Msg kMsgReadSize = {"Size error at reading.", "読み出しサイズエラー"};
const Msg kMsgReadOther = {"Ohter error at reading.", "読み出しその他のエラー"};
const Msg kMsgReadResponse = {"Response error at reading.", "読み出しレスポンスエラー"};
const Msg kMsgReadTimeOut = {"Time Out(receiving data)", "受信タイムアウト発生"};
const Msg kMsgReadCount = {"Receiving data size error at verify.", "ベリファイで受信サイズエラー"};

// ---- The external-flash variant (its texts are Japanese in both languages) ----
const Msg kMsgComm13Blocks = {"Comunications error 13-2.", "通信エラー13-2"};
const Msg kMsgStateErase = {"Erase error at programming/erasure state transition.", "書込み消去ステータス遷移消去エラー"};
const Msg kMsgStateOther = {"Other error at programming/erasure state transition.",
                            "書込み消去ステータス遷移その他のエラー"};
const Msg kMsgStateResponse = {"Response error at programming/erasure state transition.",
                               "書込み消去ステータスレスポンスエラー"};
const Msg kMsgEraseSelectSelection = {"Selection error at erase selection.", "消去選択 選択処理エラー"};
const Msg kMsgEraseSelectOther = {"Other error at erase selection.", "消去選択その他のエラー"};
const Msg kMsgEraseSelectResponse = {"Response error at erase selection.", "消去選択レスポンスエラー"};
const Msg kMsgBlockEraseChecksum = {"Checksum error at block erase.", "ブロック消去チェックサムエラー"};
const Msg kMsgBlockEraseNumber = {"Block number error at block erase.", "ブロック消去ブロック番号エラー"};
const Msg kMsgBlockEraseErase = {"Erase error at block erase.", "ブロック消去　消去エラー"};
const Msg kMsgBlockEraseOther = {"Other error at block erase.", "ブロック消去その他のエラー"};
const Msg kMsgBlockEraseResponse = {"Response error at block erase.", "ブロック消去レスポンスエラー"};
const Msg kMsgBlockEraseEndResponse = {"Response error at block erase end.", "ブロック消去終了レスポンスエラー"};
const Msg kMsgWriteSelectSelection = {"Selection error at write selection.", "書込み選択 選択処理エラー"};
const Msg kMsgWriteSelectOther = {"Other error at write selection.", "書込み選択その他のエラー"};
const Msg kMsgWriteSelectResponse = {"Response error at write selection.", "書込み選択レスポンスエラー"};
const Msg kMsgTransferring = {"Transferring user program...", "ユーザプログラム転送中"};
const Msg kMsgTargetErasing = {"Erasing...", "消去中"};
const Msg kMsgTargetWriting = {"Writing...", "書き込み中"};
const Msg kMsgTargetWritten = {"Writing finished.", "書き込み終了"};
const Msg kMsgEraseAnswer = {"Response error at erasing.", "消去応答エラー"};
const Msg kMsgWriteAnswer = {"Response error at writing.", "書込み応答エラー"};
// The target's write phase sends progress and never its end.
const Msg kMsgWritePhaseEndless = {"The target's writing phase did not end.", "ターゲットの書き込みが終了しません"};
const Msg kMsgSumResponse = {"Response error at checksum.", "チェックサムレスポンスエラー"};
const Msg kMsgSumTransfer = {"Checksum error while the checksum was transferred.", "チェックサム転送中にチェックサムエラー"};
const Msg kMsgRomSum = {"ROM checksum error.", "ROMチェックサムエラー"};

}  // namespace k2
