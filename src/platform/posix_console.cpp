/*
 * Answers questions about the process's surroundings (arguments, environment, terminal size,
 * language) and handles its raw input, signals and abrupt exit through POSIX calls. The functions
 * stand alone except on the interrupt path: InstallInterruptHandler stores a callback in a global,
 * and OnSignal runs it in signal context, so that callback may use only async-signal-safe calls.
 */
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace k2 {

namespace {

void (*gOnInterrupt)() = nullptr;

void OnSignal(int) {
    if (gOnInterrupt) gOnInterrupt();
}

}  // namespace

void PrepareConsole() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

// A variable that is set but empty counts as not set.
std::optional<std::string> EnvironmentValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

int StderrColumns() {
    winsize ws{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

int StderrRows() {
    winsize ws{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
}

// A hang-up also ends the poll; the read then gives 0, which is reported as the end of input.
int ReadStdinByte(int timeoutMs) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return kStdinNothingYet;
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0) return kStdinEnd;
    if (n < 0) return errno == EINTR || errno == EAGAIN ? kStdinNothingYet : kStdinEnd;
    return c;
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    // Stored before the handlers go in, so the first signal already finds it.
    gOnInterrupt = onInterrupt;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One the program was started ignoring (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &sa, nullptr);
    }
    // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

void WriteStderrAndExit(const char* text, int status) {
    const ssize_t r = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)r;
    // Skips atexit handlers and stdio flushing, so this can be called from a signal handler.
    _exit(status);
}

std::tm UtcTime(std::time_t t) {
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

bool UserLanguageIsJapanese() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first non-empty variable decides: LC_ALL=en_US with LANG=ja_JP gives false.
        if (v && *v) return std::strncmp(v, "ja", 2) == 0;
    }
    return false;
}

}  // namespace k2
