#include "link/messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "link/context.h"

namespace k2 {

const Msg kMsgFinished = {"Writing is finished completely.", "正常に書き込み終了しました"};
const Msg kMsgWriteFailed = {"Writing was failed.", "書き込みできませんでした"};
const Msg kMsgPartialLastBlock = {
    "The program has data in the last block of the ROM, which is shorter than the write unit; "
    "it cannot be written.",
    "ROMの最後のブロックが書き込み単位より短いため、そこにあるデータを書き込めません"};

std::string Pick(const Context& ctx, Msg m) { return ctx.EnglishMode ? m.en : m.ja; }

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace k2
