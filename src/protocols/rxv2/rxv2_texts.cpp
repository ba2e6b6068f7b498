/*
 * Holds the operator texts of the RX v2 flow as (English, Japanese) pairs and maps numeric status
 * codes to such pairs. The named messages are plain constants. The coded ones sit in one private
 * table, reached either as a whole through a span or one code at a time through a linear search.
 * The header's extern declarations give these const objects external linkage, so each definition
 * here has to keep the type declared there.
 */
#include "protocols/rxv2/rxv2_texts.h"

namespace k2 {

// ---- The RX v2 boot protocol ----
const Msg kMsgRxv2NotSupported = {"NOT Support CPU-type.", "このCPUタイプは未サポート"};
const Msg kMsgRxv2UnitSize = {"Unsupported unit size.", "サポートされないユニットサイズ"};
const Msg kMsgRxv2ChecksumError = {"Checksum error..", "チェックサムエラー発生"};
// Both languages take the same two int arguments in the same order, announced length first and
// buffer size second; a translation that swapped them would print the numbers the wrong way round.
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

namespace {

// Target codes are positive (0xC0 is 192) and the writer's own are negative, so the two sets
// cannot collide. The order of rows is free as long as each code stays unique. The clock texts
// quote their limits literally, so they must change together with the limits that are checked.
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

// The span views a static array, so it stays valid after the call.
std::span<const CodedMsg> Rxv2StatusMessages() { return kRxv2Status; }

// A target code must arrive zero-extended: 0xC1 held in a signed char would become -63 and match
// no row.
Msg Rxv2StatusMessage(int code) {
    for (const CodedMsg& c : kRxv2Status)
        if (c.code == code) return c.msg;
    // Reached for -21 and -102, for example, and also for 0, so success has to be ruled out before
    // asking for a text.
    return {"UNKNOWN", "不明"};
}

}  // namespace k2
