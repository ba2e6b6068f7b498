// An operator channel for tests: records everything a job shows or asks of its
// operator, and answers the file dialogs with configured names.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/context.h"
#include "link/operator.h"

namespace k2test {

class RecordingOperator : public k2::OperatorChannel {
public:
    struct Box {
        std::string title;
        std::string text;
    };

    // Everything recorded, in order of arrival.
    std::vector<std::string> statuses;
    std::vector<Box> boxes;
    std::vector<Box> resetPrompts;
    std::vector<std::pair<int, int>> progressRanges;  // (minimum, maximum)
    std::vector<int> progressPositions;
    std::vector<bool> abortEnabled;              // every SetAbortEnabled call
    std::vector<std::string> sRecordDialogDirs;  // firstDir of each open dialog
    int dumpDialogCount = 0;
    int pumpCount = 0;
    std::vector<k2::LinkSettings> linkSettingsLoaded;

    // Dialog answers; nullopt acts as "cancelled".
    std::optional<std::string> sRecordAnswer;
    std::optional<std::string> dumpAnswer;
    bool resetAnswer = true;  // false: the prompt cancels the job

    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowBox(const std::string& title, const std::string& text) override { boxes.push_back({title, text}); }
    bool ShowResetPrompt(const std::string& title, const std::string& text) override {
        resetPrompts.push_back({title, text});
        return resetAnswer;
    }
    void SetProgressRange(int minimum, int maximum) override { progressRanges.emplace_back(minimum, maximum); }
    void SetProgressPosition(int position) override { progressPositions.push_back(position); }
    void SetAbortEnabled(bool enabled) override { abortEnabled.push_back(enabled); }
    std::optional<std::string> ChooseSRecordFile(const std::string& firstDir) override {
        sRecordDialogDirs.push_back(firstDir);
        return sRecordAnswer;
    }
    std::optional<std::string> ChooseDumpFile() override {
        ++dumpDialogCount;
        return dumpAnswer;
    }
    void Pump() override { ++pumpCount; }
    void LinkSettingsLoaded(const k2::LinkSettings& s) override { linkSettingsLoaded.push_back(s); }

    // Helpers for assertions.
    std::string LastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }
    std::string LastBoxText() const { return boxes.empty() ? std::string() : boxes.back().text; }
    bool SawBoxText(const std::string& text) const {
        for (const Box& b : boxes)
            if (b.text == text) return true;
        return false;
    }
    bool SawStatus(const std::string& text) const {
        for (const std::string& s : statuses)
            if (s == text) return true;
        return false;
    }
    void Clear() {
        statuses.clear();
        boxes.clear();
        resetPrompts.clear();
        progressRanges.clear();
        progressPositions.clear();
        abortEnabled.clear();
        sRecordDialogDirs.clear();
        dumpDialogCount = 0;
        pumpCount = 0;
        linkSettingsLoaded.clear();
    }
};

// An operator that presses Abort at its first pump after a chosen text was shown.
struct AbortingOperator : RecordingOperator {
    k2::Context* ctx = nullptr;
    std::string trigger;
    bool armed = false;
    void ShowStatus(const std::string& text) override {
        RecordingOperator::ShowStatus(text);
        if (!trigger.empty() && text == trigger) armed = true;
    }
    void ShowBox(const std::string& title, const std::string& text) override {
        RecordingOperator::ShowBox(title, text);
        if (!trigger.empty() && text == trigger) armed = true;
    }
    void Pump() override {
        RecordingOperator::Pump();
        if (armed && ctx) ctx->AbortRequested = true;
    }
};

}  // namespace k2test
