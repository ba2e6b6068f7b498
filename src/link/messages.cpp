#include "link/messages.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace k2 {

std::string Pick(Language language, Msg m) { return language == Language::English ? m.en : m.ja; }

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

std::string Pick(Language language, Msg m, TextLanguage texts)
{
    if (texts != TextLanguage::JapaneseOnly) return Pick(language, m);
    if (language == Language::English && *m.en && *m.ja) {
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
const Msg kMsgNoCpuFile = {"CPU type file is not indicated.", "CPU情報ファイルを入力してください"};
const Msg kMsgNoBrr = {"BRR value is not indicated.", "BRRの値を入力してください"};
const Msg kMsgNeedFast = {"Require fast transfer enabled.",
                          "このCPUの場合は必ず高速転送を有効にしてクロックを設定してください"};
const Msg kMsgNeedClock = {"Require clock value.", "クロックの値は必ず入力してください"};
const char* const kMsgPortIndex = "インターナルエラー COMポート変換";
const Msg kMsgFastInit = {"Fast transer Initialization failed.", "高速転送の通信設定に失敗しました"};
const char* const kMsgFastIndexJob = "インターナル　高速ボーレート4";
const Msg kMsgResetTitle = {"Message", "準備"};
const Msg kMsgReset = {
    "Click [OK] Button after resetting target cpu.\nIf you would not this message appear, please click [Settings]Button.",
    "CPUをリセットしてから[OK]ボタンをクリックしてください。\nこのメッセージを出力しないようにするには後で[設定]ボタンをクリックしてください。"};
const Msg kMsgComm1 = {"Communications error 1", "通信エラー1"};
const Msg kMsgNoComm = {"Communication failed.\nPlease reset target cpu, and try again.",
                        "通信ができません\nCPUをリセットしてもう一度起動してみてください"};
// Checks of this build that the pages' values pass before the port is opened.
const Msg kMsgNoBaud = {"No bit rate is selected for this page.", "ボーレートが選択されていません"};
const Msg kMsgBrrNotNumber = {"The BRR value must be a decimal number.", "BRRの値は10進数で入力してください"};
const Msg kMsgRomLayout = {"The ROM size of this CPU information file does not fit its write unit.",
                           "CPU情報ファイルのROMサイズが書き込み単位に対して大きすぎます"};
const Msg kMsgResetSeqBad = {"The %s sequence is malformed: %s.", "%s シーケンスが正しくありません: %s。"};
const Msg kMsgModemLines = {"The port cannot set its DTR and RTS lines (%s).",
                            "ポートの DTR と RTS を設定できません (%s)。"};
const Msg kMsgNotSupported = {"CPU type %d is not supported by this build yet.",
                              "CPUタイプ%dはこのバージョンではまだ対応していません"};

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
const Msg kMsgComm2 = {"Communications error 2", "通信エラー2"};
const Msg kMsgProgramCannotOpen = {"File(%s) cannot open", "ファイル%sが開けません"};
const Msg kMsgDecoding = {"File decoding error 1", "ファイル復元エラー1"};
const Msg kMsgProgramTooLarge = {"The writing program %s is too large (%zu bytes; at most 65535).",
                                 "書き込みソフト%sが大きすぎます（%zuバイト、最大65535バイト）"};
const Msg kMsgSending = {"Sending writing program.", "書き込みソフト転送中"};
const Msg kMsgTransferTimeOut = {"Time Out(receiving data)", "受信タイムアウト　設定画面で転送サイズを小さくしてください"};
const Msg kMsgTransferOverflow = {"Buffer overflow(receiving data)",
                                  "受信バッファオーバー、設定画面で転送サイズを小さくしてください"};
const Msg kMsgErasing = {"Erasing Flash ROM Please wait...", "内蔵フラッシュROM消去中　しばらくお待ちください。。。"};
const Msg kMsgEraseError = {"Erasing error", "消去エラー"};
const Msg kMsgComm4 = {"Communications error 4", "通信エラー4"};
// The echo of the writing program differs from what was sent.
const Msg kMsgProgramDamaged = {"The writing program was damaged on the line.",
                                "書込み制御プログラムの転送でデータ化けが発生しました"};

// ---- Shared by the write flows ----
const Msg kMsgVerifyTransfer = {"Verifing...(Transfer)", "ベリファイ中（転送）"};
const Msg kMsgVerifyFailed = {"Verify failed.\nAddress=H'%08X Data=H'%02X",
                              "ベリファイでデータの相違がありました\nアドレス=H'%08X データ=H'%02X"};
const Msg kMsgEndFailed = {"Ending process failed.", "終了処理失敗"};

// ---- The classic kernel ----
const Msg kMsgClassicBlock = {"The write unit of this CPU information file must be 32 or 128 bytes.",
                              "CPU情報ファイルの書き込み単位は32か128でなければなりません"};
const char* const kMsgFastIndexClassic = "インターナル　高速ボーレート";
const Msg kMsgClassicFastFailed = {"Fast transfer Initialization failed.", "高速転送設定失敗"};
const Msg kMsgWriteError = {"Writting error", "書き込みエラー"};
const Msg kMsgSumError = {"CheckSum error while verify data transfered.", "ベリファイデータ転送中にチェックサムエラー"};
const Msg kMsgVerifyCompare = {"Verifing...(Compare)", "ベリファイ中（比較）"};

// ---- The command protocol ----
const Msg kMsgCommandBlockSize = {
    "The write unit of this CPU information file cannot be used with its CPU type "
    "(type 2: 32 or 128 bytes, type 4: 128 bytes).",
    "CPU情報ファイルの書き込み単位はこのCPUタイプでは使用できません（タイプ2は32か128バイト、タイプ4は128バイト）"};
const Msg kMsgFrameSendFailed = {"Frame transfer failed.", "フレーム送信失敗"};
const Msg kMsgLogOpen = {"File cannot open(Log File)", "ファイルがオープンできません(ログファイル)"};
const char* const kMsgFastIndexCommand = "インターナル　高速ボーレート3";
const Msg kMsgAliveFailed = {"Fast transer Initialization failed.", "通信再初期化失敗"};
const Msg kMsgWriteNg = {"Writting was failed.", "書き込み出来ませんでした"};
const Msg kMsgWriteComm = {"Writting was failed by communication error.", "通信エラーのため転送できません"};
const Msg kMsgCrcComm = {"CRC16 command was failed by communication error.",
                         "通信エラーのためCRC16コマンド実行できません"};
const Msg kMsgRomCrc = {"ROM CRC16 check error.", "ROM CRC16チェックエラー"};
const Msg kMsgReadComm = {"Reading was failed by communications error", "通信エラーのため読み込みできません"};
const Msg kMsgResyncEnd = {"Verify data reading was failed.", "ベリファイデータの受信に失敗しました"};
const Msg kMsgRomTooLarge = {"The ROM size of this CPU information file is larger than its block map can hold.",
                             "CPU情報ファイルのROMサイズが大きすぎます"};

// ---- The RX v2 boot protocol ----
const Msg kMsgRxv2NotSupported = {"NOT Support CPU-type.", "このCPUタイプは未サポート"};
const Msg kMsgRxv2UnitSize = {"Unsupported unit size.", "サポートされないユニットサイズ"};
const Msg kMsgRxv2ChecksumError = {"Checksum error..", "チェックサムエラー発生"};
const Msg kMsgRxv2AnswerTooLong = {
    "The target announced an answer of %d bytes; the receive buffer holds %d. The answer was refused.",
    "ターゲットが%dバイトの応答を通知しました。受信バッファは%dバイトです。応答を受け付けませんでした"};
const Msg kMsgRxv2Communication = {"CommunicationError.", "通信エラーがありました"};
const Msg kMsgRxv2ReceivedLength = {"Received length error.", "受信データ長相違"};
const Msg kMsgRxv2VerifyFailed = {"Verify failed.", "ベリファイでデータの相違がありました"};
// A program that gives neither ROM data nor option-area bytes: the target
// would be erased and nothing written.
const Msg kMsgRxv2NoProgramData = {
    "The program file holds no data to write (no byte for the ROM or the option area before its end record).",
    "書き込むデータがありません（終了レコードより前にROMまたはオプション領域のデータがありません）"};
const char* const kMsgRxv2UnknownError = "不明エラー";
const char* const kMsgRxv2UndefinedError = "未定義エラー";

const char* const kTitleErrorJa = "エラー";

namespace {

struct JapaneseOnlyText {
    const char* ja;
    const char* en;
};

const JapaneseOnlyText kJapaneseOnly[] = {
    {kTitleErrorJa, "Error"},
    {kMsgPortIndex, "Internal error: COM port conversion"},
    {kMsgFastIndexJob, "Internal error: fast bit rate 4"},
    {kMsgCpuInfoCannotOpen, "The CPU information file cannot be opened."},
    {kMsgNotCpuInfoFile, "This file is not a CPU information file."},
    {kMsgUnsupportedVersion, "This version of KESTRO does not support this CPU type."},
    {kMsgPortCannotOpen, "The serial port cannot be opened."},
    {kMsgPortCannotConfigure, "The serial port's settings cannot be changed."},
    {kMsgFastIndexClassic, "Internal error: fast bit rate"},
    {kMsgFastIndexCommand, "Internal error: fast bit rate 3"},
    {kMsgFastIndexStandard, "Internal error: fast bit rate 2"},
    {kMsgIdProtected, "The target is protected by an ID code."},
    {kMsgRxv2UnknownError, "Unknown error."},
    {kMsgRxv2UndefinedError, "Undefined error."},
};

}  // namespace

std::string EnglishMeaningOf(std::string_view text)
{
    for (const JapaneseOnlyText& t : kJapaneseOnly)
        if (text == t.ja) return t.en;
    std::lock_guard<std::mutex> lock(gMeaningsLock);
    const auto picked = PickedMeanings().find(text);
    return picked == PickedMeanings().end() ? std::string() : picked->second;
}

namespace {

const CodedMsg kRxv2Status[] = {
    {0xC0, {"Unsupported command.", "未サポートエラー"}},
    {0xC1, {"Packet error.", "パケットエラー"}},
    {0xC2, {"Checksum error.", "チェックサムエラー"}},
    {0xC3, {"Flow error.", "フローエラー"}},
    {0xD0, {"Address error.", "アドレスエラー"}},
    {0xD7, {"Endian error.", "エンディアンエラー"}},
    {0xD1, {"Input frequency error.", "入力周波数エラー"}},
    {0xD2, {"System clock (ICLK) frequency error.", "システムクロック(ICLK)周波数エラー"}},
    {0xD4, {"Bit rate error too large.", "ビットレート誤差エラー"}},
    {0xD5, {"Area error.", "エリアエラー"}},
    {0xDA, {"Protection error.", "プロテクションエラー"}},
    {0xDC, {"Connection of a serial programmer is prohibited.", "シリアルプログラマ接続禁止エラー"}},
    {0xE1, {"Erase error.", "イレーズエラー"}},
    {0xE2, {"Program error.", "プログラムエラー"}},
    {-100, {"Time-out error.", "タイムアウトエラー"}},
    {-200, {"Unsupported command or phase.", ""}},
    {-300, {"The answer has the wrong size.", "サイズ相違です"}},
    {-101, {"The answer belongs to another command.", "期待されない値"}},
    {-10, {"The maximum input frequency is not 16 MHz.", "最大入力周波数エラー"}},
    {-11, {"The minimum input frequency is not 16 MHz.", "最小入力周波数エラー"}},
    {-12, {"The maximum system clock is not 120 MHz.", "最大システムクロックエラー"}},
    {-13, {"The minimum system clock is not 120 MHz.", "最小システムクロックエラー"}},
    {-14, {"The peripheral clock is not 60 MHz.", "最大周辺クロック周波数エラー"}},
    {-15, {"Minimum peripheral clock frequency error.", "最小周辺クロック周波数エラー"}},
    {-16, {"A lock bit is set.", "ロックビットが設定されています。"}},
    {-17, {"Command protection is active.", "コマンドプロテクションが有効な状態です。"}},
    {-20, {"ID authentication is active.", "ID認証が有効な状態です。"}},
};

}  // namespace

std::span<const CodedMsg> Rxv2StatusMessages() { return kRxv2Status; }

Msg Rxv2StatusMessage(int code)
{
    for (const CodedMsg& c : kRxv2Status)
        if (c.code == code) return c.msg;
    return {"UNKNOWN", "不明"};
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
