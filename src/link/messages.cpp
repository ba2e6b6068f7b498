/*
 * Chooses between the English and Japanese text of a pair, formats printf-style, and defines the
 * texts of the link and the file prompts. Picking a Japanese text also files its English in one
 * process-wide map, which EnglishOfPickedText searches, so a lookup finds only what was picked
 * before. One mutex guards both sides.
 */
#include "link/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace k2 {

namespace {

// The texts shown in Japanese (a Japanese job's, or in English mode a flow's
// whose texts exist only so) with their English, the latest for each text.
std::mutex gMeaningsLock;
// Built on first use; callers hold gMeaningsLock. The transparent std::less<> lets find take a
// string_view without building a string.
std::map<std::string, std::string, std::less<>>& PickedMeanings() {
    static std::map<std::string, std::string, std::less<>> meanings;
    return meanings;
}

void RememberMeaning(const Msg& m) {
    // Both pointers must be non-null; an empty or identical half leaves no meaning to file.
    if (!*m.en || !*m.ja || std::strcmp(m.en, m.ja) == 0) return;
    std::lock_guard<std::mutex> lock(gMeaningsLock);
    // Assignment, not insert: when two pairs share a Japanese text, the later pick wins.
    PickedMeanings()[m.ja] = m.en;
}

}  // namespace

std::string Pick(Language language, Msg m) {
    if (language == Language::English) return m.en;
    RememberMeaning(m);
    return m.ja;
}

std::string Pick(Language language, Msg m, TextLanguage texts) {
    if (texts != TextLanguage::JapaneseOnly || language == Language::Japanese) return Pick(language, m);
    RememberMeaning(m);
    return m.ja;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One extra for the terminator: "abc" gives n = 3, a buffer of 4, and 3 characters kept.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// ---- The file prompts: CPU information files, the verify dump and other files ----
const char* const kMsgCpuInfoCannotOpen = "CPU情報ファイルがオープンできません";
const char* const kMsgNotCpuInfoFile = "このファイルはCPU情報ファイルではありません";
const char* const kMsgUnsupportedVersion = "このバージョンのKESTROでは対応していません";
const Msg kMsgFileCannotOpen = {"File cannot open.", "ファイルが開けません"};
const Msg kMsgDumpIncomplete = {"The verify data could not be written completely to the dump file.",
                                "ベリファイデータをダンプファイルに書き込めませんでした"};

// ---- The serial link ----
const Msg kMsgPortError = {"Communication to the target was failed.", "ターゲットと通信ができません"};
const Msg kMsgNoResponse = {"No response from the target cpu.", "CPUボードから応答がありません"};
const Msg kMsgEcho = {"Communications error 3", "通信エラー3"};
const char* const kMsgPortCannotOpen = "通信ポートがオープンできません";
const char* const kMsgPortCannotConfigure = "通信設定を変更できません";

const char* const kTitleErrorJa = "エラー";

std::string EnglishOfPickedText(std::string_view text) {
    std::lock_guard<std::mutex> lock(gMeaningsLock);
    const auto picked = PickedMeanings().find(text);
    // The string is copied before the lock is released, so a later pick cannot change the caller's
    // result.
    return picked == PickedMeanings().end() ? std::string() : picked->second;
}

}  // namespace k2
