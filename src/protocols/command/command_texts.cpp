/*
 * Holds the wording of the command family's messages, and hands the family's row in the CPU type
 * table what a failed job's explanations need. The write flow picks one language of a pair when it
 * shows a message. CommandTexts adds English meanings for text without a pair and borrows the list
 * of awaited answers from WritingProgramAwaitedAnswers.
 */
#include "protocols/command/command_texts.h"

#include "protocols/classic/classic_texts.h"
#include "protocols/family.h"

namespace k2 {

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

const FamilyTexts& CommandTexts() {
    // Both objects are static because the returned texts refer to this array through a span, and
    // the CPU type table keeps the address of the result.
    static const JapaneseOnlyText japaneseOnly[] = {{kMsgFastIndexCommand, "Internal error: fast bit rate 3"}};
    static const FamilyTexts texts = {japaneseOnly, WritingProgramAwaitedAnswers()};
    return texts;
}

}  // namespace k2
