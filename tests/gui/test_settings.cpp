// The settings store: restore at start, save at close, the initialisation
// file, and the line syntax it shares with the MyPage files.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/dialogs.h"
#include "files/key_value_file.h"
#include "app/main_form.h"
#include "app/session.h"
#include "app/widgets.h"
#include "settings/settings_store.h"
#include "gui_support.h"

using namespace k2guitest;

namespace {

// Checks the settings store by running real starts and closes of the main window. A test seeds or
// clears the store and a temporary program directory, then builds a Session, which restores the
// widgets while it is constructed. What the store holds is read back as text, mostly after Form1
// has closed. Anything a start depends on must therefore be in place before the Session, including
// the ModalDriver where a dialog may come up. The line syntax is tested without a window, and the
// last test reads the saved file through the core's own reader. Pages count from 1 in the keys, as
// in "Config3/Port".
QString Key(int page, const char* name) { return QString("Config%1/%2").arg(page).arg(name); }

TEST(SettingsStore, FirstStartTakesEveryDefaultAndSavesThemAsText) {
    ClearStore();
    TempAppDir dir;
    ModalDriver driver;  // the language dialog: closed as it comes (Japanese)
    // The language dialog runs inside this constructor, so the driver must already exist to close
    // it.
    auto s = std::make_unique<k2::Session>();
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].objectName, QString("LanguageSelect"));
    k2::TForm1& f = *s->Form1;
    EXPECT_FALSE(s->ctx.EnglishMode);
    EXPECT_EQ(f.Page->currentIndex(), 0);
    for (int n = 1; n <= 5; ++n) {
        const k2::TPageControls& p = f.PageOf(n);
        EXPECT_EQ(p.ComboBoxPort->currentIndex(), 0) << n;
        EXPECT_EQ(p.ComboBoxPort->currentText(), QString("/dev/ttyUSB0")) << n;
        EXPECT_TRUE(p.ComboBoxPort->isEnabled()) << n;
        EXPECT_EQ(p.Edit->text(), QString()) << n;
        EXPECT_EQ(p.UpDown->Position(), 1) << n;
        EXPECT_EQ(p.ComboBoxFastBaud->currentText(), QString("19200")) << n;
        // Pages count from 1 and tabs from 0. The Japanese text means "free", the title of a page
        // without a CPU information file.
        EXPECT_EQ(f.Page->tabText(n - 1), QString("空き")) << n;
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // With no stored position the window is centred on the primary screen, in whole pixels.
    EXPECT_EQ(f.y(), (screen.height() - f.height()) / 2);
    EXPECT_EQ(f.x(), (screen.width() - f.width()) / 2);
    EXPECT_EQ(f.ComboBox16->currentText(), QString("未登録"));

    f.close();
    // What an untouched page saves. PortName stays empty because the port is a list entry, kept by
    // its index 0 in Port. Boudrate is -1, the combo box index for no selection, as no CPU
    // information file has supplied any rates.
    const std::pair<const char*, const char*> pageValues[] = {
        {"Port", "0"},     {"PortName", ""},      {"KSIfile", ""},  {"Boudrate", "-1"},
        {"OptRun", "0"},   {"OptVer", "0"},       {"OptWait", "1"}, {"FastEnable", "0"},
        {"ExtClock", "0"}, {"FastBoudrate", "0"}, {"FastBrr", ""},  {"BrrCalcIniClk", "0"},
    };
    for (int n = 1; n <= 5; ++n)
        for (const auto& [name, value] : pageValues) {
            // Presence is checked apart from the value: an expected empty text, as for PortName,
            // would not prove by itself that the key was written.
            EXPECT_TRUE(HasStored(Key(n, name))) << n << name;
            EXPECT_EQ(Stored(Key(n, name)), QString(value)) << n << name;
        }
    EXPECT_EQ(Stored("init/Page"), QString("0"));
    EXPECT_EQ(Stored("init/MyPage"), QString("0"));
    EXPECT_EQ(Stored("init/Language"), QString("0"));
    // Closing the language dialog without an answer still counts as a choice: LangSelect becomes 1
    // while Language stays 0.
    EXPECT_EQ(Stored("init/LangSelect"), QString("1"));
    EXPECT_EQ(Stored("position/top"), QString::number(f.y()));
    EXPECT_TRUE(Stored("init/ProgramDir").endsWith('/'));
    // Closing writes no Setting section, no caution flag.
    EXPECT_FALSE(HasStored("Setting/TimeOut1"));
    EXPECT_FALSE(HasStored("Setting/PortSet"));
    EXPECT_FALSE(HasStored("Flags/Caution"));
}

TEST(SettingsStore, PagesSurviveAStartAndAClose) {
    PrepareStore(false);
    TempAppDir dir;
    // The file must exist before the start, or page 3 would come up empty. Its three rates also
    // give the stored Boudrate index 2 something to select.
    dir.Write("CMD2.KSI", KsiText(2, "CMD2", "K2.BIN", {{9600, "9600"}, {19200, "19200"}, {38400, "38400"}}));
    // The list choices are stored as indexes from 0: Port 3 comes back as /dev/ttyUSB3, Boudrate 2
    // as the file's third rate, 38400, and FastBoudrate 4 as 230K.
    const std::pair<const char*, const char*> stored[] = {
        {"Port", "3"},
        {"KSIfile", "CMD2.KSI"},
        {"Boudrate", "2"},
        {"OptRun", "1"},
        {"OptVer", "1"},
        {"OptWait", "7"},
        {"FastEnable", "1"},
        {"ExtClock", "1"},
        {"FastBoudrate", "4"},
        {"FastBrr", "12"},
        {"BrrCalcIniClk", "24576000"},
    };
    for (const auto& [name, value] : stored) SetStored(Key(3, name), value);
    SetStored("init/Page", "2");
    SetStored("init/ProgramDir", "/srv/programs/");
    SetStored("position/top", "40");
    SetStored("position/left", "30");
    // One common port for all pages. It disables the port box of each page, but page 3 still shows
    // and saves its own Port 3.
    SetStored("Setting/PortSet", "1");

    // The second round starts from what the first one saved, so a value that shifts in either
    // restoring or saving shows up here or in the comparison after the loop.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ModalDriver driver;
        auto s = std::make_unique<k2::Session>();
        EXPECT_TRUE(driver.seen.empty());
        k2::TForm1& f = *s->Form1;
        const k2::TPageControls& p = f.PageOf(3);
        // init/Page counts from 0, unlike the Config sections: the stored 2 opens page 3.
        EXPECT_EQ(f.Page->currentIndex(), 2);
        EXPECT_EQ(f.Page->tabText(2), QString("CMD2"));
        EXPECT_EQ(p.ComboBoxPort->currentText(), QString("/dev/ttyUSB3"));
        EXPECT_EQ(p.ComboBoxBaud->currentText(), QString("38400"));
        EXPECT_TRUE(p.CheckBoxRun->isChecked());
        EXPECT_TRUE(p.CheckBoxVerify->isChecked());
        EXPECT_EQ(p.EditWait->text(), QString("7"));
        EXPECT_TRUE(p.CheckBoxFast->isChecked());
        EXPECT_TRUE(p.CheckBoxExtClock->isChecked());
        // The enabling rules ran as the boxes were set.
        EXPECT_TRUE(p.ComboBoxFastBaud->isEnabled());
        EXPECT_FALSE(p.EditBrr->isEnabled());
        EXPECT_EQ(p.ComboBoxFastBaud->currentText(), QString("230K"));
        // The BRR box is disabled here but keeps its text, and the 12 is saved again at close.
        EXPECT_EQ(p.EditBrr->text(), QString("12"));
        EXPECT_EQ(p.BrrCalcInitialClock, 24576000);
        EXPECT_EQ(s->ctx.ProgramDir, "/srv/programs/");
        EXPECT_EQ(f.pos(), QPoint(30, 40));
        for (int n = 1; n <= 5; ++n) EXPECT_FALSE(f.PageOf(n).ComboBoxPort->isEnabled()) << n;
        f.close();
    }
    for (const auto& [name, value] : stored) EXPECT_EQ(Stored(Key(3, name)), QString(value)) << name;
}

// Stored values outside their range. Page 4 is the last valid index; 7 and -1 both open page 4
// after a message, while "x", which is no number, opens page 0 silently. Fast rate index 9 falls
// back to the first entry, 19200. Each coordinate is judged alone: top -1 centres the window
// vertically while left 17 is used as stored.
TEST(SettingsStore, ActivePageFastRateAndPositionEdges) {
    struct Case {
        const char* page;
        int active;
        bool message;
    };
    for (const Case& c : {Case{"4", 4, false}, Case{"7", 4, true}, Case{"-1", 4, true}, Case{"x", 0, false}}) {
        SCOPED_TRACE(c.page);
        PrepareStore(false);
        TempAppDir dir;
        SetStored("init/Page", c.page);
        SetStored("Config2/FastBoudrate", "9");
        SetStored("position/top", "-1");
        SetStored("position/left", "17");
        ModalDriver driver;
        k2::Session s;
        EXPECT_EQ(s.Form1->Page->currentIndex(), c.active);
        ASSERT_EQ(driver.BoxTexts().size(), c.message ? 1u : 0u);
        if (c.message) {
            // The message means "Internal error: page selection".
            EXPECT_EQ(driver.BoxTexts()[0], QString("インターナルエラー　ページ選択"));
        }
        EXPECT_EQ(s.Form1->PageOf(2).ComboBoxFastBaud->currentText(), QString("19200"));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(s.Form1->y(), (screen.height() - s.Form1->height()) / 2);
        EXPECT_EQ(s.Form1->x(), 17);
    }
}

// A stored CPU information file that is no longer there leaves its page as if none had been
// chosen, and the start is not held up by a box.
TEST(SettingsStore, MissingCpuFileEmptiesTheBoxWithoutAMessage) {
    PrepareStore(false);
    TempAppDir dir;
    SetStored("Config1/KSIfile", "GONE.KSI");
    ModalDriver driver;
    k2::Session s;
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_EQ(s.Form1->PageOf(1).Edit->text(), QString());
    EXPECT_EQ(s.Form1->Page->tabText(0), QString("空き"));
}

// Each line tries one rule of the import. "On" does not switch OptRun on, because only a word
// beginning with upper-case ON does, which is also why ONE enables fast transfer. The text after a
// semicolon is ignored, and of the two TransSize lines the later one, 5, wins.
const char* const kIniFile =
    "; KESTRO2 initialisation\r\n"
    "Port 1\r\n"
    "PortNo 3\r\n"
    "Language 1\r\n"
    "ExtClock ON\r\n"
    "OptRun On\r\n"
    "OptVer OFF\r\n"
    "FastTranser ONE\r\n"
    "TimeOut1 10 ; ten seconds\r\n"
    " TimeOut2 9\r\n"
    "timeout2 9\r\n"
    "TransSize 2\r\n"
    "TransSize 5\r\n"
    "TimeOutBi ON\r\n"
    "FastBrr 31\r\n"
    "KSIfile CMD2.KSI\r\n"
    "ResetMsg ON\r\n";

TEST(SettingsStore, InitialisationFileIsImportedOnce) {
    ClearStore();
    TempAppDir dir;
    dir.Write("KESTRO2INI.TXT", kIniFile);
    dir.Write("CMD2.KSI", KsiText(2, "CMD2", "K2.BIN", {{9600, "9600"}}));
    {
        ModalDriver driver;
        k2::Session s;
        // Language came from the file: no language dialog, English at once.
        EXPECT_TRUE(driver.seen.empty());
        EXPECT_TRUE(s.ctx.EnglishMode);
        EXPECT_EQ(s.Form1->PageOf(1).Edit->text(), QString("CMD2.KSI"));
        EXPECT_EQ(s.Form1->Page->tabText(0), QString("CMD2"));
        EXPECT_TRUE(s.Form1->PageOf(1).CheckBoxExtClock->isChecked());
        EXPECT_TRUE(s.Form1->PageOf(1).CheckBoxFast->isChecked());
    }
    // Port numbers count from 1 in the file and from 0 in the store, so Port 1 becomes 0 and
    // PortNo 3 becomes 2. ReadIniFile 0 marks the import as done.
    const std::pair<const char*, const char*> expected[] = {
        {"Config1/Port", "0"},      {"Setting/PortNo", "2"},     {"init/Language", "1"},
        {"init/LangSelect", "1"},   {"Config1/ExtClock", "1"},   {"Config1/OptRun", "0"},
        {"Config1/OptVer", "0"},    {"Config1/FastEnable", "1"}, {"Setting/TimeOut1", "10"},
        {"Setting/TransSize", "5"}, {"Config1/FastBrr", "31"},   {"Config1/KSIfile", "CMD2.KSI"},
        {"Setting/ResetMsg", "1"},  {"init/ReadIniFile", "0"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Stored(key), QString(value)) << key;
    // Lines with a leading blank or a lower-case key, and a word where a number belongs, change nothing.
    EXPECT_FALSE(HasStored("Setting/TimeOut2"));
    EXPECT_FALSE(HasStored("Setting/TimeOutBi"));

    // The next start does not import again, although the file is still there.
    dir.Write("KESTRO2INI.TXT", "TimeOut1 20\r\n");
    { k2::Session s; }
    EXPECT_EQ(Stored("Setting/TimeOut1"), QString("10"));
    // Until the settings dialog asks for it.
    SetStored("init/ReadIniFile", "1");
    { k2::Session s; }
    EXPECT_EQ(Stored("Setting/TimeOut1"), QString("20"));
    // One start uses up the request; the flag has to be set again for another import.
    EXPECT_EQ(Stored("init/ReadIniFile"), QString("0"));
}

// Runs the reader over a text in memory. The stream is opened for reading only, so the const_cast
// leads to no write into the string. The callback copies each line it is given and returns true,
// and the reader goes on to the end.
std::vector<k2::KeyValueLine> ReadAll(const std::string& text) {
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    std::vector<k2::KeyValueLine> out;
    k2::ReadKeyValueLines(f, [&](const k2::KeyValueLine& kv) {
        out.push_back(kv);
        return true;
    });
    std::fclose(f);
    return out;
}

TEST(KeyValueLines, LongLinesLongTokensAndForms) {
    const std::string longKey(64, 'K');
    // 64 characters, one more than a word may have; its first 63 are accepted below.
    const std::string longWord = "W" + std::string(63, 'x');
    // A line of 1031 characters: its first 1022 are one line (skipped: its word
    // is too long), the rest another.
    const std::string longLine = "Filler " + std::string(1015, 'z') + "OptWait 5";
    const std::string text = longKey + " 1\n" + "Key " + longWord + "\n" + "Key2 " + longWord.substr(0, 63) + "\n" +
                             longLine + "\n" + "Big 2147483648\n" + "Max 2147483647\n" + "9Digit 1\n" +
                             "Semi;colon 1\n" + "Tab\t\tON;x\r\n" + "NoValue\n" + "Last 12";
    std::vector<k2::KeyValueLine> lines = ReadAll(text);
    // Twelve lines reach the reader, counting the long one as two, and five survive. Dropped are
    // the 64-character key and word, the Filler piece, the number above the 32-bit maximum, the
    // key starting with a digit, the key cut by a semicolon and the key without a value.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].key, "Key2");
    EXPECT_EQ(lines[0].word.size(), 63u);
    EXPECT_EQ(lines[1].key, "OptWait");
    EXPECT_EQ(lines[1].kind, k2::KeyValueLine::Number);
    EXPECT_EQ(lines[1].number, 5);
    EXPECT_EQ(lines[2].key, "Max");
    // The largest 32-bit signed number is kept; one more drops the whole line instead of being
    // clamped.
    EXPECT_EQ(lines[2].number, 2147483647);
    EXPECT_EQ(lines[3].key, "Tab");
    EXPECT_EQ(lines[3].kind, k2::KeyValueLine::Word);
    // Several tabs separate key and word as one blank does, and the semicolon ends the word
    // without a blank before it.
    EXPECT_EQ(lines[3].word, "ON");
    EXPECT_EQ(lines[4].key, "Last");
    // The last line counts even without a line end.
    EXPECT_EQ(lines[4].number, 12);

    for (const char* on : {"ON", "ONE", "ON1"}) EXPECT_TRUE(k2::IsOnWord(on)) << on;
    for (const char* off : {"On", "OFF", "NO", "O", ""}) EXPECT_FALSE(k2::IsOnWord(off)) << off;
}

}  // namespace

namespace {

// kestro2-cli reads the same file without Qt: every value the window saves
// reads back the same through the core's INI reader.
TEST(SettingsStore, TheCoreReadsWhatTheWindowSaved) {
    PrepareStore(false);
    TempAppDir dir;
    {
        k2::Session s;
        // Non-ASCII letters, a comma, a blank and quotes: characters that can need quoting or
        // escaping in an INI file, so writer and reader must agree on them.
        s.Form1->PageOf(2).Edit->setText(QString::fromUtf8("ボード,A \"1\".KSI"));
        // A typed path is no list entry, so it is saved in PortName with Port -1.
        s.Form1->PageOf(2).ComboBoxPort->setEditText("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
        s.Form1->PageOf(2).EditBrr->setText("17");
        s.Form1->close();
    }
    // Opened only after the Session is gone, so the values come from what the window saved.
    k2::IniSettingsStore core(k2::IniSettingsStore::DefaultPath());
    EXPECT_EQ(core.ReadString("Config2", "KSIfile"), "ボード,A \"1\".KSI");
    EXPECT_EQ(core.ReadString("Config2", "PortName"), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    // The defaults passed here and below differ from the expected values, so a missing key cannot
    // pass as a correct one.
    EXPECT_EQ(core.ReadInteger("Config2", "Port", 5), -1);
    EXPECT_EQ(core.ReadString("Config2", "FastBrr"), "17");
    EXPECT_EQ(core.ReadInteger("init", "Language", 5), 0);
    EXPECT_EQ(core.ReadInteger("position", "top", -5), Stored("position/top").toInt());
}

}  // namespace
