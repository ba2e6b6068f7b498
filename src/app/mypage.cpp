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
#include "app/main_form.h"
#include "app/text_codec.h"
#include "app/widgets.h"
#include "files/cpu_info.h"
#include "files/key_value_file.h"
#include "job/page_settings.h"
#include "link/link.h"
#include "platform/file_system.h"

namespace k2 {

namespace {

const Msg kMsgCannotCreate = {"File cannot create.", "ファイルが作成できません"};
const Msg kPlaceholder = {"Unregistered", "未登録"};
const Msg kDeleted = {"Deleted", "削除"};

std::string ReadWholeFile(std::FILE* f) {
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
    return text;
}

}  // namespace

QString TForm1::MyPagePlaceholder() const { return QString::fromUtf8(Pick(ctx_.language(), kPlaceholder).c_str()); }

QString TForm1::MyPageFolder() const { return AppDir() + QStringLiteral("MyPage"); }

QString TForm1::MyPageFile(const QString& name) const {
    return MyPageFolder() + QLatin1Char('/') + name + QStringLiteral(".KSM");
}

bool TForm1::IsSafeMyPageName(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1String(".."))) return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) return false;
    return true;
}

void TForm1::ComboBox16Click() {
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

void TForm1::Button12Click() {
    TPageControls& p = PageOf(5);
    if (p.Edit->text().isEmpty()) return;
    QString base = QFileInfo(p.Edit->text()).fileName();  // a file kept by its path: its name
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) base = base.left(dot);
    base += ctx_.EnglishMode ? QStringLiteral("-SET") : QStringLiteral("設定");
    int number = 1;
    while (number <= 100 && QFileInfo::exists(MyPageFile(base + QString::number(number)))) ++number;

    TInputFile dialog(ctx_.EnglishMode, this);
    dialog.Edit1->setText(base + QString::number(number));
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = dialog.Edit1->text();
    if (IsSafeMyPageName(name) && QFileInfo::exists(MyPageFile(name)) && !AskBeforeOverwriting(name)) return;
    SaveMyPage(name);
}

bool TForm1::AskBeforeOverwriting(const QString& name) {
    QMessageBox ask(QMessageBox::Question, QStringLiteral("MyPage"),
                    ctx_.EnglishMode ? QStringLiteral("%1 exists already. Overwrite it?").arg(name)
                                     : QStringLiteral("%1は既にあります。上書きしますか？").arg(name),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName("OverwriteQuestion");
    ask.setDefaultButton(QMessageBox::No);
    return ask.exec() == QMessageBox::Yes;
}

void TForm1::SaveMyPage(const QString& name) {
    // The name becomes a file of the MyPage folder: nothing that reaches outside it.
    if (!IsSafeMyPageName(name)) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgCannotCreate));
        return;
    }
    QDir().mkpath(MyPageFolder());
    std::FILE* f = OpenFile(ToCorePath(MyPageFile(name)), "wb");
    if (!f) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgCannotCreate));
        return;
    }
    const PageSettings page{ReadPageControls(5)};
    const std::string text = MyPageFileText(page) + MyPageExtraLines(page);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ComboBox16->setEditText(name);
}

bool TForm1::LoadMyPageCpuInfo(const QString& name) {
    // A file that is gone or does not load leaves the page as it was.
    const QString path = CpuInfoPath(name);
    QFileInfo fi(path);
    if (!fi.exists() || fi.isDir()) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgCpuFileMissing));
        return false;
    }
    if (!LoadCpuInfoIntoPage(5, path, LoadHow::ByUser)) return false;
    PageOf(5).Edit->setText(name);
    ResetPageOptions(5);
    return true;
}

bool TForm1::ApplyMyPageLine(const KeyValueLine& kv) {
    TPageControls& p = PageOf(5);
    PageSettings values;
    const PageFileKey* key = ReadPageFileLine(kv, values);
    if (!key) return true;  // another key, or a value of the other form
    if (key->value == PageValue::CpuInfoFile) {
        if (!LoadMyPageCpuInfo(FromFileText(values.cpuInfoFile))) return false;  // the remaining lines are not applied
    } else {
        ShowPageValue(p, values, key->value);
    }
    return true;
}

void TForm1::ComboBox16Change() {
    const QString name = ComboBox16->currentText();
    if (name == MyPagePlaceholder()) return;
    if (PageInUse(5)) return;  // page 5 is being written
    std::FILE* f = nullptr;
    if (IsSafeMyPageName(name)) f = OpenFile(ToCorePath(MyPageFile(name)), "rb");
    if (!f) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgFileCannotOpen));
        return;
    }
    const std::string text = ReadWholeFile(f);
    std::rewind(f);
    // A file kept by its path: its KSIfile line is loaded first, as the
    // reader below skips it.
    bool applied = true;
    if (const auto path = FindMyPageCpuInfoPath(text)) applied = LoadMyPageCpuInfo(FromFileText(*path));
    if (applied)
        ReadKeyValueLines(f, [this, &applied](const KeyValueLine& kv) { return applied = ApplyMyPageLine(kv); });
    // A typed device path comes after the Port line, which then holds no entry.
    if (applied) {
        if (const auto path = FindMyPagePortPath(text)) PageOf(5).ComboBoxPort->setEditText(FromCorePath(*path));
        // A file without sequence lines leaves the page without them; its
        // FastBoudrate line has selected a rate, which FastAuto ON turns automatic.
        PageSettings sequences;
        TakeMyPageSequences(text, sequences);
        PageOf(5).ResetSequence = sequences.resetSequence;
        PageOf(5).ExitSequence = sequences.exitSequence;
        if (MyPageFastAuto(text)) PageOf(5).ComboBoxFastBaud->setCurrentIndex(kFastAutoEntry);
    }
    std::fclose(f);
}

void TForm1::Button13Click() {
    const QString name = ComboBox16->currentText();
    QMessageBox ask(QMessageBox::Warning, ctx_.EnglishMode ? QStringLiteral("Warning") : QStringLiteral("警告"),
                    ctx_.EnglishMode ? QStringLiteral("Delete File ") + name : name + QStringLiteral("を削除します"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    ask.setObjectName("DeleteQuestion");
    if (ask.exec() != QMessageBox::Ok) return;
    // A failure (no such file) is not reported; a name reaching outside the
    // folder deletes nothing.
    if (IsSafeMyPageName(name)) QFile::remove(MyPageFile(name));
    ComboBox16->setEditText(QString::fromUtf8(Pick(ctx_.language(), kDeleted).c_str()));
}

}  // namespace k2
