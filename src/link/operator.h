// The operator channels: everything a write job asks of its operator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace k2 {

struct LinkSettings;
struct JobSettingsT;

// What a message box is about, for a front end that names it: the file or
// port, and the folders a data file was looked for in.
struct MessageSubject {
    std::string path;
    std::vector<std::string> searched;
};

// What the progress bar counts.
enum class ProgressPhase { None, SendingProgram, Writing, Verifying };

// Implemented by the window (Qt), the CLI (text on stderr) and tests (a recorder).
// All texts are UTF-8.
class OperatorChannel {
public:
    virtual ~OperatorChannel() = default;

    // Status line; shown at once, also when the caller does not pump.
    virtual void ShowStatus(const std::string& text) = 0;
    // A modal box with one OK button; returns when the operator has closed it.
    virtual void ShowBox(const std::string& title, const std::string& text) = 0;
    // The reset prompt: a modal box with one OK button, waited for. False
    // when the operator cancelled the job there instead (nothing is sent then).
    virtual bool ShowResetPrompt(const std::string& title, const std::string& text) = 0;
    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetAbortEnabled(bool enabled) = 0;
    // The S-record open dialog; empty when cancelled. firstDir is ProgramDir.
    virtual std::optional<std::string> ChooseSRecordFile(const std::string& firstDir) = 0;
    // The dump save dialog ("ベリファイデータの保存"); empty when cancelled.
    virtual std::optional<std::string> ChooseDumpFile() = 0;
    // One pass of the user-interface event loop.
    virtual void Pump() = 0;
    // Waits at most ms milliseconds for the port's input, returning as soon as
    // some arrives (port.WaitReadable); a window answers its events meanwhile,
    // each as it comes. The caller keeps its own time.
    virtual void WaitForInput(SerialPort& port, int ms) { port.WaitReadable(ms); }
    // The job has read the link settings again (the settings dialog shows them).
    virtual void LinkSettingsLoaded(const LinkSettings&) {}
    // The job has taken the page's values (its bit rates among them).
    virtual void PageSettingsTaken(const JobSettingsT&) {}
    // A box about a file or port (subject null: about nothing in particular);
    // a front end that does not name subjects shows the plain box.
    virtual void ShowBoxAbout(const std::string& title, const std::string& text, const MessageSubject* subject) {
        (void)subject;
        ShowBox(title, text);
    }
    // A progress phase begins: what the bar counts from now on, and the bytes
    // its whole range stands for (0: not counted in bytes).
    virtual void BeginPhase(ProgressPhase phase, int64_t totalBytes) {
        (void)phase;
        (void)totalBytes;
    }
    // The operator asked for the job to be aborted (Ctrl-C); asked after every
    // pump, true until the program ends.
    virtual bool AbortWanted() { return false; }
};

// An operator that shows nothing and cancels every dialog: for batch work
// that only needs the outcome (benchmarks, fuzzing). Keeps the last text shown.
class SilentOperator : public OperatorChannel {
public:
    std::string last;
    void ShowStatus(const std::string& text) override { last = text; }
    void ShowBox(const std::string&, const std::string& text) override { last = text; }
    bool ShowResetPrompt(const std::string&, const std::string&) override { return true; }
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void SetAbortEnabled(bool) override {}
    std::optional<std::string> ChooseSRecordFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> ChooseDumpFile() override { return std::nullopt; }
    void Pump() override {}
};

}  // namespace k2
