// The operator texts of the write job and its flows, in one catalogue:
// (English, Japanese) pairs chosen by EnglishMode where they are raised with
// Pick. A few internal-error, port and protocol texts exist only in Japanese
// and are shown in both languages (plain strings here).
#pragma once

#include <span>
#include <string_view>
#include <string>

#include "settings/language.h"

namespace k2 {

struct Msg {
    const char* en;
    const char* ja;
};

// Which text of a pair a flow shows: the one of the operator's language, or
// the Japanese one whatever the language (a flow whose texts exist only so).
enum class TextLanguage { ByEnglishMode, JapaneseOnly };

// The text of the pair in the operator's language.
std::string Pick(Language language, Msg m);
std::string Pick(Language language, Msg m, TextLanguage texts);
// printf-style formatting into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Outcomes every flow ends with ----
extern const Msg kMsgFinished;        // "Writing is finished completely."
extern const Msg kMsgWriteFailed;     // "Writing was failed."
extern const Msg kMsgWriteCanceled;   // "Writing is canceled."
extern const Msg kMsgVerifyCanceled;  // "Verify is canceled."

// ---- The job: page checks, port, reset prompt, handshake ----
extern const Msg kMsgNoCpuFile;
extern const Msg kMsgNoBrr;
extern const Msg kMsgNeedFast;
extern const Msg kMsgNeedClock;
extern const char* const kMsgPortIndex;
extern const Msg kMsgFastInit;
extern const char* const kMsgFastIndexJob;
extern const Msg kMsgResetTitle;
extern const Msg kMsgReset;
extern const Msg kMsgComm1;
extern const Msg kMsgNoComm;
extern const Msg kMsgNoBaud;
extern const Msg kMsgBrrNotNumber;
extern const Msg kMsgRomLayout;
extern const Msg kMsgNotSupported;   // printf: the CPU type
// Boot-mode entry by the modem lines.
extern const Msg kMsgResetSeqBad;    // printf: which sequence ("reset", "exit") and why
extern const Msg kMsgModemLines;     // printf: the operating system's reason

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

// ---- CPU information files and other files ----
extern const char* const kMsgCpuInfoCannotOpen;
extern const char* const kMsgNotCpuInfoFile;
extern const char* const kMsgUnsupportedVersion;
extern const Msg kMsgFileCannotOpen;   // "File cannot open." (dump, MyPage files)
extern const Msg kMsgDumpIncomplete;

// ---- The serial link ----
extern const Msg kMsgPortError;
extern const Msg kMsgNoResponse;
extern const Msg kMsgEcho;
extern const char* const kMsgPortCannotOpen;
extern const char* const kMsgPortCannotConfigure;

// ---- Writing-program transfer ----
extern const Msg kMsgComm2;
extern const Msg kMsgProgramCannotOpen;   // printf: the file name
extern const Msg kMsgDecoding;
extern const Msg kMsgProgramTooLarge;     // printf: the file name, its size
extern const Msg kMsgSending;
extern const Msg kMsgTransferTimeOut;
extern const Msg kMsgTransferOverflow;
extern const Msg kMsgErasing;
extern const Msg kMsgEraseError;
extern const Msg kMsgComm4;
extern const Msg kMsgProgramDamaged;

// ---- Shared by the write flows ----
extern const Msg kMsgVerifyTransfer;
extern const Msg kMsgVerifyFailed;   // printf: address, data
extern const Msg kMsgEndFailed;

// ---- The classic kernel ----
extern const Msg kMsgClassicBlock;
extern const char* const kMsgFastIndexClassic;
extern const Msg kMsgClassicFastFailed;
extern const Msg kMsgWriteError;
extern const Msg kMsgSumError;
extern const Msg kMsgVerifyCompare;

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

// ---- The RX v2 boot protocol ----
extern const Msg kMsgRxv2NotSupported;      // "NOT Support CPU-type."
extern const Msg kMsgRxv2UnitSize;          // "Unsupported unit size."
extern const Msg kMsgRxv2ChecksumError;     // "Checksum error.."
extern const Msg kMsgRxv2AnswerTooLong;     // printf: the announced frame length, the buffer size
extern const Msg kMsgRxv2Communication;     // "CommunicationError."
extern const Msg kMsgRxv2ReceivedLength;    // "Received length error."
extern const Msg kMsgRxv2VerifyFailed;      // "Verify failed." (no address)
extern const Msg kMsgRxv2NoProgramData;
extern const char* const kMsgRxv2UnknownError;   // an answer that is neither accepted nor an error answer
extern const char* const kMsgRxv2UndefinedError; // an error answer with a code of no known meaning

// The texts of the RX v2 status codes: the target's error codes (0xC0...) and
// the writer's own negative codes.
struct CodedMsg {
    int code;
    Msg msg;
};
std::span<const CodedMsg> Rxv2StatusMessages();
// The text of a status code; "UNKNOWN" / "不明" for a code of no entry.
Msg Rxv2StatusMessage(int code);

// The message box title shown in Japanese whatever the language.
extern const char* const kTitleErrorJa;   // "エラー"
// The English meaning of a text that exists only in Japanese (one of the
// plain texts above, the title, or a pair's text picked JapaneseOnly in
// English mode), for a front end that adds it in English mode; null for any
// other text (empty).
std::string EnglishMeaningOf(std::string_view japaneseOnlyText);
// ---- The standard boot protocol: page checks and the user program ----
extern const Msg kMsgStandardUnit;
extern const Msg kMsgExtFlashUnit;
extern const Msg kMsgDeviceCodeShort;
extern const Msg kMsgDecoding2;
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
extern const char* const kMsgFastIndexStandard;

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

}  // namespace k2
