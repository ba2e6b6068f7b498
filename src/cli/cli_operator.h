// The operator channels of kestro2-cli: text on stderr, a progress bar on a
// terminal, Ctrl-C as the Abort button.
#pragma once

#include <optional>
#include <string>

#include "link/context.h"

namespace k2cli {

class CliOperator : public k2::OperatorChannel {
public:
    k2::Context* ctx = nullptr;              // set once the context exists
    std::optional<std::string> dumpFile;     // the save dialog's answer
    bool waitResetPrompt = true;             // wait for Enter on a terminal

    void ShowStatus(const std::string& text) override;
    void ShowBox(const std::string& title, const std::string& text) override;
    bool ShowResetPrompt(const std::string& title, const std::string& text) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetAbortEnabled(bool enabled) override { abortEnabled_ = enabled; }
    std::optional<std::string> ChooseSRecordFile(const std::string& firstDir) override;
    std::optional<std::string> ChooseDumpFile() override;
    void Pump() override;

private:
    void ClearBar();
    bool tty_ = false;
    bool ttyChecked_ = false;
    bool barShown_ = false;
    bool abortEnabled_ = false;
    int min_ = 0, max_ = 100, pos_ = 0, drawn_ = -1;
    bool Tty();
};

// Installs the Ctrl-C handler (also for SIGTERM and SIGHUP): the first sets
// AbortRequested at the next poll, the second ends the program at once.
// SIGPIPE is ignored.
void InstallInterruptHandler();
bool InterruptRequested();

}  // namespace k2cli
