// Whole writes from the window against the simulated target on a
// pseudo-terminal, and the screenshots of the main window.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/session.h"
#include "app/widgets.h"
#include "gui_support.h"
#include "link/link.h"
#include "sim/sim.h"

using namespace k2guitest;

namespace {

// The patterns of a file dialog's name filter: "Name (*.a *.b)".
QStringList Patterns(const QString& filter) {
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    return filter.mid(open + 1).chopped(1).split(QLatin1Char(' '));
}

size_t ProgrammedBytes(const std::vector<uint8_t>& flash) {
    size_t n = 0;
    for (uint8_t b : flash) n += b != 0xFF;
    return n;
}

// The menu key on the window: whether the window's menu opened (it is closed again).
bool OpensWindowMenu(QWidget& window) {
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10));
    QApplication::sendEvent(&window, &menuKey);
    QWidget* popup = QApplication::activePopupWidget();
    if (popup) popup->close();
    return popup && popup->objectName() == "WindowMenu";
}

class WriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareStore(true);
        for (const char* f : {"SIMCLS.KSI", "K2SIMCLS.BIN", "SAMPLE.MOT"}) dir.CopyFromBin(f);
        SetStored("Config1/KSIfile", "SIMCLS.KSI");
        SetStored("Config1/Boudrate", "4");  // 115200
    }
    void StartSim(const k2sim::Config& cfg = {}) {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->start(&err)) << err;
    }
    // The simulated target on page 1's typed port, without the reset prompt.
    void StartSimOnPageOne(const k2sim::Config& cfg = {}) {
        StartSim(cfg);
        SetStored("Setting/ResetMsg", "1");
        SetStored("Config1/PortName", QString::fromStdString(sim->devicePath()));
        SetStored("Config1/Port", "-1");
    }
    TempAppDir dir;
    std::unique_ptr<k2sim::Simulator> sim;
};

TEST_F(WriteTest, WriteButtonWritesTheBoardThroughATypedDevicePath) {
    StartSim();
    {
        k2::Session s;
        k2::TForm1& f = *s.Form1;
        f.show();
        ASSERT_EQ(f.Page->tabText(0), QString("SIM-CLASSIC"));
        f.PageOf(1).ComboBoxPort->setEditText(QString::fromStdString(sim->devicePath()));

        std::vector<int> positions;
        QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&positions](int v) { positions.push_back(v); });
        ModalDriver driver;
        // The program is chosen and loaded before the port opens.
        driver.Then([this](QWidget* w) { ChooseFile(w, QString::fromStdString(dir.str() + "SAMPLE.MOT")); });
        driver.Then([&f](QWidget* w) {
            // The reset prompt. A Write meanwhile starts nothing, and the page
            // being written takes no other CPU information file.
            f.SpeedButton1Click();
            f.Button1Click();
            PressOk(w);
        });
        f.SpeedButton1->click();

        ASSERT_EQ(driver.seen.size(), 2u);
        EXPECT_EQ(driver.seen[0].objectName, QString("OpenDialog2"));
        EXPECT_EQ(driver.seen[1].title, QString("Message"));
        EXPECT_TRUE(driver.seen[1].text.startsWith("Click [OK] Button after resetting target cpu."));
        EXPECT_EQ(f.StatusBar1->currentMessage(), QString("Writing is finished completely."));
        EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
        ASSERT_TRUE(sim->waitIdle());
        const k2sim::JobReport job = sim->lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        EXPECT_EQ(sim->jobsStarted(), 1);
        EXPECT_GT(job.blocksWritten, 0);
        EXPECT_EQ(job.blocksWritten, job.blockCount);
        EXPECT_GT(ProgrammedBytes(sim->flash()), 0u);
        // The progress bar ran from 0 over the blocks to its maximum.
        EXPECT_EQ(f.ProgressBar1->maximum(), job.blockCount);
        ASSERT_GE(positions.size(), 2u);
        EXPECT_EQ(positions.back(), job.blockCount);
        EXPECT_FALSE(f.SpeedButton2->isEnabled());
        EXPECT_FALSE(k2::LinkIsOpen(s.ctx));
        EXPECT_EQ(s.ctx.ProgramDir, dir.str());
        f.close();
    }
    // The typed path is kept for the next start.
    EXPECT_EQ(Stored("Config1/PortName"), QString::fromStdString(sim->devicePath()));
    EXPECT_EQ(Stored("Config1/Port"), QString("-1"));
    EXPECT_EQ(Stored("init/ProgramDir"), QString::fromStdString(dir.str()));
    k2::Session again;
    EXPECT_EQ(again.Form1->PageOf(1).ComboBoxPort->currentText(), QString::fromStdString(sim->devicePath()));
}

// Exit or the close box while a write runs asks first; the write goes on
// while the question is open, and the answer decides.
TEST_F(WriteTest, ExitDuringAWriteAsksFirst) {
    struct Case {
        const char* what;
        bool byExitButton;
        bool english;
        bool abort;
    };
    const Case cases[] = {
        {"Exit, keep writing", true, true, false},
        {"Exit, abort and exit", true, false, true},
        {"close box, abort and exit", false, true, true},
        {"close box, keep writing", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrepareStore(c.english);
        SetStored("Config1/KSIfile", "SIMCLS.KSI");
        SetStored("Config1/Boudrate", "4");
        k2sim::Config cfg;
        cfg.faults.pauseBeforeBlock = 2;
        cfg.faults.pauseMs = 600;
        StartSimOnPageOne(cfg);
        k2::Session s(dir.str() + "SAMPLE.MOT");
        k2::TForm1& f = *s.Form1;
        f.show();
        f.PageOf(3).CheckBoxVerify->setChecked(true);
        // The question is answered once the job has written on while it was
        // open (or after 5 s, when it did not). Any other modal is noted and closed.
        std::vector<SeenModal> seen;
        bool jobRanOn = false;
        QElapsedTimer asked;
        int askedAt = 0;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return;
            if (box->objectName() != "ExitQuestion" || !asked.isValid()) {
                seen.push_back({"QMessageBox", box->objectName(), box->windowTitle(), box->text(), QString()});
                if (box->objectName() != "ExitQuestion") {
                    box->reject();
                    return;
                }
                askedAt = f.ProgressBar1->value();
                asked.start();
            }
            jobRanOn = f.ProgressBar1->value() > askedAt;
            if (!jobRanOn && asked.elapsed() < 5000) return;
            box->button(c.abort ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        answerer.start(5);
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (f.ProgressBar1->value() >= 1) {
                closer.stop();
                if (c.byExitButton) f.SpeedButton5->click();
                else f.close();
            }
        });
        closer.start(5);
        f.SpeedButton1->click();

        answerer.stop();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].objectName, QString("ExitQuestion"));
        EXPECT_EQ(seen[0].title, QString(c.english ? "Exit" : "終了"));
        EXPECT_TRUE(
            seen[0].text.endsWith(c.english ? "Abort the writing and exit?" : "書込みを中止して終了しますか？"));
        EXPECT_TRUE(jobRanOn);
        EXPECT_FALSE(s.ctx.jobRunning);
        EXPECT_FALSE(k2::LinkIsOpen(s.ctx));
        ASSERT_TRUE(sim->waitJobsEnded(1));
        if (c.abort) {
            EXPECT_FALSE(f.isVisible());
            EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Cancelled);
            EXPECT_EQ(f.StatusBar1->currentMessage(),
                      QString(c.english ? "Writing is canceled." : "キャンセルされました"));
            EXPECT_FALSE(sim->lastJob().completed);
            // Saved after the job ended.
            EXPECT_EQ(Stored("Config3/OptVer"), QString("1"));
            EXPECT_EQ(Stored("Config1/KSIfile"), QString("SIMCLS.KSI"));
        } else {
            EXPECT_TRUE(f.isVisible());
            EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
            EXPECT_TRUE(sim->lastJob().completed);
            EXPECT_FALSE(HasStored("Config3/OptVer"));
            ModalDriver driver;
            f.close();  // no job now: closes without a question
            EXPECT_FALSE(f.isVisible());
            EXPECT_TRUE(driver.seen.empty());
        }
        sim.reset();
    }
}

// Each Write starts from an empty bar; a job that does not complete leaves it
// where the job stopped (never full), and the status line says what ended it.
TEST_F(WriteTest, BarAndStatusTellHowTheJobEnded) {
    enum class How { Run, CancelFileDialog, PressAbort };
    struct Case {
        const char* what;
        How how;
        k2sim::Config cfg;
        bool verify;
        k2::JobEnd end;
        const char* status;
        const char* bar;  // how the bar's text starts
    };
    k2sim::Config silent;
    silent.answerHandshakeOnTry = 0;
    k2sim::Config difference;
    difference.faults.verifyDiffAt = 0x1234;
    k2sim::Config slow;
    slow.faults.pauseBeforeBlock = 3;
    slow.faults.pauseMs = 400;
    const Case cases[] = {
        {"completed",
         How::Run,
         {},
         true,
         k2::JobEnd::Completed,
         "Writing is finished completely.",
         "2944 bytes in 23 blocks, 0x00000000-0x00007FFF, verify passed, "},  // the sample program's 23 blocks of 128
        {"file dialog cancelled",
         How::CancelFileDialog,
         {},
         false,
         k2::JobEnd::Refused,
         "File is not indicated.",
         "0%"},
        {"silent target", How::Run, silent, false, k2::JobEnd::Failed,
         "Communication failed. Please reset target cpu, and try again.", "stopped before the first block, "},
        {"verify difference", How::Run, difference, true, k2::JobEnd::VerifyDifference, "Writing was failed.",
         "2944 bytes in 23 blocks, 0x00000000-0x00007FFF, verify differs at 0x00001234, "},
        {"aborted", How::PressAbort, slow, false, k2::JobEnd::Cancelled, "Writing is canceled.",
         "stopped after block "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartSimOnPageOne(c.cfg);
        SetStored("Config1/OptVer", c.verify ? "1" : "0");
        std::optional<std::string> program;
        if (c.how != How::CancelFileDialog) program = dir.str() + "SAMPLE.MOT";
        k2::Session s(program);
        k2::TForm1& f = *s.Form1;
        // The last job filled the bar.
        f.ProgressBar1->setValue(f.ProgressBar1->maximum());
        std::vector<int> positions;
        QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&positions](int v) { positions.push_back(v); });
        ModalDriver driver;
        bool untouchedWhileChoosing = false;
        QStringList filters;
        if (c.how == How::CancelFileDialog)
            driver.Then([&](QWidget* w) {
                untouchedWhileChoosing = f.ProgressBar1->value() == 0 && sim->jobsStarted() == 0;
                filters = static_cast<QFileDialog*>(w)->nameFilters();
                PressCancel(w);
            });
        QTimer aborter;
        QObject::connect(&aborter, &QTimer::timeout, [&] {
            if (f.SpeedButton2->isEnabled() && f.ProgressBar1->value() >= 2) {
                aborter.stop();
                f.SpeedButton2->click();
            }
        });
        if (c.how == How::PressAbort) aborter.start(5);
        f.SpeedButton1->click();

        EXPECT_EQ(f.LastOutcome().end, c.end);
        // The job's own words (what to change may follow them).
        EXPECT_EQ(f.StatusBar1->currentMessage().section(QString::fromUtf8(" \u2014 "), 0, 0), QString(c.status));
        // The bar says what was written and where a job stopped.
        EXPECT_TRUE(f.ProgressBar1->text().startsWith(c.bar)) << f.ProgressBar1->text().toStdString();
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.front(), 0);  // the job started from an empty bar
        const int full = f.ProgressBar1->maximum();
        switch (c.how) {
        case How::CancelFileDialog:
            // The program is chosen before the port opens; the dialog offers
            // the usual S-record files first and keeps the S-format filter;
            // Intel HEX files have their own.
            EXPECT_TRUE(untouchedWhileChoosing);
            // A quiet cancel: the status line says it, no box.
            EXPECT_TRUE(driver.BoxTexts().empty()) << driver.BoxTexts().front().toStdString();
            ASSERT_EQ(filters.size(), 4);
            for (const char* ext : {"*.S", "*.mot", "*.srec", "*.s19", "*.s28", "*.s37"})
                EXPECT_TRUE(Patterns(filters[0]).contains(ext)) << ext;
            EXPECT_EQ(filters[1], QString("S-format file(*.S) (*.S *.s)"));  // English mode
            EXPECT_EQ(filters[2], QString("Intel HEX (*.hex *.ihx)"));
            EXPECT_EQ(filters[3], QString("All files(*.*) (*)"));
            EXPECT_EQ(f.ProgressBar1->value(), 0);
            EXPECT_EQ(sim->jobsStarted(), 0);  // the board was never touched
            break;
        case How::PressAbort:
            EXPECT_LT(f.ProgressBar1->value(), full);
            EXPECT_FALSE(sim->lastJob().completed);
            break;
        case How::Run:
            if (c.end == k2::JobEnd::Completed) {
                EXPECT_EQ(f.ProgressBar1->value(), full);
            } else if (c.end == k2::JobEnd::VerifyDifference) {
                // The part of the ROM that read back as written.
                EXPECT_EQ(f.LastOutcome().verifyAddress, 0x1234u);
                EXPECT_EQ(f.ProgressBar1->value() * 100 / full, 0x1234 * 100 / 0x8000);
            } else {
                EXPECT_EQ(f.ProgressBar1->value(), 0);
            }
            break;
        }
        // Whatever ended it, the window answers again and Abort does not.
        EXPECT_FALSE(f.SpeedButton2->isEnabled());
        for (QWidget* w : std::initializer_list<QWidget*>{f.SpeedButton1, f.SpeedButton3, f.SpeedButton4, f.Page})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        f.close();
        sim.reset();
    }
}

// The bar's figures during a phase and its summary after a job.
TEST(ProgressText, FiguresAndSummaries) {
    struct Figures {
        double fraction;
        int64_t total;
        double elapsed;
        const char* text;
    };
    const Figures figures[] = {
        {0.0, 0, 0.0, "0%"},
        {0.5, 0, 3.0, "50%"},
        {0.0, 32768, 0.0, "0%  0/32768 bytes, --:-- left"},
        {0.25, 32768, 2.0, "25%  8192/32768 bytes, 0:06 left"},
        {0.5, 1048576, 60.0, "50%  524288/1048576 bytes, 1:00 left"},
        {1.5, 100, 1.0, "100%  100/100 bytes, 0:00 left"},
    };
    for (const Figures& c : figures)
        EXPECT_EQ(k2::ProgressFigures(c.fraction, c.total, c.elapsed), QString(c.text)) << c.text;
    struct Summary {
        k2::JobOutcome outcome;
        int blocks;
        int64_t bytes;
        std::optional<k2::AddressRange> range;
        bool verify;
        const char* text;
    };
    const Summary summaries[] = {
        {k2::JobOutcome::Of(k2::JobEnd::Completed), 256, 32768, k2::AddressRange{0, 0x7FFF}, true,
         "32768 bytes in 256 blocks, 0x00000000-0x00007FFF, verify passed, 3.2 s"},
        {k2::JobOutcome::Of(k2::JobEnd::Completed), 2, 256, k2::AddressRange{0xFFF80300, 0xFFF807FF}, false,
         "256 bytes in 2 blocks, 0xFFF80300-0xFFF807FF, verify off, 3.2 s"},
        {k2::JobOutcome::Of(k2::JobEnd::Completed), 2, 256, std::nullopt, false,
         "256 bytes in 2 blocks, verify off, 3.2 s"},
        {k2::JobOutcome::Difference(0xABCD, 0), 4, 512, k2::AddressRange{0xA000, 0xA1FF}, true,
         "512 bytes in 4 blocks, 0x0000A000-0x0000A1FF, verify differs at 0x0000ABCD, 3.2 s"},
        {k2::JobOutcome::Of(k2::JobEnd::Failed), 0, 0, std::nullopt, false, "stopped before the first block, 3.2 s"},
        {k2::JobOutcome::Of(k2::JobEnd::Cancelled), 7, 896, k2::AddressRange{0, 0x37F}, false,
         "stopped after block 7 (896 bytes), 3.2 s"},
    };
    for (const Summary& c : summaries)
        EXPECT_EQ(k2::JobSummary(c.outcome, c.blocks, c.bytes, c.range, c.verify, 3.21), QString(c.text)) << c.text;
}

// While a write runs nothing that opens a dialog or changes a page answers
// (a dialog would hold the job up inside its wait loop): clicks on them and
// Enter open nothing, and the paced write goes on to its end. Abort answers
// only while the write runs.
TEST_F(WriteTest, DuringAWriteOnlyAbortAndExitAnswer) {
    k2sim::Config cfg;
    cfg.pace = true;
    cfg.faults.pauseBeforeBlock = 3;
    cfg.faults.pauseMs = 300;
    StartSimOnPageOne(cfg);
    SetStored("Config2/KSIfile", "SIMCLS.KSI");
    k2::Session s(dir.str() + "SAMPLE.MOT");
    k2::TForm1& f = *s.Form1;
    f.show();
    EXPECT_FALSE(f.SpeedButton2->isEnabled());  // nothing to abort yet

    k2::TPageControls& p2 = f.PageOf(2);
    p2.CheckBoxFast->setChecked(true);
    struct Control {
        const char* what;
        QWidget* widget;
        std::function<void()> use;
    };
    auto clickOf = [](QAbstractButton* b) { return std::function<void()>([b] { b->click(); }); };
    const std::vector<Control> controls = {
        {"Write", f.SpeedButton1, clickOf(f.SpeedButton1)},
        {"Help", f.SpeedButton3, clickOf(f.SpeedButton3)},
        {"Settings...", f.SpeedButton4, clickOf(f.SpeedButton4)},
        {"Enter", f.Button11, [&f] { TypeKey(&f, Qt::Key_Return, "\r"); }},
        {"tab of page 2", f.Page->tabBar(), [&f] { TypeKey(f.Page->tabBar(), Qt::Key_Right, QString()); }},
        {"Browse of page 2", p2.Button, clickOf(p2.Button)},
        {"Calc. of page 2", p2.ButtonCalc, clickOf(p2.ButtonCalc)},
        {"MyPage Save...", f.Button12, clickOf(f.Button12)},
        {"MyPage Delete", f.Button13, clickOf(f.Button13)},
        {"MyPage box", f.ComboBox16, [&f] { TypeKey(f.ComboBox16, Qt::Key_Return, "\r"); }},
    };
    ModalDriver driver;
    std::vector<std::string> answering;
    bool abortDuringWrite = false;
    int tabDuringWrite = -1;
    bool menuDuringWrite = false;
    QTimer tryer;
    QObject::connect(&tryer, &QTimer::timeout, [&] {
        // Once the blocks are being written (Abort answers).
        if (!s.ctx.jobRunning || !f.SpeedButton2->isEnabled()) return;
        tryer.stop();
        abortDuringWrite = true;
        for (const Control& c : controls) {
            if (c.widget->isEnabled()) answering.push_back(c.what);
            c.use();
        }
        tabDuringWrite = f.Page->currentIndex();
        menuDuringWrite = OpensWindowMenu(f);
    });
    tryer.start(5);
    f.SpeedButton1->click();
    // The window menu (the menu key) waits for the job's end like the rest.
    EXPECT_FALSE(menuDuringWrite);
    EXPECT_TRUE(OpensWindowMenu(f));

    EXPECT_TRUE(answering.empty()) << answering.front();
    EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().objectName.toStdString();
    EXPECT_TRUE(abortDuringWrite);
    EXPECT_EQ(tabDuringWrite, 0);
    EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
    EXPECT_EQ(sim->jobsStarted(), 1);
    ASSERT_TRUE(sim->waitIdle());
    EXPECT_TRUE(sim->lastJob().completed);
    for (const Control& c : controls) EXPECT_TRUE(c.widget->isEnabled()) << c.what;
    EXPECT_FALSE(f.SpeedButton2->isEnabled());
    f.close();
}

// While the job waits for the target's answer, the window answers its events
// as they come: a long chain of round trips, started as the target holds back
// a block's answer, runs to its end before that block is written, and the
// write completes and verifies.
TEST_F(WriteTest, EventsAreAnsweredWhileTheJobWaitsForTheTarget) {
    using Source = RoundTripChain::Source;
    const int kHeldBlock = 3;
    const int kRoundTrips = 500;
    const struct Case {
        const char* what;
        Source source;
    } cases[] = {
        {"queued calls", Source::QueuedCalls},
        {"a socket fed from another thread", Source::EchoingThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2sim::Config cfg;
        cfg.pace = true;
        cfg.faults.pauseBeforeBlock = kHeldBlock;
        cfg.faults.pauseMs = 2000;  // well under the answer's time-out
        StartSimOnPageOne(cfg);
        k2::Session s(dir.str() + "SAMPLE.MOT");
        k2::TForm1& f = *s.Form1;
        f.show();
        f.PageOf(1).CheckBoxVerify->setChecked(true);

        bool endedDuringTheJob = false;
        bool endedBeforeTheHeldBlock = false;
        RoundTripChain chain(c.source, kRoundTrips, [&] {
            endedDuringTheJob = s.ctx.jobRunning;
            endedBeforeTheHeldBlock = !sim->waitFlashWrites(kHeldBlock + 1, 0);
        });
        QTimer starter;
        QObject::connect(&starter, &QTimer::timeout, [&] {
            // The blocks before the held one are written: the target holds the next one's answer back.
            if (!s.ctx.jobRunning || !sim->waitFlashWrites(kHeldBlock, 0)) return;
            starter.stop();
            chain.Start();
        });
        starter.start(1);
        f.SpeedButton1->click();

        EXPECT_EQ(chain.answered(), kRoundTrips);
        EXPECT_TRUE(endedDuringTheJob);
        EXPECT_TRUE(endedBeforeTheHeldBlock);
        EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
        ASSERT_TRUE(sim->waitIdle());
        const k2sim::JobReport job = sim->lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        EXPECT_EQ(job.blocksWritten, job.blockCount);
        EXPECT_TRUE(job.readBackSent);
        f.close();
    }
}

// A device path typed as the port of every page is kept across a restart and
// used by the next start's write; with nothing chosen or typed the settings
// dialog says so and stays open.
TEST_F(WriteTest, TypedCommonPortSurvivesARestart) {
    StartSim();
    SetStored("Setting/ResetMsg", "1");
    const QString device = QString::fromStdString(sim->devicePath());
    {
        k2::Session s;
        ModalDriver driver;
        // Nothing chosen or typed: refused with its reason, nothing stored.
        k2::TCustForm& settings = *s.CustForm;
        settings.LoadFromStore();
        settings.CheckBox3->click();
        settings.ComboBox1->setEditText(QString());
        settings.Button2->click();
        ASSERT_EQ(driver.BoxTexts().size(), 1u);
        EXPECT_EQ(driver.BoxTexts()[0], QString("Choose or type the COM port that every page uses."));
        EXPECT_FALSE(HasStored("Setting/PortSet"));
        // Typed into the dialog that Settings... opens.
        driver.seen.clear();
        driver.Then([&](QWidget* w) {
            auto* dialog = static_cast<k2::TCustForm*>(w);
            dialog->CheckBox3->click();
            dialog->ComboBox1->lineEdit()->clear();
            for (QChar c : device) TypeKey(dialog->ComboBox1, 0, QString(c));
            dialog->Button2->click();
        });
        s.Form1->SpeedButton4->click();
        ASSERT_TRUE(driver.AllUsed());
        EXPECT_TRUE(driver.BoxTexts().empty());
        for (int n = 1; n <= 5; ++n) EXPECT_FALSE(s.Form1->PageOf(n).ComboBoxPort->isEnabled()) << n;
        s.Form1->close();
    }
    EXPECT_EQ(Stored("Setting/PortNo"), QString("-1"));
    EXPECT_EQ(Stored("Setting/PortName"), device);

    k2::Session again(dir.str() + "SAMPLE.MOT");
    k2::TForm1& f = *again.Form1;
    EXPECT_EQ(f.PageOf(1).ComboBoxPort->currentText(), QString("/dev/ttyUSB0"));  // the page's own, unused
    ModalDriver driver;
    f.SpeedButton1->click();
    EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().text.toStdString();
    EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
    EXPECT_EQ(again.CustForm->ComboBox1->currentText(), device);  // as the job read it
    driver.Then([&](QWidget* w) {
        EXPECT_EQ(static_cast<k2::TCustForm*>(w)->ComboBox1->currentText(), device);
        PressCancel(w);
    });
    f.SpeedButton4->click();
    EXPECT_TRUE(driver.AllUsed());
    f.close();
}

// English mode: a text that exists only in Japanese comes with its English
// meaning (a box's under its text, a status line's in parentheses), and the
// window's own dialogs have English titles.
TEST_F(WriteTest, EnglishModeGivesTheMeaningOfJapaneseOnlyTexts) {
    for (const char* f : {"SIMEXT.KSI", "SAMPLEEXT.MOT"}) dir.CopyFromBin(f);
    dir.Write("NOTKSI.KSI", "not a CPU information file\r\n");
    enum class How { BrowseForeignFile, WriteToAMissingPort, WriteTheExternalFlash };
    struct Case {
        const char* what;
        How how;
        QString boxTitle, boxText, boxMeaning;  // boxText: how the text starts
        QString status;                         // a status shown during the job
    };
    const Case cases[] = {
        {"not a CPU information file", How::BrowseForeignFile, "", "このファイルはCPU情報ファイルではありません",
         "This file is not a CPU information file.", ""},
        {"port cannot open", How::WriteToAMissingPort, "エラー (Error)", "通信ポートがオープンできません",
         "The serial port cannot be opened.", ""},
        {"external flash statuses", How::WriteTheExternalFlash, "", "", "", "書き込み中 (Writing...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetStored("Setting/ResetMsg", "1");
        SetStored("Config1/Port", "-1");
        SetStored("Config1/PortName", "/dev/kestro2-no-such-port");
        if (c.how == How::WriteTheExternalFlash) {
            k2sim::Config cfg;
            cfg.family = k2sim::Family::ExtFlash;
            cfg.blockSize = 8192;
            cfg.romSize = 0x40000;
            StartSim(cfg);
            SetStored("Config1/PortName", QString::fromStdString(sim->devicePath()));
            const std::pair<const char*, const char*> page[] = {{"KSIfile", "SIMEXT.KSI"},
                                                                {"Boudrate", "4"},
                                                                {"FastEnable", "1"},
                                                                {"FastBoudrate", "3"},
                                                                {"FastBrr", "20000000"}};
            for (const auto& [key, value] : page) SetStored(QString("Config1/") + key, value);
        }
        const char* program = c.how == How::WriteTheExternalFlash ? "SAMPLEEXT.MOT" : "SAMPLE.MOT";
        k2::Session s(dir.str() + program);
        k2::TForm1& f = *s.Form1;
        QStringList statuses;
        QObject::connect(f.StatusBar1, &QStatusBar::messageChanged, [&](const QString& m) { statuses << m; });
        ModalDriver driver;
        if (c.how == How::BrowseForeignFile) {
            driver.Then([this](QWidget* w) { ChooseFile(w, QString::fromStdString(dir.str() + "NOTKSI.KSI")); });
            f.PageOf(1).Button->click();
        } else {
            f.SpeedButton1->click();
        }
        if (!c.boxText.isEmpty()) {
            ASSERT_FALSE(driver.BoxTexts().empty());
            const SeenModal& box = driver.seen.back();
            if (!c.boxTitle.isEmpty()) {
                EXPECT_EQ(box.title, c.boxTitle);
            }
            EXPECT_TRUE(box.text.startsWith(c.boxText)) << box.text.toStdString();
            EXPECT_EQ(box.informative, c.boxMeaning);
        } else {
            EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().text.toStdString();
            EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
            EXPECT_TRUE(statuses.contains(c.status)) << statuses.join(" | ").toStdString();
        }
        f.close();
        sim.reset();
    }
    // The window's dialogs: English titles in English mode, the described ones otherwise.
    for (bool english : {true, false}) {
        PrepareStore(english);
        k2::Session s;
        k2::TInputFile myPageSave(english);
        const std::pair<QWidget*, QString> titles[] = {
            {s.Form1->OpenDialog1, english ? "Open a CPU information file" : "CPU情報ファイルを開く"},
            {s.Form1->SaveDialog1, english ? "Save the verify data" : "ベリファイデータの保存"},
            {&myPageSave, english ? "Save MyPage" : "ダイアログ"},
        };
        for (const auto& [dialog, title] : titles) EXPECT_EQ(dialog->windowTitle(), title);
        const QStringList filters = s.Form1->OpenDialog2->nameFilters();
        ASSERT_EQ(filters.size(), 4);
        EXPECT_EQ(filters[1],
                  english ? QString("S-format file(*.S) (*.S *.s)") : QString("Sフォーマットファイル(*.S) (*.S *.s)"));
        EXPECT_EQ(filters[3], english ? QString("All files(*.*) (*)") : QString("全てのファイル(*.*) (*)"));
    }
}

// A program file dropped on the window is the program of the next writes (no
// open dialog); anything else dropped is refused.
TEST_F(WriteTest, ADroppedProgramIsTheOneWritten) {
    dir.Write("notes.txt", "not a program");
    dir.Write("COPY.hex", ":00000001FF\r\n");
    StartSimOnPageOne();
    k2::Session s;
    k2::TForm1& f = *s.Form1;
    auto urls = [this](std::initializer_list<const char*> names) {
        auto* data = new QMimeData;
        QList<QUrl> list;
        for (const char* n : names) list << QUrl::fromLocalFile(QString::fromStdString(dir.str() + n));
        data->setUrls(list);
        return data;
    };
    struct Case {
        const char* what;
        QMimeData* data;
        bool taken;
    };
    const Case cases[] = {
        {"a text file", urls({"notes.txt"}), false},
        {"a missing program", urls({"GONE.MOT"}), false},
        {"two programs", urls({"SAMPLE.MOT", "COPY.hex"}), false},
        {"Intel HEX", urls({"COPY.hex"}), true},
        {"S-record", urls({"SAMPLE.MOT"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> before = s.ctx.CommandLineFile;
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f, &drop);
        const QString name = QString::fromStdString(c.data->urls().first().toLocalFile().toStdString());
        if (c.taken) EXPECT_EQ(s.ctx.CommandLineFile, name.toStdString());
        else EXPECT_EQ(s.ctx.CommandLineFile, before);
        delete c.data;
    }
    ModalDriver driver;
    f.SpeedButton1->click();
    EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().objectName.toStdString();
    EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
    ASSERT_TRUE(sim->waitIdle());
    EXPECT_GT(ProgrammedBytes(sim->flash()), 0u);
}

TEST_F(WriteTest, EmptyPageRefusedWithoutOpeningThePort) {
    k2::Session s;
    s.Form1->Page->setCurrentIndex(1);
    ModalDriver driver;
    s.Form1->SpeedButton1Click();
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("CPU type file is not indicated."));
    EXPECT_EQ(driver.seen[0].title, QString("エラー (Error)"));  // English mode: with its meaning
    // Enter in the window writes (through the invisible default button), also
    // from the BRR box and the port box; Enter in the MyPage box loads instead.
    k2::TPageControls& p = s.Form1->PageOf(2);
    p.CheckBoxFast->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(p.CheckBoxRun), static_cast<QWidget*>(p.EditBrr),
                       static_cast<QWidget*>(p.ComboBoxPort->lineEdit()), static_cast<QWidget*>(s.Form1->Page)}) {
        driver.seen.clear();
        TypeKey(w, Qt::Key_Return, "\r");
        ASSERT_EQ(driver.BoxTexts().size(), 1u) << w->metaObject()->className();
        EXPECT_EQ(driver.BoxTexts()[0], QString("CPU type file is not indicated."));
    }
    // Enter closes the refusal's box; held, it repeats into the window, which
    // starts no second write.
    driver.seen.clear();
    driver.Then([&p](QWidget* box) {
        TypeKey(box, Qt::Key_Return, "\r");
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
        QApplication::sendEvent(p.CheckBoxRun, &repeat);
    });
    TypeKey(p.CheckBoxRun, Qt::Key_Return, "\r");
    EXPECT_TRUE(driver.AllUsed());
    ProcessEvents(50);
    EXPECT_EQ(driver.BoxTexts().size(), 1u);
    driver.seen.clear();
    s.Form1->ComboBox16->setEditText("NOSUCH");
    // The key goes where the keyboard sends it: to the box, which holds the focus.
    ASSERT_EQ(s.Form1->ComboBox16->lineEdit()->focusProxy(), s.Form1->ComboBox16);
    TypeKey(s.Form1->ComboBox16, Qt::Key_Return, "\r");
    ASSERT_EQ(driver.BoxTexts().size(), 1u);
    EXPECT_EQ(driver.BoxTexts()[0], QString("File cannot open."));
    // The job reported the stored link settings into the settings dialog.
    SetStored("Setting/FileOut", "1");
    s.Form1->SpeedButton1Click();
    EXPECT_TRUE(s.CustForm->CheckBox1->isChecked());
}

// After a job that did not complete, the status line goes on from the job's
// own words to what to change, in the window's terms; its tooltip holds the
// same a line each. A completed job adds nothing.
TEST_F(WriteTest, AfterAFailureTheStatusLineSaysWhatToChange) {
    for (const char* f : {"SIMSTD.KSI", "SIMCMD2.KSI", "K2SIMCMD2.BIN"}) dir.CopyFromBin(f);
    struct Case {
        const char* what;
        k2sim::Config cfg;
        const char* ksi;
        k2::JobEnd end;
        std::vector<const char*> says;  // in this order, the job's words first
    };
    k2sim::Config silent;
    silent.answerHandshakeOnTry = 0;
    k2sim::Config standard;
    standard.family = k2sim::Family::Standard;
    k2sim::Config vanishing;
    vanishing.family = k2sim::Family::Command2;
    vanishing.faults.disconnectAfterBlocks = 2;
    const Case cases[] = {
        {"silent board",
         silent,
         "SIMCLS.KSI",
         k2::JobEnd::Failed,
         {"Communication failed.", " \u2014 the target did not answer the bit-rate matching",
          "the port (the port list of the page or of Settings...), the bit rate (the page's bit rate)"}},
        {"type-0 page, standard board",
         standard,
         "SIMCLS.KSI",
         k2::JobEnd::Failed,
         {"Communications error 2", "expected 0xAA after 0x55, received 0xE6; ",
          "the board answered like a standard boot ROM (CPU types 1 and 5); the CPU information file is for type "
          "0: check the page's CPU information file"}},
        {"board gone mid-write",
         vanishing,
         "SIMCMD2.KSI",
         k2::JobEnd::Failed,
         {"Writing was failed.", " \u2014 ", "the board is partly written (2 blocks); write it again"}},
        {"type-1 page without fast transfer",
         {},
         "SIMSTD.KSI",
         k2::JobEnd::Refused,
         {"Require fast transfer enabled.",
          " \u2014 tick Fast transfer and enter the target's clock in the BRR/clock box"}},
        {"completed", {}, "SIMCLS.KSI", k2::JobEnd::Completed, {"Writing is finished completely."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartSimOnPageOne(c.cfg);
        SetStored("Config1/KSIfile", c.ksi);
        SetStored("Config1/Boudrate", "3");  // the fastest rate of every file here
        k2::Session s(dir.str() + "SAMPLE.MOT");
        k2::TForm1& f = *s.Form1;
        ModalDriver driver;
        f.SpeedButton1->click();
        EXPECT_EQ(f.LastOutcome().end, c.end);
        const QString status = f.StatusBar1->currentMessage();
        qsizetype at = 0;
        for (const char* line : c.says) {
            const qsizetype found = status.indexOf(QString::fromUtf8(line), at);
            EXPECT_GE(found, at) << "missing, or out of order: " << line << "\n" << status.toStdString();
            if (found >= 0) at = found + 1;
        }
        if (c.end == k2::JobEnd::Completed) {
            EXPECT_FALSE(status.contains(QString::fromUtf8("\u2014"))) << status.toStdString();
            EXPECT_TRUE(f.StatusBar1->toolTip().isEmpty());
        } else {
            // The tooltip: the job's words, then one explanation a line.
            const QStringList tip = f.StatusBar1->toolTip().split(QLatin1Char('\n'));
            ASSERT_GE(tip.size(), 3) << f.StatusBar1->toolTip().toStdString();
            EXPECT_TRUE(status.startsWith(tip[0])) << tip[0].toStdString();
            EXPECT_TRUE(status.endsWith(tip.last())) << tip.last().toStdString();
        }
        f.close();
        sim.reset();
    }
}

// The recent-programs list: the programs written, newest first, without
// repeats, kept across a restart; picking one makes it the program of the
// next write, with no open dialog. A refused job or one that wrote nothing
// adds nothing.
TEST_F(WriteTest, RecentProgramsAreKeptAndPickedFromTheWindowMenu) {
    dir.Write("OTHER.MOT", dir.Read("SAMPLE.MOT"));
    dir.Write("GONE.MOT", dir.Read("SAMPLE.MOT"));
    k2sim::Config silent;
    silent.answerHandshakeOnTry = 0;
    struct Case {
        const char* what;
        const char* program;  // dropped before the write; null: chosen in the open dialog
        bool boardAnswers;
        QStringList after;  // the list after the write, newest first
    };
    const QString sample = QString::fromStdString(dir.str() + "SAMPLE.MOT");
    const QString other = QString::fromStdString(dir.str() + "OTHER.MOT");
    const QString gone = QString::fromStdString(dir.str() + "GONE.MOT");
    const Case cases[] = {
        {"chosen in the dialog", nullptr, true, {sample}},
        {"dropped", "OTHER.MOT", true, {other, sample}},
        {"the board did not answer", "GONE.MOT", false, {other, sample}},
        {"written again", "GONE.MOT", true, {gone, other, sample}},
        {"an older one again", "SAMPLE.MOT", true, {sample, gone, other}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartSimOnPageOne(c.boardAnswers ? k2sim::Config{} : silent);
        k2::Session s;
        k2::TForm1& f = *s.Form1;
        ModalDriver driver;
        if (c.program) f.UseProgram(QString::fromStdString(dir.str() + c.program));
        else driver.Then([&](QWidget* w) { ChooseFile(w, sample); });
        f.SpeedButton1->click();
        EXPECT_EQ(f.RecentPrograms(), c.after);
        f.close();
        sim.reset();
    }
    // After a restart the menu offers them; one moved away is offered greyed.
    std::filesystem::remove(dir.path() / "GONE.MOT");
    StartSimOnPageOne();
    k2::Session s;
    k2::TForm1& f = *s.Form1;
    std::unique_ptr<QMenu> menu(f.NewWindowMenu());
    auto* recent = menu->findChild<QMenu*>("RecentPrograms");
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->actions().size(), 3);
    EXPECT_EQ(recent->actions()[0]->text(), sample);
    EXPECT_FALSE(recent->actions()[1]->isEnabled());  // GONE.MOT
    recent->actions()[2]->trigger();                  // OTHER.MOT
    EXPECT_EQ(s.ctx.CommandLineFile, other.toStdString());
    ModalDriver driver;
    f.SpeedButton1->click();
    EXPECT_TRUE(driver.seen.empty()) << driver.seen.front().objectName.toStdString();
    EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed);
    EXPECT_EQ(f.RecentPrograms().first(), other);
}

// The window menu opens the communication log of the program directory with
// the desktop's viewer; without one, a box says where it was looked for.
TEST_F(WriteTest, CommunicationLogOpensFromTheWindowMenu) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool viewerSucceeds;
        const char* box;  // null: no box
    };
    const Case cases[] = {
        {"no log", [] {}, true, "There is no communication log yet: "},
        {"a folder by its name", [this] { std::filesystem::create_directory(dir.path() / "COMM.KSL"); }, true,
         "There is no communication log yet: "},
        {"a log",
         [this] {
             std::filesystem::remove(dir.path() / "COMM.KSL");
             dir.Write("COMM.KSL", "log");
         },
         true, nullptr},
        {"no viewer", [] {}, false, "No viewer opened "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        k2::Session s;
        k2::TForm1& f = *s.Form1;
        std::vector<QUrl> opened;
        f.OpenWithDesktop = [&](const QUrl& url) {
            opened.push_back(url);
            return c.viewerSucceeds;
        };
        std::unique_ptr<QMenu> menu(f.NewWindowMenu());
        auto* open = menu->findChild<QAction*>("OpenCommLog");
        ASSERT_NE(open, nullptr);
        ModalDriver driver;
        open->trigger();
        const QString log = QString::fromStdString(dir.str() + "COMM.KSL");
        if (c.box) {
            ASSERT_EQ(driver.BoxTexts().size(), 1u);
            EXPECT_EQ(driver.BoxTexts()[0].left(static_cast<qsizetype>(std::strlen(c.box))), QString(c.box));
            EXPECT_TRUE(driver.BoxTexts()[0].contains(log)) << driver.BoxTexts()[0].toStdString();
        } else {
            EXPECT_TRUE(driver.seen.empty());
        }
        const bool fileThere = c.viewerSucceeds ? c.box == nullptr : true;
        ASSERT_EQ(opened.size(), fileThere ? 1u : 0u);
        if (fileThere) {
            EXPECT_EQ(opened[0], QUrl::fromLocalFile(log));
        }
        f.close();
    }
}

// Screenshots of the main window in both languages, for the manual. They go to
// build/screenshots; the ones in docs/screenshots are updated from there by hand.
TEST(Screenshots, MainWindowInBothLanguages) {
    const QString target = QDir::cleanPath(QString::fromStdString(BinPath("../screenshots")));
    ASSERT_TRUE(QDir().mkpath(target));
    for (bool english : {false, true}) {
        PrepareStore(english);
        TempAppDir dir;
        dir.CopyFromBin("SIMCLS.KSI");
        dir.Write("STD5.KSI", KsiText(5, "H8SX-DEMO", "0456", {{9600, "9600"}, {19200, "19200"}}));
        SetStored("Config1/KSIfile", "SIMCLS.KSI");
        SetStored("Config1/Boudrate", "4");
        SetStored("Config1/OptVer", "1");
        SetStored("Config1/FastEnable", "1");
        SetStored("Config1/FastBoudrate", "3");
        SetStored("Config1/FastBrr", "4");
        SetStored("Config2/KSIfile", "STD5.KSI");
        k2::Session s;
        s.Form1->show();
        s.Form1->StatusBar1->showMessage(english ? "Writing is finished completely." : "正常に書き込み終了しました");
        ProcessEvents(50);
        const QPixmap shot = s.Form1->grab();
        EXPECT_EQ(shot.size(), QSize(375, 321));
        const QString file = target + (english ? "/main-en.png" : "/main-ja.png");
        EXPECT_TRUE(shot.save(file, "PNG")) << file.toStdString();
        EXPECT_FALSE(QPixmap(file).isNull());
    }
}

}  // namespace
