#include "app/brr_calc.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>

#include "app/dialogs.h"
#include "link/context.h"
#include "link/link.h"
#include "link/messages.h"
#include "protocols/fast_rate.h"

namespace k2 {

namespace {

const Msg kMsgNotDecimal = {"Enter it with Decimal Number", "10進数字で入力して下さい"};
// One text for both languages, so it is shown without Pick.
const char* const kMsgBadIndex = "インターナル　BRR計算";
const Msg kMsgNoValidBrr = {"Incorrect BRR value", "適正なBRR値がありません"};
const Msg kMsgNotChosen = {"BRR value is not indicated.", "BRR値が選択されていません"};

// The space in the format keeps a column for the sign: 1.73 becomes " 1.73%" and -1.36 becomes
// "-1.36%".
QString ErrorText(double error) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "% 5.2f%%", error);
    return QString::fromLatin1(buf);
}

}  // namespace

// Gives 0 for an index outside 0 to 4. The caller must test for that before dividing by the rate.
int BrrBaudRate(int baudIndex) {
    static const int rates[5] = {19200, 38400, 57600, 115200, 230400};
    return baudIndex >= 0 && baudIndex <= 4 ? rates[baudIndex] : 0;
}

// Stops at the first character that is not an ASCII digit: "12ab" gives 12 and an empty text 0.
// The limit is applied at each digit, so a long number ends at 2147483647 and cannot overflow on
// the way.
int LeadingDecimal(const QString& text) {
    long long v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        v = std::min<long long>(v * 10 + (c.unicode() - '0'), 2147483647LL);
    }
    return static_cast<int>(v);
}

BrrCalcOutcome CalculateBrrCandidates(const QString& clockText, int baudIndex, std::vector<BrrCandidate>* rows,
                                      int* selected) {
    for (QChar c : clockText)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return BrrCalcOutcome::NotDecimal;
    rows->clear();
    *selected = -1;
    // A clock beyond 32 bits can only give a B far above 255; hold it there.
    unsigned long long clock = 0;
    for (QChar c : clockText) clock = std::min<unsigned long long>(clock * 10 + (c.unicode() - '0'), 1ULL << 40);
    const int baud = BrrBaudRate(baudIndex);
    if (baud == 0) return BrrCalcOutcome::BadBaudIndex;
    const std::optional<BrrRows> found = BrrCandidates(clock, baud);
    if (!found) return BrrCalcOutcome::NoValidBrr;
    for (const BrrValue& row : found->rows) rows->push_back({row.brr, row.error, ErrorText(row.error)});
    *selected = found->selected;
    return BrrCalcOutcome::Ok;
}

TBRRCalc::TBRRCalc(Context& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName("BRRCalc");
    UseCompactFont(this);
    setWindowTitle(QStringLiteral("BRRの計算"));
    setFixedSize(311, 342);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowSystemMenuHint);

    auto bevel = [this](const char* name, int x, int y, int w, int h) {
        auto* f = new QFrame(this);
        f->setObjectName(name);
        f->setFrameShape(QFrame::Box);
        f->setFrameShadow(QFrame::Sunken);
        f->setGeometry(x, y, w, h);
        return f;
    };
    auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h + 4);
        return l;
    };
    bevel("Bevel1", 8, 8, 281, 49);
    Label1 = label("Label1", QStringLiteral("BRR値を計算します。クロックをHz単位で入力して"), 16, 14, 266, 12);
    Label2 = label("Label2", QStringLiteral("[計算]ボタンをクリックして下さい。"), 16, 32, 266, 12);
    Label3 = label("Label3", QStringLiteral("クロック"), 8, 75, 46, 12);
    Clock = new QLineEdit(QStringLiteral("0"), this);
    Clock->setObjectName("Clock");
    Clock->setGeometry(56, 72, 137, 20);
    Label4 = label("Label4", QStringLiteral("Hz"), 200, 75, 20, 12);
    Button1 = new QPushButton(QStringLiteral("計算"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(232, 70, 57, 25);
    Label5 = label("Label5", QStringLiteral("例 20MHz -> 20000000"), 56, 96, 200, 12);
    bevel("Bevel2", 8, 120, 281, 57);
    Label6 = label("Label6", QStringLiteral("BRR値の候補は以下の通りです。"), 16, 124, 266, 12);
    Label7 = label("Label7", QStringLiteral("誤差の少ないものを選んで下さい。"), 16, 140, 266, 12);
    Label8 = label("Label8", QStringLiteral("誤差が2%を超えると通信できない可能性があります。"), 16, 156, 270, 12);
    ListView1 = new QTableWidget(0, 2, this);
    ListView1->setObjectName("ListView1");
    ListView1->setGeometry(8, 184, 281, 73);
    ListView1->setHorizontalHeaderLabels({QStringLiteral("BRR値"), QStringLiteral("誤差")});
    ListView1->verticalHeader()->setVisible(false);
    ListView1->verticalHeader()->setMinimumSectionSize(14);
    ListView1->verticalHeader()->setDefaultSectionSize(16);
    ListView1->horizontalHeader()->setStretchLastSection(true);
    ListView1->horizontalHeader()->setFixedHeight(18);
    ListView1->setShowGrid(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Mouse events of the table arrive at its viewport, so a filter on the table itself would not
    // see the double click.
    ListView1->viewport()->installEventFilter(this);
    Button3 = new QPushButton(QStringLiteral("キャンセル"), this);
    Button3->setObjectName("Button3");
    Button3->setGeometry(120, 272, 75, 25);
    Button4 = new QPushButton(QStringLiteral("選択して終了"), this);
    Button4->setObjectName("Button4");
    Button4->setGeometry(208, 272, 83, 25);
    for (QPushButton* b : {Button1, Button3, Button4}) {
        // Otherwise Enter could press one of these buttons; in the clock field it is meant to
        // start the calculation through ClockKeyPress.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    Clock->installEventFilter(this);

    connect(Button1, &QPushButton::clicked, this, &TBRRCalc::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button4, &QPushButton::clicked, this, &TBRRCalc::Button4Click);
    // Must come after the widgets exist, because it replaces their texts in English mode.
    FormCreate();
}

void TBRRCalc::FormCreate() {
    if (ctx_.EnglishMode) {
        setWindowTitle(QStringLiteral("Calculation of BRR"));
        Label1->setText(QStringLiteral("The value of BRR is calculated. "));
        Label2->setText(QStringLiteral("Input the clock and Click the [Calc]Button."));
        Label3->setText(QStringLiteral("Clock"));
        Button1->setText(QStringLiteral("Calc"));
        Label5->setText(QStringLiteral("Exs. 20MHz -> 20000000"));
        Label6->setText(QStringLiteral("Candidacy of the value of BRR."));
        Label7->setText(QStringLiteral("Choose the smallest value of the error."));
        Label8->setText(QStringLiteral("Recommend that error is within 2%."));
        ListView1->setHorizontalHeaderLabels({QStringLiteral("BRR"), QStringLiteral("error")});
        Button3->setText(QStringLiteral("Cancel"));
        Button4->setText(QStringLiteral("OK And Exit"));
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect s = screen->geometry();
        move((s.width() - width()) / 2, (s.height() - height()) / 2);
    }
}

// Text that is not decimal leaves the earlier candidates in the table, while the other two
// failures empty it.
void TBRRCalc::Button1Click() {
    std::vector<BrrCandidate> rows;
    int selected = -1;
    switch (CalculateBrrCandidates(Clock->text(), BaudIndex, &rows, &selected)) {
    case BrrCalcOutcome::NotDecimal: ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgNotDecimal)); return;
    case BrrCalcOutcome::BadBaudIndex:
        ListView1->setRowCount(0);
        ShowMessageBox(ctx_, kMsgBadIndex);
        return;
    case BrrCalcOutcome::NoValidBrr:
        ListView1->setRowCount(0);
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgNoValidBrr));
        return;
    case BrrCalcOutcome::Ok: break;
    }
    // Going through 0 rows drops the old items and the old selection before the new rows are
    // filled in.
    ListView1->setRowCount(0);
    ListView1->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        ListView1->setItem(r, 0, new QTableWidgetItem(QString::number(rows[static_cast<size_t>(r)].brr)));
        ListView1->setItem(r, 1, new QTableWidgetItem(rows[static_cast<size_t>(r)].errorText));
    }
    ListView1->selectRow(selected);
    ListView1->setFocus();
}

// Callers must make sure that a row is selected: for row -1 the table has no item to read.
// ChosenBrr is set before accept, so it is ready when the dialog closes.
void TBRRCalc::ChooseSelected() {
    const QList<QTableWidgetItem*> items = ListView1->selectedItems();
    int row = items.isEmpty() ? -1 : items.first()->row();
    ChosenBrr = LeadingDecimal(ListView1->item(row, 0)->text());
    accept();
}

void TBRRCalc::Button4Click() {
    if (ListView1->selectedItems().isEmpty()) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgNotChosen));
        return;
    }
    ChooseSelected();
}

void TBRRCalc::ListView1DblClick() {
    if (!ListView1->selectedItems().isEmpty()) ChooseSelected();
}

bool TBRRCalc::ClockKeyPress(QKeyEvent* key) {
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    Button1Click();
    // Reports the key as handled, so neither the field nor the dialog acts on Enter again.
    return true;
}

bool TBRRCalc::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Clock && event->type() == QEvent::KeyPress) return ClockKeyPress(static_cast<QKeyEvent*>(event));
    // The first press of the double click has already selected the row, so the selection can be
    // used here.
    if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        ListView1DblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace k2
