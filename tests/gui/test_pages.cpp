// The pages: Browse and LoadCpuInfoIntoPage adapting a page to its CPU type,
// the enabling rules of the fast-transfer controls, the BRR key filter.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/session.h"
#include "app/widgets.h"
#include "gui_support.h"

using namespace k2guitest;

namespace {

// "テスト" and a label with the Shift-JIS wave dash, as the files hold them.
const std::string kSjisName = "\x83\x65\x83\x58\x83\x67";
const std::string kWaveLabel =
    "9600\x81\x60"
    "19200";

void WriteSampleFiles(const TempAppDir& dir) {
    dir.Write("T0.KSI", KsiText(0, "CLASSIC0", "K.BIN", {{9600, "9600"}, {19200, "19200"}}));
    dir.Write("T1.KSI", KsiText(1, "STD1", "0123", {{9600, "9600"}}));
    dir.Write("T2.KSI", KsiText(2, "CMD2", "K2.BIN", {{9600, "9600"}, {38400, "38400"}, {57600, "57600"}}));
    dir.Write("T4.KSI", KsiText(4, "CMD4", "K4.BIN", {{19200, "19200"}}));
    dir.Write("T5.KSI", KsiText(5, "STD5", "0456", {{9600, "9600"}, {115200, "115200"}}));
    dir.Write("T10.KSI", KsiText(10, kSjisName, "K.BIN", {{9600, kWaveLabel}}));
    dir.Write("BAD.KSI", "KS2 0 \"BROKEN\" \"K.BIN\" 2 9600 \"9600\"");  // ends early
    dir.Write("NOTKSI.KSI", "HELLO");
}

QStringList Items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Sets the options that a Browse resets.
void DirtyOptions(k2::TPageControls& p) {
    p.CheckBoxRun->setChecked(true);
    p.CheckBoxVerify->setChecked(true);
    p.UpDown->SetPosition(9);
    p.CheckBoxFast->setChecked(true);
    p.EditBrr->setText("12");
    p.ComboBoxFastBaud->setCurrentIndex(3);
}

void ExpectOptionsReset(const k2::TPageControls& p) {
    EXPECT_FALSE(p.CheckBoxRun->isChecked());
    EXPECT_FALSE(p.CheckBoxVerify->isChecked());
    EXPECT_EQ(p.UpDown->Position(), 1);
    EXPECT_EQ(p.EditWait->text(), QString("1"));
    EXPECT_FALSE(p.CheckBoxFast->isChecked());
    EXPECT_EQ(p.EditBrr->text(), QString());
    EXPECT_EQ(p.ComboBoxFastBaud->currentText(), QString("19200"));
}

class PagesTest : public ::testing::Test {
protected:
    void Start(bool english) {
        PrepareStore(english);
        WriteSampleFiles(dir);
        session = std::make_unique<k2::Session>();
    }
    // Browse on page n, choosing the file (and OK on a caution dialog).
    void Browse(int n, const std::string& file) {
        driver.Then([this, file](QWidget* w) { ChooseFile(w, QString::fromStdString(dir.str() + file)); });
        switch (n) {
        case 1: session->Form1->Button1Click(); break;
        case 2: session->Form1->Button2Click(); break;
        case 3: session->Form1->Button3Click(); break;
        case 4: session->Form1->Button4Click(); break;
        default: session->Form1->Button5Click(); break;
        }
    }
    k2::TForm1& form() { return *session->Form1; }
    TempAppDir dir;
    std::unique_ptr<k2::Session> session;
    ModalDriver driver;
};

struct TypeCase {
    const char* file;
    int cpuType;
    QString tab;
    bool fast, usb, extClock, calc;
    QString runCaption;
    QString brrLabel;
    bool caution;
};

TEST_F(PagesTest, BrowseAdaptsThePageToEachCpuType) {
    Start(false);
    const TypeCase cases[] = {
        {"T0.KSI", 0, "CLASSIC0", false, false, false, true, "書込み後すぐ実行", "BRR値", false},
        {"T1.KSI", 1, "STD1●", false, false, false, false, "書込み後すぐ実行", "クロック(Hz)", true},
        {"T2.KSI", 2, "CMD2", true, false, true, true, "書込み後すぐ実行", "BRR値", false},
        {"T4.KSI", 4, "CMD4", false, true, true, true, "書込み後すぐ実行", "BRR値", false},
        {"T5.KSI", 5, "STD5●", false, false, false, false, "ユーザブートマット書込み", "クロック(Hz)", true},
        {"T10.KSI", 10, "テスト", false, false, false, true, "書込み後すぐ実行", "BRR値", false},
    };
    k2::TPageControls& p = form().PageOf(2);
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.file);
        driver.seen.clear();
        DirtyOptions(p);
        Browse(2, c.file);
        EXPECT_EQ(p.Edit->text(), QString(c.file));
        EXPECT_EQ(form().Page->tabText(1), c.tab);
        EXPECT_EQ(!p.ImageFast->isHidden(), c.fast);
        EXPECT_EQ(!p.ImageUsb->isHidden(), c.usb);
        EXPECT_EQ(!p.CheckBoxExtClock->isHidden(), c.extClock);
        EXPECT_EQ(!p.ButtonCalc->isHidden(), c.calc);
        EXPECT_EQ(p.CheckBoxRun->text(), c.runCaption);
        EXPECT_EQ(p.LabelBrr->text(), c.brrLabel);
        EXPECT_EQ(session->ctx.cpuInfo[1].cpuType, c.cpuType);
        EXPECT_EQ(p.ComboBoxBaud->currentIndex(), 0);
        // The caution dialog comes for types 1 and 5, before the options are reset.
        ASSERT_EQ(driver.seen.size(), c.caution ? 2u : 1u);
        if (c.caution) {
            EXPECT_EQ(driver.seen[1].objectName, QString("CautionForm"));
        }
        ExpectOptionsReset(p);
    }
    // Japanese mode shows the labels as stored (wave dash included).
    EXPECT_EQ(Items(p.ComboBoxBaud), QStringList({"9600～19200"}));
    EXPECT_TRUE(form().Page->tabText(0) == "空き");
}

TEST_F(PagesTest, FromTypeFiveToTypeZeroAndOnlyThePageConcerned) {
    Start(true);
    k2::TPageControls& p3 = form().PageOf(3);
    k2::TPageControls& p4 = form().PageOf(4);
    Browse(3, "T5.KSI");
    EXPECT_EQ(form().Page->tabText(2), QString("STD5*"));
    EXPECT_EQ(p3.CheckBoxRun->text(), QString("Write to the user boot mat."));
    EXPECT_EQ(p3.LabelBrr->text(), QString("Clock(Hz)"));
    p3.CheckBoxExtClock->setChecked(true);
    DirtyOptions(p3);

    Browse(3, "T0.KSI");
    EXPECT_EQ(form().Page->tabText(2), QString("CLASSIC0"));
    EXPECT_EQ(p3.CheckBoxRun->text(), QString("Run soon after writing."));
    EXPECT_FALSE(p3.ButtonCalc->isHidden());
    EXPECT_TRUE(p3.ImageFast->isHidden());
    EXPECT_TRUE(p3.ImageUsb->isHidden());
    EXPECT_TRUE(p3.CheckBoxExtClock->isHidden());
    EXPECT_FALSE(p3.CheckBoxExtClock->isChecked());
    ExpectOptionsReset(p3);

    Browse(3, "T4.KSI");
    EXPECT_FALSE(p3.ImageUsb->isHidden());
    EXPECT_FALSE(p3.CheckBoxExtClock->isHidden());
    for (int n : {1, 2, 4, 5}) {
        const k2::TPageControls& other = form().PageOf(n);
        EXPECT_TRUE(other.ImageUsb->isHidden()) << n;
        EXPECT_TRUE(other.CheckBoxExtClock->isHidden()) << n;
        EXPECT_EQ(form().Page->tabText(n - 1), QString("Empty")) << n;
    }
    // English mode turns the first wave dash of a label into "-".
    Browse(4, "T10.KSI");
    EXPECT_EQ(Items(p4.ComboBoxBaud), QStringList({"9600-19200"}));
}

TEST_F(PagesTest, RejectedCancelledAndForeignFiles) {
    Start(false);
    k2::TPageControls& p = form().PageOf(1);
    Browse(1, "T2.KSI");
    const QStringList bauds = Items(p.ComboBoxBaud);

    // Cancel: nothing changes, not even the options.
    DirtyOptions(p);
    p.CheckBoxRun->setText("X");
    driver.Then(PressCancel);
    form().Button1Click();
    EXPECT_EQ(p.Edit->text(), QString("T2.KSI"));
    EXPECT_EQ(p.CheckBoxRun->text(), QString("X"));
    EXPECT_TRUE(p.CheckBoxFast->isChecked());

    // A file the reader rejects: its message; the page stays as it was, file
    // box, tab caption, baud list and options alike.
    driver.seen.clear();
    Browse(1, "BAD.KSI");
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("CPU情報ファイルの読み込みに失敗しました"));
    auto expectPageKept = [&] {
        EXPECT_EQ(p.Edit->text(), QString("T2.KSI"));
        EXPECT_EQ(form().Page->tabText(0), QString("CMD2"));
        EXPECT_EQ(Items(p.ComboBoxBaud), bauds);
        EXPECT_EQ(p.LabelBrr->text(), QString("BRR値"));
        EXPECT_EQ(session->ctx.cpuInfo[0].cpuType, 2);
        EXPECT_EQ(p.CheckBoxRun->text(), QString("X"));
        EXPECT_TRUE(p.CheckBoxFast->isChecked());
        EXPECT_EQ(p.EditBrr->text(), QString("12"));
    };
    expectPageKept();

    // Not a CPU information file: only the magic check's own message.
    driver.seen.clear();
    Browse(1, "NOTKSI.KSI");
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("このファイルはCPU情報ファイルではありません"));
    expectPageKept();
}

// A CPU information file chosen from a folder that the search does not look
// in is kept by its whole path: it stays on its page across a restart and in
// a MyPage file. One the search finds is kept by its bare name.
TEST_F(PagesTest, AFileFromAnotherFolderStaysPicked) {
    Start(true);
    dir.Write("elsewhere/FAR.KSI", KsiText(2, "FARCMD", "K2.BIN", {{9600, "9600"}, {38400, "38400"}}));
    const QString far = QString::fromStdString(dir.str() + "elsewhere/FAR.KSI");
    Browse(2, "elsewhere/FAR.KSI");
    Browse(3, "T4.KSI");
    Browse(5, "elsewhere/FAR.KSI");
    EXPECT_EQ(form().PageOf(2).Edit->text(), far);
    EXPECT_EQ(form().PageOf(3).Edit->text(), QString("T4.KSI"));
    // Saved as MyPage "FAR", then page 5 takes another file and the MyPage back.
    QString proposal;
    driver.Then([&proposal](QWidget* w) {
        auto* d = static_cast<k2::TInputFile*>(w);
        proposal = d->Edit1->text();
        d->Edit1->setText("FAR");
        d->OKBtn->click();
    });
    form().Button12Click();
    EXPECT_EQ(proposal, QString("FAR-SET1"));  // from the file's name, not its folders
    Browse(5, "T0.KSI");
    form().ComboBox16->setEditText("FAR");
    form().ComboBox16Change();
    form().close();
    EXPECT_TRUE(driver.BoxTexts().empty()) << driver.BoxTexts().front().toStdString();

    session = std::make_unique<k2::Session>();
    EXPECT_TRUE(driver.BoxTexts().empty());
    for (int n : {2, 5}) {
        EXPECT_EQ(form().PageOf(n).Edit->text(), far) << n;
        EXPECT_EQ(form().Page->tabText(n - 1), QString("FARCMD")) << n;
        EXPECT_EQ(session->ctx.cpuInfo[static_cast<size_t>(n - 1)].cpuType, 2) << n;
    }
    EXPECT_EQ(form().Page->tabText(2), QString("CMD4"));
}

TEST_F(PagesTest, CautionTickIsStoredAndStillShownThisRun) {
    Start(false);
    driver.Then([this](QWidget* w) { ChooseFile(w, QString::fromStdString(dir.str() + "T1.KSI")); });
    driver.Then([](QWidget* w) {
        auto* c = static_cast<k2::TCautionForm*>(w);
        c->CheckBox1->setChecked(true);
        c->Button1->click();
    });
    form().Button1Click();
    EXPECT_EQ(Stored("Flags/Caution"), QString("1"));
    // Same run: the dialog comes again; closing it by its close box writes nothing.
    SetStored("Flags/Caution", "0");
    driver.seen.clear();
    driver.Then([this](QWidget* w) { ChooseFile(w, QString::fromStdString(dir.str() + "T5.KSI")); });
    driver.Then([](QWidget* w) {
        static_cast<k2::TCautionForm*>(w)->CheckBox1->setChecked(true);
        w->close();
    });
    form().Button2Click();
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.seen[1].title, QString("説明"));
    EXPECT_EQ(Stored("Flags/Caution"), QString("0"));
}

TEST_F(PagesTest, EnablingRulesFollowTheCheckBoxes) {
    Start(false);
    k2::TPageControls& p = form().PageOf(4);
    // Design state: the fast controls are off, the calculator button is on.
    EXPECT_FALSE(p.ComboBoxFastBaud->isEnabled());
    EXPECT_FALSE(p.EditBrr->isEnabled());
    EXPECT_FALSE(p.CheckBoxExtClock->isEnabled());
    EXPECT_TRUE(p.ButtonCalc->isEnabled());

    struct Step {
        const char* what;
        std::function<void()> act;
        bool fastBaud, ext, brr, brrLabel, calc;
    };
    const Step steps[] = {
        {"fast on", [&] { p.CheckBoxFast->setChecked(true); }, true, true, true, true, true},
        {"ext on", [&] { p.CheckBoxExtClock->setChecked(true); }, true, true, false, false, false},
        {"fast off", [&] { p.CheckBoxFast->setChecked(false); }, false, false, false, false, false},
        {"fast on with ext on", [&] { p.CheckBoxFast->setChecked(true); }, true, true, false, false, false},
        {"ext off", [&] { p.CheckBoxExtClock->setChecked(false); }, true, true, true, true, true},
        {"fast off", [&] { p.CheckBoxFast->setChecked(false); }, false, false, false, true, false},
        // Setting a box to the state it has runs nothing.
        {"fast off again",
         [&] {
             p.EditBrr->setEnabled(true);
             p.CheckBoxFast->setChecked(false);
         },
         false, false, true, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(p.ComboBoxFastBaud->isEnabled(), s.fastBaud);
        EXPECT_EQ(p.CheckBoxExtClock->isEnabled(), s.ext);
        EXPECT_EQ(p.EditBrr->isEnabled(), s.brr);
        EXPECT_EQ(p.LabelBrr->isEnabled(), s.brrLabel);
        EXPECT_EQ(p.ButtonCalc->isEnabled(), s.calc);
    }
    // Other pages are untouched.
    EXPECT_FALSE(form().PageOf(3).ComboBoxFastBaud->isEnabled());
}

TEST_F(PagesTest, BrrBoxTakesDigitsAndBackspaceOnly) {
    Start(false);
    k2::TPageControls& p = form().PageOf(1);
    p.CheckBoxFast->setChecked(true);
    ASSERT_TRUE(p.EditBrr->isEnabled());
    TypeKey(p.EditBrr, Qt::Key_1, "1");
    TypeKey(p.EditBrr, Qt::Key_A, "a");
    TypeKey(p.EditBrr, Qt::Key_2, "2");
    TypeKey(p.EditBrr, Qt::Key_Minus, "-");
    TypeKey(p.EditBrr, Qt::Key_Space, " ");
    TypeKey(p.EditBrr, Qt::Key_V, QString(QChar(0x16)), Qt::ControlModifier);  // paste
    TypeKey(p.EditBrr, Qt::Key_3, "3");
    EXPECT_EQ(p.EditBrr->text(), QString("123"));
    TypeKey(p.EditBrr, Qt::Key_Backspace, "\b");
    EXPECT_EQ(p.EditBrr->text(), QString("12"));
    // Delete is an editing key, not a character, though the desktop hands it DEL.
    p.EditBrr->setCursorPosition(0);
    TypeKey(p.EditBrr, Qt::Key_Delete, QString(QChar(0x7F)));
    EXPECT_EQ(p.EditBrr->text(), QString("2"));
}

}  // namespace
