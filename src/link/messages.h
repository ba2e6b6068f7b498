// Operator texts: (English, Japanese) pairs, chosen by EnglishMode where raised.
#pragma once

#include <string>

namespace k2 {

class Context;

struct Msg {
    const char* en;
    const char* ja;
};

// The outcome statuses every write flow ends with.
extern const Msg kMsgFinished;      // "Writing is finished completely."
extern const Msg kMsgWriteFailed;   // "Writing was failed."
// The program has data in a last block that the ROM size cuts short; no
// flow can send it whole.
extern const Msg kMsgPartialLastBlock;

// The text of the pair for the context's language.
std::string Pick(const Context& ctx, Msg m);
// printf-style formatting into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace k2
