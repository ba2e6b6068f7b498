// The command family's operator texts: its page check, the frames and the
// log, and the write, CRC and read-back commands. (English, Japanese) pairs
// raised with Pick; the plain string exists only in Japanese and is shown in
// both languages.
#pragma once

#include "link/messages.h"

namespace k2 {

struct FamilyTexts;

// ---- The command protocol ----
extern const Msg kMsgCommandBlockSize;
extern const Msg kMsgFrameSendFailed;
extern const Msg kMsgLogOpen;
extern const char* const kMsgFastIndexCommand;
extern const Msg kMsgAliveFailed;
extern const Msg kMsgWriteNg;
extern const Msg kMsgWriteComm;
extern const Msg kMsgCrcComm;
extern const Msg kMsgRomCrc;
extern const Msg kMsgReadComm;
extern const Msg kMsgResyncEnd;
extern const Msg kMsgRomTooLarge;

// The command family's texts as the job's explanations need them.
const FamilyTexts& CommandTexts();

}  // namespace k2
