// The BRR calculator (class TBRRCalc of the module BrrCalcForm): BRR
// candidates for a clock and a fast bit rate, with the rate error of each.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QFrame;
class QKeyEvent;

namespace k2 {

class Context;

struct BrrCandidate {
    int brr = 0;
    double error = 0;   // per cent; positive: the target runs faster than wanted
    QString errorText;  // "% 5.2f%%"
};

enum class BrrCalcOutcome { Ok, NotDecimal, BadBaudIndex, NoValidBrr };

// The fast bit rate of a page's fast baud-rate index (19200 ... 230400); 0 outside 0..4.
int BrrBaudRate(int baudIndex);
// The calculation: candidates B-1, B, B+1 (within 0..255) for
// B = clock / (32 x baud) - 1; *selected is the row of B.
BrrCalcOutcome CalculateBrrCandidates(const QString& clockText, int baudIndex, std::vector<BrrCandidate>* rows,
                                      int* selected);
// Leading decimal digits of text as an integer (0 when there are none),
// held at 2147483647.
int LeadingDecimal(const QString& text);

class TBRRCalc : public QDialog {
    Q_OBJECT
public:
    TBRRCalc(Context& ctx, QWidget* parent = nullptr);

    int BaudIndex = 0;  // input: the page's fast baud-rate entry
    int ChosenBrr = 0;  // output: the BRR value picked

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* Clock;
    QLabel* Label4;
    QPushButton* Button1;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QTableWidget* ListView1;
    QPushButton* Button3;
    QPushButton* Button4;

    void FormCreate();
    void Button1Click();
    void Button4Click();
    void ListView1DblClick();
    // The clock field's key filter: Enter calculates (and is swallowed).
    bool ClockKeyPress(QKeyEvent* key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChooseSelected();
    Context& ctx_;
};

}  // namespace k2
