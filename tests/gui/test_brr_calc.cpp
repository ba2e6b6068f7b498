// The BRR calculator dialog: candidates, error texts, selection, keys, and
// the hand-over to a page.
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "app/brr_calc.h"
#include "app/main_form.h"
#include "app/qt_settings_store.h"
#include "app/session.h"
#include "gui_support.h"
#include "link/context.h"

using namespace k2guitest;

namespace {

// Drives the BRR calculator dialog, first on its own and then through a page of the main form. A
// baud index and a clock text go in, Button1 turns them into a short list of candidate values with
// their errors, and Button4 hands the selected one back. The helpers flatten the list and its
// selection into plain values that the tests can compare. Where a modal window is expected, a
// ModalDriver is made first, because exec() and the page's button return only after the dialog has
// closed.
struct Row {
    QString brr;
    QString error;
};

std::vector<Row> Rows(const k2::TBRRCalc& d) {
    std::vector<Row> rows;
    for (int r = 0; r < d.ListView1->rowCount(); ++r)
        rows.push_back({d.ListView1->item(r, 0)->text(), d.ListView1->item(r, 1)->text()});
    return rows;
}

// Gives the row of the first selected item, or -1 with nothing selected; several selected cells of
// one row still yield that row.
int SelectedRow(const k2::TBRRCalc& d) {
    auto items = d.ListView1->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

// The context is built from the channel and the store, so it is declared after both. gtest makes a
// new fixture for each test, so an EnglishMode set in one does not reach the next.
class BrrCalcTest : public ::testing::Test {
protected:
    void SetUp() override { PrepareStore(false); }
    k2::QtSettingsStore store;
    k2::QtOperatorChannel op;
    k2::Context ctx{op, store};
};

struct CandidateCase {
    const char* clock;
    int baudIndex;
    std::vector<std::pair<const char*, const char*>> rows;  // BRR, error text
    // A row index counted from 0, not a BRR value.
    int selected;
};

// The 614400 case pins the arithmetic: at index 0 that clock fits BRR 0 exactly, so 20000000 gives
// 20000000 / 614400 = 32.55. The whole part less one is the selected 31, and its error is 32.55 /
// 32 - 1 = 1.73%.
TEST_F(BrrCalcTest, CandidatesErrorsAndTheSelectedMiddleValue) {
    const CandidateCase cases[] = {
        {"20000000", 3, {{"3", " 35.63%"}, {"4", " 8.51%"}, {"5", "-9.58%"}}, 1},
        // The selected row is B even where a neighbour has the smaller error.
        {"20000000", 0, {{"30", " 5.01%"}, {"31", " 1.73%"}, {"32", "-1.36%"}}, 1},
        // B = 0: no row below it; B = 255: none above it.
        {"614400", 0, {{"0", " 0.00%"}, {"1", "-50.00%"}}, 0},
        {"157286400", 0, {{"254", " 0.39%"}, {"255", " 0.00%"}}, 1},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.clock);
        k2::TBRRCalc dialog(ctx);
        dialog.BaudIndex = c.baudIndex;
        dialog.Clock->setText(c.clock);
        dialog.Button1Click();
        std::vector<Row> rows = Rows(dialog);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].brr, QString(c.rows[i].first));
            EXPECT_EQ(rows[i].error, QString(c.rows[i].second));
        }
        EXPECT_EQ(SelectedRow(dialog), c.selected);
    }
}

// A good clock fills the list first, so the row count afterwards tells whether the refusal cleared
// the old rows. Text such as 20MHz leaves them in place; a number without a usable BRR, or baud
// index 5, clears them.
TEST_F(BrrCalcTest, RefusedClocksShowTheirMessages) {
    struct Case {
        const char* clock;
        int baudIndex;
        bool english;
        const char* message;
        bool rowsKept;
    };
    const Case cases[] = {
        {"20MHz", 3, true, "Enter it with Decimal Number", true},
        {"20MHz", 3, false, "10進数字で入力して下さい", true},
        {"1000000", 1, true, "Incorrect BRR value", false},  // N = 0
        {"0", 1, false, "適正なBRR値がありません", false},
        {"", 1, true, "Incorrect BRR value", false},
        {"99999999999999999999", 0, true, "Incorrect BRR value", false},
        {"20000000", 5, true, "インターナル　BRR計算", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        ctx.EnglishMode = c.english;
        k2::TBRRCalc dialog(ctx);
        dialog.BaudIndex = 3;
        dialog.Clock->setText("20000000");
        dialog.Button1Click();
        ASSERT_EQ(dialog.ListView1->rowCount(), 3);
        // Made after the good calculation, so that the one box counted below belongs to the
        // refused click.
        ModalDriver driver;
        dialog.BaudIndex = c.baudIndex;
        // The twenty nines exceed 64 bits, yet they expect the same message as a clock too low for
        // BRR 0.
        dialog.Clock->setText(c.clock);
        dialog.Button1Click();
        ASSERT_EQ(driver.BoxTexts().size(), 1u);
        EXPECT_EQ(driver.BoxTexts()[0], QString(c.message));
        // The title stays Japanese in English mode too.
        EXPECT_EQ(driver.seen[0].title, QString("エラー"));
        EXPECT_EQ(dialog.ListView1->rowCount(), c.rowsKept ? 3 : 0);
    }
}

// One dialog object serves the whole test: it is run twice with exec() and must keep its three
// rows in between.
TEST_F(BrrCalcTest, EnterCalculatesEscCancelsAndOkNeedsARow) {
    ctx.EnglishMode = true;
    k2::TBRRCalc dialog(ctx);
    EXPECT_EQ(dialog.windowTitle(), QString("Calculation of BRR"));
    EXPECT_EQ(dialog.Button4->text(), QString("OK And Exit"));
    dialog.BaudIndex = 3;
    {
        // "OK And Exit" with an empty list complains and stays open; a double
        // click on the empty list does nothing.
        ModalDriver driver;
        dialog.Button4Click();
        dialog.ListView1DblClick();
        ASSERT_EQ(driver.BoxTexts().size(), 1u);
        EXPECT_EQ(driver.BoxTexts()[0], QString("BRR value is not indicated."));
    }
    dialog.Clock->setText("20000000");
    TypeKey(dialog.Clock, Qt::Key_Return, "\r");
    ASSERT_EQ(dialog.ListView1->rowCount(), 3);
    EXPECT_EQ(SelectedRow(dialog), 1);

    // Esc closes with the cancel result.
    ModalDriver driver;
    // Queued before exec(), which blocks until the dialog closes.
    driver.Then([](QWidget* w) { TypeKey(w, Qt::Key_Escape, QString(QChar(27))); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);

    // Picking a row and "OK And Exit" closes with OK and that row's value.
    driver.Then([](QWidget* w) {
        auto* d = static_cast<k2::TBRRCalc*>(w);
        // The rows are 3, 4 and 5, so a result of 5 cannot come from the middle row that the
        // calculation selected.
        d->ListView1->selectRow(2);
        d->Button4->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.ChosenBrr, 5);
}

// The store is filled before the Session is made, because the pages take their start values from
// it.
TEST(BrrCalcPage, CalcButtonUsesThePagesClockAndFastRate) {
    PrepareStore(false);
    SetStored("Config2/BrrCalcIniClk", "12288000");
    SetStored("Config2/FastEnable", "1");
    SetStored("Config2/FastBoudrate", "3");
    SetStored("Config4/BrrCalcIniClk", "7");
    TempAppDir dir;
    k2::Session s;
    ModalDriver driver;
    QString startClock;
    int baudIndex = -1;
    driver.Then([&](QWidget* w) {
        auto* d = static_cast<k2::TBRRCalc*>(w);
        startClock = d->Clock->text();
        baudIndex = d->BaudIndex;
        d->Clock->setText("20000000");
        d->Button1->click();
        d->Button4->click();
    });
    s.Form1->Button7Click();
    EXPECT_EQ(startClock, QString("12288000"));
    EXPECT_EQ(baudIndex, 3);
    // 20000000 at index 3 selects BRR 4. OK hands it to the calling page along with the clock,
    // while pages 4 and 1 keep what they had.
    EXPECT_EQ(s.Form1->PageOf(2).EditBrr->text(), QString("4"));
    EXPECT_EQ(s.Form1->PageOf(2).BrrCalcInitialClock, 20000000);
    EXPECT_EQ(s.Form1->PageOf(4).BrrCalcInitialClock, 7);
    EXPECT_EQ(s.Form1->PageOf(1).EditBrr->text(), QString());

    // Cancel changes nothing.
    driver.Then([](QWidget* w) {
        auto* d = static_cast<k2::TBRRCalc*>(w);
        d->Clock->setText("1");
        d->Button3->click();
    });
    s.Form1->Button7Click();
    EXPECT_EQ(s.Form1->PageOf(2).BrrCalcInitialClock, 20000000);
    EXPECT_EQ(s.Form1->PageOf(2).EditBrr->text(), QString("4"));

    // A page without a clock yet: the clock box starts empty, so what is
    // typed is the clock.
    driver.Then([&](QWidget* w) {
        auto* d = static_cast<k2::TBRRCalc*>(w);
        startClock = d->Clock->text();
        // Typed key by key because typing adds to what the box holds; setText would replace a
        // leftover and hide it.
        for (QChar c : QString("20000000")) TypeKey(d->Clock, 0, QString(c));
        EXPECT_EQ(d->Clock->text(), QString("20000000"));
        d->Button3->click();
    });
    s.Form1->Button6Click();
    // startClock still held 12288000 from the first action, so this also shows that the third one
    // ran.
    EXPECT_EQ(startClock, QString());
    EXPECT_TRUE(driver.AllUsed());
}

}  // namespace
