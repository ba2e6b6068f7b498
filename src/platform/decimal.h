// Numbers in text: the one decimal reader behind the settings, the command
// line and the page's BRR box, and a hexadecimal reader beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace k2 {

constexpr bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

enum class DecimalForm {
    Digits,  // one or more digits and nothing else
    Signed,  // white space, an optional "+" or "-", then one or more digits (what strtol takes whole)
};

// The value of text when all of it is a decimal number of that form within
// [lo, hi]; nullopt when it is not (any other character, no digits) or when
// the value lies outside the range, however many digits it has.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t lo, int64_t hi,
                                    DecimalForm form = DecimalForm::Digits);

constexpr bool IsHexDigit(int c) { return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

enum class HexForm {
    Digits,          // one or more hexadecimal digits (either case) and nothing else
    OptionalPrefix,  // the same, "0x" or "0X" allowed in front
};

// The value of text when all of it is a hexadecimal number of that form
// within [0, hi]; nullopt when it is not, or when the value lies above hi,
// however many digits it has.
std::optional<uint64_t> ParseHexadecimal(std::string_view text, uint64_t hi, HexForm form = HexForm::Digits);

}  // namespace k2
