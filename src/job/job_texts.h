// The write job's own operator texts (the page checks before the port
// opens, the port and fast-rate set-up, the reset prompt, the boot-mode entry
// by the modem lines) and the English meaning of every text that exists only
// in Japanese. (English, Japanese) pairs raised with Pick; the plain strings
// exist only in Japanese and are shown in both languages.
#pragma once

#include <string>
#include <string_view>

#include "link/messages.h"

namespace k2 {

// ---- The job: page checks, port, reset prompt ----
extern const Msg kMsgNoCpuFile;
extern const Msg kMsgNoBrr;
extern const Msg kMsgNeedFast;
extern const Msg kMsgNeedClock;
extern const char* const kMsgPortIndex;
extern const Msg kMsgFastInit;
extern const char* const kMsgFastIndexJob;
extern const Msg kMsgResetTitle;
extern const Msg kMsgReset;
extern const Msg kMsgNoBaud;
extern const Msg kMsgBrrNotNumber;
extern const Msg kMsgNotSupported;  // printf: the CPU type
// The fast rate given by its number or chosen automatically.
extern const Msg kMsgFastRateChosen;       // printf: the rate
extern const Msg kMsgFastRateChosenBrr;    // printf: the rate, the BRR, its error in per cent
extern const Msg kMsgFastRateChosenError;  // printf: the rate, the error of the BRR the target works out
extern const Msg kMsgAutoNeedsClock;
extern const Msg kMsgNoFastRateInReach;   // printf: the clock in Hz
extern const Msg kMsgFastRateOutOfReach;  // printf: the rate, the clock in Hz
extern const Msg kMsgFastRateNotCarried;  // printf: the rate
// Boot-mode entry by the modem lines.
extern const Msg kMsgResetSeqBad;  // printf: which sequence ("reset", "exit") and why
extern const Msg kMsgModemLines;   // printf: the operating system's reason

// The English meaning of a text that exists only in Japanese (one of the
// plain texts of the link, the job or the families, the "エラー" title, or a
// pair's Japanese text that was picked: JapaneseOnly in English mode, or in
// Japanese mode), for a front end that adds
// it in English mode; empty for any other text.
std::string EnglishMeaningOf(std::string_view japaneseOnlyText);

}  // namespace k2
