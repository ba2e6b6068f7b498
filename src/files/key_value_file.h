// The line syntax shared by the initialisation file KESTRO2INI.TXT and the
// MyPage files: "Key value ; comment", one setting a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace k2 {

struct KeyValueLine {
    enum Kind { Word, Number };
    std::string key;
    Kind kind = Word;
    std::string word;    // Kind Word: the run of visible characters (bytes as in the file)
    int32_t number = 0;  // Kind Number: the decimal value
};

constexpr int kKeyValueLineMax = 1022;  // characters read as one line
constexpr int kKeyValueTokenMax = 63;   // longest key or word

// Parses one line (without its line break). False for a line that carries no
// setting: not starting with a letter, a key or word over 63 characters, a
// value that is neither a word nor a number, or a number beyond 2147483647.
bool ParseKeyValueLine(const std::string& line, KeyValueLine* out);

// Reads the open file line by line (at most 1022 characters a line; the rest
// of a longer line is read as a line of its own) and hands every setting to
// `apply` in file order; stops early when `apply` returns false.
void ReadKeyValueLines(std::FILE* file, const std::function<bool(const KeyValueLine&)>& apply);

// True when the word begins with the capital letters "ON" (ON, ONE; not On, OFF).
bool IsOnWord(const std::string& word);
// "ON" or "OFF".
const char* OnOffWord(bool on);

}  // namespace k2
