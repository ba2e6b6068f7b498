#include "app/qt_operator.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "app/cust_form.h"
#include "app/main_form.h"
#include "app/text_codec.h"
#include "job/job_texts.h"

namespace k2 {

namespace {

// A message box whose title and texts Ctrl+C copies.
class CopyableBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        QString all = windowTitle() + QStringLiteral("\n\n") + text();
        if (!informativeText().isEmpty()) all += QStringLiteral("\n\n") + informativeText();
        QGuiApplication::clipboard()->setText(all);
    }
};

void ModalBox(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text,
              const std::string& meaning = std::string()) {
    CopyableBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.setInformativeText(QString::fromStdString(meaning));
    // The texts can be selected with the mouse; Ctrl+C copies title and texts.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

// The English meanings of the lines of a text that exist only in Japanese,
// one a line ("" when there are none).
std::string EnglishMeaningsOfLines(const std::string& text) {
    std::string meanings;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = EnglishMeaningOf(std::string_view(text).substr(start, end - start));
        if (!line.empty()) meanings += (meanings.empty() ? "" : "\n") + line;
        start = end + 1;
    }
    return meanings;
}

std::string InParentheses(const std::string& meaning) {
    std::string flat = meaning;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    return flat.empty() ? flat : " (" + flat + ")";
}

std::optional<std::string> RunFileDialog(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return ToCorePath(files.first());
}

}  // namespace

void QtOperatorChannel::BeginJob() {
    lastStatus_.clear();
    lastBox_.clear();
    boxLast_ = false;
    programChoiceCancelled_ = false;
    chosenProgram_.reset();
}

std::string QtOperatorChannel::MeaningOf(const std::string& text) const {
    const bool english = form_ && form_->ctx().EnglishMode;
    return english ? EnglishMeaningsOfLines(text) : std::string();
}

void QtOperatorChannel::ShowStatus(const std::string& text) {
    lastStatus_ = text + InParentheses(MeaningOf(text));
    boxLast_ = false;
    programChoiceCancelled_ = false;
    if (!form_) return;
    form_->StatusBar1->showMessage(QString::fromStdString(lastStatus_));
    form_->StatusBar1->repaint();
}

void QtOperatorChannel::ShowBox(const std::string& title, const std::string& text) {
    const std::string meaning = MeaningOf(text);
    lastBox_ = text + InParentheses(meaning);
    boxLast_ = true;
    // The operator cancelled the program dialog: the job's word on it goes to
    // the status line only.
    if (quiet_ || std::exchange(programChoiceCancelled_, false)) return;
    ModalBox(form_, QMessageBox::NoIcon, title + InParentheses(MeaningOf(title)), text, meaning);
}

bool QtOperatorChannel::ShowResetPrompt(const std::string& title, const std::string& text) {
    if (quiet_) return true;
    ModalBox(form_, QMessageBox::Information, title, text);
    return true;
}

void QtOperatorChannel::SetProgressRange(int minimum, int maximum) {
    if (form_) form_->ProgressBar1->setRange(minimum, std::max(minimum, maximum));
}

void QtOperatorChannel::SetProgressPosition(int position) {
    if (!form_) return;
    form_->ProgressBar1->setValue(position);
    form_->ShowProgressFigures();
}

void QtOperatorChannel::SetAbortEnabled(bool enabled) {
    if (form_) form_->SpeedButton2->setEnabled(enabled);
}

std::optional<std::string> QtOperatorChannel::ChooseSRecordFile(const std::string& firstDir) {
    if (quiet_ || !form_) return std::nullopt;
    form_->OpenDialog2->setDirectory(FromCorePath(firstDir));
    form_->OpenDialog2->selectFile(QString());
    std::optional<std::string> chosen = RunFileDialog(form_->OpenDialog2);
    programChoiceCancelled_ = !chosen;
    chosenProgram_ = chosen;
    return chosen;
}

std::optional<std::string> QtOperatorChannel::ChooseDumpFile() {
    if (quiet_ || !form_) return std::nullopt;
    return RunFileDialog(form_->SaveDialog1);
}

void QtOperatorChannel::Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The window is closing: the abort stays requested, also where a flow
    // clears the flag as its block loop starts.
    if (quiet_ && form_) form_->ctx().AbortRequested = true;
}

void QtOperatorChannel::WaitForInput(SerialPort& port, int ms) {
    const int descriptor = port.ReadableDescriptor();
    if (descriptor < 0 || ms <= 0) {
        port.WaitReadable(ms);
        return;
    }
    bool ended = false;
    QSocketNotifier input(descriptor, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&ended] { ended = true; });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [&ended] { ended = true; });
    limit.start(ms);
    // Each pass sleeps until an event, the input or the limit comes. Unlike a
    // nested event loop's exec, it goes on after the application was told to
    // quit, so the wait keeps its length then too.
    while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtOperatorChannel::LinkSettingsLoaded(const LinkSettings& link) {
    if (custForm_) custForm_->ShowLinkSettings(link);
}

}  // namespace k2
