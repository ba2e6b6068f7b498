// Every text a control shows fits the control, and every control lies inside
// its frame, in both languages: the main window with its five pages, and the
// dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/brr_calc.h"
#include "app/cust_form.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/session.h"
#include "gui_support.h"

using namespace k2guitest;

namespace {

int TextWidth(const QWidget* w, const QString& text) {
    int widest = 0;
    for (const QString& line : QString(text).remove(QLatin1Char('&')).split(QLatin1Char('\n')))
        widest = std::max(widest, w->fontMetrics().horizontalAdvance(line));
    return widest;
}

std::string Where(const QWidget* w, const QString& text) {
    return w->objectName().toStdString() + " \"" + text.toStdString() + "\"";
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The room a control gives its text.
int TextRoom(QWidget* w) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(box);
        opt.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box).width();
    }
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(radio);
        opt.text = radio->text();
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, radio).width();
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, button);
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width() - margin;
    }
    // A tool button's frame and a pixel of air a side: a caption never touches its edge.
    if (auto* tool = qobject_cast<QToolButton*>(w)) return tool->width() - 8;
    if (auto* label = qobject_cast<QLabel*>(w)) return label->contentsRect().width() - 2 * label->margin();
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->width() - 16;
    return w->width();
}

QString TextOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->pixmap().isNull() ? l->text() : QString();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return QString();
}

// Texts cut off, controls reaching over their frame, tabs that do not fit.
std::vector<std::string> Misfits(QWidget* root) {
    std::vector<std::string> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (auto* frame = qobject_cast<QGroupBox*>(w->parentWidget())) {
            if (!frame->contentsRect().contains(w->geometry()))
                out.push_back(w->objectName().toStdString() + " reaches over the frame of " +
                              frame->objectName().toStdString());
        }
        // Parts of composite controls (a combo box's edit, a tab bar's
        // buttons, an up-down's arrows) are the control's business.
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QGroupBox*>(w)) continue;
        const QString text = TextOf(w);
        if (!text.isEmpty()) {
            auto* label = qobject_cast<QLabel*>(w);
            if (label && label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height())
                    out.push_back(Where(w, text) + " needs " + std::to_string(label->heightForWidth(label->width())) +
                                  " px of height, has " + std::to_string(label->height()));
            } else if (TextWidth(w, text) > TextRoom(w)) {
                out.push_back(Where(w, text) + " needs " + std::to_string(TextWidth(w, text)) + " px, has " +
                              std::to_string(TextRoom(w)));
            }
        }
    }
    for (QTabBar* bar : root->findChildren<QTabBar*>()) {
        int right = 0;
        for (int i = 0; i < bar->count(); ++i) right = std::max(right, bar->tabRect(i).right());
        if (right >= bar->parentWidget()->width())
            out.push_back("the tabs run over their bar (" + std::to_string(right) + " of " +
                          std::to_string(bar->parentWidget()->width()) + ")");
    }
    return out;
}

class LayoutTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        PrepareStore(GetParam());
        SetStored("Flags/Caution", "1");
        dir.Write("LONGNAME.KSI", KsiText(0, "H8S/2378R-F-ZTAT-EXTRA-LONG-NAME", "K.BIN", {{9600, "9600"}}));
        dir.Write("STD5.KSI", KsiText(5, "H8SX/1668R", "0456", {{9600, "9600"}}));
        dir.Write("TYPE2.KSI", KsiText(2, "H8/3069F", "K.BIN", {{9600, "9600～115200"}}));
        dir.Write("TYPE4.KSI", KsiText(4, "H8S/2218", "K.BIN", {{9600, "9600"}}));
        SetStored("Config1/KSIfile", "LONGNAME.KSI");
        SetStored("Config2/KSIfile", "STD5.KSI");
        SetStored("Config3/KSIfile", "TYPE2.KSI");
        SetStored("Config4/KSIfile", "TYPE4.KSI");
    }
    TempAppDir dir;
};

TEST_P(LayoutTest, MainWindowTextsFitTheirControls) {
    k2::Session s;
    k2::TForm1& f = *s.Form1;
    f.show();
    // Every caption a page can show: the user's run-after-write texts too.
    f.PageOf(5).CheckBoxRun->setText(f.RunAfterWriteText);
    f.PageOf(1).CheckBoxRun->setText(f.UserBootMatText);
    f.PageOf(1).LabelBrr->setText(f.ClockLabelText);
    for (int n = 1; n <= 5; ++n) f.PageOf(n).CheckBoxExtClock->show();
    ProcessEvents(10);
    std::vector<std::string> misfits = Misfits(&f);
    // The clock box of a page whose CPU takes a clock (page 2) holds a clock
    // in Hz; the BRR box of the others a BRR value.
    for (auto [n, value] : {std::pair{2, "24576000"}, std::pair{1, "255"}}) {
        QLineEdit* box = f.PageOf(n).EditBrr;
        box->setText(value);
        const QMargins m = box->textMargins();
        const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
        const int room = box->width() - m.left() - m.right() - 2 * frame - 4;  // 2 px of the edit's own margin a side
        if (TextWidth(box, value) > room)
            misfits.push_back(Where(box, value) + " needs " + std::to_string(TextWidth(box, value)) + " px, has " +
                              std::to_string(room));
    }
    EXPECT_TRUE(misfits.empty()) << Lines(misfits);
    // The start size of the window stays.
    EXPECT_EQ(f.size(), QSize(375, 321));
    // A long CPU name is cut short on its tab, which names it whole as its tooltip.
    const QTabBar* bar = f.Page->tabBar();
    EXPECT_EQ(f.Page->tabText(0), QString("H8S/2378R-F-ZTAT-EXTRA-LONG-NAME"));
    EXPECT_EQ(bar->tabToolTip(0), QString("H8S/2378R-F-ZTAT-EXTRA-LONG-NAME"));
    EXPECT_EQ(bar->elideMode(), Qt::ElideRight);
    EXPECT_FALSE(bar->usesScrollButtons());
}

// The widest caption under the pages, "Settings...", keeps the margins its
// style gives a tool button's caption: its text with them fits the button.
TEST_P(LayoutTest, SettingsCaptionKeepsTheStylesMargins) {
    k2::Session s;
    QToolButton* b = s.Form1->SpeedButton4;
    s.Form1->show();
    ProcessEvents(10);
    QStyleOptionToolButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    opt.toolButtonStyle = b->toolButtonStyle();
    opt.subControls = QStyle::SC_ToolButton;
    const QSize caption(TextWidth(b, b->text()), b->fontMetrics().height());
    const int needed = b->style()->sizeFromContents(QStyle::CT_ToolButton, &opt, caption, b).width();
    EXPECT_LE(needed, b->width()) << Where(b, b->text()) << " needs " << needed << " px with its margins";
    EXPECT_GT(needed, caption.width()) << "the style gives the caption no margin";
    // Nor does it take any of the air Qt adds around a caption (a space a side).
    EXPECT_LE(b->sizeHint().width(), b->width()) << Where(b, b->text());
}

TEST_P(LayoutTest, DialogTextsFitTheirControls) {
    k2::Session s;
    std::vector<QWidget*> dialogs = {s.CustForm.get()};
    k2::TCautionForm caution(s.ctx);
    k2::TInputFile input(s.ctx.EnglishMode);
    k2::TBRRCalc calc(s.ctx);
    k2::TLanguageSelect language;
    dialogs.insert(dialogs.end(), {&caution, &input, &calc, &language});
    for (QWidget* d : dialogs) {
        SCOPED_TRACE(d->objectName().toStdString());
        d->show();
        ProcessEvents(10);
        std::vector<std::string> misfits = Misfits(d);
        EXPECT_TRUE(misfits.empty()) << Lines(misfits);
        if (d == &language) {
            language.RadioEnglish->setChecked(true);
            misfits = Misfits(d);
            EXPECT_TRUE(misfits.empty()) << Lines(misfits);
        }
        d->hide();
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, LayoutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& language) {
                             return std::string(language.param ? "English" : "Japanese");
                         });

}  // namespace
