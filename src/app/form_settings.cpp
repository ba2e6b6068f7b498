// The main window's restore at start, save at close and the one-time import
// of the initialisation file.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>

#include <cstdio>

#include "app/key_value_file.h"
#include "app/main_form.h"
#include "app/text_codec.h"
#include "app/widgets.h"
#include "link/link.h"

namespace k2 {

namespace {

const char* const kMsgPageSelect = "インターナルエラー　ページ選択";

std::string Section(int n) { return "Config" + std::to_string(n); }

void SelectEntry(QComboBox* box, int index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

}  // namespace

void TForm1::FormCreate()
{
    SettingsStore& s = ctx_.store;
    // 1. The program's directory.
    if (ctx_.AppDirectory.empty()) ctx_.AppDirectory = AppDirectoryFromEnvironment();
    OpenDialog1->setDirectory(AppDir());

    // 2. The initialisation file, once.
    const QString iniPath = AppDir() + QStringLiteral("KESTRO2INI.TXT");
    if (QFileInfo(iniPath).isFile() && s.ReadBool("init", "ReadIniFile", true)) {
        s.WriteBool("init", "ReadIniFile", false);
        ImportIniFile(iniPath);
    }

    // 3. The language.
    SettleLanguage();

    // 4, 5. COM ports.
    for (TPageControls& p : pages_) {
        SelectPort(p, s.ReadInteger(Section(p.n), "Port", 0));
        const std::string typed = s.ReadString(Section(p.n), "PortName");
        if (!typed.empty()) p.ComboBoxPort->setEditText(QFile::decodeName(typed.c_str()));
    }
    RefreshPortMarks();
    SetPortBoxesEnabled(!s.ReadBool("Setting", "PortSet", false));

    // 6. CPU information files.
    for (TPageControls& p : pages_) {
        p.Edit->setText(FromUtf8(s.ReadString(Section(p.n), "KSIfile")));
        LoadCpuInfoIntoPage(p.n, AppDir() + p.Edit->text(), LoadHow::Restore);
    }
    // 7.
    for (TPageControls& p : pages_) SelectEntry(p.ComboBoxBaud, s.ReadInteger(Section(p.n), "Boudrate", 0));
    // 8.
    for (TPageControls& p : pages_) {
        const std::string sec = Section(p.n);
        p.CheckBoxRun->setChecked(s.ReadBool(sec, "OptRun", false));
        p.CheckBoxVerify->setChecked(s.ReadBool(sec, "OptVer", false));
        p.UpDown->SetPosition(s.ReadInteger(sec, "OptWait", 1));
        p.CheckBoxFast->setChecked(s.ReadBool(sec, "FastEnable", false));
        p.CheckBoxExtClock->setChecked(s.ReadBool(sec, "ExtClock", false));
    }
    // 9.
    for (TPageControls& p : pages_) {
        SelectEntry(p.ComboBoxFastBaud, s.ReadInteger(Section(p.n), "FastBoudrate", 0));
        if (p.ComboBoxFastBaud->currentIndex() < 0) p.ComboBoxFastBaud->setCurrentIndex(0);
    }
    // 10.
    for (TPageControls& p : pages_) p.EditBrr->setText(FromUtf8(s.ReadString(Section(p.n), "FastBrr")));
    // 11.
    CautionSuppressed = s.ReadInteger("Flags", "Caution", 0) != 0;
    // 12.
    for (TPageControls& p : pages_) p.BrrCalcInitialClock = s.ReadInteger(Section(p.n), "BrrCalcIniClk", 0);
    // 13.
    ctx_.ProgramDir = s.ReadString("init", "ProgramDir");
    if (ctx_.ProgramDir.empty()) {
        QString cwd = QDir::currentPath();
        if (!cwd.endsWith(QLatin1Char('/'))) cwd += QLatin1Char('/');
        ctx_.ProgramDir = QFile::encodeName(cwd).toStdString();
    }
    // 14. Active page and position.
    const int active = s.ReadInteger("init", "Page", 0);
    if (active >= 0 && active <= 4) {
        Page->setCurrentIndex(active);
    } else {
        ShowMessageBox(ctx_, kMsgPageSelect);
        Page->setCurrentIndex(4);
    }
    int top = s.ReadInteger("position", "top", -1);
    int left = s.ReadInteger("position", "left", -1);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        if (top == -1) top = (g.height() - height()) / 2;
        if (left == -1) left = (g.width() - width()) / 2;
    }
    move(left, top);
    // 15. The MyPage list; the stored entry is selected without loading it.
    ComboBox16Click();
    const int myPage = s.ReadInteger("init", "MyPage", 0);
    if (myPage >= 0 && myPage < ComboBox16->count())
        ComboBox16->setCurrentIndex(myPage);
    else
        ComboBox16->setEditText(QStringLiteral("選んでください"));
}

void TForm1::FormClose()
{
    SettingsStore& s = ctx_.store;
    for (TPageControls& p : pages_) {
        const int entry = ChosenIndex(p.ComboBoxPort);
        const bool listed = entry >= 0 && entry < 30;
        s.WriteInteger(Section(p.n), "Port", listed ? entry : -1);
        // A typed device path is kept beside the index.
        s.WriteString(Section(p.n), "PortName",
                      listed ? std::string() : QFile::encodeName(p.ComboBoxPort->currentText().trimmed()).toStdString());
    }
    for (TPageControls& p : pages_) s.WriteString(Section(p.n), "KSIfile", ToUtf8(p.Edit->text()));
    for (TPageControls& p : pages_) s.WriteInteger(Section(p.n), "Boudrate", p.ComboBoxBaud->currentIndex());
    for (TPageControls& p : pages_) s.WriteBool(Section(p.n), "OptRun", p.CheckBoxRun->isChecked());
    for (TPageControls& p : pages_) s.WriteBool(Section(p.n), "OptVer", p.CheckBoxVerify->isChecked());
    for (TPageControls& p : pages_) s.WriteInteger(Section(p.n), "OptWait", p.UpDown->Position());
    for (TPageControls& p : pages_) s.WriteBool(Section(p.n), "FastEnable", p.CheckBoxFast->isChecked());
    for (TPageControls& p : pages_) s.WriteBool(Section(p.n), "ExtClock", p.CheckBoxExtClock->isChecked());
    for (TPageControls& p : pages_) s.WriteInteger(Section(p.n), "FastBoudrate", p.ComboBoxFastBaud->currentIndex());
    for (TPageControls& p : pages_) s.WriteString(Section(p.n), "FastBrr", ToUtf8(p.EditBrr->text()));
    s.WriteString("init", "ProgramDir", ctx_.ProgramDir);
    s.WriteInteger("init", "Page", Page->currentIndex());
    for (TPageControls& p : pages_) s.WriteInteger(Section(p.n), "BrrCalcIniClk", p.BrrCalcInitialClock);
    s.WriteInteger("position", "top", y());
    s.WriteInteger("position", "left", x());
    s.WriteInteger("init", "MyPage", ChosenIndex(ComboBox16));
}

void TForm1::ImportIniFile(const QString& path)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) return;
    SettingsStore& s = ctx_.store;
    ReadKeyValueLines(file, [&s](const KeyValueLine& kv) {
        const bool word = kv.kind == KeyValueLine::Word;
        const bool number = kv.kind == KeyValueLine::Number;
        struct Bool {
            const char* key;
            const char* section;
            const char* name;
        };
        static const Bool bools[] = {
            {"ExtClock", "Config1", "ExtClock"},  {"FastTranser", "Config1", "FastEnable"},
            {"OptRun", "Config1", "OptRun"},      {"OptVer", "Config1", "OptVer"},
            {"FileOut", "Setting", "FileOut"},    {"PortSet", "Setting", "PortSet"},
            {"ResetMsg", "Setting", "ResetMsg"},
        };
        struct Num {
            const char* key;
            const char* section;
            const char* name;
            int offset;
        };
        static const Num numbers[] = {
            {"Boudrate", "Config1", "Boudrate", 0},     {"FastBoudrate", "Config1", "FastBoudrate", 0},
            {"FastBrr", "Config1", "FastBrr", 0},       {"OptWait", "Config1", "OptWait", 0},
            {"Port", "Config1", "Port", -1},            {"PortNo", "Setting", "PortNo", -1},
            {"TimeOut1", "Setting", "TimeOut1", 0},     {"TimeOut2", "Setting", "TimeOut2", 0},
            {"TimeOutBi", "Setting", "TimeOutBi", 0},   {"TransSize", "Setting", "TransSize", 0},
        };
        if (kv.key == "KSIfile") {
            if (word) s.WriteString("Config1", "KSIfile", ToUtf8(FromFileText(kv.word)));
            return true;
        }
        if (kv.key == "Language") {
            if (number) {
                s.WriteBool("init", "Language", kv.number != 0);
                s.WriteBool("init", "LangSelect", true);
            }
            return true;
        }
        for (const Bool& b : bools)
            if (kv.key == b.key) {
                if (word) s.WriteBool(b.section, b.name, IsOnWord(kv.word));
                return true;
            }
        for (const Num& n : numbers)
            if (kv.key == n.key) {
                if (number) s.WriteInteger(n.section, n.name, kv.number + n.offset);
                return true;
            }
        return true;   // any other key is ignored
    });
    std::fclose(file);
}

}  // namespace k2
