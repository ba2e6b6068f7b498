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

enum class Verbosity { Quiet, Normal, Verbose };

class CliOperator : public k2::OperatorChannel {
public:
    bool english = false;                 // the job's texts are in English
    std::optional<std::string> dumpFile;  // the save dialog's answer
    bool waitResetPrompt = true;          // wait for Enter on a terminal
    Verbosity verbosity = Verbosity::Normal;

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
// prefixed with its port; on a terminal each port keeps its own progress line
// at the bottom, cut to the terminal's width (a long port name keeps its end)
// so that a redraw never leaves wrapped lines behind. Quiet: no progress lines.
class BoardConsole {
public:
    BoardConsole(std::vector<std::string> ports, Verbosity verbosity);
    bool Quiet() const { return quiet_; }
    // A board that came while the others run (the station); its number.
    int AddBoard(const std::string& port);
    // A line of the board's (board -1: of the run, without a port).
    void Line(int board, const std::string& text);
    void Progress(int board, int percent);
    // The board's job has ended: its progress line goes (the station).
    void EndBoard(int board);
    // Clears the progress lines (before the summary).
    void Finish();

private:
    void EraseBars();
    void DrawBars();
    std::mutex m_;
    std::vector<std::string> ports_;
    std::vector<int> percent_;
    size_t width_ = 0;  // of the longest port name
    bool tty_ = false;
    bool quiet_ = false;
    int drawn_ = 0;  // progress lines on the screen
};

// One job's operator when several run at once. The reset prompt is shown but
// not waited for: the boards are reset beforehand, or by their reset sequence.
class BoardOperator : public k2::OperatorChannel {
public:
    BoardOperator(BoardConsole& console, int board, bool english)
        : console_(console), board_(board), english_(english) {}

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
    // Quiet: the last status, held back during the job (its outcome), shown now.
    void ShowHeldStatus();

private:
    BoardConsole& console_;
    int board_;
    bool english_;
    std::string heldStatus_;
    int min_ = 0, max_ = 100;
};

}  // namespace k2cli
