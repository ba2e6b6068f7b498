// The standard family's operator texts: its page checks, the inquiry and
// selection, erase, programming and verify, and the external-flash variant's
// own texts. (English, Japanese) pairs raised with Pick; the plain string
// exists only in Japanese and is shown in both languages.
#pragma once

#include "link/messages.h"

namespace k2 {

struct FamilyTexts;

// ---- The standard boot protocol: page checks ----
extern const Msg kMsgStandardUnit;
extern const Msg kMsgExtFlashUnit;
extern const Msg kMsgDeviceCodeShort;
extern const Msg kMsgFirstTwoBlocks;

// ---- The standard boot protocol: inquiry and selection ----
extern const Msg kMsgComm12;
extern const Msg kMsgComm13;
extern const Msg kMsgInquiryEntryShort;
extern const Msg kMsgSelectChecksum;
extern const Msg kMsgSelectCode;
extern const Msg kMsgSelectOther;
extern const Msg kMsgSelectResponse;
extern const Msg kMsgClockChecksum;
extern const Msg kMsgClockModeError;
extern const Msg kMsgClockOther;
extern const Msg kMsgClockResponse;
extern const Msg kMsgRateChecksum;
extern const Msg kMsgRateIllegal;
extern const Msg kMsgRateClockRange;
extern const Msg kMsgRateMultiplier;
extern const Msg kMsgRateFrequency;
extern const Msg kMsgRateOther;
extern const Msg kMsgRateResponse;
extern const Msg kMsgStandardFastFailed;

// ---- The standard boot protocol: erase, programming, verify ----
extern const char* const kMsgIdProtected;
extern const Msg kMsgEraseBlank;
extern const Msg kMsgEraseOther;
extern const Msg kMsgEraseResponse;
extern const Msg kMsgBootMatSelection;
extern const Msg kMsgBootMatOther;
extern const Msg kMsgBootMatResponse;
extern const Msg kMsgUserMatSelection;
extern const Msg kMsgUserMatOther;
extern const Msg kMsgUserMatResponse;
extern const Msg kMsgProgChecksum;
extern const Msg kMsgProgAddress;
extern const Msg kMsgProgWrite;
extern const Msg kMsgProgRange;
extern const Msg kMsgProgOther;
extern const Msg kMsgProgResponse;
extern const Msg kMsgProgEndChecksum;
extern const Msg kMsgProgEndWrite;
extern const Msg kMsgProgEndOther;
extern const Msg kMsgProgEndResponse;
extern const Msg kMsgReadChecksum;
extern const Msg kMsgReadAddress;
extern const Msg kMsgReadSize;
extern const Msg kMsgReadOther;
extern const Msg kMsgReadResponse;
extern const Msg kMsgReadTimeOut;
extern const Msg kMsgReadCount;

// ---- The external-flash variant (its texts are Japanese in both languages) ----
extern const Msg kMsgComm13Blocks;
extern const Msg kMsgStateErase;
extern const Msg kMsgStateOther;
extern const Msg kMsgStateResponse;
extern const Msg kMsgEraseSelectSelection;
extern const Msg kMsgEraseSelectOther;
extern const Msg kMsgEraseSelectResponse;
extern const Msg kMsgBlockEraseChecksum;
extern const Msg kMsgBlockEraseNumber;
extern const Msg kMsgBlockEraseErase;
extern const Msg kMsgBlockEraseOther;
extern const Msg kMsgBlockEraseResponse;
extern const Msg kMsgBlockEraseEndResponse;
extern const Msg kMsgWriteSelectSelection;
extern const Msg kMsgWriteSelectOther;
extern const Msg kMsgWriteSelectResponse;
extern const Msg kMsgTransferring;
extern const Msg kMsgTargetErasing;
extern const Msg kMsgTargetWriting;
extern const Msg kMsgTargetWritten;
extern const Msg kMsgEraseAnswer;
extern const Msg kMsgWriteAnswer;
extern const Msg kMsgWritePhaseEndless;
extern const Msg kMsgSumResponse;
extern const Msg kMsgSumTransfer;
extern const Msg kMsgRomSum;

// The standard family's texts, its variants' included, as the job's
// explanations need them.
const FamilyTexts& StandardTexts();

}  // namespace k2
