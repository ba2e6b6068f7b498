#include "cli/cli_operator.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace k2cli {

namespace {

volatile std::sig_atomic_t gInterrupts = 0;

void OnInterrupt(int) {
    gInterrupts = gInterrupts + 1;
    if (gInterrupts >= 2) {
        static const char msg[] = "\nInterrupted.\n";
        ssize_t r = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)r;
        _exit(1);
    }
}


}  // namespace

void InstallInterruptHandler() {
    struct sigaction sa{};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool InterruptRequested() { return gInterrupts > 0; }

bool CliOperator::Tty() {
    if (!ttyChecked_) {
        tty_ = isatty(STDERR_FILENO) != 0;
        ttyChecked_ = true;
    }
    return tty_;
}

void CliOperator::ClearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
        drawn_ = -1;
    }
}

void CliOperator::ShowStatus(const std::string& text) {
    if (text.empty()) return;
    ClearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void CliOperator::ShowBox(const std::string& title, const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

void CliOperator::ShowResetPrompt(const std::string& title, const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    if (waitResetPrompt && isatty(STDIN_FILENO)) {
        std::fputs("[Enter] ", stderr);
        std::fflush(stderr);
        std::string line;
        std::getline(std::cin, line);
    }
    std::fflush(stderr);
}

void CliOperator::SetProgressRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = maximum;
    drawn_ = -1;
}

void CliOperator::SetProgressPosition(int position) {
    pos_ = position;
    if (!Tty()) return;
    int span = max_ - min_;
    int percent = span > 0 ? (pos_ - min_) * 100 / span : 100;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent == drawn_) return;
    drawn_ = percent;
    const int width = 40;
    int filled = percent * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
    std::fflush(stderr);
    barShown_ = true;
}

std::optional<std::string> CliOperator::ChooseSRecordFile(const std::string&) { return std::nullopt; }

std::optional<std::string> CliOperator::ChooseDumpFile() { return dumpFile; }

void CliOperator::Pump() {
    if (ctx && InterruptRequested() && !ctx->AbortRequested) ctx->AbortRequested = true;
}

}  // namespace k2cli
