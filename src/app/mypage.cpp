// Page 5's MyPage files: list, save, load and delete.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>

#include "app/dialogs.h"
#include "app/key_value_file.h"
#include "app/main_form.h"
#include "app/text_codec.h"
#include "app/widgets.h"
#include "files/cpu_info.h"
#include "link/link.h"

namespace k2 {

namespace {

const Msg kMsgCannotCreate = {"File cannot create.", "ファイルが作成できません"};
const Msg kPlaceholder = {"Unregistered", "未登録"};
const Msg kDeleted = {"Deleted", "削除"};

}  // namespace

QString TForm1::MyPagePlaceholder() const { return QString::fromUtf8(Pick(ctx_, kPlaceholder).c_str()); }

QString TForm1::MyPageFolder() const { return AppDir() + QStringLiteral("MyPage"); }

QString TForm1::MyPageFile(const QString& name) const
{
    return MyPageFolder() + QLatin1Char('/') + name + QStringLiteral(".KSM");
}

bool TForm1::IsSafeMyPageName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1String(".."))) return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) return false;
    return true;
}

void TForm1::ComboBox16Click()
{
    const QString text = ComboBox16->currentText();
    QDir dir(MyPageFolder());
    dir.setNameFilters({QStringLiteral("*.KSM")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    dir.setSorting(QDir::Name);
    QStringList names;
    if (dir.exists())
        for (const QString& f : dir.entryList()) names << f.left(f.size() - 4);
    if (names.isEmpty()) names << MyPagePlaceholder();
    const QSignalBlocker block(ComboBox16);
    ComboBox16->clear();
    ComboBox16->addItems(names);
    // Refilling the list leaves the box's text as it was.
    const int same = ComboBox16->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ComboBox16->setCurrentIndex(same);
    if (same < 0) ComboBox16->setEditText(text);
}

void TForm1::Button12Click()
{
    TPageControls& p = PageOf(5);
    if (p.Edit->text().isEmpty()) return;
    QString base = p.Edit->text();
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) base = base.left(dot);
    base += ctx_.EnglishMode ? QStringLiteral("-SET") : QStringLiteral("設定");
    int number = 1;
    while (number <= 100 && QFileInfo::exists(MyPageFile(base + QString::number(number)))) ++number;

    TInputFile dialog(ctx_.EnglishMode, this);
    dialog.Edit1->setText(base + QString::number(number));
    if (dialog.exec() != QDialog::Accepted) return;
    SaveMyPage(dialog.Edit1->text());
}

void TForm1::SaveMyPage(const QString& name)
{
    // The name becomes a file of the MyPage folder: nothing that reaches outside it.
    if (!IsSafeMyPageName(name)) {
        ShowMessageBox(ctx_, Pick(ctx_, kMsgCannotCreate));
        return;
    }
    QDir().mkpath(MyPageFolder());
    std::FILE* f = std::fopen(QFile::encodeName(MyPageFile(name)).constData(), "wb");
    if (!f) {
        ShowMessageBox(ctx_, Pick(ctx_, kMsgCannotCreate));
        return;
    }
    TPageControls& p = PageOf(5);
    const std::string ksi = QFile::encodeName(p.Edit->text()).toStdString();
    std::fprintf(f, "KSIfile      %s\r\n", ksi.c_str());
    std::fprintf(f, "Boudrate     %d\r\n", p.ComboBoxBaud->currentIndex());
    std::fprintf(f, "ExtClock     %s\r\n", OnOffWord(p.CheckBoxExtClock->isChecked()));
    std::fprintf(f, "FastTranser  %s\r\n", OnOffWord(p.CheckBoxFast->isChecked()));
    std::fprintf(f, "FastBoudrate %d\r\n", p.ComboBoxFastBaud->currentIndex());
    std::fprintf(f, "FastBrr      %s\r\n", ToUtf8(p.EditBrr->text()).c_str());
    std::fprintf(f, "OptRun       %s\r\n", OnOffWord(p.CheckBoxRun->isChecked()));
    std::fprintf(f, "OptVer       %s\r\n", OnOffWord(p.CheckBoxVerify->isChecked()));
    std::fprintf(f, "OptWait      %s\r\n", ToUtf8(p.EditWait->text()).c_str());
    const int entry = ChosenIndex(p.ComboBoxPort);
    std::fprintf(f, "Port         %d\r\n", entry >= 0 && entry < 30 ? entry : -1);
    std::fclose(f);
    ComboBox16->setEditText(name);
}

bool TForm1::ApplyMyPageLine(const KeyValueLine& kv)
{
    TPageControls& p = PageOf(5);
    const bool word = kv.kind == KeyValueLine::Word;
    const bool number = kv.kind == KeyValueLine::Number;
    if (kv.key == "KSIfile") {
        if (!word) return true;
        const QString name = FromFileText(kv.word);
        p.Edit->setText(name);
        p.CheckBoxRun->setText(RunAfterWriteText);
        const QString path = AppDir() + name;
        QFileInfo fi(path);
        bool loaded = false;
        if (!fi.exists() || fi.isDir())
            ShowMessageBox(ctx_, Pick(ctx_, kMsgCpuFileMissing));
        else
            loaded = LoadCpuInfoIntoPage(5, path, LoadHow::ByUser);
        if (!loaded) {
            p.Edit->clear();
            p.LabelBrr->setText(BrrLabelText);
            return false;   // the remaining lines are not applied
        }
        ResetPageOptions(5);
    } else if (kv.key == "Boudrate") {
        if (number) p.ComboBoxBaud->setCurrentIndex(kv.number < p.ComboBoxBaud->count() ? kv.number : -1);
    } else if (kv.key == "ExtClock") {
        if (word) p.CheckBoxExtClock->setChecked(IsOnWord(kv.word));
    } else if (kv.key == "FastTranser") {
        if (word) p.CheckBoxFast->setChecked(IsOnWord(kv.word));
    } else if (kv.key == "FastBoudrate") {
        if (number) p.ComboBoxFastBaud->setCurrentIndex(kv.number < p.ComboBoxFastBaud->count() ? kv.number : -1);
    } else if (kv.key == "FastBrr") {
        if (number) p.EditBrr->setText(QString::number(kv.number));
    } else if (kv.key == "OptRun") {
        if (word) p.CheckBoxRun->setChecked(IsOnWord(kv.word));
    } else if (kv.key == "OptVer") {
        if (word) p.CheckBoxVerify->setChecked(IsOnWord(kv.word));
    } else if (kv.key == "OptWait") {
        if (number) p.UpDown->SetPosition(kv.number);
    } else if (kv.key == "Port") {
        if (number) SelectPort(p, kv.number);
    }
    return true;
}

void TForm1::ComboBox16Change()
{
    const QString name = ComboBox16->currentText();
    if (name == MyPagePlaceholder()) return;
    if (PageInUse(5)) return;   // page 5 is being written
    std::FILE* f = nullptr;
    if (IsSafeMyPageName(name)) f = std::fopen(QFile::encodeName(MyPageFile(name)).constData(), "rb");
    if (!f) {
        ShowMessageBox(ctx_, Pick(ctx_, kMsgFileCannotOpen));
        return;
    }
    ReadKeyValueLines(f, [this](const KeyValueLine& kv) { return ApplyMyPageLine(kv); });
    std::fclose(f);
}

void TForm1::Button13Click()
{
    const QString name = ComboBox16->currentText();
    QMessageBox ask(QMessageBox::Warning,
                    ctx_.EnglishMode ? QStringLiteral("Warning") : QStringLiteral("警告"),
                    ctx_.EnglishMode ? QStringLiteral("Delete File ") + name : name + QStringLiteral("を削除します"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    ask.setObjectName("DeleteQuestion");
    if (ask.exec() != QMessageBox::Ok) return;
    // A failure (no such file) is not reported; a name reaching outside the
    // folder deletes nothing.
    if (IsSafeMyPageName(name)) QFile::remove(MyPageFile(name));
    ComboBox16->setEditText(QString::fromUtf8(Pick(ctx_, kDeleted).c_str()));
}

}  // namespace k2
