/*
 * Reads whole texts as decimal or hexadecimal numbers within a caller's range, giving nullopt
 * instead of a clamped or partial value. The decimal reader gathers an unsigned magnitude that
 * sticks at an out-of-range mark and applies sign and range at the end; the hexadecimal one checks
 * the limit before each digit.
 */
#include "platform/decimal.h"

namespace k2 {

namespace {

// The characters strtol skips before a number.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One more than the largest magnitude an int64_t holds (that of INT64_MIN):
// a magnitude past it is out of every range, and stays there.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;
constexpr uint64_t kBeyondEveryRange = kMagnitudeLimit + 1;

uint64_t AppendDigit(uint64_t magnitude, char digit) {
    // Tested before multiplying so that the product cannot wrap; the mark itself is above this
    // bound, so further digits leave it unchanged.
    if (magnitude > kMagnitudeLimit / 10) return kBeyondEveryRange;
    uint64_t next = magnitude * 10 + static_cast<uint64_t>(digit - '0');
    return next > kMagnitudeLimit ? kBeyondEveryRange : next;
}

// Expects a character IsHexDigit accepted; setting bit 0x20 folds upper case to lower, so 'B'
// gives 11.
int HexDigitValue(char c) {
    if (IsDecimalDigit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

}  // namespace

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t lo, int64_t hi, DecimalForm form) {
    size_t i = 0;
    bool negative = false;
    if (form == DecimalForm::Signed) {
        while (i < text.size() && IsWhiteSpace(text[i])) ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    }
    // Catches an empty text and, in the Signed form, a lone sign.
    if (i == text.size()) return std::nullopt;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDecimalDigit(text[i])) return std::nullopt;
        magnitude = AppendDigit(magnitude, text[i]);
    }
    // The negative side reaches one further: 9223372036854775808 passes only with a minus, as
    // INT64_MIN.
    if (magnitude > (negative ? kMagnitudeLimit : kMagnitudeLimit - 1)) return std::nullopt;
    const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

std::optional<uint64_t> ParseHexadecimal(std::string_view text, uint64_t hi, HexForm form) {
    if (form == HexForm::OptionalPrefix && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (!IsHexDigit(c)) return std::nullopt;
        const auto digit = static_cast<uint64_t>(HexDigitValue(c));
        // The first test keeps hi - digit from wrapping. With hi 0xFF, "100" stops at its last
        // digit: 16 > 255 / 16 = 15.
        if (digit > hi || value > (hi - digit) / 16) return std::nullopt;  // value * 16 + digit > hi
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace k2
