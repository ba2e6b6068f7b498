// Command-line options as people type them: --name value, --name=value,
// -k value, -kvalue; a misspelt name gets the nearest one suggested.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k2cli {

struct OptionSpec {
    std::string_view name;   // without "--"
    char shortName;          // 0: none
    bool takesValue;
};

struct GivenOption {
    std::string name;    // the long name, without "--"
    std::string value;   // empty for an option without a value
};

struct ParsedArgs {
    std::vector<GivenOption> options;   // in the order given
    std::vector<std::string> operands;
    std::string error;                  // a usage error; empty when none
};

// Parses argv[1..argc-1]. "--" ends the options; "-" is an operand.
ParsedArgs ParseArgs(int argc, char** argv, std::span<const OptionSpec> specs);

// The option name nearest to a misspelt one (a few typing mistakes away, or
// one that starts with it), without "--"; none when nothing is close.
std::optional<std::string> NearestOption(std::string_view typed, std::span<const OptionSpec> specs);

// A hexadecimal number of 1 to 8 digits, "0x" or "0X" in front optional.
std::optional<uint32_t> ParseHex32(std::string_view text);

}  // namespace k2cli
