/*
 * Holds the write job's operator messages as English and Japanese pairs, and finds the English for
 * texts that are shown in Japanese only. The job picks one half of a pair by language and, where
 * the text has placeholders, passes it through Format, so both halves must take the same arguments
 * in the same order. The lookup at the end goes by the exact text, which is why its table refers
 * to the shared constants instead of repeating their strings.
 */
#include "job/job_texts.h"

#include "protocols/family.h"

namespace k2 {

// ---- The job: page checks, port, reset prompt ----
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
// Checks of this build that the pages' values pass before the port is opened.
const Msg kMsgNoBaud = {"No bit rate is selected for this page.", "ボーレートが選択されていません"};
const Msg kMsgBrrNotNumber = {"The BRR value must be a decimal number.", "BRRの値は10進数で入力してください"};
const Msg kMsgNotSupported = {"CPU type %d is not supported by this build yet.",
                              "CPUタイプ%dはこのバージョンではまだ対応していません"};
const Msg kMsgFastRateChosen = {"Fast transfer at %d bit/s.", "高速転送 %d bit/s"};
// TakeFastRate passes the rate, the BRR and the error in this order; an error of 1.357 is shown as
// 1.36%, the doubled percent sign giving the single one.
const Msg kMsgFastRateChosenBrr = {"Fast transfer at %d bit/s (BRR %d, error %.2f%%).",
                                   "高速転送 %d bit/s（BRR %d、誤差 %.2f%%）"};
const Msg kMsgFastRateChosenError = {"Fast transfer at %d bit/s (error %.2f%%).", "高速転送 %d bit/s（誤差 %.2f%%）"};
const Msg kMsgAutoNeedsClock = {"The automatic fast rate needs the target's clock.",
                                "高速ボーレートの自動選択にはクロックの値が必要です"};
const Msg kMsgNoFastRateInReach = {"No fast rate is within a BRR error of 2%% at a clock of %d Hz.",
                                   "クロック%d Hzでは誤差2%%以内の高速ボーレートがありません"};
// The rate comes before the clock in both languages. Both are plain integers, so swapped arguments
// would still compile and only the message would be wrong.
const Msg kMsgFastRateOutOfReach = {"%d bit/s is not within a BRR error of 2%% at a clock of %d Hz.",
                                    "%d bit/sはクロック%d Hzでは誤差2%%以内になりません"};
const Msg kMsgFastRateNotCarried = {"This CPU type cannot switch to %d bit/s.",
                                    "このCPUは%d bit/sに切り替えられません"};
const Msg kMsgResetSeqBad = {"The %s sequence is malformed: %s.", "%s シーケンスが正しくありません: %s。"};
const Msg kMsgModemLines = {"The port cannot set its DTR and RTS lines (%s).",
                            "ポートの DTR と RTS を設定できません (%s)。"};

namespace {

const JapaneseOnlyText kJapaneseOnly[] = {
    {kTitleErrorJa, "Error"},
    {kMsgPortIndex, "Internal error: COM port conversion"},
    {kMsgFastIndexJob, "Internal error: fast bit rate 4"},
    {kMsgCpuInfoCannotOpen, "The CPU information file cannot be opened."},
    {kMsgNotCpuInfoFile, "This file is not a CPU information file."},
    {kMsgUnsupportedVersion, "This version of KESTRO does not support this CPU type."},
    {kMsgPortCannotOpen, "The serial port cannot be opened."},
    {kMsgPortCannotConfigure, "The serial port's settings cannot be changed."},
};

}  // namespace

// Searches the job's own table first, then the table of each CPU type that has texts, and leaves
// what is still unmatched to the lookup for picked pairs. The first match wins and only the whole
// text matches, so a message that was formatted or had anything added to it is not found in these
// tables.
std::string EnglishMeaningOf(std::string_view text) {
    for (const JapaneseOnlyText& t : kJapaneseOnly)
        if (text == t.ja) return t.en;
    for (const CpuTypeRow& row : CpuTypeTable()) {
        if (!row.texts) continue;
        for (const JapaneseOnlyText& t : row.texts->japaneseOnly)
            if (text == t.ja) return t.en;
    }
    return EnglishOfPickedText(text);
}

}  // namespace k2
