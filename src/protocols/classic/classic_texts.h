// The classic family's operator texts: the writing-program transfer (which
// the command family's writes go through too) and the classic kernel.
// (English, Japanese) pairs raised with Pick; the plain strings exist only in
// Japanese and are shown in both languages.
#pragma once

#include <span>

#include "link/messages.h"

namespace k2 {

struct FamilyTexts;
struct AwaitedAnswerText;

// ---- Writing-program transfer ----
extern const Msg kMsgComm2;
extern const Msg kMsgProgramCannotOpen;  // printf: the file name
extern const Msg kMsgDecoding;
extern const Msg kMsgProgramTooLarge;  // printf: the file name, its size
extern const Msg kMsgSending;
extern const Msg kMsgTransferTimeOut;
extern const Msg kMsgTransferOverflow;
extern const Msg kMsgEraseError;
extern const Msg kMsgComm4;
extern const Msg kMsgProgramDamaged;

// ---- The classic kernel ----
extern const Msg kMsgClassicBlock;
extern const char* const kMsgFastIndexClassic;
extern const Msg kMsgClassicFastFailed;
extern const Msg kMsgWriteError;
extern const Msg kMsgVerifyCompare;

// The classic family's texts as the job's explanations need them.
const FamilyTexts& ClassicTexts();
// The writing-program transfer's awaited answers (the command family's too).
std::span<const AwaitedAnswerText> WritingProgramAwaitedAnswers();

}  // namespace k2
