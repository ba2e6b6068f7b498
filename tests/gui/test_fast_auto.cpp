// The fast list's automatic entry with the real window offscreen: it is kept
// across a restart beside the list's own entry, and the Write button's job
// takes the fastest rate the BRR calculator's clock reaches, one slower when
// the board does not take it.
#include <QComboBox>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <memory>

#include "app/main_form.h"
#include "app/session.h"
#include "gui_support.h"
#include "sim/sim.h"

using namespace k2guitest;

namespace {

TEST(FastAutoPage, TheAutoEntryIsKeptAndTheJobWritesAtTheFastestRateTaken) {
    PrepareStore(true);
    TempAppDir dir;
    for (const char* f : {"SIMCLS.KSI", "K2SIMCLS.BIN", "SAMPLE.MOT"}) dir.CopyFromBin(f);
    k2sim::Config cfg;
    cfg.maxRate = 115200;
    k2sim::Simulator sim(cfg);
    std::string err;
    ASSERT_TRUE(sim.start(&err)) << err;
    SetStored("Setting/ResetMsg", "1");
    SetStored("Config1/KSIfile", "SIMCLS.KSI");
    SetStored("Config1/Boudrate", "0");
    SetStored("Config1/PortName", QString::fromStdString(sim.devicePath()));
    SetStored("Config1/Port", "-1");
    SetStored("Config1/FastEnable", "1");
    SetStored("Config1/FastBoudrate", "3");
    SetStored("Config1/BrrCalcIniClk", "22118400");
    {
        k2::Session s;
        k2::TForm1& f = *s.Form1;
        QComboBox* fastList = f.PageOf(1).ComboBoxFastBaud;
        ASSERT_EQ(fastList->count(), k2::kFastAutoEntry + 1);
        EXPECT_EQ(fastList->itemText(k2::kFastAutoEntry), QString("Auto"));
        fastList->setCurrentIndex(k2::kFastAutoEntry);
        ModalDriver driver;
        driver.Then([&dir](QWidget* w) { ChooseFile(w, QString::fromStdString(dir.str() + "SAMPLE.MOT")); });
        f.SpeedButton1Click();
        EXPECT_EQ(f.LastOutcome().end, k2::JobEnd::Completed) << driver.BoxTexts().size();
        EXPECT_EQ(f.StatusBar1->currentMessage(), QString("Writing is finished completely."));
        EXPECT_EQ(s.ctx.fastRate.rate, 115200);
        EXPECT_EQ(s.ctx.fastRate.brr, 5);
        EXPECT_EQ(s.ctx.fastRate.fallbacks, 1);
        ASSERT_TRUE(sim.waitJobsEnded(2));
        EXPECT_EQ(sim.jobs().front().fastLineRate, 230400u);
        EXPECT_EQ(sim.lastJob().fastLineRate, 115200u);
        EXPECT_EQ(sim.lastJob().brr, 5);
        EXPECT_TRUE(sim.lastJob().completed) << sim.lastJob().outcome;
        f.close();
    }
    // Kept as a value of its own: the list's entry keeps its meaning for a
    // reader that knows no automatic choice.
    EXPECT_EQ(Stored("Config1/FastAuto"), QString("1"));
    EXPECT_EQ(Stored("Config1/FastBoudrate"), QString("3"));
    {
        k2::Session again;
        EXPECT_EQ(again.Form1->PageOf(1).ComboBoxFastBaud->currentIndex(), k2::kFastAutoEntry);
        // A list entry chosen again turns the automatic choice off.
        again.Form1->PageOf(1).ComboBoxFastBaud->setCurrentIndex(2);
        again.Form1->close();
    }
    EXPECT_EQ(Stored("Config1/FastAuto"), QString("0"));
    EXPECT_EQ(Stored("Config1/FastBoudrate"), QString("2"));
}

// A stored index past the rates selects no rate, never the automatic entry.
TEST(FastAutoPage, AStoredIndexPastTheRatesIsNotTheAutoEntry) {
    PrepareStore(false);
    TempAppDir dir;
    SetStored("Config2/FastBoudrate", QString::number(k2::kFastAutoEntry));
    k2::Session s;
    EXPECT_EQ(s.Form1->PageOf(2).ComboBoxFastBaud->currentText(), QString("19200"));
}

}  // namespace
