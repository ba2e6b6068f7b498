#include "app/qt_operator.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>

#include "app/cust_form.h"
#include "app/main_form.h"
#include "app/text_codec.h"

namespace k2 {

namespace {

void ModalBox(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text)
{
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.exec();
}

std::optional<std::string> RunFileDialog(QFileDialog* dialog)
{
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return ToCorePath(files.first());
}

}  // namespace

void QtOperatorChannel::BeginJob()
{
    lastStatus_.clear();
    lastBox_.clear();
    boxLast_ = false;
}

void QtOperatorChannel::ShowStatus(const std::string& text)
{
    lastStatus_ = text;
    boxLast_ = false;
    if (!form_) return;
    form_->StatusBar1->showMessage(QString::fromStdString(text));
    form_->StatusBar1->repaint();
}

void QtOperatorChannel::ShowBox(const std::string& title, const std::string& text)
{
    lastBox_ = text;
    boxLast_ = true;
    if (quiet_) return;
    ModalBox(form_, QMessageBox::NoIcon, title, text);
}

bool QtOperatorChannel::ShowResetPrompt(const std::string& title, const std::string& text)
{
    if (quiet_) return true;
    ModalBox(form_, QMessageBox::Information, title, text);
    return true;
}

void QtOperatorChannel::SetProgressRange(int minimum, int maximum)
{
    if (form_) form_->ProgressBar1->setRange(minimum, std::max(minimum, maximum));
}

void QtOperatorChannel::SetProgressPosition(int position)
{
    if (form_) form_->ProgressBar1->setValue(position);
}

void QtOperatorChannel::SetAbortEnabled(bool enabled)
{
    if (form_) form_->SpeedButton2->setEnabled(enabled);
}

std::optional<std::string> QtOperatorChannel::ChooseSRecordFile(const std::string& firstDir)
{
    if (quiet_ || !form_) return std::nullopt;
    form_->OpenDialog2->setDirectory(FromCorePath(firstDir));
    form_->OpenDialog2->selectFile(QString());
    return RunFileDialog(form_->OpenDialog2);
}

std::optional<std::string> QtOperatorChannel::ChooseDumpFile()
{
    if (quiet_ || !form_) return std::nullopt;
    return RunFileDialog(form_->SaveDialog1);
}

void QtOperatorChannel::Pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The window is closing: the abort stays requested, also where a flow
    // clears the flag as its block loop starts.
    if (quiet_ && form_) form_->ctx().AbortRequested = true;
}

void QtOperatorChannel::LinkSettingsLoaded(const LinkSettings& link)
{
    if (custForm_) custForm_->ShowLinkSettings(link);
}

}  // namespace k2
