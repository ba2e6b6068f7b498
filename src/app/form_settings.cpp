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

#include "app/main_form.h"
#include "app/screen_fit.h"
#include "app/text_codec.h"
#include "app/widgets.h"
#include "files/data_search.h"
#include "files/key_value_file.h"
#include "job/page_settings.h"
#include "link/link.h"
#include "platform/file_system.h"

namespace k2 {

namespace {

const char* const kMsgPageSelect = "インターナルエラー　ページ選択";

void SelectEntry(QComboBox* box, int index) { box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1); }

}  // namespace

void TForm1::FormCreate() {
    SettingsStore& s = ctx_.store;
    // 1. The program's directory.
    if (ctx_.AppDirectory.empty()) ctx_.AppDirectory = ApplicationDirectory();
    OpenDialog1->setDirectory(AppDir());

    // 2. The initialisation file, once.
    const QString iniPath = AppDir() + QStringLiteral("KESTRO2INI.TXT");
    if (QFileInfo(iniPath).isFile() && s.ReadBool("init", "ReadIniFile", true)) {
        s.WriteBool("init", "ReadIniFile", false);
        ImportIniFile(iniPath);
    }

    // 3. The language.
    SettleLanguage();

    // 4 to 10 and 12: the pages, value by value in the store's order, each
    // value for pages 1 to 5 in turn.
    const std::array<PageSettings, kPageCount> stored = ReadAllPageSettings(s);
    for (const PageStoreKey& key : kPageStoreKeys) {
        // 5. Once every page has its port.
        if (key.value == PageValue::CpuInfoFile) {
            RefreshPortMarks();
            SetPortBoxesEnabled(!s.ReadBool("Setting", "PortSet", false));
        }
        for (TPageControls& p : pages_) RestorePageValue(p, stored[static_cast<size_t>(p.n - 1)], key.value);
    }
    // The automatic fast rate, over the list's entry it keeps.
    for (TPageControls& p : pages_) ShowPageValue(p, stored[static_cast<size_t>(p.n - 1)], PageValue::FastAuto);
    // 11. (No page value depends on it.)
    CautionSuppressed = s.ReadInteger("Flags", "Caution", 0) != 0;
    // 13.
    ctx_.ProgramDir = s.ReadString("init", "ProgramDir");
    if (ctx_.ProgramDir.empty()) {
        QString cwd = QDir::currentPath();
        if (!cwd.endsWith(QLatin1Char('/'))) cwd += QLatin1Char('/');
        ctx_.ProgramDir = ToCorePath(cwd);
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
    // A position saved under other screens or another scale factor may lie
    // off the screens of this start.
    KeepOnScreen(this, {left, top});
    // 15. The MyPage list; the stored entry is selected without loading it.
    ComboBox16Click();
    const int myPage = s.ReadInteger("init", "MyPage", 0);
    if (myPage >= 0 && myPage < ComboBox16->count()) ComboBox16->setCurrentIndex(myPage);
    else ComboBox16->setEditText(QStringLiteral("選んでください"));
}

void TForm1::RestorePageValue(TPageControls& p, const PageSettings& stored, PageValue value) {
    switch (value) {
    case PageValue::CpuInfoFile: {
        // A stored bare name is looked for along the data search path.
        p.Edit->setText(FromUtf8(stored.cpuInfoFile));
        LoadCpuInfoIntoPage(p.n, CpuInfoPath(p.Edit->text()), LoadHow::Restore);
        break;
    }
    case PageValue::PortName:
        if (!stored.portName.empty()) p.ComboBoxPort->setEditText(FromCorePath(stored.portName));
        break;
    case PageValue::FastRate:
        ShowPageValue(p, stored, value);
        if (p.ComboBoxFastBaud->currentIndex() < 0) p.ComboBoxFastBaud->setCurrentIndex(0);
        break;
    case PageValue::BrrCalcClock: p.BrrCalcInitialClock = stored.brrCalcInitialClock; break;
    default: ShowPageValue(p, stored, value); break;
    }
}

void TForm1::ShowPageValue(TPageControls& p, const PageSettings& values, PageValue value) {
    switch (value) {
    case PageValue::Port: SelectPort(p, values.portIndex); break;
    case PageValue::Baud: SelectEntry(p.ComboBoxBaud, values.baudIndex); break;
    case PageValue::Run: p.CheckBoxRun->setChecked(values.run); break;
    case PageValue::Verify: p.CheckBoxVerify->setChecked(values.verify); break;
    case PageValue::Wait: p.UpDown->SetPosition(values.wait); break;
    case PageValue::Fast: p.CheckBoxFast->setChecked(values.fast); break;
    case PageValue::ExtClock: p.CheckBoxExtClock->setChecked(values.extClock); break;
    case PageValue::FastRate:
        // A stored index past the rates selects none (never the automatic entry).
        SelectEntry(p.ComboBoxFastBaud, values.fastRateIndex < kFastAutoEntry ? values.fastRateIndex : -1);
        break;
    case PageValue::FastAuto:
        if (values.fastAuto) p.ComboBoxFastBaud->setCurrentIndex(kFastAutoEntry);
        break;
    case PageValue::Brr: p.EditBrr->setText(FromUtf8(values.brrText)); break;
    case PageValue::ResetSequence: p.ResetSequence = values.resetSequence; break;
    case PageValue::ExitSequence: p.ExitSequence = values.exitSequence; break;
    case PageValue::CpuInfoFile:
    case PageValue::PortName:
    case PageValue::BrrCalcClock: break;  // the store and a MyPage file differ in how these are taken
    }
}

void TForm1::FormClose() {
    SettingsStore& s = ctx_.store;
    std::array<PageSettings, kPageCount> pages;
    for (const TPageControls& p : pages_)
        pages[static_cast<size_t>(p.n - 1)] = {ReadPageControls(p.n), p.BrrCalcInitialClock};
    WriteAllPageSettings(s, pages);
    s.WriteString("init", "ProgramDir", ctx_.ProgramDir);
    s.WriteInteger("init", "Page", Page->currentIndex());
    s.WriteInteger("position", "top", y());
    s.WriteInteger("position", "left", x());
    s.WriteInteger("init", "MyPage", ChosenIndex(ComboBox16));
}

void TForm1::ImportIniFile(const QString& path) {
    std::FILE* file = OpenFile(ToCorePath(path), "rb");
    if (!file) return;
    SettingsStore& s = ctx_.store;
    ReadKeyValueLines(file, [&s](const KeyValueLine& kv) {
        PageSettings page1;
        if (const PageFileKey* key = ReadPageFileLine(kv, page1)) {
            // Page 1's lines, as a MyPage file has them; this file counts COM1 as Port 1.
            if (key->value == PageValue::Port) page1.portIndex -= 1;
            if (key->value == PageValue::CpuInfoFile) page1.cpuInfoFile = ToUtf8(FromFileText(page1.cpuInfoFile));
            WritePageValue(s, 1, key->value, page1);
            return true;
        }
        const bool word = kv.kind == KeyValueLine::Word;
        const bool number = kv.kind == KeyValueLine::Number;
        // The rest are values of section Setting under the same names.
        static const char* const bools[] = {"FileOut", "PortSet", "ResetMsg"};
        struct Num {
            const char* name;
            int offset;
        };
        static const Num numbers[] = {
            {"PortNo", -1}, {"TimeOut1", 0}, {"TimeOut2", 0}, {"TimeOutBi", 0}, {"TransSize", 0},
        };
        if (kv.key == "Language") {
            if (number) {
                s.WriteBool("init", "Language", kv.number != 0);
                s.WriteBool("init", "LangSelect", true);
            }
            return true;
        }
        for (const char* name : bools)
            if (kv.key == name) {
                if (word) s.WriteBool("Setting", name, IsOnWord(kv.word));
                return true;
            }
        for (const Num& n : numbers)
            if (kv.key == n.name) {
                if (number) s.WriteInteger("Setting", n.name, kv.number + n.offset);
                return true;
            }
        return true;  // any other key is ignored
    });
    std::fclose(file);
}

}  // namespace k2
