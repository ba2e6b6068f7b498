/*
 * Turns a command line into options and operands by a table of specs, and reads the numbers given
 * as option values. ParseArgs looks each name up exactly, and stops at the first mistake with a
 * message in the result's error. An unknown name is then compared with the whole table by edit
 * distance to suggest a near one, a search that callers can also use by itself. Values stay text
 * during parsing; the number readers return nothing for text they refuse, leaving the message to
 * the caller.
 */
#include "cli/options.h"

#include <algorithm>

#include "platform/decimal.h"

namespace k2cli {

namespace {

// Typing mistakes between two names: letters left out, added, changed, or
// two neighbours swapped.
size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b; the extra row
    // and column stand for an empty beginning.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours count as one mistake instead of two: "prots" against "ports"
            // gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

const OptionSpec* FindLong(std::string_view name, std::span<const OptionSpec> specs) {
    for (const OptionSpec& s : specs)
        if (s.name == name) return &s;
    return nullptr;
}

const OptionSpec* FindShort(char c, std::span<const OptionSpec> specs) {
    for (const OptionSpec& s : specs)
        if (s.shortName != 0 && s.shortName == c) return &s;
    return nullptr;
}

std::string Unknown(const std::string& typed, std::string_view name, std::span<const OptionSpec> specs) {
    std::string text = "unknown option " + typed;
    if (std::optional<std::string> near = NearestOption(name, specs)) text += "; did you mean --" + *near + "?";
    return text;
}

}  // namespace

// The closest name wins, the earlier one on a tie, if it is within one mistake for up to four
// letters typed or two for more. Otherwise three or more letters may match as a beginning: "desc"
// finds "descramble".
std::optional<std::string> NearestOption(std::string_view typed, std::span<const OptionSpec> specs) {
    const OptionSpec* best = nullptr;
    size_t bestDistance = 0;
    for (const OptionSpec& s : specs) {
        const size_t d = EditDistance(typed, s.name);
        if (!best || d < bestDistance) {
            best = &s;
            bestDistance = d;
        }
    }
    const size_t allowed = typed.size() <= 4 ? 1 : 2;
    if (best && bestDistance <= allowed) return std::string(best->name);
    for (const OptionSpec& s : specs)
        if (typed.size() >= 3 && s.name.substr(0, typed.size()) == typed) return std::string(s.name);
    return std::nullopt;
}

std::optional<int> ParseNumber(const std::string& text, int lo, int hi) {
    const std::optional<int64_t> v = k2::ParseDecimal(text, lo, hi, k2::DecimalForm::Signed);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

std::string NumberRangeError(const std::string& name, int lo, int hi) {
    return "--" + name + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

std::optional<uint32_t> ParseHex32(std::string_view text) {
    // A bare "0x" keeps its prefix, since no digits would be left. The length limit below counts
    // leading zeros too, so nine digits are refused whatever their value.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() > 8) return std::nullopt;
    const std::optional<uint64_t> value = k2::ParseHexadecimal(text, UINT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

ParsedArgs ParseArgs(int argc, char** argv, std::span<const OptionSpec> specs) {
    ParsedArgs out;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-", an empty argument and everything after "--" are operands; an operand such as
        // "-5" therefore needs "--" before it.
        if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::optional<std::string> inlineValue;
        std::string shown;  // the option as the messages name it
        if (a.compare(0, 2, "--") == 0) {
            const size_t eq = a.find('=');
            // The first "=" splits: "--baud=9600" has it at index 6, giving the four letters
            // "baud" and the value "9600". "--baud=" gives an empty value, which still counts as
            // given.
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) inlineValue = a.substr(eq + 1);
            spec = FindLong(name, specs);
            if (!spec) {
                out.error = Unknown("--" + name, name, specs);
                return out;
            }
            shown = "--" + name;
        } else {
            spec = FindShort(a[1], specs);
            if (!spec) {
                out.error = Unknown(a, a.substr(1), specs);
                return out;
            }
            shown = a.substr(0, 2);
            if (a.size() > 2) {
                if (!spec->takesValue) {
                    out.error = "unknown option " + a + " (give short options one at a time)";
                    return out;
                }
                // Both "-pX" and "-p=X" give "X".
                inlineValue = a.substr(a[2] == '=' ? 3 : 2);
            }
        }
        // The index is the distance from the table's start, which works because the lookups return
        // pointers into specs itself.
        GivenOption given{std::string(spec->name), {}, static_cast<size_t>(spec - specs.data())};
        if (spec->takesValue) {
            if (inlineValue) {
                given.value = *inlineValue;
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // is skipped by the loop.
                given.value = argv[++i];
            } else {
                out.error = shown + " needs a value";
                return out;
            }
        } else if (inlineValue) {
            out.error = shown + " takes no value";
            return out;
        }
        out.options.push_back(std::move(given));
    }
    return out;
}

}  // namespace k2cli
