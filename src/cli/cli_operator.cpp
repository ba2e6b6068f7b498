#include "cli/cli_operator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/console.h"

namespace k2cli {

namespace {

// Counted from a signal handler (POSIX) or the console's control thread (Windows).
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt() {
    if (++gInterrupts >= 2) k2::WriteStderrAndExit("\nInterrupted.\n", 1);
}


// Waits for a line on stdin. False for Ctrl-C (also one that came just
// before the wait) and for the end of input: both cancel the job.
bool WaitForEnter() {
    for (;;) {
        if (gInterrupts > 0) return false;
        const int c = k2::ReadStdinByte(100);
        if (c == k2::kStdinEnd) return false;
        if (c == '\n') return true;
    }
}

}  // namespace

void InstallInterruptHandler() {
    // A closed terminal cancels like Ctrl-C; a closed pipe on stderr must not
    // end the program with the target half way through the protocol.
    k2::InstallInterruptHandler(OnInterrupt);
}

bool InterruptRequested() { return gInterrupts > 0; }

bool CliOperator::Tty() {
    if (!ttyChecked_) {
        tty_ = k2::StderrIsTerminal();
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

bool CliOperator::ShowResetPrompt(const std::string& title, const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    bool answered = true;
    if (waitResetPrompt && k2::StdinIsTerminal()) {
        std::fputs("[Enter] ", stderr);
        std::fflush(stderr);
        answered = WaitForEnter();
        if (!answered) std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    return answered && !InterruptRequested();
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

BoardConsole::BoardConsole(std::vector<std::string> ports)
    : ports_(std::move(ports)), percent_(ports_.size(), -1), tty_(k2::StderrIsTerminal())
{
    for (const std::string& p : ports_) width_ = std::max(width_, p.size());
}

void BoardConsole::EraseBars() {
    if (drawn_ > 0) std::fprintf(stderr, "\033[%dA\033[J", drawn_);
    drawn_ = 0;
}

void BoardConsole::DrawBars() {
    if (!tty_) return;
    for (size_t i = 0; i < ports_.size(); ++i) {
        if (percent_[i] < 0) continue;
        const int width = 40;
        const int filled = percent_[i] * width / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        std::fprintf(stderr, "[%-*s] [%s] %3d%%\n", static_cast<int>(width_), ports_[i].c_str(), bar.c_str(), percent_[i]);
        ++drawn_;
    }
}

void BoardConsole::Line(int board, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    EraseBars();
    // Every line of a text of several lines carries the port.
    size_t start = 0;
    do {
        const size_t end = text.find('\n', start);
        std::fprintf(stderr, "[%s] %s\n", ports_[static_cast<size_t>(board)].c_str(),
                     text.substr(start, end - start).c_str());
        start = end == std::string::npos ? end : end + 1;
    } while (start < text.size());
    DrawBars();
    std::fflush(stderr);
}

void BoardConsole::Progress(int board, int percent) {
    if (!tty_) return;
    std::lock_guard<std::mutex> lock(m_);
    int& shown = percent_[static_cast<size_t>(board)];
    if (shown == percent) return;
    shown = percent;
    EraseBars();
    DrawBars();
    std::fflush(stderr);
}

void BoardConsole::Finish() {
    std::lock_guard<std::mutex> lock(m_);
    EraseBars();
    std::fill(percent_.begin(), percent_.end(), -1);
    std::fflush(stderr);
}

void BoardOperator::ShowStatus(const std::string& text) {
    if (!text.empty()) console_.Line(board_, text);
}

void BoardOperator::ShowBox(const std::string& title, const std::string& text) {
    console_.Line(board_, title + ": " + text);
}

bool BoardOperator::ShowResetPrompt(const std::string& title, const std::string& text) {
    console_.Line(board_, title + ": " + text);
    return !InterruptRequested();
}

void BoardOperator::SetProgressRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = maximum;
}

void BoardOperator::SetProgressPosition(int position) {
    const int span = max_ - min_;
    const int percent = span > 0 ? (position - min_) * 100 / span : 100;
    console_.Progress(board_, std::clamp(percent, 0, 100));
}

void BoardOperator::Pump() {
    if (ctx && InterruptRequested() && !ctx->AbortRequested) ctx->AbortRequested = true;
}

}  // namespace k2cli
