// The write job's operator channels on the main window: status line,
// message boxes, reset prompt, progress bar, Abort button, file dialogs, pump.
#pragma once

#include "link/operator.h"

namespace k2 {

class TForm1;
class TCustForm;

class QtOperatorChannel : public OperatorChannel {
public:
    void AttachWindow(TForm1* form) { form_ = form; }
    void AttachSettingsDialog(TCustForm* custForm) { custForm_ = custForm; }
    // While the window closes during a job no box or dialog is shown any more:
    // boxes count as closed, dialogs as cancelled, so that the job ends quickly.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    // Forgets what the last job said; called as a job starts.
    void BeginJob();
    // What the job said last: the text of its last message box when that came
    // after its last status text, otherwise its last status text ("" if none).
    const std::string& LastWords() const { return boxLast_ ? lastBox_ : lastStatus_; }
    // The program file chosen in the open dialog during the last job (none: no dialog, or cancelled).
    const std::optional<std::string>& ChosenProgram() const { return chosenProgram_; }

    void ShowStatus(const std::string& text) override;
    void ShowBox(const std::string& title, const std::string& text) override;
    bool ShowResetPrompt(const std::string& title, const std::string& text) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetAbortEnabled(bool enabled) override;
    std::optional<std::string> ChooseSRecordFile(const std::string& firstDir) override;
    std::optional<std::string> ChooseDumpFile() override;
    void Pump() override;
    // Where the port has a descriptor, the window's events are answered as
    // they come until input arrives or ms pass; otherwise port.WaitReadable.
    void WaitForInput(SerialPort& port, int ms) override;
    void LinkSettingsLoaded(const LinkSettings& link) override;

private:
    // In English mode, the English meaning of a text's lines that exist only
    // in Japanese (shown with them); otherwise "".
    std::string MeaningOf(const std::string& text) const;

    TForm1* form_ = nullptr;
    TCustForm* custForm_ = nullptr;
    bool quiet_ = false;
    std::string lastStatus_, lastBox_;
    bool boxLast_ = false;
    bool programChoiceCancelled_ = false;  // until the job's next word
    std::optional<std::string> chosenProgram_;
};

}  // namespace k2
