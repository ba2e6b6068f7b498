// The operator texts of the write job and its flows, in one catalogue:
// (English, Japanese) pairs chosen by EnglishMode where they are raised with
// Pick. A few internal-error, port and protocol texts exist only in Japanese
// and are shown in both languages (plain strings here).
#pragma once

#include <span>
#include <string>

namespace k2 {

class Context;

struct Msg {
    const char* en;
    const char* ja;
};

// The text of the pair for the context's language.
std::string Pick(const Context& ctx, Msg m);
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
extern const Msg kMsgRxv2Decoding;          // "File decoding error 2"
extern const Msg kMsgRxv2ChecksumError;     // "Checksum error.."
extern const Msg kMsgRxv2AnswerTooLong;     // printf: the announced frame length, the buffer size
extern const Msg kMsgRxv2Communication;     // "CommunicationError."
extern const Msg kMsgRxv2ReceivedLength;    // "Received length error."
extern const Msg kMsgRxv2VerifyFailed;      // "Verify failed." (no address)
extern const Msg kMsgRxv2NoProgramData;
extern const char* const kMsgFastIndexRxv2;      // the fast-rate index is outside 0..4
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

}  // namespace k2
