// MyPage files of page 5: proposals, save, list, load, delete, and names
// that would leave the MyPage folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/session.h"
#include "app/widgets.h"
#include "gui_support.h"
#include "job/write_job.h"

using namespace k2guitest;

namespace {

// Gives the entries in display order, so a comparison checks the order of the list as well as its
// contents. The tests call ComboBox16Click first, because that handler fills the MyPage list.
QStringList Items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Each test gets its own folder, session and dialog driver, but no session exists until Start is
// called, so a test can pick the language first.
class MyPageTest : public ::testing::Test {
protected:
    // Settings and CPU files have to be in place before the Session is built, since page 5 takes
    // H8X.KSI from the stored settings at startup. To start a second time in one test, reset
    // session first: make_unique would otherwise build the new Session while the old one is still
    // alive.
    void Start(bool english) {
        PrepareStore(english);
        dir.Write("H8X.KSI", KsiText(0, "H8X", "K.BIN", {{9600, "9600"}, {19200, "19200"}, {38400, "38400"}}));
        dir.Write("STD5.KSI", KsiText(5, "STD5", "0456", {{9600, "9600"}}));
        SetStored("Config5/KSIfile", "H8X.KSI");
        // The same value that ticking the caution dialog stores.
        SetStored("Flags/Caution", "1");
        session = std::make_unique<k2::Session>();
    }
    k2::TForm1& form() { return *session->Form1; }
    // PageOf counts pages from 1, while the tabs of Page count from 0, so page 5 is tab 4. The
    // reference belongs to the current session and must not be used after session.reset().
    k2::TPageControls& page5() { return form().PageOf(5); }
    // Save... with the name typed into the file-name dialog; returns the proposal.
    QString Save(const QString& name) {
        QString proposal;
        // The handler is queued before the click because the dialog is modal: Button12Click
        // returns only once it is closed. One handler is queued, so a test that must answer a
        // further question itself queues both handlers in order instead of calling Save.
        driver.Then([&proposal, name](QWidget* w) {
            auto* d = static_cast<k2::TInputFile*>(w);
            proposal = d->Edit1->text();
            d->Edit1->setText(name);
            d->OKBtn->click();
        });
        form().Button12Click();
        return proposal;
    }
    // Sets the text and runs the change handler directly. The name need not be in the list, which
    // lets tests try missing files and paths.
    void Load(const QString& name) {
        form().ComboBox16->setEditText(name);
        form().ComboBox16Change();
    }
    // Members are destroyed in reverse order, so the driver and the session go before the folder
    // they work in.
    TempAppDir dir;
    std::unique_ptr<k2::Session> session;
    ModalDriver driver;
};

// The number in the proposal is the first one free for the stem of the current language. With
// H8X-SET1 and H8X-SET2 present, English proposes H8X-SET3; the same files do not count for the
// Japanese stem, so that starts at H8X設定1.
TEST_F(MyPageTest, ProposalsInBothLanguages) {
    struct Case {
        bool english;
        QString proposal;
        const char* title;
        const char* dialogTitle;
    };
    for (const Case& c :
         {Case{true, "H8X-SET3", "Input file name to save the current configuration.", "Save MyPage"},
          Case{false, "H8X設定1", "現在の設定を保存します。ファイル名を入力して下さい", "ダイアログ"}}) {
        SCOPED_TRACE(c.english);
        dir.Write("MyPage/H8X-SET1.KSM", "");
        dir.Write("MyPage/H8X-SET2.KSM", "");
        Start(c.english);
        QString proposal, label;
        driver.Then([&](QWidget* w) {
            auto* d = static_cast<k2::TInputFile*>(w);
            proposal = d->Edit1->text();
            label = d->Label1->text();
            // Cancelling writes no file, so the first pass leaves nothing that could shift the
            // number proposed in the second.
            d->CancelBtn->click();
        });
        form().Button12Click();
        EXPECT_EQ(proposal, c.proposal);
        EXPECT_EQ(label, QString(c.title));
        EXPECT_EQ(driver.seen.back().title, QString(c.dialogTitle));
        session.reset();
    }
    // An empty file box saves nothing, not even the dialog.
    Start(false);
    page5().Edit->clear();
    driver.seen.clear();
    form().Button12Click();
    EXPECT_TRUE(driver.seen.empty());
}

TEST_F(MyPageTest, SaveWritesTheTenLinesAndLoadBringsThemBack) {
    Start(false);
    k2::TPageControls& p = page5();
    // The file holds list positions, not rates: index 2 is the third rate of H8X.KSI, 38400, and
    // is saved as "Boudrate 2".
    p.ComboBoxBaud->setCurrentIndex(2);
    p.CheckBoxFast->setChecked(true);
    p.ComboBoxFastBaud->setCurrentIndex(3);
    p.EditBrr->setText("4");
    p.CheckBoxRun->setChecked(true);
    p.UpDown->SetPosition(12);
    p.ComboBoxPort->setCurrentIndex(11);
    EXPECT_EQ(Save("BOARD A"), QString("H8X設定1"));
    EXPECT_EQ(form().ComboBox16->currentText(), QString("BOARD A"));
    // The comparison is byte for byte: keywords are padded so that values start in column 14,
    // lines end in CR LF, and a port chosen from the list adds no PortPath line.
    EXPECT_EQ(dir.Read("MyPage/BOARD A.KSM"),
              "KSIfile      H8X.KSI\r\n"
              "Boudrate     2\r\n"
              "ExtClock     OFF\r\n"
              "FastTranser  ON\r\n"
              "FastBoudrate 3\r\n"
              "FastBrr      4\r\n"
              "OptRun       ON\r\n"
              "OptVer       OFF\r\n"
              "OptWait      12\r\n"
              "Port         11\r\n");
    // The list shows it when it drops down.
    form().ComboBox16Click();
    EXPECT_EQ(Items(form().ComboBox16), QStringList({"BOARD A"}));

    // Change the page, then load: the CPU file is loaded again (options
    // reset), then the saved options apply, with the enabling rules.
    p.CheckBoxFast->setChecked(false);
    p.EditBrr->clear();
    p.CheckBoxRun->setChecked(false);
    p.UpDown->SetPosition(1);
    p.ComboBoxBaud->setCurrentIndex(0);
    p.ComboBoxPort->setCurrentIndex(0);
    // Makes another tab active, so the check after the load can tell whether loading switches to
    // page 5 (tab 4).
    form().Page->setCurrentIndex(1);
    Load("BOARD A");
    EXPECT_TRUE(driver.BoxTexts().empty());
    EXPECT_EQ(p.ComboBoxBaud->currentIndex(), 2);
    EXPECT_TRUE(p.CheckBoxFast->isChecked());
    // The saved lines have fast transfer on and the external clock off, the combination in which
    // the BRR box can be edited.
    EXPECT_TRUE(p.EditBrr->isEnabled());
    EXPECT_EQ(p.ComboBoxFastBaud->currentIndex(), 3);
    EXPECT_EQ(p.EditBrr->text(), QString("4"));
    EXPECT_TRUE(p.CheckBoxRun->isChecked());
    EXPECT_EQ(p.EditWait->text(), QString("12"));
    EXPECT_EQ(p.ComboBoxPort->currentIndex(), 11);
    EXPECT_EQ(form().Page->currentIndex(), 1);  // loading leaves the active page alone

    // Saving under an existing name replaces it once the operator agrees.
    p.CheckBoxRun->setChecked(false);
    driver.seen.clear();
    // Two handlers, used in the order queued: the first fills in the name dialog, the second
    // answers the overwrite question that follows it.
    driver.Then([](QWidget* w) {
        auto* d = static_cast<k2::TInputFile*>(w);
        d->Edit1->setText("BOARD A");
        d->OKBtn->click();
    });
    driver.Then([](QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    form().Button12Click();
    EXPECT_EQ(driver.seen.size(), 2u);
    EXPECT_NE(dir.Read("MyPage/BOARD A.KSM").find("OptRun       OFF\r\n"), std::string::npos);
    // A name with the extension gets it twice.
    Save("A.KSM");
    EXPECT_TRUE(dir.Exists("MyPage/A.KSM.KSM"));
    form().ComboBox16Click();
    // Listing strips one extension only, so A.KSM.KSM appears as A.KSM. It comes first although it
    // was saved last.
    EXPECT_EQ(Items(form().ComboBox16), QStringList({"A.KSM", "BOARD A"}));
}

TEST_F(MyPageTest, ThePortComesBackAsSavedAndTheNextWriteUsesIt) {
    Start(true);
    k2::TPageControls& p = page5();
    // Holds the nine lines that come before Port; oldFile supplies the rest. FastBrr has no value
    // here, as when the BRR box is empty.
    const std::string tenLines =
        "KSIfile      H8X.KSI\r\nBoudrate     1\r\nExtClock     OFF\r\nFastTranser  OFF\r\n"
        "FastBoudrate 0\r\nFastBrr      \r\nOptRun       OFF\r\nOptVer       OFF\r\n"
        "OptWait      1\r\n";
    const QString byId = "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0";
    struct Case {
        const char* name;
        QString saved;        // chosen (an entry) or typed into the port box before Save...; empty: no save
        const char* oldFile;  // a file written before typed paths were kept (saved is empty)
        QString before;       // what the port box shows when the file is loaded
        QString loaded;       // what it shows afterwards, and where the next write goes
    };
    // Port alone picks a list entry, so "Port 3" gives /dev/ttyUSB3. In HAND the PortPath line
    // wins over that same Port 3 and gives /dev/pts/4; the case also covers a tab as separator and
    // a remark after the semicolon.
    const Case cases[] = {
        {"ENTRY", "/dev/ttyUSB7", nullptr, "/dev/pts/9", "/dev/ttyUSB7"},
        {"PTY", "/dev/pts/0", nullptr, "/dev/ttyUSB0", "/dev/pts/0"},
        {"BYID", byId, nullptr, "/dev/ttyUSB0", byId},
        {"OLD ENTRY", "", "Port         3\r\n", "/dev/pts/9", "/dev/ttyUSB3"},
        // A typed path was saved as -1, which is not a number: the box keeps its port.
        {"OLD TYPED", "", "Port         -1\r\n", "/dev/ttyACM2", "/dev/ttyACM2"},
        {"HAND", "", "Port 3\r\nPortPath\t/dev/pts/4  ; the bench board\r\n", "/dev/ttyUSB0", "/dev/pts/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.oldFile) {
            dir.Write(std::string("MyPage/") + c.name + ".KSM", tenLines + c.oldFile);
        } else {
            p.ComboBoxPort->setEditText(c.saved);
            Save(c.name);
            const std::string file = dir.Read(std::string("MyPage/") + c.name + ".KSM");
            // A port counts as typed when the list has no entry with exactly that text; only then
            // is a PortPath line expected.
            const bool typed = p.ComboBoxPort->findText(c.saved) < 0;
            EXPECT_EQ(file.find("PortPath") != std::string::npos, typed) << file;
        }
        // Replaces the port after saving, so that a correct result has to come from the file and
        // not from what the box still held.
        p.ComboBoxPort->setEditText(c.before);
        driver.seen.clear();
        Load(c.name);
        EXPECT_TRUE(driver.seen.empty());
        EXPECT_EQ(p.ComboBoxPort->currentText(), c.loaded);
        // The link state is shared by all cases, so PortSet is cleared to let each lookup start
        // from the same state.
        session->ctx.link.PortSet = false;
        EXPECT_EQ(k2::PortNameOf(session->ctx, form().ReadPageControls(5)), c.loaded.toStdString());
    }
}

TEST_F(MyPageTest, LoadingHandWrittenAndBrokenFiles) {
    Start(true);
    k2::TPageControls& p = page5();
    p.CheckBoxVerify->setChecked(true);
    // No KSIfile line: only the options change, without a reset; -1 is not a number.
    dir.Write("MyPage/OPTS.KSM", "; options only\r\nOptRun ON\r\nBoudrate -1\r\nOptWait 300 ; clamped\r\nJunk 5\r\n");
    // Index 1 must survive the -1 in the file. The Verify tick set above must survive too, since a
    // file without KSIfile does not reset the options, while OptWait 300 ends up as 100.
    p.ComboBoxBaud->setCurrentIndex(1);
    Load("OPTS");
    EXPECT_TRUE(p.CheckBoxRun->isChecked());
    EXPECT_TRUE(p.CheckBoxVerify->isChecked());
    EXPECT_EQ(p.ComboBoxBaud->currentIndex(), 1);
    EXPECT_EQ(p.EditWait->text(), QString("100"));

    struct Case {
        const char* file;
        const char* content;
        const char* message;
    };
    // OptVer OFF follows the bad KSIfile line in both files: if loading went on after the failure,
    // the Verify tick would be lost. A null message selects the check for the two-language box.
    const Case cases[] = {
        {"MISSING", "KSIfile NONE.KSI\r\nOptVer OFF\r\n", "Cpu type file does not exist."},
        {"NOTKSI", "KSIfile OPTS.KSM\r\nOptVer OFF\r\n", nullptr},
    };
    // This file lies in the program folder, where KSIfile is looked up, and is not the
    // MyPage/OPTS.KSM written earlier.
    dir.Write("OPTS.KSM", "not a cpu file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dir.Write(std::string("MyPage/") + c.file + ".KSM", c.content);
        p.CheckBoxVerify->setChecked(true);
        const QString before = p.Edit->text();
        const QString tab = form().Page->tabText(4);
        driver.seen.clear();
        Load(c.file);
        ASSERT_EQ(driver.BoxTexts().size(), 1u);
        if (c.message) {
            EXPECT_EQ(driver.BoxTexts()[0], QString(c.message));
        } else {
            // This message has Japanese as its main text and English as its informative text, even
            // in an English session.
            EXPECT_EQ(driver.BoxTexts()[0], QString("このファイルはCPU情報ファイルではありません"));
            EXPECT_EQ(driver.seen[0].informative, QString("This file is not a CPU information file."));
        }
        // The page stays as it was.
        EXPECT_EQ(p.Edit->text(), before);
        EXPECT_EQ(form().Page->tabText(4), tab);
        EXPECT_EQ(p.LabelBrr->text(), QString("BRR"));
        EXPECT_TRUE(p.CheckBoxVerify->isChecked());  // the lines after KSIfile were not applied
    }
    // A name that is no file.
    driver.seen.clear();
    Load("NOSUCH");
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("File cannot open."));
    // The placeholder loads nothing.
    driver.seen.clear();
    // The English counterpart of 未登録, which the list shows when the folder is empty.
    Load("Unregistered");
    EXPECT_TRUE(driver.seen.empty());
}

// Save... over an existing MyPage file asks first; a new name does not.
TEST_F(MyPageTest, SavingOverAFileAsksFirst) {
    Start(true);
    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool overwritten;
    };
    for (const Case& c : {Case{"keep it", QMessageBox::No, false}, Case{"overwrite", QMessageBox::Yes, true}}) {
        SCOPED_TRACE(c.what);
        // Rewritten on each pass so both answers start from the same content. One short line can
        // never equal a saved page, so any overwrite shows up as a difference.
        dir.Write("MyPage/TAKEN.KSM", "OptVer ON\r\n");
        driver.seen.clear();
        driver.Then([](QWidget* w) {
            auto* d = static_cast<k2::TInputFile*>(w);
            d->Edit1->setText("TAKEN");
            d->OKBtn->click();
        });
        driver.Then([&c](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // ASSERT_NE leaves only the lambda here; the test itself runs on with the failure
            // recorded.
            ASSERT_NE(box, nullptr);
            box->button(c.answer)->click();
        });
        form().Button12Click();
        EXPECT_TRUE(driver.AllUsed());
        ASSERT_EQ(driver.seen.size(), 2u);
        EXPECT_EQ(driver.seen[1].objectName, QString("OverwriteQuestion"));
        EXPECT_EQ(driver.seen[1].text, QString("TAKEN exists already. Overwrite it?"));
        EXPECT_EQ(dir.Read("MyPage/TAKEN.KSM") != "OptVer ON\r\n", c.overwritten);
    }
    driver.seen.clear();
    Save("FRESH");
    // Only the name dialog was seen, so no question was asked.
    EXPECT_EQ(driver.seen.size(), 1u);
    EXPECT_TRUE(dir.Exists("MyPage/FRESH.KSM"));
}

TEST_F(MyPageTest, DeleteAndThePlaceholder) {
    Start(false);
    // An empty folder lists only the placeholder.
    form().ComboBox16Click();
    EXPECT_EQ(Items(form().ComboBox16), QStringList({"未登録"}));
    dir.Write("MyPage/ONE.KSM", "OptRun ON\r\n");
    form().ComboBox16Click();
    EXPECT_EQ(Items(form().ComboBox16), QStringList({"ONE"}));

    form().ComboBox16->setEditText("ONE");
    // Cancel comes first because the file has to survive it for the OK pass below.
    driver.Then(PressCancel);
    form().Button13Click();
    EXPECT_TRUE(dir.Exists("MyPage/ONE.KSM"));
    EXPECT_EQ(driver.seen.back().title, QString("警告"));
    EXPECT_EQ(driver.seen.back().text, QString("ONEを削除します"));

    driver.Then(PressOk);
    form().Button13Click();
    EXPECT_FALSE(dir.Exists("MyPage/ONE.KSM"));
    // After deletion the edit box shows this word instead of the name; the list itself is
    // refreshed at the next drop-down.
    EXPECT_EQ(form().ComboBox16->currentText(), QString("削除"));
    form().ComboBox16Click();
    EXPECT_EQ(Items(form().ComboBox16), QStringList({"未登録"}));
}

TEST_F(MyPageTest, NamesThatWouldLeaveTheFolderAreRefused) {
    Start(true);
    // Lies beside the MyPage folder, exactly where "../KEEP" would lead from inside it.
    dir.Write("KEEP.KSM", "keep");
    // "sub/NAME" shows that a slash alone is enough for refusal, and "a..b" that two dots are
    // refused even inside a plain name.
    for (const QString& name : {QString("../ESCAPE"), QString("sub/NAME"), QString(""), QString(".."),
                                QString("..\\ESCAPE"), QString("a..b")}) {
        SCOPED_TRACE(name.toStdString());
        driver.seen.clear();
        Save(name);
        // BoxTexts leaves out the name dialog, so the one entry is the refusal.
        ASSERT_EQ(driver.BoxTexts().size(), 1u);
        EXPECT_EQ(driver.BoxTexts()[0], QString("File cannot create."));
    }
    EXPECT_FALSE(dir.Exists("ESCAPE.KSM"));
    EXPECT_FALSE(dir.Exists("MyPage/sub"));
    // Deleting or loading such a name touches nothing outside the folder either.
    form().ComboBox16->setEditText("../KEEP");
    // The deletion is confirmed, so KEEP.KSM survives because the name is refused and not because
    // the operator backed out.
    driver.Then(PressOk);
    form().Button13Click();
    EXPECT_TRUE(dir.Exists("KEEP.KSM"));
    driver.seen.clear();
    Load("../KEEP");
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("File cannot open."));
    // Japanese text of the refusal.
    session.reset();
    Start(false);
    driver.seen.clear();
    Save("../ESCAPE");
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("ファイルが作成できません"));
}

}  // namespace

namespace {

// The fast list's Auto entry goes into a MyPage file as a line of its own
// after the ten; FastBoudrate keeps the entry behind it, and a file without
// the line loads that entry.
TEST_F(MyPageTest, AutoFastRateIsALineOfItsOwn) {
    Start(false);
    k2::TPageControls& p = page5();
    p.CheckBoxFast->setChecked(true);
    p.ComboBoxFastBaud->setCurrentIndex(3);
    p.ComboBoxFastBaud->setCurrentIndex(k2::kFastAutoEntry);
    Save("AUTO");
    const std::string text = dir.Read("MyPage/AUTO.KSM");
    EXPECT_NE(text.find("FastBoudrate 3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Port         0\r\nFastAuto     ON\r\n"), std::string::npos) << text;

    p.ComboBoxFastBaud->setCurrentIndex(1);
    Load("AUTO");
    EXPECT_EQ(p.ComboBoxFastBaud->currentIndex(), k2::kFastAutoEntry);
    std::string older = text;
    older.erase(older.find("FastAuto"));
    dir.Write("MyPage/OLDER.KSM", older);
    Load("OLDER");
    EXPECT_EQ(p.ComboBoxFastBaud->currentIndex(), 3);
}

}  // namespace
