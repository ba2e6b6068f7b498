/*
 * Gives the program its console on Windows in UTF-8: arguments and environment values are
 * converted from UTF-16, and stdin is polled one byte at a time with a timeout. Interrupts reach a
 * single callback, held in a file-level pointer that the control handler reads. The size queries
 * measure stderr's visible window and return 0 when stderr is no console.
 */
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/win32_text.h"

namespace k2 {

namespace {

void (*gOnInterrupt)() = nullptr;

// Windows calls this on a thread of its own, so the callback runs alongside the main thread. TRUE
// keeps the default handler from ending the process on Ctrl+C or Ctrl+Break; after a close event
// the process still ends.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (gOnInterrupt) gOnInterrupt();
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    // argv is in the ANSI code page and loses characters outside it, so it is only the fallback.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const wchar_t* v = _wgetenv(WideFromUtf8(name).c_str());
    if (!v || !*v) return std::nullopt;
    return Utf8FromWide(v, wcslen(v));
}

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int StderrRows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

// A console event that yields no ASCII character ends the wait early, so kStdinNothingYet does not
// mean that timeoutMs has passed.
int ReadStdinByte(int timeoutMs) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return kStdinEnd;
    if (WaitForSingleObject(in, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return kStdinNothingYet;
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
        // A console signals every event (keys released, the mouse, focus):
        // take one and answer only for a key pressed.
        INPUT_RECORD record{};
        DWORD n = 0;
        if (!ReadConsoleInputW(in, &record, 1, &n)) return kStdinEnd;
        if (n != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return kStdinNothingYet;
        const wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
        if (c == L'\r') return '\n';
        return c > 0 && c < 0x80 ? static_cast<int>(c) : kStdinNothingYet;
    }
    unsigned char c = 0;
    DWORD n = 0;
    if (!ReadFile(in, &c, 1, &n, nullptr) || n == 0) return kStdinEnd;
    return c;
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    gOnInterrupt = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WriteStderrAndExit(const char* text, int status) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    // _exit flushes no stdio buffers and runs no atexit handlers; the text has already gone out
    // through WriteFile.
    _exit(status);
}

std::tm UtcTime(std::time_t t) {
    std::tm out{};
    gmtime_s(&out, &t);
    return out;
}

bool UserLanguageIsJapanese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

}  // namespace k2
