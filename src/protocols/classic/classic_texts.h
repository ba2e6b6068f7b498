// The classic family's operator texts: the writing-program transfer (which
// the command family's writes go through too) and the classic kernel.
// (English, Japanese) pairs raised with Pick; the plain strings exist only in
// Japanese and are shown in both languages.
#pragma once

#include "link/messages.h"

namespace k2 {

// ---- Writing-program transfer ----
extern const Msg kMsgComm2;
extern const Msg kMsgProgramCannotOpen;   // printf: the file name
extern const Msg kMsgDecoding;
extern const Msg kMsgProgramTooLarge;     // printf: the file name, its size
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

}  // namespace k2
