// The link's own operator texts (the serial port, the target's silence and
// echo, the file prompts' boxes, the "エラー" title) and what every text unit
// builds on: Msg, an (English, Japanese) pair chosen by EnglishMode where it
// is raised with Pick, and Format. Each family's texts live in its folder
// (protocols/FAMILY/FAMILY_texts.h), the texts the flows share in
// protocols/flow_texts.h, the job's in job/job_texts.h. A few internal-error,
// port and protocol texts exist only in Japanese and are shown in both
// languages (plain strings).
#pragma once

#include <string_view>
#include <string>

#include "settings/language.h"

namespace k2 {

struct Msg {
    const char* en;
    const char* ja;
};

// A text that exists only in Japanese, and the English meaning shown beside it.
struct JapaneseOnlyText {
    const char* ja;
    const char* en;
};

// Which text of a pair a flow shows: the one of the operator's language, or
// the Japanese one whatever the language (a flow whose texts exist only so).
enum class TextLanguage { ByEnglishMode, JapaneseOnly };

// The text of the pair in the operator's language.
std::string Pick(Language language, Msg m);
std::string Pick(Language language, Msg m, TextLanguage texts);
// printf-style formatting into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- The file prompts: CPU information files, the verify dump and other files ----
extern const char* const kMsgCpuInfoCannotOpen;
extern const char* const kMsgNotCpuInfoFile;
extern const char* const kMsgUnsupportedVersion;
extern const Msg kMsgFileCannotOpen;  // "File cannot open." (dump, MyPage files)
extern const Msg kMsgDumpIncomplete;

// ---- The serial link ----
extern const Msg kMsgPortError;
extern const Msg kMsgNoResponse;
extern const Msg kMsgEcho;
extern const char* const kMsgPortCannotOpen;
extern const char* const kMsgPortCannotConfigure;

// The message box title shown in Japanese whatever the language.
extern const char* const kTitleErrorJa;  // "エラー"
// The English of a pair's Japanese text that was picked (in Japanese mode,
// or JapaneseOnly in English mode; the latest pick of that text); empty for
// any other text.
// EnglishMeaningOf (job/job_texts.h) adds the plain Japanese texts.
std::string EnglishOfPickedText(std::string_view japaneseText);

}  // namespace k2
