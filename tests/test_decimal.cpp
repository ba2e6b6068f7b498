// The one decimal-number reader of the settings, the command line and the BRR
// box, and the hexadecimal reader beside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/decimal.h"

namespace {

using k2::DecimalForm;

// Each row is read twice and holds both answers, so a text that only the signed form takes stands
// beside the refusal of the digits form. "-5" gives nothing as digits and -5 as signed.
TEST(ParseDecimal, AcceptsAndRefusesByForm) {
    struct Case {
        std::string text;
        std::optional<int64_t> digits;  // DecimalForm::Digits, range [0, INT32_MAX]
        std::optional<int64_t> sign;    // DecimalForm::Signed, range [INT32_MIN, INT32_MAX]
    };
    // An empty optional equals only another empty one, so a refusal cannot pass for the value 0:
    // "0" must give 0 and "" must give nothing.
    const std::optional<int64_t> no;
    // Leading zeros do not count against the range: 30 of them before 42 still give 42, so a limit
    // on the text's length would break that row. The text with a NUL inside needs its explicit
    // length of 3, and its literal is split because \01 would be read as one octal escape.
    const std::vector<Case> cases = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"0012", 12, 12},
        {"2147483647", INT32_MAX, INT32_MAX},
        {"2147483648", no, no},
        {"-2147483648", no, INT32_MIN},
        {"-2147483649", no, no},
        {"-5", no, -5},
        {"+5", no, 5},
        {"-0", no, 0},
        {" 5", no, 5},
        {"\t\r\n\v\f-5", no, -5},
        {"5 ", no, no},
        {"- 5", no, no},
        {"+-5", no, no},
        {"", no, no},
        {"  ", no, no},
        {"-", no, no},
        {"+", no, no},
        {"0x10", no, no},
        {"1e3", no, no},
        {"12a", no, no},
        {"１２", no, no},  // full-width digits
        {std::string("5\0"
                     "1",
                     3),
         no, no},
        {"00000000000000000000000000000042", 42, 42},
        {"99999999999999999999999999999999", no, no},
        {"-99999999999999999999999999999999", no, no},
    };
    for (const Case& c : cases) {
        // The quotes make empty and blank texts visible in a failure message.
        SCOPED_TRACE("\"" + c.text + "\"");
        // The form is left out here, so this column also holds the default to digits without a
        // sign or leading space.
        EXPECT_EQ(k2::ParseDecimal(c.text, 0, INT32_MAX), c.digits);
        EXPECT_EQ(k2::ParseDecimal(c.text, INT32_MIN, INT32_MAX, DecimalForm::Signed), c.sign);
    }
}

TEST(ParseDecimal, RangeEndsAreInclusive) {
    struct Case {
        const char* text;
        int64_t lo, hi;
        std::optional<int64_t> value;
    };
    // The negative end reaches one further than the positive: 9223372036854775808 is refused bare
    // but accepted with a minus. A reader that builds the positive value first and negates it
    // afterwards must allow for that.
    const std::vector<Case> cases = {
        {"1", 1, 30, 1},
        {"30", 1, 30, 30},
        {"0", 1, 30, std::nullopt},
        {"31", 1, 30, std::nullopt},
        {"-32768", -32768, 32767, -32768},
        {"-32769", -32768, 32767, std::nullopt},
        {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
        {"9223372036854775808", INT64_MIN, INT64_MAX, std::nullopt},
        {"-9223372036854775809", INT64_MIN, INT64_MAX, std::nullopt},
        {"18446744073709551621", INT64_MIN, INT64_MAX, std::nullopt},  // 2^64 + 5 does not wrap to 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(k2::ParseDecimal(c.text, c.lo, c.hi, DecimalForm::Signed), c.value);
    }
}

// The two forms differ only in taking one 0x or 0X in front; signs and spaces are refused by both.
TEST(ParseHexadecimal, AcceptsAndRefusesByForm) {
    struct Case {
        std::string text;
        uint64_t hi;
        std::optional<uint64_t> digits;  // HexForm::Digits
        std::optional<uint64_t> prefix;  // HexForm::OptionalPrefix
    };
    const std::optional<uint64_t> no;
    // "0x0x10" has the wider limit 0xFFFF so that its refusal comes from the second prefix and not
    // from the range. For "A" with limit 5 the first digit, 10, is already too large; an unsigned
    // check that computes limit minus digit would wrap there.
    const std::vector<Case> cases = {
        {"0", 0xFF, 0, 0},
        {"3c", 0xFF, 0x3C, 0x3C},
        {"3C", 0xFF, 0x3C, 0x3C},
        {"FF", 0xFF, 0xFF, 0xFF},
        {"100", 0xFF, no, no},
        {"0x10", 0xFF, no, 0x10},
        {"0X10", 0xFF, no, 0x10},
        {"0x", 0xFF, no, no},
        {"0x0x10", 0xFFFF, no, no},
        {"x10", 0xFF, no, no},
        {"", 0xFF, no, no},
        {" 5", 0xFF, no, no},
        {"5 ", 0xFF, no, no},
        {"+5", 0xFF, no, no},
        {"-5", 0xFF, no, no},
        {"1g", 0xFF, no, no},
        {"A", 5, no, no},  // one digit above a small limit
        {"5", 5, 5, 5},
        {"0000000000000000000000000042", 0xFF, 0x42, 0x42},
        {"FFFFFFFFFFFFFFFF", UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {"10000000000000005", UINT64_MAX, no, no},  // 2^64 + 5 does not wrap to 5
        {"80000000", 0x7FFFFFFF, no, no},
        {"7FFFFFFF", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // As with the decimal reader, the call without a form relies on the default being plain
        // digits.
        EXPECT_EQ(k2::ParseHexadecimal(c.text, c.hi), c.digits);
        EXPECT_EQ(k2::ParseHexadecimal(c.text, c.hi, k2::HexForm::OptionalPrefix), c.prefix);
    }
}

}  // namespace
