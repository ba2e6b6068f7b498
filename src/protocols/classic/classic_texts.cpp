/*
 * Defines the operator messages for sending a writing program and for the classic kernel, and
 * bundles some of them into tables for explaining a job. A Msg pairs an English text with a
 * Japanese one, and some carry printf conversions that the raising code fills in. ClassicTexts
 * joins the Japanese-only strings with the table from WritingProgramAwaitedAnswers, which ties a
 * message to the answer that was awaited. The tables are function-local statics, so they stay in
 * place after the calls return.
 */
#include "protocols/classic/classic_texts.h"

#include "protocols/family.h"

namespace k2 {

// ---- Writing-program transfer ----
const Msg kMsgComm2 = {"Communications error 2", "通信エラー2"};
const Msg kMsgProgramCannotOpen = {"File(%s) cannot open", "ファイル%sが開けません"};
const Msg kMsgDecoding = {"File decoding error 1", "ファイル復元エラー1"};
// One argument list serves both languages, so each text must keep %s before %zu, and the size must
// be passed as a size_t.
const Msg kMsgProgramTooLarge = {"The writing program %s is too large (%zu bytes; at most 65535).",
                                 "書き込みソフト%sが大きすぎます（%zuバイト、最大65535バイト）"};
const Msg kMsgSending = {"Sending writing program.", "書き込みソフト転送中"};
const Msg kMsgTransferTimeOut = {"Time Out(receiving data)",
                                 "受信タイムアウト　設定画面で転送サイズを小さくしてください"};
const Msg kMsgTransferOverflow = {"Buffer overflow(receiving data)",
                                  "受信バッファオーバー、設定画面で転送サイズを小さくしてください"};
const Msg kMsgEraseError = {"Erasing error", "消去エラー"};
const Msg kMsgComm4 = {"Communications error 4", "通信エラー4"};
// The echo of the writing program differs from what was sent.
const Msg kMsgProgramDamaged = {"The writing program was damaged on the line.",
                                "書込み制御プログラムの転送でデータ化けが発生しました"};

// ---- The classic kernel ----
const Msg kMsgClassicBlock = {"The write unit of this CPU information file must be 32 or 128 bytes.",
                              "CPU情報ファイルの書き込み単位は32か128でなければなりません"};
const char* const kMsgFastIndexClassic = "インターナル　高速ボーレート";
const Msg kMsgClassicFastFailed = {"Fast transfer Initialization failed.", "高速転送設定失敗"};
const Msg kMsgWriteError = {"Writting error", "書き込みエラー"};
const Msg kMsgVerifyCompare = {"Verifing...(Compare)", "ベリファイ中（比較）"};

std::span<const AwaitedAnswerText> WritingProgramAwaitedAnswers() {
    static const AwaitedAnswerText answers[] = {{&kMsgComm4, "0xAA (the erase answer)"}};
    return answers;
}

const FamilyTexts& ClassicTexts() {
    static const JapaneseOnlyText japaneseOnly[] = {{kMsgFastIndexClassic, "Internal error: fast bit rate"}};
    static const FamilyTexts texts = {japaneseOnly, WritingProgramAwaitedAnswers()};
    return texts;
}

}  // namespace k2
