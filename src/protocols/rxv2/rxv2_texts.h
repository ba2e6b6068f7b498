// The RX v2 family's operator texts: its page and program checks, the packet
// layer's errors and the texts of the status codes. (English, Japanese) pairs
// raised with Pick; the plain strings exist only in Japanese and are shown in
// both languages.
#pragma once

#include <span>

#include "link/messages.h"

namespace k2 {

// ---- The RX v2 boot protocol ----
extern const Msg kMsgRxv2NotSupported;    // "NOT Support CPU-type."
extern const Msg kMsgRxv2UnitSize;        // "Unsupported unit size."
extern const Msg kMsgRxv2ChecksumError;   // "Checksum error.."
extern const Msg kMsgRxv2AnswerTooLong;   // printf: the announced frame length, the buffer size
extern const Msg kMsgRxv2Communication;   // "CommunicationError."
extern const Msg kMsgRxv2ReceivedLength;  // "Received length error."
extern const Msg kMsgRxv2VerifyFailed;    // "Verify failed." (no address)
extern const Msg kMsgRxv2NoProgramData;
extern const char* const kMsgRxv2UnknownError;    // an answer that is neither accepted nor an error answer
extern const char* const kMsgRxv2UndefinedError;  // an error answer with a code of no known meaning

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
