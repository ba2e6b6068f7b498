#include "protocols/flow_texts.h"

namespace k2 {

// ---- Outcomes every flow ends with ----
const Msg kMsgFinished = {"Writing is finished completely.", "正常に書き込み終了しました"};
const Msg kMsgWriteFailed = {"Writing was failed.", "書き込みできませんでした"};
const Msg kMsgWriteCanceled = {"Writing is canceled.", "キャンセルされました"};
// Only the English wording tells this from a cancelled write; the Japanese text is the same for
// both.
const Msg kMsgVerifyCanceled = {"Verify is canceled.", "キャンセルされました"};

// ---- The boot steps: handshake and page check ----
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
const Msg kMsgNoProgramData = {
    "The program file holds no data to write (no S1, S2 or S3 record before its end record).",
    "書き込むデータがありません（終了レコードより前にS1、S2、S3レコードがありません）"};
const Msg kMsgDecoding2 = {"File decoding error 2", "ファイル復元エラー2"};

// ---- Shared by the write flows ----
const Msg kMsgErasing = {"Erasing Flash ROM Please wait...", "内蔵フラッシュROM消去中　しばらくお待ちください。。。"};
const Msg kMsgVerifyTransfer = {"Verifing...(Transfer)", "ベリファイ中（転送）"};
const Msg kMsgVerifyFailed = {"Verify failed.\nAddress=H'%08X Data=H'%02X",
                              "ベリファイでデータの相違がありました\nアドレス=H'%08X データ=H'%02X"};
const Msg kMsgEndFailed = {"Ending process failed.", "終了処理失敗"};
const Msg kMsgSumError = {"CheckSum error while verify data transfered.", "ベリファイデータ転送中にチェックサムエラー"};
const char* const kMsgFastIndexStandard = "インターナル　高速ボーレート2";  // also RX v2
const Msg kMsgFastRateFallback = {"The target did not take %d bit/s: trying %d bit/s.",
                                  "%d bit/sで通信できませんでした。%d bit/sで再試行します"};

}  // namespace k2
