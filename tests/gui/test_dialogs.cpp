// The settings dialog, the first-start language dialog, help and exit.
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/cust_form.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/session.h"
#include "app/widgets.h"
#include "gui_support.h"

using namespace k2guitest;

namespace {

// Runs whole sessions against a prepared settings store and checks what their dialogs show, what
// they write back and what reaches the main form. Actions for a modal window are queued on a
// ModalDriver before the call that opens it, since that call returns only once the window has
// closed; they are used up in the order in which the windows appear. Each action gets a plain
// QWidget and casts it without a check, so that order must match the dialogs. The store outlives a
// session, which lets a test open a dialog or start the program again and see what was kept.
k2::TCustForm* Cust(QWidget* w) { return static_cast<k2::TCustForm*>(w); }

// One timeout is stored and the other is not, so the dialog has to show a stored 8 beside a
// default 6. The missing keys then serve as the probe: had either way of leaving the dialog
// written anything, they would exist.
TEST(SettingsDialog, CancelAndRestoreDefaultsStoreNothing) {
    PrepareStore(false);
    SetStored("Setting/TimeOut1", "8");
    TempAppDir dir;
    k2::Session s;
    ModalDriver driver;
    driver.Then([](QWidget* w) {
        EXPECT_EQ(Cust(w)->Edit1->text(), QString("8"));
        EXPECT_EQ(Cust(w)->Edit2->text(), QString("6"));
        EXPECT_EQ(Cust(w)->ComboBox2->currentText(), QString("16"));  // TransSize 4
        // Moves the value away from the stored 8 as well, so that the 3 seen after Button1 can
        // only be the default.
        Cust(w)->UpDown1->SetPosition(20);
        Cust(w)->Button1->click();  // Restore Defaults
        EXPECT_EQ(Cust(w)->Edit1->text(), QString("3"));
        // Changed after the defaults were restored, so Cancel has both kinds of change to drop.
        Cust(w)->UpDown2->SetPosition(30);
        Cust(w)->CheckBox1->setChecked(true);
        Cust(w)->Button3->click();  // Cancel
    });
    s.Form1->SpeedButton4Click();
    EXPECT_EQ(Stored("Setting/TimeOut1"), QString("8"));
    EXPECT_FALSE(HasStored("Setting/TimeOut2"));
    EXPECT_FALSE(HasStored("Setting/FileOut"));
    // Opening again shows the stored values, not the changed ones.
    driver.Then([](QWidget* w) {
        EXPECT_EQ(Cust(w)->Edit1->text(), QString("8"));
        EXPECT_EQ(Cust(w)->Edit2->text(), QString("6"));
        EXPECT_FALSE(Cust(w)->CheckBox1->isChecked());
        w->close();  // the close box: nothing stored either
    });
    s.Form1->SpeedButton4Click();
    EXPECT_FALSE(HasStored("Setting/TimeOut2"));
    EXPECT_TRUE(driver.AllUsed());
}

// Two rounds in one session: the first stores every setting and locks the port boxes of all five
// pages, the second opens the dialog on those values and undoes the lock.
TEST(SettingsDialog, OkStoresEveryValueAndSetsThePortBoxes) {
    PrepareStore(false);
    TempAppDir dir;
    k2::Session s;
    ModalDriver driver;
    driver.Then([](QWidget* w) {
        k2::TCustForm* c = Cust(w);
        c->Edit1->setText("250");  // typed beyond the range: held at 100
        c->UpDown2->SetPosition(9);
        c->CheckBox1->setChecked(true);
        c->CheckBox2->setChecked(true);
        c->CheckBox3->setChecked(true);
        c->ComboBox1->setCurrentIndex(3);
        // What is stored is the place in the list, not the size: 2048 is 2 to the power 11 and is
        // stored as 11, just as a stored 4 shows as 16.
        c->ComboBox2->setCurrentIndex(c->ComboBox2->findText("2048"));
        c->ComboBox3->setCurrentIndex(2);
        c->LanguageEnglish->setChecked(true);
        c->ReadIniFile->setChecked(true);
        c->Button2->click();
    });
    s.Form1->SpeedButton4Click();
    const std::pair<const char*, const char*> expected[] = {
        {"Setting/TimeOut1", "100"}, {"Setting/TimeOut2", "9"}, {"Setting/FileOut", "1"},    {"Setting/ResetMsg", "1"},
        {"Setting/PortSet", "1"},    {"Setting/PortNo", "3"},   {"Setting/TransSize", "11"}, {"Setting/TimeOutBi", "2"},
        {"init/Language", "1"},      {"init/ReadIniFile", "1"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Stored(key), QString(value)) << key;
    // The third check box ties all pages to one port, so OK must disable their port boxes at once,
    // without a restart.
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(s.Form1->PageOf(n).ComboBoxPort->isEnabled()) << n;
    // The language takes effect at the next start only.
    EXPECT_EQ(s.Form1->SpeedButton1->text(), QString("書込み"));

    // A list left without an entry stores -1; unchecking one-port enables the boxes.
    driver.Then([](QWidget* w) {
        k2::TCustForm* c = Cust(w);
        // Index 3, stored as PortNo in the first round, comes back as the entry ttyUSB3.
        EXPECT_EQ(c->ComboBox1->currentText(), QString("/dev/ttyUSB3"));
        // Matches no entry of the list, which leaves it without a current index.
        c->ComboBox3->setEditText("x8");
        c->CheckBox3->setChecked(false);
        c->Button2->click();
    });
    s.Form1->SpeedButton4Click();
    EXPECT_EQ(Stored("Setting/TimeOutBi"), QString("-1"));
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(s.Form1->PageOf(n).ComboBoxPort->isEnabled()) << n;
}

// The active page's modem-line sequences: a malformed one keeps the dialog
// open with a box naming the step; a good one goes with the page into the
// store when the window closes.
TEST(SettingsDialog, EditsTheActivePagesSequences) {
    PrepareStore(false);
    SetStored("Config2/ResetSeq", "dtr,10");
    TempAppDir dir;
    k2::Session s;
    // The tab index counts from 0 while PageOf counts from 1, so this makes page 2 the active one.
    // It has to happen before the dialog opens, because the dialog edits the page that is active
    // then.
    s.Form1->Page->setCurrentIndex(1);
    ModalDriver driver;
    driver.Then([](QWidget* w) {
        k2::TCustForm* c = Cust(w);
        EXPECT_EQ(c->ResetSeqEdit->text(), QString("dtr,10"));
        EXPECT_TRUE(c->GroupBox5->title().contains("2"));
        // Steps are separated by commas and counted from 1: -rts is step 1, dtr step 2 and 5x step
        // 3, the one the box must name.
        c->ResetSeqEdit->setText("-rts,dtr,5x");
        // Clicked once this action has returned: the box it opens is the driver's next modal.
        QTimer::singleShot(0, c->Button2, &QPushButton::click);
    });
    driver.Then(PressOk);  // the box
    driver.Then([](QWidget* w) {
        k2::TCustForm* c = Cust(w);
        // Still the same run of the dialog: the refused OK must not have closed it.
        EXPECT_TRUE(c->isVisible());
        // The blanks at both ends are there to be trimmed; the page and the store are expected to
        // hold the text without them.
        c->ResetSeqEdit->setText(" -rts,dtr,50,-dtr ");
        c->ExitSeqEdit->setText("rts");
        c->Button2->click();
    });
    s.Form1->SpeedButton4Click();
    EXPECT_TRUE(driver.AllUsed());
    const std::vector<QString> boxes = driver.BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("step 3 '5x'")) << boxes[0].toStdString();
    // OK changes the page object. The store is checked only after close(), which is what writes
    // the pages.
    EXPECT_EQ(s.Form1->PageOf(2).ResetSequence, "-rts,dtr,50,-dtr");
    EXPECT_EQ(s.Form1->PageOf(1).ResetSequence, "");
    s.Form1->close();
    EXPECT_EQ(Stored("Config2/ResetSeq"), QString("-rts,dtr,50,-dtr"));
    EXPECT_EQ(Stored("Config2/ExitSeq"), QString("rts"));
    EXPECT_EQ(Stored("Config1/ResetSeq"), QString(""));
}

// The session has already built the settings form, so its captions can be read without opening it.
TEST(SettingsDialog, EnglishCaptions) {
    PrepareStore(true);
    TempAppDir dir;
    k2::Session s;
    k2::TCustForm& c = *s.CustForm;
    EXPECT_EQ(c.windowTitle(), QString("Settings"));
    EXPECT_EQ(c.GroupBox4->title(), QString("Other2"));
    EXPECT_EQ(c.CheckBox2->text(), QString("Disenable the message at start of writing."));
    // Where the Japanese notes have no English counterpart, English ones explain the same.
    EXPECT_EQ(c.Label3->text(), QString("On some PCs (DELL in particular) the target CPU"));
    EXPECT_EQ(c.Label4->text(), QString("must be reset after the confirmation message."));
    EXPECT_EQ(c.Label5->text(), QString("If writing then fails, clear this check box."));
    EXPECT_EQ(c.Label8->text(), QString("A larger size makes the first file transfer faster."));
    EXPECT_EQ(c.Label9->text(), QString("If errors persist, make the transfer size smaller."));
    EXPECT_EQ(c.Label13->text(), QString(" at each startup time."));
    EXPECT_EQ(c.Button2->text(), QString("OK"));
    EXPECT_EQ(c.Language->title(), QString("Language(It is effective from next startup)"));
}

// An empty store makes the Session constructor itself open the language dialog, so the action must
// be queued before the session is made. The inner scopes end the first session before the second
// one starts on the same store.
TEST(LanguageDialog, FirstStartChoosesAndRemembers) {
    ClearStore();
    TempAppDir dir;
    {
        ModalDriver driver;
        // Filled inside the dialog and compared after it has closed: three English texts, then two
        // Japanese ones, which shows that each radio click changes the captions at once.
        QStringList texts;
        driver.Then([&texts](QWidget* w) {
            auto* d = static_cast<k2::TLanguageSelect*>(w);
            EXPECT_EQ(d->windowTitle(), QString("KESTRO2 Language Select"));
            EXPECT_TRUE(d->CheckBox1->isChecked());
            d->RadioEnglish->click();
            texts << d->CheckBox1->text() << d->Label1->text() << d->Label2->text();
            d->RadioJapanese->click();
            texts << d->CheckBox1->text() << d->Label1->text();
            // The last click decides: English is what OK stores, although Japanese was chosen in
            // between.
            d->RadioEnglish->click();
            d->OKBtn->click();
        });
        k2::Session s;
        EXPECT_EQ(texts, QStringList({"From now on this message is not displayed",
                                      "English version is not an official version of KESTRO2",
                                      "that is not supported by Harrowmint.", "今後このメッセージを表示しない",
                                      "英語表示はKESTRO2のサービス機能であり、"}));
        EXPECT_TRUE(s.ctx.EnglishMode);
        k2::TForm1& f = *s.Form1;
        EXPECT_EQ(f.SpeedButton1->text(), QString("Write"));
        EXPECT_EQ(f.SpeedButton4->text(), QString("Settings..."));
        EXPECT_EQ(f.Page->tabText(0), QString("Empty"));
        EXPECT_EQ(f.PageOf(2).Button->text(), QString("Bro..."));
        EXPECT_EQ(f.PageOf(2).CheckBoxRun->text(), QString("Run soon after writing"));
        EXPECT_EQ(f.PageOf(2).StaticTextFastBaud->text(), QString("Fast Boudrate"));
        EXPECT_EQ(f.Button13->text(), QString("Delete"));
        EXPECT_EQ(f.windowTitle(), QString("KESTRO2 Ver.2.451"));
        EXPECT_EQ(Stored("init/Language"), QString("1"));
        EXPECT_EQ(Stored("init/LangSelect"), QString("1"));
    }
    {
        // Later starts ask no more.
        ModalDriver driver;
        k2::Session s;
        // No action is queued here; the ticked box stored LangSelect as 1, and that alone must
        // keep the dialog away.
        EXPECT_TRUE(driver.seen.empty());
        EXPECT_TRUE(s.ctx.EnglishMode);
    }
}

// The store is cleared once, outside the loop, so the second start finds the language already
// stored but no LangSelect, and must ask again.
TEST(LanguageDialog, UntickedAsksAgainAndTheCloseBoxCountsAsOk) {
    ClearStore();
    TempAppDir dir;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ModalDriver driver;
        driver.Then([](QWidget* w) {
            auto* d = static_cast<k2::TLanguageSelect*>(w);
            d->RadioEnglish->click();
            d->CheckBox1->setChecked(false);
            d->close();
        });
        k2::Session s;
        // If a start did not ask, its queued action would be left over and this would fail.
        EXPECT_TRUE(driver.AllUsed());
        EXPECT_TRUE(s.ctx.EnglishMode);
        EXPECT_EQ(Stored("init/Language"), QString("1"));
        EXPECT_FALSE(HasStored("init/LangSelect"));
    }
}

// Receives the URLs that the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Must be a slot taking one QUrl, because QDesktopServices looks it up by the name given to
    // setUrlHandler.
    void Open(const QUrl& url) { opened << url; }
};

// Both halves use one session: first the folder has no manual, then it gets one. The second click
// must find it, so the search has to happen at each click and not once at the start.
TEST(Help, OpensTheManualOrSaysItCannot) {
    for (bool english : {false, true}) {
        SCOPED_TRACE(english);
        PrepareStore(english);
        TempAppDir dir;
        k2::Session s;
        UrlCatcher catcher;
        // Takes over file URLs for the whole process, so no real browser opens during the test.
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        ModalDriver driver;
        s.Form1->SpeedButton3Click();  // no manual in the folder
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].title, QString(english ? "Error" : "エラー"));
        // The box names the manual and the folders it was looked for in.
        const QStringList lines = driver.seen[0].text.split('\n');
        EXPECT_EQ(lines[0], QString(english ? "The manual (manual.html) was not found. Looked in:"
                                            : "マニュアル(manual.html)が見つかりません。探した場所:"));
        // The folder is expected as a line of its own, in the same form as dir.str(), which ends
        // with a separator.
        EXPECT_TRUE(lines.contains(QString::fromStdString(dir.str()))) << driver.seen[0].text.toStdString();
        EXPECT_TRUE(catcher.opened.isEmpty());

        dir.Write("manual.html", "<html></html>");
        // Forgets the first box, so that an empty list below means the second click opened none.
        driver.seen.clear();
        s.Form1->SpeedButton3Click();
        EXPECT_TRUE(driver.seen.empty());
        ASSERT_EQ(catcher.opened.size(), 1);
        EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.str() + "manual.html")));
        // The registration is process-wide, so it is taken back before this round's catcher goes
        // out of scope.
        QDesktopServices::unsetUrlHandler("file");
    }
}

// A message box's texts can be copied with Ctrl+C, its meaning too.
TEST(MessageBox, CtrlCCopiesItsTexts) {
    PrepareStore(true);
    TempAppDir dir;
    k2::Session s;
    ModalDriver driver;
    QString copied;
    driver.Then([&copied](QWidget* box) {
        // Emptied first, so that text left from before cannot pass for the copied one.
        QGuiApplication::clipboard()->clear();
        TypeKey(box, Qt::Key_C, "c", Qt::ControlModifier);
        // Read while the box is still open; PressOk then closes it and lets ShowBox return.
        copied = QGuiApplication::clipboard()->text();
        PressOk(box);
    });
    // The texts passed in are Japanese although the session is English. The copy must hold the
    // original wording and the English meaning added to it.
    s.op.ShowBox("エラー", "通信ポートがオープンできません\n/dev/ttyUSB0: No such file or directory");
    EXPECT_TRUE(driver.AllUsed());
    EXPECT_TRUE(copied.contains("通信ポートがオープンできません\n/dev/ttyUSB0: No such file or directory"))
        << copied.toStdString();
    EXPECT_TRUE(copied.contains("The serial port cannot be opened.")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("Error")) << copied.toStdString();
}

// Leaving through the exit button has to save the pages just as closing the window does.
TEST(Exit, ClosesAndSavesThePages) {
    PrepareStore(false);
    TempAppDir dir;
    k2::Session s;
    // Shown first, since a window that was never visible would pass the check below without being
    // closed.
    s.Form1->show();
    s.Form1->PageOf(4).CheckBoxVerify->setChecked(true);
    s.Form1->SpeedButton5->click();
    EXPECT_FALSE(s.Form1->isVisible());
    EXPECT_EQ(Stored("Config4/OptVer"), QString("1"));
    // Leaving writes the pages but not the general settings, which are stored by OK in their own
    // dialog.
    EXPECT_FALSE(HasStored("Setting/TimeOut1"));
}

}  // namespace

#include "test_dialogs.moc"
