// Windows on the screens of this start: saved positions from other screens or
// another scale factor, and a settings dialog taller than the screen.
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/cust_form.h"
#include "app/main_form.h"
#include "app/screen_fit.h"
#include "app/session.h"
#include "gui_support.h"

using namespace k2guitest;

namespace {

bool OnOneScreen(const QRect& r) {
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().contains(r)) return true;
    return false;
}

std::string Describe(const QRect& r) {
    std::string out = std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                      std::to_string(r.height()) + " screens:";
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->availableGeometry();
        out += " " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
               std::to_string(g.height());
    }
    return out;
}

// The visible part of a widget inside the scroll area's viewport.
bool ShownInViewport(QScrollArea* area, QWidget* w) {
    const QRect inViewport(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(inViewport);
}

// Saved positions of the main window (top, left) as a run on other screens or
// at another scale factor left them; each start shows the whole window, and the
// settings dialog with OK and Cancel on the screen, its lower part reachable.
void CheckSavedPositions() {
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    const std::pair<int, int> saved[] = {
        {-1, -1},                                                     // centred
        {-1, 17},     {primary.height() - 40, primary.width() - 60},  // hanging off the lower right corner
        {700, 1500},  // from a larger screen (or scale 1 where this is 2)
        {-300, -500}, {40, 100000},
        {100000, 40},
    };
    for (const auto& [top, left] : saved) {
        SCOPED_TRACE(std::to_string(top) + " " + std::to_string(left));
        PrepareStore(top % 2 != 0);
        TempAppDir dir;
        SetStored("position/top", QString::number(top));
        SetStored("position/left", QString::number(left));
        k2::Session s;
        k2::TForm1& f = *s.Form1;
        f.show();
        ProcessEvents(10);
        EXPECT_TRUE(OnOneScreen(f.frameGeometry())) << Describe(f.frameGeometry());
        if (top == -1) {
            EXPECT_EQ(f.y(), (QGuiApplication::primaryScreen()->geometry().height() - f.height()) / 2);
        }

        ModalDriver driver;
        bool checked = false;
        driver.Then([&checked](QWidget* w) {
            auto* c = static_cast<k2::TCustForm*>(w);
            EXPECT_TRUE(OnOneScreen(c->frameGeometry())) << Describe(c->frameGeometry());
            for (QPushButton* b : {c->Button2, c->Button3}) {
                EXPECT_TRUE(b->isVisible());
                EXPECT_TRUE(c->rect().contains(QRect(b->mapTo(c, QPoint(0, 0)), b->size())));
            }
            // Scrolled to its end, the dialog shows its last group whole.
            c->Scroll->verticalScrollBar()->setValue(c->Scroll->verticalScrollBar()->maximum());
            EXPECT_TRUE(ShownInViewport(c->Scroll, c->Language));
            c->Scroll->verticalScrollBar()->setValue(0);
            EXPECT_TRUE(ShownInViewport(c->Scroll, c->GroupBox1));
            checked = true;
            c->Button3->click();
        });
        f.SpeedButton4Click();
        EXPECT_TRUE(checked);
        f.close();
    }
}

TEST(ScreenFit, AWindowIsShiftedOntoTheScreenItOverlapsMost) {
    const QRect one(0, 0, 1920, 1080);
    const QRect oneAtTwo(0, 0, 960, 540);
    const QRect second(960, 0, 640, 512);  // a second screen to the right, at scale 2
    const QSize window(383, 357);          // the main window with its frame
    struct Case {
        const char* what;
        QList<QRect> screens;
        QPoint wanted;
        QSize size;
        QPoint placed;
    };
    const Case cases[] = {
        {"already on the screen", {one}, {100, 200}, window, {100, 200}},
        {"scale 1 position at scale 2", {oneAtTwo}, {1500, 700}, window, {960 - 383, 540 - 357}},
        {"above and left of the screen", {oneAtTwo}, {-200, -50}, window, {0, 0}},
        {"across two screens, mostly on the second", {oneAtTwo, second}, {900, 100}, window, {960, 100}},
        {"across two screens, mostly on the first", {oneAtTwo, second}, {650, 100}, window, {960 - 383, 100}},
        {"wholly on the second screen", {oneAtTwo, second}, {1000, 50}, window, {1000, 50}},
        {"below the shorter second screen", {oneAtTwo, second}, {1100, 900}, window, {1100, 512 - 357}},
        {"far off every screen, nearest the second", {oneAtTwo, second}, {5000, 10}, window, {1600 - 383, 10}},
        {"taller than the screen", {QRect(0, 0, 1024, 300)}, {50, 40}, window, {50, 0}},
        {"screen not at the origin", {QRect(-1280, 200, 1280, 800)}, {10, 10}, window, {-383, 200}},
        {"no screen known", {}, {7, 8}, window, {7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(k2::PositionOnScreens(QRect(c.wanted, c.size), c.screens), c.placed);
    }
}

TEST(ScreenFit, SavedPositionsAndTheSettingsDialogOnThisScreen) { CheckSavedPositions(); }

// Run by the next test in a process of its own at scale factor 2 on two screens.
TEST(ScreenFit, DISABLED_SavedPositionsAtScaleTwo) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(960, 540));
    CheckSavedPositions();
}

TEST(ScreenFit, SavedPositionsAndTextsAtScaleTwoOnTwoScreens) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString config = tmp.filePath("screens.json");
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"screens": [
        {"name": "one", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96},
        {"name": "two", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96}
    ]})");
    f.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    env.insert("QT_SCALE_FACTOR", "2");
    env.remove("KESTRO2_HOME");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests",
                 // The texts of the windows fit their controls at this scale too.
                 "--gtest_filter=ScreenFit.DISABLED_SavedPositionsAtScaleTwo:BothLanguages/LayoutTest.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 7 tests")) << out.toStdString();
}

}  // namespace
