// The operator texts the families' flows share: the outcomes every flow ends
// with, the boot steps' handshake and page check, the user program, and the
// texts more than one family raises. (English, Japanese) pairs raised with
// Pick; the plain string exists only in Japanese and is shown in both
// languages.
#pragma once

#include "link/messages.h"

namespace k2 {

// ---- Outcomes every flow ends with ----
extern const Msg kMsgFinished;        // "Writing is finished completely."
extern const Msg kMsgWriteFailed;     // "Writing was failed."
extern const Msg kMsgWriteCanceled;   // "Writing is canceled."
extern const Msg kMsgVerifyCanceled;  // "Verify is canceled."

// ---- The boot steps: handshake and page check ----
extern const Msg kMsgComm1;
extern const Msg kMsgNoComm;
extern const Msg kMsgRomLayout;

// ---- The user program ----
extern const Msg kMsgIndicate;
extern const Msg kMsgNotIndicated;
extern const Msg kMsgCannotOpen;
extern const Msg kMsgReading;
extern const Msg kMsgIllegal;
extern const Msg kMsgAddressOver;
extern const Msg kMsgWriting;
// The program has data in a last block that the ROM size cuts short; no
// flow can send it whole.
extern const Msg kMsgPartialLastBlock;
extern const Msg kMsgNoProgramData;
extern const Msg kMsgDecoding2;

// ---- Shared by the write flows ----
extern const Msg kMsgErasing;
extern const Msg kMsgVerifyTransfer;
extern const Msg kMsgVerifyFailed;  // printf: address, data
extern const Msg kMsgEndFailed;
extern const Msg kMsgSumError;
extern const char* const kMsgFastIndexStandard;
// The automatic fast rate falls back: printf: the rate not taken, the next one.
extern const Msg kMsgFastRateFallback;

}  // namespace k2
