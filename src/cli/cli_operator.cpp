#include "cli/cli_operator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#include <cerrno>
#endif

#include "cli/events.h"
#include "job/job_texts.h"

#include "platform/console.h"

namespace k2cli {

namespace {

// Counted from a signal handler (POSIX) or the console's control thread (Windows).
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The signals that only stop the taking of new boards (the station): the
// jobs are cancelled from the next one on.
std::atomic<int> gSpared{0};

std::mutex gLastWordsLock;
std::function<void()> gLastWords;

// The second signal's end: the last words, then the exit.
[[noreturn]] void EndWithLastWords() {
    {
        std::lock_guard<std::mutex> lock(gLastWordsLock);
        if (gLastWords) gLastWords();
    }
    k2::WriteStderrAndExit("\nInterrupted.\n", 1);
}

#ifdef _WIN32
// The console's control thread may take its time.
void OnInterrupt() {
    if (++gInterrupts - gSpared >= 2) EndWithLastWords();
}
#else
// A signal handler may do little: the second signal wakes a thread that
// says the last words; a third (or one before that thread exists) ends the
// program at once.
int gWakePipe[2] = {-1, -1};

void OnInterrupt() {
    const int n = ++gInterrupts - gSpared;
    if (n < 2) return;
    const char wake = 1;
    if (n > 2 || gWakePipe[1] < 0 || ::write(gWakePipe[1], &wake, 1) != 1)
        k2::WriteStderrAndExit("\nInterrupted.\n", 1);
}

void StartLastWordsThread() {
    if (::pipe(gWakePipe) != 0) return;
    std::thread([] {
        char wake = 0;
        for (;;) {
            const ssize_t got = ::read(gWakePipe[0], &wake, 1);
            if (got == 1) EndWithLastWords();
            if (got == 0 || errno != EINTR) return;
        }
    }).detach();
}
#endif

// Waits for a line on stdin. False for Ctrl-C (also one that came just
// before the wait) and for the end of input: both cancel the job.
bool WaitForEnter() {
    for (;;) {
        if (InterruptRequested()) return false;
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

void SetLastWords(std::function<void()> words) {
    {
        std::lock_guard<std::mutex> lock(gLastWordsLock);
        gLastWords = std::move(words);
    }
#ifndef _WIN32
    static std::once_flag started;
    std::call_once(started, StartLastWordsThread);
#endif
}

bool InterruptRequested() { return gInterrupts > gSpared; }

void SpareFirstInterrupt() { gSpared = 1; }

int InterruptsReceived() { return gInterrupts; }

bool CliOperator::Tty() {
    if (!ttyChecked_) {
        tty_ = k2::StderrIsTerminal();
        ttyChecked_ = true;
    }
    return tty_;
}

namespace {

int TerminalWidth() {
    const int columns = k2::StderrColumns();
    return columns >= 40 ? columns : 80;
}

std::string Duration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

const char* PhaseName(k2::Context::Phase phase) {
    switch (phase) {
    case k2::Context::Phase::SendingProgram: return "sending the writing program";
    case k2::Context::Phase::Writing: return "writing";
    case k2::Context::Phase::Verifying: return "reading back for the verify";
    case k2::Context::Phase::None: break;
    }
    return "working";
}

// "  file: PATH" and "  looked in: A, B" for the file or port a message is about.
std::string SubjectLines(const k2::MessageSubject& subject, const std::string& shownText) {
    std::string lines;
    if (!subject.path.empty() && shownText.find(subject.path) == std::string::npos)
        lines += "  file: " + subject.path + "\n";
    if (!subject.searched.empty()) {
        lines += "  looked in:";
        for (size_t i = 0; i < subject.searched.size(); ++i) lines += (i ? ", " : " ") + subject.searched[i];
        lines += "\n";
    }
    return lines;
}

// A message as the CLI prints it: "title: " before its text, as described;
// in English mode, when the title or a line of the text exists only in
// Japanese, one more line with their English meaning in parentheses.
std::string CliMessage(const std::string& title, const std::string& text, bool englishMode) {
    std::string out = (title.empty() ? std::string() : title + ": ") + text + "\n";
    if (!englishMode) return out;
    std::string meaning = title.empty() ? std::string() : k2::EnglishMeaningOf(title);
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = k2::EnglishMeaningOf(std::string_view(text).substr(start, end - start));
        if (!line.empty()) meaning += (meaning.empty() ? "" : ": ") + line;
        start = end + 1;
    }
    return meaning.empty() ? out : out + "(" + meaning + ")\n";
}

// The progress line: bar, bytes done of total, rate, elapsed and time left,
// within width columns. totalBytes 0: the percentage only.
std::string ProgressLine(double fraction, int64_t totalBytes, double elapsedSeconds, int width) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    char figures[160];
    if (totalBytes > 0) {
        const auto done = static_cast<int64_t>(fraction * static_cast<double>(totalBytes) + 0.5);
        const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0;
        const std::string left = rate > 0 ? Duration(static_cast<double>(totalBytes - done) / rate) : "--:--";
        // Fields of fixed width, so the bar keeps its length through a phase.
        const int digits = static_cast<int>(std::to_string(totalBytes).size());
        std::snprintf(figures, sizeof figures, " %*lld/%lld bytes %7.0f B/s %5s elapsed %5s left", digits,
                      static_cast<long long>(done), static_cast<long long>(totalBytes), rate,
                      Duration(elapsedSeconds).c_str(), left.c_str());
    } else {
        std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(fraction * 100));
    }
    const int barWidth = std::clamp(width - 3 - static_cast<int>(std::strlen(figures)), 10, 40);
    const int filled = static_cast<int>(fraction * barWidth);
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(barWidth - filled), '.') + "]" + figures;
    if (static_cast<int>(line.size()) >= width) line.resize(static_cast<size_t>(width - 1));
    return line;
}

}  // namespace

void CliOperator::ClearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
        drawn_ = -1;
    }
}

void CliOperator::Note(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void CliOperator::ShowStatus(const std::string& text) {
    if (text.empty()) return;
    if (verbosity == Verbosity::Quiet) {
        heldStatus_ = text;
        return;
    }
    ClearBar();
    std::fputs(CliMessage("", text, english).c_str(), stderr);
    std::fflush(stderr);
}

void CliOperator::ShowBox(const std::string& title, const std::string& text) { ShowBoxAbout(title, text, nullptr); }

void CliOperator::ShowBoxAbout(const std::string& title, const std::string& text, const k2::MessageSubject* subject) {
    ClearBar();
    std::string shown = CliMessage(title, text, english);
    if (subject) shown += SubjectLines(*subject, text);
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
}

void CliOperator::Finish() {
    if (verbosity == Verbosity::Quiet && !heldStatus_.empty())
        std::fputs(CliMessage("", heldStatus_, english).c_str(), stderr);
    heldStatus_.clear();
    ClearBar();
    std::fflush(stderr);
}

bool CliOperator::ShowResetPrompt(const std::string& title, const std::string& text) {
    ClearBar();
    std::fputs(CliMessage(title, text, english).c_str(), stderr);
    bool answered = true;
    if (waitResetPrompt && k2::StdinIsTerminal()) {
        std::fputs("Reset the board into boot mode, then press Enter (Ctrl-C cancels).\n[Enter] ", stderr);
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

void CliOperator::PageSettingsTaken(const k2::JobSettingsT& settings) {
    bitRate_ = settings.bitRate;
    const int i = settings.fastRateIndex;
    fastRate_ = settings.fastTransfer && i >= 0 && i < static_cast<int>(k2::FastRateTable.size())
                    ? k2::FastRateTable[static_cast<size_t>(i)]
                    : 0;
}

void CliOperator::BeginPhase(k2::ProgressPhase phase, int64_t totalBytes) {
    if (events) events->Phase(phase, totalBytes);
    phase_ = phase;
    phaseBytes_ = totalBytes;
    ++serial_;
}

void CliOperator::StartPhaseIfNew() {
    if (serial_ == phaseSerial_) return;
    phaseSerial_ = serial_;
    phaseStart_ = std::chrono::steady_clock::now();
    lastDraw_ = phaseStart_;
    drawn_ = -1;
    loggedTenth_ = -1;
    if (verbosity != Verbosity::Verbose) return;
    std::string line = std::string("phase: ") + PhaseName(phase_);
    if (phaseBytes_ > 0) line += ", " + std::to_string(phaseBytes_) + " bytes";
    line += ", bit rate " + std::to_string(bitRate_);
    if (fastRate_ > 0) line += ", fast transfer " + std::to_string(fastRate_);
    Note(line);
}

// Without a terminal (a pipe, a CI log): one plain line at every tenth of a
// phase, and at least every 5 s of a long one.
void CliOperator::LogProgress(double fraction) {
    const int tenth = static_cast<int>(fraction * 10);
    const auto now = std::chrono::steady_clock::now();
    if (tenth <= loggedTenth_ && now - lastDraw_ < std::chrono::seconds(5)) return;
    loggedTenth_ = std::max(loggedTenth_, tenth);
    lastDraw_ = now;
    std::string line =
        std::string("progress: ") + PhaseName(phase_) + " " + std::to_string(static_cast<int>(fraction * 100)) + "%";
    if (const int64_t total = phaseBytes_; total > 0)
        line += " (" + std::to_string(static_cast<int64_t>(fraction * static_cast<double>(total) + 0.5)) + "/" +
                std::to_string(total) + " bytes)";
    Note(line);
}

void CliOperator::SetProgressPosition(int position) {
    pos_ = position;
    StartPhaseIfNew();
    const int span = max_ - min_;
    const double fraction = span > 0 ? std::clamp(static_cast<double>(pos_ - min_) / span, 0.0, 1.0) : 1.0;
    if (events) events->Progress(fraction);
    if (verbosity == Verbosity::Quiet) return;
    if (!Tty()) return LogProgress(fraction);
    const int percent = static_cast<int>(fraction * 100);
    const auto now = std::chrono::steady_clock::now();
    // Redrawn at every new percent, and often enough for the rate to move.
    if (percent == drawn_ && now - lastDraw_ < std::chrono::milliseconds(250)) return;
    drawn_ = percent;
    lastDraw_ = now;
    const int64_t total = phaseBytes_;
    const double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
    std::fprintf(stderr, "\r%s\033[K", ProgressLine(fraction, total, elapsed, TerminalWidth()).c_str());
    std::fflush(stderr);
    barShown_ = true;
}

std::optional<std::string> CliOperator::ChooseSRecordFile(const std::string&) { return std::nullopt; }

std::optional<std::string> CliOperator::ChooseDumpFile() { return dumpFile; }

bool CliOperator::AbortWanted() { return InterruptRequested(); }

BoardConsole::BoardConsole(Verbosity verbosity) : tty_(k2::StderrIsTerminal()), quiet_(verbosity == Verbosity::Quiet) {}

BoardConsole::BoardConsole(std::vector<std::string> ports, Verbosity verbosity) : BoardConsole(verbosity) {
    for (const std::string& p : ports) AddBoard(p);
}

int BoardConsole::AddBoard(const std::string& port) {
    std::lock_guard<std::mutex> lock(m_);
    Board board;
    board.port = port;
    boards_.push_back(std::move(board));
    width_ = std::max(width_, port.size());
    return static_cast<int>(boards_.size()) - 1;
}

namespace {

// A port's name in at most `room` characters: a longer one keeps its end,
// where the names of adapters of one kind differ ("...A1B2C3-if00-port0").
std::string NameInRoom(const std::string& name, size_t room) {
    if (name.size() <= room) return name;
    if (room <= 3) return name.substr(name.size() - room);
    return "..." + name.substr(name.size() - (room - 3));
}

// "32768", or "4.19M" for a large count.
std::string ByteCount(int64_t bytes) {
    char text[32];
    if (bytes < 1000000) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bytes));
    else std::snprintf(text, sizeof text, "%.2fM", static_cast<double>(bytes) / 1e6);
    return text;
}

const char* PhaseLabel(k2::ProgressPhase phase) {
    switch (phase) {
    case k2::ProgressPhase::SendingProgram: return "program";
    case k2::ProgressPhase::Writing: return "writing";
    case k2::ProgressPhase::Verifying: return "verifying";
    case k2::ProgressPhase::None: break;
    }
    return "starting";
}

// The board lines' figures take at most this many columns; the name the rest.
constexpr int kFiguresWidth = 52;

std::string CutToWidth(std::string line, int width) {
    if (static_cast<int>(line.size()) >= width) line.resize(static_cast<size_t>(std::max(width - 1, 0)));
    return line;
}

}  // namespace

int64_t BoardConsole::Board::DoneBytes() const {
    return earlierBytes + static_cast<int64_t>(fraction * static_cast<double>(totalBytes) + 0.5);
}

// "[...A1B2C3D4-if00-port0] writing    37%  12288/32768 B   9600 B/s  0:02 left"
std::string BoardConsole::BoardLine(const Board& b, size_t nameRoom, int width) const {
    char figures[160];
    const int64_t done = static_cast<int64_t>(b.fraction * static_cast<double>(b.totalBytes) + 0.5);
    if (b.mark == Board::Mark::Done) {
        std::snprintf(figures, sizeof figures, "done      %s", b.what.c_str());
    } else if (b.mark == Board::Mark::Failed) {
        std::snprintf(figures, sizeof figures, "FAILED    %s (in %s)", b.what.c_str(), PhaseLabel(b.phase));
    } else if (b.totalBytes > 0) {
        const double elapsed =
            b.clockStarted ? std::chrono::duration<double>(std::chrono::steady_clock::now() - b.phaseStart).count() : 0;
        const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
        const std::string left = rate > 0 ? Duration(static_cast<double>(b.totalBytes - done) / rate) : "--:--";
        std::snprintf(figures, sizeof figures, "%-9s %3d%% %6s/%s B %6.0f B/s %5s left", PhaseLabel(b.phase),
                      b.percent < 0 ? 0 : b.percent, ByteCount(done).c_str(), ByteCount(b.totalBytes).c_str(), rate,
                      left.c_str());
    } else {
        std::snprintf(figures, sizeof figures, "%-9s %3d%%", PhaseLabel(b.phase), b.percent < 0 ? 0 : b.percent);
    }
    char line[512];
    std::snprintf(line, sizeof line, "[%-*s] %s", static_cast<int>(nameRoom), NameInRoom(b.port, nameRoom).c_str(),
                  figures);
    return CutToWidth(line, width);
}

// "boards: 2 done, 1 failed, 1 running, 0 waiting; 98304 bytes moved, 28800 B/s"
std::string BoardConsole::TotalsLine(int width) const {
    int done = 0, failed = 0, running = 0, waiting = 0;
    int64_t bytes = 0;
    for (const Board& b : boards_) {
        done += b.mark == Board::Mark::Done;
        failed += b.mark == Board::Mark::Failed;
        running += b.mark == Board::Mark::Running;
        waiting += b.mark == Board::Mark::Waiting;
        bytes += b.DoneBytes();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[256];
    std::snprintf(line, sizeof line, "boards: %d done, %d failed, %d running, %d waiting; %s bytes moved, %.0f B/s",
                  done, failed, running, waiting, ByteCount(bytes).c_str(),
                  elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0.0);
    return CutToWidth(line, width);
}

void BoardConsole::EraseBars() {
    if (drawn_ > 0) std::fprintf(stderr, "\033[%dA\033[J", drawn_);
    drawn_ = 0;
}

// The boards whose lines fit into `room` lines: the failed ones first, then
// those running, then those done, each in the order of the boards; boards
// not started yet have none.
std::vector<size_t> BoardConsole::Shown(size_t room) const {
    std::vector<size_t> shown;
    for (const Board::Mark mark : {Board::Mark::Failed, Board::Mark::Running, Board::Mark::Done})
        for (size_t i = 0; i < boards_.size() && shown.size() < room; ++i)
            if (boards_[i].mark == mark && !boards_[i].retired) shown.push_back(i);
    std::sort(shown.begin(), shown.end());
    return shown;
}

void BoardConsole::DrawBars() {
    if (!tty_ || quiet_ || !started_) return;
    const int width = TerminalWidth();
    const size_t nameRoom = std::min(width_, static_cast<size_t>(std::max(12, width - 1 - 3 - kFiguresWidth)));
    // Every line must stay on the screen for the next redraw to take it back:
    // a row for the cursor, one for the totals, one for the boards left out.
    const int rows = k2::StderrRows() > 0 ? k2::StderrRows() : 24;
    const size_t started = static_cast<size_t>(std::count_if(
        boards_.begin(), boards_.end(), [](const Board& b) { return b.mark != Board::Mark::Waiting && !b.retired; }));
    const size_t fit = static_cast<size_t>(std::max(rows - 2, 1));
    const std::vector<size_t> shown = Shown(started <= fit ? fit : fit - 1);
    std::string area;
    for (const size_t i : shown) area += BoardLine(boards_[i], nameRoom, width) + "\n";
    if (shown.size() < started)
        area += CutToWidth("(" + std::to_string(started - shown.size()) + " more boards)", width) + "\n";
    area += TotalsLine(width) + "\n";
    drawn_ = static_cast<int>(std::count(area.begin(), area.end(), '\n'));
    std::fputs(area.c_str(), stderr);
    lastDraw_ = std::chrono::steady_clock::now();
}

void BoardConsole::Redraw() {
    EraseBars();
    DrawBars();
    std::fflush(stderr);
}

void BoardConsole::Line(int board, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    EraseBars();
    // Every line of a text of several lines carries the port.
    size_t start = 0;
    do {
        const size_t end = text.find('\n', start);
        const std::string prefix = board < 0 ? "" : "[" + boards_[static_cast<size_t>(board)].port + "] ";
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.substr(start, end - start).c_str());
        start = end == std::string::npos ? end : end + 1;
    } while (start < text.size());
    DrawBars();
    std::fflush(stderr);
}

void BoardConsole::Phase(int board, k2::ProgressPhase phase, int64_t totalBytes) {
    std::lock_guard<std::mutex> lock(m_);
    Board& b = boards_[static_cast<size_t>(board)];
    if (!started_) start_ = std::chrono::steady_clock::now();
    started_ = true;
    b.earlierBytes = b.DoneBytes();
    b.mark = Board::Mark::Running;
    b.phase = phase;
    b.totalBytes = totalBytes;
    b.fraction = 0;
    b.percent = -1;
    b.clockStarted = false;
    if (tty_ && !quiet_) Redraw();
}

void BoardConsole::Progress(int board, double fraction) {
    std::lock_guard<std::mutex> lock(m_);
    Board& b = boards_[static_cast<size_t>(board)];
    const auto now = std::chrono::steady_clock::now();
    if (!b.clockStarted) {
        b.clockStarted = true;
        b.phaseStart = now;
    }
    if (b.mark == Board::Mark::Waiting) b.mark = Board::Mark::Running;
    if (!started_) start_ = now;
    started_ = true;
    b.fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(b.fraction * 100);
    // Redrawn at a new percent or often enough for the rates to move, but
    // at most ten times a second for all boards together.
    const bool moved = percent != b.percent;
    b.percent = percent;
    const auto since = now - lastDraw_;
    if (!tty_ || quiet_ || since < std::chrono::milliseconds(100) || (!moved && since < std::chrono::milliseconds(250)))
        return;
    Redraw();
}

void BoardConsole::Ended(int board, bool ok, const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    Board& b = boards_[static_cast<size_t>(board)];
    if (!started_) start_ = std::chrono::steady_clock::now();
    started_ = true;
    b.mark = ok ? Board::Mark::Done : Board::Mark::Failed;
    b.what = what;
    if (tty_ && !quiet_) Redraw();
}

void BoardConsole::EndBoard(int board) {
    std::lock_guard<std::mutex> lock(m_);
    Board& b = boards_[static_cast<size_t>(board)];
    if (b.mark != Board::Mark::Done) return;  // a failed mark stays
    b.retired = true;
    if (tty_ && !quiet_) Redraw();
}

void BoardConsole::PulledOut(int board) {
    std::lock_guard<std::mutex> lock(m_);
    Board& b = boards_[static_cast<size_t>(board)];
    if (b.retired) return;
    b.retired = true;
    if (tty_ && !quiet_) Redraw();
}

void BoardConsole::Finish() {
    std::lock_guard<std::mutex> lock(m_);
    EraseBars();
    std::fflush(stderr);
}

void BoardOperator::ShowStatus(const std::string& text) {
    if (text.empty()) return;
    if (console_.Quiet()) heldStatus_ = text;
    else console_.Line(board_, text);
}

void BoardOperator::ShowHeldStatus() {
    if (!heldStatus_.empty()) console_.Line(board_, heldStatus_);
    heldStatus_.clear();
}

void BoardOperator::ShowBox(const std::string& title, const std::string& text) {
    std::string shown = CliMessage(title, text, english_);
    shown.pop_back();  // its final line break
    console_.Line(board_, shown);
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
    const double fraction = span > 0 ? static_cast<double>(position - min_) / span : 1.0;
    console_.Progress(board_, fraction);
    if (events_) events_->Progress(fraction);
}

void BoardOperator::BeginPhase(k2::ProgressPhase phase, int64_t totalBytes) {
    if (phase != k2::ProgressPhase::None) console_.Phase(board_, phase, totalBytes);
    if (events_) events_->Phase(phase, totalBytes);
}

bool BoardOperator::AbortWanted() { return InterruptRequested(); }

}  // namespace k2cli
