/*
 * Defines the operator messages of the standard family and bundles those that need extra
 * explanation in StandardTexts. The steps pick a message by object, mostly through an AnswerRule,
 * and Pick chooses between its English and Japanese string. The header has to be included here:
 * its extern declarations give these const objects external linkage, which a const at namespace
 * scope otherwise lacks.
 */
#include "protocols/standard/standard_texts.h"

#include "protocols/family.h"
#include "protocols/flow_texts.h"
#include "protocols/rxv2/rxv2_texts.h"

namespace k2 {

// ---- The standard boot protocol: page checks ----
const Msg kMsgStandardUnit = {"The write unit of this CPU information file must be 128 or 256 bytes.",
                              "CPU情報ファイルの書き込み単位は128か256でなければなりません"};
// The code 1000 and the 8192 bytes repeat the values in the ExternalFlash row of the device table,
// so change them together. CheckUnit raises this with that row's language, which is JapaneseOnly.
const Msg kMsgExtFlashUnit = {
    "The write unit of this CPU information file must be 8192 bytes for the device code 1000.",
    "デバイスコード1000のCPU情報ファイルの書き込み単位は8192でなければなりません"};
// CheckDevicePage raises this for a code below kDeviceCodeLength. So short a code matches no
// listed row, so the text follows the operator's language mode.
const Msg kMsgDeviceCodeShort = {"The device code of this CPU information file must have four characters.",
                                 "CPU情報ファイルのデバイスコードは4文字でなければなりません"};
// Raised by ReservedUnitsFree once the program is loaded. The blocks are write units 0 and 1 of
// the device, at 8192 bytes each the first 16384 bytes of the image.
const Msg kMsgFirstTwoBlocks = {"The first two blocks cannot be written.", "最初の2ブロックは書き込めません"};

// ---- The standard boot protocol: inquiry and selection ----
const Msg kMsgComm12 = {"Comunications error 12.", "通信エラー12"};
// StandardTexts refers to this object by its address, so the message must be raised from this very
// object and not from a copy with the same wording.
const Msg kMsgComm13 = {"Comunications error 13.", "通信エラー13"};
// A device entry of the inquiry answer too short to hold its four-character code.
const Msg kMsgInquiryEntryShort = {"The target's device list holds an entry shorter than a device code.",
                                   "ターゲットのデバイス一覧にデバイスコードより短い項目があります"};
// The sets from here on follow the shape of AnswerRule: texts for known error codes, an "other"
// text for an unknown code, and a "response" text for a byte that is neither acceptance nor error.
const Msg kMsgSelectChecksum = {"Checksum error at device selection.", "デバイス選択チェックサムエラー"};
const Msg kMsgSelectCode = {"Code error at device selection.", "デバイス選択コードエラー"};
const Msg kMsgSelectOther = {"Other error at device selection.", "デバイス選択その他のエラー"};
const Msg kMsgSelectResponse = {"Response error at device selection.", "デバイス選択レスポンスエラー"};
const Msg kMsgClockChecksum = {"Checksum error at clock mode selection.", "クロックモード選択チェックサムエラー"};
// StandardTexts also hands out the address of this message as its third member.
const Msg kMsgClockModeError = {"Mode error at clock mode selection.", "クロックモード選択モードエラー"};
const Msg kMsgClockOther = {"Other error at clock mode selection.", "クロックモード選択その他のエラー"};
const Msg kMsgClockResponse = {"Response error at clock mode selection.", "クロックモード選択レスポンスエラー"};
const Msg kMsgRateChecksum = {"Checksum error at boudrate selection.", "ボーレート選択チェックサムエラー"};
const Msg kMsgRateIllegal = {"Illegal boudrate error at boudrate selection.", "このボーレートは選択できません"};
// The Japanese text adds the advice to enter the clock in Hz. It matters because ClockField
// divides by 10000: 20000000 becomes 2000, while a clock entered as 20 becomes 0.
const Msg kMsgRateClockRange = {
    "Clock range error at boudrate selection.",
    "クロックが指定範囲外にあります。クロックはHz単位で入力してください。例えば20MHzの場合は20000000です。"};
// The multipliers come from the device's table row and not from a page setting, so look at that
// row first when this appears.
const Msg kMsgRateMultiplier = {"Clock Multiplie error at boudrate selection.", "ボーレート選択逓倍比エラー"};
const Msg kMsgRateFrequency = {"Clock error at boudrate selection.", "ボーレート選択動作周波数エラー"};
const Msg kMsgRateOther = {"Other error at boudrate selection.", "ボーレート選択その他のエラー"};
const Msg kMsgRateResponse = {"Response error at boudrate selection.", "ボーレート選択レスポンスエラー"};
const Msg kMsgStandardFastFailed = {"Fast transer Initialization failed.", "高速転送設定失敗"};

// ---- The standard boot protocol: erase, programming, verify ----
const char* const kMsgIdProtected = "IDコードプロテクトされています";
const Msg kMsgEraseBlank = {"Blank check error at erasing.", "消去、ブランクチェックエラー"};
const Msg kMsgEraseOther = {"Other error at erasing.", "消去その他のエラー"};
const Msg kMsgEraseResponse = {"Response error at erasing.", "消去レスポンスエラー"};
// The user boot mat and the user mat have separate sets with the same three cases, so that the
// message tells which selection failed.
const Msg kMsgBootMatSelection = {"Selection error at user bootmat write selection.",
                                  "ユーザブートマット書き込み選択失敗"};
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
// Kept apart from kMsgProgAddress: both concern the address, but this one says that it lies
// outside the permitted area.
const Msg kMsgProgRange = {"Address error (out of range).", "アドレスエラー 指定領域外"};
const Msg kMsgProgOther = {"Ohter error at writting.", "書き込みその他のエラー"};
const Msg kMsgProgResponse = {"Response error at writting.", "書き込みレスポンスエラー"};
const Msg kMsgProgEndChecksum = {"Checksum error at write ending process.", "書き込み終了処理チェックサムエラー"};
// The Japanese string equals that of kMsgProgWrite, so only the English one shows that the ending
// step failed and not a data frame.
const Msg kMsgProgEndWrite = {"Write error at write ending process.", "書き込みエラー"};
const Msg kMsgProgEndOther = {"Other error at write ending process.", "書き込み終了処理その他のエラー"};
const Msg kMsgProgEndResponse = {"Response error at write ending process.", "書き込み終了処理レスポンスエラー"};
const Msg kMsgReadChecksum = {"Checksum error at reading.", "読み出しチェックサムエラー"};
const Msg kMsgReadAddress = {"Address error at reading.", "読み出しアドレスエラー"};
const Msg kMsgReadSize = {"Size error at reading.", "読み出しサイズエラー"};
const Msg kMsgReadOther = {"Ohter error at reading.", "読み出しその他のエラー"};
const Msg kMsgReadResponse = {"Response error at reading.", "読み出しレスポンスエラー"};
const Msg kMsgReadTimeOut = {"Time Out(receiving data)", "受信タイムアウト発生"};
// ReadMemoryAnswer raises this when fewer bytes arrive than it asked for, also after an expired
// wait for which the caller gave no message of its own. A wrong sum over complete data is reported
// with kMsgSumError instead.
const Msg kMsgReadCount = {"Receiving data size error at verify.", "ベリファイで受信サイズエラー"};

// ---- The external-flash variant (its texts are Japanese in both languages) ----
const Msg kMsgComm13Blocks = {"Comunications error 13-2.", "通信エラー13-2"};
const Msg kMsgStateErase = {"Erase error at programming/erasure state transition.",
                            "書込み消去ステータス遷移消去エラー"};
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
// This text and the next three report progress and are not failures.
const Msg kMsgTransferring = {"Transferring user program...", "ユーザプログラム転送中"};
const Msg kMsgTargetErasing = {"Erasing...", "消去中"};
const Msg kMsgTargetWriting = {"Writing...", "書き込み中"};
const Msg kMsgTargetWritten = {"Writing finished.", "書き込み終了"};
// The English wording is the same as in kMsgEraseResponse; only the Japanese strings differ.
const Msg kMsgEraseAnswer = {"Response error at erasing.", "消去応答エラー"};
const Msg kMsgWriteAnswer = {"Response error at writing.", "書込み応答エラー"};
// The target's write phase sends progress and never its end.
const Msg kMsgWritePhaseEndless = {"The target's writing phase did not end.", "ターゲットの書き込みが終了しません"};
// Three different checksum failures follow: an unexpected answer, a checksum damaged on its way,
// and a ROM checksum that is itself wrong.
const Msg kMsgSumResponse = {"Response error at checksum.", "チェックサムレスポンスエラー"};
const Msg kMsgSumTransfer = {"Checksum error while the checksum was transferred.",
                             "チェックサム転送中にチェックサムエラー"};
const Msg kMsgRomSum = {"ROM checksum error.", "ROMチェックサムエラー"};

// The tables are built on the first call and live until the program ends, so the returned
// reference can be kept. The first table gives English wording for plain Japanese strings,
// including the RX v2 ones, because that variant belongs to this family.
const FamilyTexts& StandardTexts() {
    static const JapaneseOnlyText japaneseOnly[] = {
        {kMsgFastIndexStandard, "Internal error: fast bit rate 2"},
        {kMsgIdProtected, "The target is protected by an ID code."},
        {kMsgRxv2UnknownError, "Unknown error."},
        {kMsgRxv2UndefinedError, "Undefined error."},
    };
    // Tells in words which answer was awaited when kMsgComm13 appears; the entry is tied to the
    // message by address.
    static const AwaitedAnswerText awaited[] = {{&kMsgComm13, "0x30 (the answer to the device inquiry 0x20)"}};
    static const FamilyTexts texts = {japaneseOnly, awaited, &kMsgClockModeError};
    return texts;
}

}  // namespace k2
