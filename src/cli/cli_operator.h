// The operator channels of kestro2-cli: text on stderr, a progress bar on a
// terminal, Ctrl-C as the Abort button.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/context.h"

namespace k2cli {

class BoardEvents;  // cli/events.h

enum class Verbosity { Quiet, Normal, Verbose };

class CliOperator : public k2::OperatorChannel {
public:
    bool english = false;                 // the job's texts are in English
    std::optional<std::string> dumpFile;  // the save dialog's answer
    bool waitResetPrompt = true;          // wait for Enter on a terminal
    Verbosity verbosity = Verbosity::Normal;
    BoardEvents* events = nullptr;  // --events: the job's phases and progress

    void ShowStatus(const std::string& text) override;
    void ShowBox(const std::string& title, const std::string& text) override;
    void ShowBoxAbout(const std::string& title, const std::string& text, const k2::MessageSubject* subject) override;
    bool ShowResetPrompt(const std::string& title, const std::string& text) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetAbortEnabled(bool enabled) override { abortEnabled_ = enabled; }
    std::optional<std::string> ChooseSRecordFile(const std::string& firstDir) override;
    std::optional<std::string> ChooseDumpFile() override;
    void Pump() override {}
    bool AbortWanted() override;
    void PageSettingsTaken(const k2::JobSettingsT& settings) override;
    void BeginPhase(k2::ProgressPhase phase, int64_t totalBytes) override;
    // A line of the CLI's own (phases, the summary) between the job's texts.
    void Note(const std::string& text);
    // The end of the job: with --quiet, the last status (its outcome) now.
    void Finish();

private:
    void ClearBar();
    void StartPhaseIfNew();
    void LogProgress(double fraction);
    int loggedTenth_ = -1;
    bool tty_ = false;
    bool ttyChecked_ = false;
    bool barShown_ = false;
    bool abortEnabled_ = false;
    int min_ = 0, max_ = 100, pos_ = 0, drawn_ = -1;
    // The phase begun last (counted by serial) and the one whose start was shown.
    k2::ProgressPhase phase_ = k2::ProgressPhase::None;
    int64_t phaseBytes_ = 0;
    int serial_ = 0;
    int phaseSerial_ = 0;
    // The job's bit rate, and its fast-transfer rate (0: none).
    int bitRate_ = 0;
    int fastRate_ = 0;
    std::chrono::steady_clock::time_point phaseStart_{}, lastDraw_{};
    std::string heldStatus_;  // --quiet: the last status, shown at the end
    bool Tty();
};

// Installs the Ctrl-C handler (also for SIGTERM and SIGHUP; one the program
// was started ignoring stays ignored): the first sets AbortRequested at the
// next poll, the second ends the program at once, after the last words (a
// third ends it without them). SIGPIPE is ignored.
void InstallInterruptHandler();
// What must still happen when a second signal ends the program (the report
// lines of the jobs under way); set before the jobs start, emptied before
// what it uses goes away.
void SetLastWords(std::function<void()> words);
bool InterruptRequested();
// The station: the first signal only stops the taking of new boards; the
// jobs are cancelled from the second on, and the program ends at the third.
void SpareFirstInterrupt();
// Every signal so far (spared or not).
int InterruptsReceived();

}  // namespace k2cli

namespace k2cli {

// The terminal shared by several jobs at once: every line goes out whole,
// prefixed with its port. On a terminal the bottom holds one line per board
// (its phase, bytes done of the total, rate and time left; then "done" or a
// "FAILED" mark that stays until the run ends or, in the station, the board
// is pulled out) and a totals line, each cut to
// the terminal's width (a long port name keeps its end) so that a redraw
// never leaves wrapped lines behind. Quiet: no board lines.
class BoardConsole {
public:
    explicit BoardConsole(Verbosity verbosity);
    BoardConsole(std::vector<std::string> ports, Verbosity verbosity);
    // A board that joins the run (also after it started): its index.
    int AddBoard(const std::string& port);
    bool Quiet() const { return quiet_; }
    // A line of the board's (board -1: of the run, without a port).
    void Line(int board, const std::string& text);
    // What the board's progress counts from now on, and the bytes it stands for.
    void Phase(int board, k2::ProgressPhase phase, int64_t totalBytes);
    void Progress(int board, double fraction);
    // The board's job has ended: "done" or "FAILED", then what (its outcome).
    void Ended(int board, bool ok, const std::string& what);
    // A board the station has written and reported: a done board's line
    // leaves the screen (it still counts in the totals); a failed one stays.
    void EndBoard(int board);
    // A board the station wrote has been pulled out: its line leaves the
    // screen, a failed one too (it still counts in the totals), so that the
    // boards still there keep theirs.
    void PulledOut(int board);
    // Clears the board lines (before the summary).
    void Finish();

private:
    struct Board {
        std::string port;
        enum class Mark { Waiting, Running, Done, Failed } mark = Mark::Waiting;
        std::string what;  // how its job ended
        k2::ProgressPhase phase = k2::ProgressPhase::None;
        int64_t totalBytes = 0;
        int64_t earlierBytes = 0;  // moved in the board's finished phases
        double fraction = 0;
        bool clockStarted = false;
        std::chrono::steady_clock::time_point phaseStart{};
        int percent = -1;
        bool retired = false;  // done, and its line no longer shown
        int64_t DoneBytes() const;
    };
    std::string BoardLine(const Board& board, size_t nameRoom, int width) const;
    std::string TotalsLine(int width) const;
    std::vector<size_t> Shown(size_t room) const;
    void Redraw();
    void EraseBars();
    void DrawBars();
    std::mutex m_;
    std::vector<Board> boards_;
    size_t width_ = 0;  // of the longest port name
    bool tty_ = false;
    bool quiet_ = false;
    int drawn_ = 0;  // board lines on the screen
    bool started_ = false;
    std::chrono::steady_clock::time_point start_{}, lastDraw_{};
};

// One job's operator when several run at once. The reset prompt is shown but
// not waited for: the boards are reset beforehand, or by their reset sequence.
// Its phases and progress also go to the board's events, when given.
class BoardOperator : public k2::OperatorChannel {
public:
    BoardOperator(BoardConsole& console, int board, bool english, BoardEvents* events = nullptr)
        : console_(console), board_(board), english_(english), events_(events) {}

    void ShowStatus(const std::string& text) override;
    void ShowBox(const std::string& title, const std::string& text) override;
    bool ShowResetPrompt(const std::string& title, const std::string& text) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetAbortEnabled(bool) override {}
    std::optional<std::string> ChooseSRecordFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> ChooseDumpFile() override { return std::nullopt; }
    void Pump() override {}
    bool AbortWanted() override;
    void BeginPhase(k2::ProgressPhase phase, int64_t totalBytes) override;
    // Quiet: the last status, held back during the job (its outcome), shown now.
    void ShowHeldStatus();

private:
    BoardConsole& console_;
    int board_;
    bool english_;
    BoardEvents* events_;
    std::string heldStatus_;
    int min_ = 0, max_ = 100;
};

}  // namespace k2cli
