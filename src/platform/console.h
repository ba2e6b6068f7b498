// The process and its console: arguments, standard streams, Ctrl-C, the
// user's language. Small functions over what differs between POSIX and Windows.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace k2 {

// Windows: the console shows the program's UTF-8 output as UTF-8. POSIX: nothing to do.
void PrepareConsole();

// The command line's arguments as UTF-8 (Windows: from the UTF-16 command
// line, whatever the ANSI code page; POSIX: argv as given).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// An environment variable's value as UTF-8; nothing when unset or empty.
std::optional<std::string> EnvironmentValue(const char* name);

bool StdinIsTerminal();
bool StderrIsTerminal();
// The width of the terminal stderr shows on, in columns; 0 when unknown.
int StderrColumns();
// Its rows, the same way.
int StderrRows();

// One byte typed on stdin, waiting at most timeoutMs: the byte (0..255; the
// Enter key gives '\n'), kStdinEnd at the end of input or on an error, or
// kStdinNothingYet.
constexpr int kStdinEnd = -1;
constexpr int kStdinNothingYet = -2;
int ReadStdinByte(int timeoutMs);

// Calls onInterrupt for Ctrl-C (and a request to end: SIGTERM, a closed
// terminal or console window). POSIX: from a signal handler, so onInterrupt
// may only do what a signal handler may; a signal ignored at the start stays
// ignored (nohup); a closed pipe (SIGPIPE) no longer
// ends the program. Windows: from the console's control thread.
void InstallInterruptHandler(void (*onInterrupt)());
// Writes text to stderr and ends the process at once with status; safe in
// the interrupt handler.
[[noreturn]] void WriteStderrAndExit(const char* text, int status);

// The UTC calendar time of t.
std::tm UtcTime(std::time_t t);

// Now in UTC to the millisecond: "2027-01-03T13:47:05.123Z".
inline std::string UtcNowToTheMillisecond() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm t = UtcTime(std::chrono::system_clock::to_time_t(now));
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
    return text;
}

// The user's language is Japanese (POSIX: LC_ALL, LC_MESSAGES, LANG; Windows:
// the user interface language).
bool UserLanguageIsJapanese();

}  // namespace k2
