/*
 * Turns a comma-separated text of line changes and pauses into a list of steps. ParseResetSequence
 * cuts out one word at a time, trims and lowers it and hands it to ParseStep; the first word that
 * fails ends the parse with no steps at all. "-rts,dtr,50,-dtr,100" gives five steps whose pauses
 * add up to 150 ms.
 */
#include "settings/reset_sequence.h"

#include <algorithm>
#include <cctype>

#include "platform/decimal.h"

namespace k2 {

namespace {

std::string Trimmed(const std::string& text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // All-blank text leaves first at the end and last at the beginning, so the test must precede
    // building the string.
    return first < last ? std::string(first, last) : std::string();
}

std::string Lowered(std::string text) {
    // The unsigned char cast matters: tolower is undefined for a negative char other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<ResetStep> ParseStep(const std::string& word) {
    const bool release = !word.empty() && word[0] == '-';
    const std::string name = release ? word.substr(1) : word;
    if (name == "dtr" || name == "rts")
        return ResetStep{ResetStep::Line, name == "dtr" ? ModemLine::Dtr : ModemLine::Rts, !release, 0};
    // Parses word, not name, so a minus sign in front of a pause is not silently dropped.
    const std::optional<int64_t> ms = ParseDecimal(word, 0, kMaxResetPauseMs, DecimalForm::Digits);
    if (!ms) return std::nullopt;
    return ResetStep{ResetStep::Pause, ModemLine::Dtr, false, static_cast<int>(*ms)};
}

}  // namespace

std::optional<std::vector<ResetStep>> ParseResetSequence(const std::string& text, std::string* error) {
    std::vector<ResetStep> steps;
    if (Trimmed(text).empty()) return steps;
    size_t start = 0;
    int pausedMs = 0;
    for (int n = 1;; ++n) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count wraps to a huge number, and substr stops at the end of
        // the text.
        const std::string word = Lowered(Trimmed(text.substr(start, comma - start)));
        const std::string named = "step " + std::to_string(n) + " '" + word + "' ";
        const std::optional<ResetStep> step = ParseStep(word);
        if (!step) {
            if (error)
                *error = named + "is not dtr, -dtr, rts, -rts or a pause in milliseconds (0 to " +
                         std::to_string(kMaxResetPauseMs) + ", all pauses at most " +
                         std::to_string(kMaxResetSequenceMs) + " together)";
            return std::nullopt;
        }
        // Line steps carry ms 0. The sum is checked after each addition, so it cannot pass 20000
        // and overflow.
        pausedMs += step->ms;
        if (pausedMs > kMaxResetSequenceMs) {
            if (error)
                *error = named + "makes the pauses last " + std::to_string(pausedMs) +
                         " ms; all pauses together may last at most " + std::to_string(kMaxResetSequenceMs) + " ms";
            return std::nullopt;
        }
        steps.push_back(*step);
        if (comma == std::string::npos) return steps;
        start = comma + 1;
    }
}

}  // namespace k2
