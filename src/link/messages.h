// The operator texts of the write job and its flows, in one catalogue:
// (English, Japanese) pairs chosen by EnglishMode where they are raised with
// Pick. A few internal-error, port and protocol texts exist only in Japanese
// and are shown in both languages (plain strings here).
#pragma once

#include <span>
#include <string_view>
#include <string>

namespace k2 {

class Context;

struct Msg {
    const char* en;
    const char* ja;
};

// Which text of a pair a flow shows: the one of the context's language, or
// the Japanese one whatever the language (a flow whose texts exist only so).
enum class TextLanguage { ByEnglishMode, JapaneseOnly };

// The text of the pair for the context's language.
std::string Pick(const Context& ctx, Msg m);
std::string Pick(const Context& ctx, Msg m, TextLanguage language);
// printf-style formatting into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Outcomes every flow ends with ----
extern const Msg kMsgFinished;        // "Writing is finished completely."
extern const Msg kMsgWriteFailed;     // "Writing was failed."
extern const Msg kMsgWriteCanceled;   // "Writing is canceled."
extern const Msg kMsgVerifyCanceled;  // "Verify is canceled."

// ---- The job: page checks, port, reset prompt, handshake ----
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
extern const Msg kMsgErasing;

// ---- Shared by the write flows ----
extern const Msg kMsgVerifyTransfer;
extern const Msg kMsgVerifyFailed;   // printf: address, data
extern const Msg kMsgEndFailed;

// ---- The classic kernel ----
extern const Msg kMsgSumError;

// The message box title shown in Japanese whatever the language.
extern const char* const kTitleErrorJa;   // "エラー"
// The English of a pair's Japanese text that a flow picked JapaneseOnly in
// English mode (the latest pick of that text); empty for any other text.
// EnglishMeaningOf (job/job_texts.h) adds the plain Japanese texts.
std::string EnglishOfPickedText(std::string_view japaneseText);
// ---- The standard boot protocol: page checks and the user program ----
extern const Msg kMsgDecoding2;

// ---- The standard boot protocol: inquiry and selection ----
extern const char* const kMsgFastIndexStandard;

}  // namespace k2
