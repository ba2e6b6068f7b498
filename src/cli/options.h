// Command-line options as people type them: --name value, --name=value,
// -k value, -kvalue; a misspelt name gets the nearest one suggested.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k2cli {

struct OptionSpec {
    std::string_view name;  // without "--"
    char shortName;         // 0: none
    bool takesValue;
};

struct GivenOption {
    std::string name;   // the long name, without "--"
    std::string value;  // empty for an option without a value
    size_t index = 0;   // its entry in the specs it was parsed by
};

struct ParsedArgs {
    std::vector<GivenOption> options;  // in the order given
    std::vector<std::string> operands;
    std::string error;  // a usage error; empty when none
};

// Parses argv[1..argc-1]. "--" ends the options; "-" is an operand.
ParsedArgs ParseArgs(int argc, char** argv, std::span<const OptionSpec> specs);

// The option name nearest to a misspelt one (a few typing mistakes away, or
// one that starts with it), without "--"; none when nothing is close.
std::optional<std::string> NearestOption(std::string_view typed, std::span<const OptionSpec> specs);

// An option's decimal number as C's strtol reads it whole, within [lo, hi].
std::optional<int> ParseNumber(const std::string& text, int lo, int hi);

// "--NAME takes a number from LO to HI".
std::string NumberRangeError(const std::string& name, int lo, int hi);

// A hexadecimal number of 1 to 8 digits, "0x" or "0X" in front optional.
std::optional<uint32_t> ParseHex32(std::string_view text);

// An option of a command's table and what it does with its value: takes it
// into the command's options struct, returning a usage error (empty: none).
template <class Options>
struct OptionRule {
    OptionSpec spec;
    std::string (*take)(Options& into, const GivenOption& given);
};

// The specs of a rule table in its order, for ParseArgs: a given option's
// index is then its rule's.
template <class Options, size_t N>
constexpr std::array<OptionSpec, N> SpecsOf(const OptionRule<Options> (&rules)[N]) {
    std::array<OptionSpec, N> specs{};
    for (size_t i = 0; i < N; ++i) specs[i] = rules[i].spec;
    return specs;
}

// Rules of the common kinds, for a member of the options struct:
// a switch that sets it to Value,
template <auto Member, auto Value, class Options>
std::string TakeFixed(Options& into, const GivenOption&) {
    into.*Member = Value;
    return {};
}

// the text given, as it is,
template <auto Member, class Options>
std::string TakeText(Options& into, const GivenOption& given) {
    into.*Member = given.value;
    return {};
}

// a decimal number from Lo to Hi.
template <auto Member, int Lo, int Hi, class Options>
std::string TakeNumber(Options& into, const GivenOption& given) {
    into.*Member = ParseNumber(given.value, Lo, Hi);
    return into.*Member ? std::string() : NumberRangeError(given.name, Lo, Hi);
}

}  // namespace k2cli
