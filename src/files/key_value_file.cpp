/*
 * Turns settings text into key and value pairs: the reader cuts the stream into lines, the parser
 * checks each one, and only lines that parse reach the callback. Lines that fail are skipped
 * without a report. When the callback stops the loop, the file position stays just after the line
 * it was given.
 */
#include "files/key_value_file.h"

namespace k2 {

namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Visible: anything above the blank except DEL (bytes of multi-byte
// characters included, so names in Japanese survive).
bool IsVisible(unsigned char c) { return c > ' ' && c != 0x7F; }

}  // namespace

bool ParseKeyValueLine(const std::string& raw, KeyValueLine* out) {
    std::string line = raw.substr(0, raw.find(';'));
    size_t i = 0;
    // Gives 0 past the end, which is in none of the character classes, so the scanning loops stop
    // there.
    auto at = [&](size_t k) -> unsigned char { return k < line.size() ? static_cast<unsigned char>(line[k]) : 0; };
    if (!IsLetter(at(0))) return false;
    while (IsLetter(at(i)) || IsDigit(at(i))) ++i;
    if (i > static_cast<size_t>(kKeyValueTokenMax)) return false;
    // Set before the value is checked, so a false result can leave a new key in out.
    out->key = line.substr(0, i);
    while (at(i) == ' ' || at(i) == '\t') ++i;
    unsigned char c = at(i);
    if (IsLetter(c)) {
        size_t start = i;
        while (IsVisible(at(i))) ++i;
        if (i - start > static_cast<size_t>(kKeyValueTokenMax)) return false;
        out->kind = KeyValueLine::Word;
        out->word = line.substr(start, i - start);
        return true;
    }
    if (IsDigit(c)) {
        int64_t v = 0;
        while (IsDigit(at(i))) {
            v = v * 10 + (at(i) - '0');
            // Tested at each digit, so v cannot overflow 64 bits; text after the digits is ignored
            // ("12ab" gives 12).
            if (v > INT32_MAX) return false;
            ++i;
        }
        out->kind = KeyValueLine::Number;
        out->number = static_cast<int32_t>(v);
        return true;
    }
    return false;
}

void ReadKeyValueLines(std::FILE* file, const std::function<bool(const KeyValueLine&)>& apply) {
    std::string line;
    bool more = true;
    while (more) {
        line.clear();
        int ch = 0;
        while (static_cast<int>(line.size()) < kKeyValueLineMax) {
            ch = std::fgetc(file);
            if (ch == EOF || ch == '\n') break;
            line.push_back(static_cast<char>(ch));
        }
        // A last line without a line break is still parsed.
        if (ch == EOF) {
            more = false;
            if (line.empty()) break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        KeyValueLine kv;
        if (ParseKeyValueLine(line, &kv) && !apply(kv)) return;
    }
}

bool IsOnWord(const std::string& word) { return word.size() >= 2 && word[0] == 'O' && word[1] == 'N'; }

const char* OnOffWord(bool on) { return on ? "ON" : "OFF"; }

}  // namespace k2
