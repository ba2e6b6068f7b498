/*
 * Builds the main window in code, with fixed pixel positions, and turns its events into actions on
 * the shared Context. The controls of the five pages live in pages_, numbered from 1 and stored
 * from 0, and a CPU information file loaded into a page decides which of them show. A write
 * gathers the active page into one PageControls value, runs the job inside the click handler and
 * then reports the outcome on the progress bar and the status line. Window events can still arrive
 * while the job runs, so handlers test ctx_.jobRunning, and a close asked for meanwhile waits
 * until the job has returned. The language has to be settled before a CPU file is loaded, because
 * loading uses the texts chosen for it.
 */
#include "app/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

#include "app/brr_calc.h"
#include "app/cust_form.h"
#include "app/dialogs.h"
#include "app/qt_operator.h"
#include "app/text_codec.h"
#include "platform/console.h"
#include "app/widgets.h"
#include "files/cpu_info.h"
#include "files/data_search.h"
#include "job/write_job.h"
#include "link/file_prompts.h"
#include "link/link.h"
#include "link/messages.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"

namespace k2 {

const Msg kMsgCpuFileMissing = {"Cpu type file does not exist.", "CPU情報ファイルが存在しません"};

namespace {

const Msg kMsgReadFailed = {"Reading was failed in cpu type file.", "CPU情報ファイルの読み込みに失敗しました"};
const Msg kMsgHelpFailed = {"HH.EXE failed.", "HH.EXEが起動できませんでした"};
const Msg kMsgManualMissing = {"The manual (%s) was not found. Looked in:",
                               "マニュアル(%s)が見つかりません。探した場所:"};
const char* const kManualName = "manual.html";
const Msg kTitleError = {"Error", "エラー"};
const Msg kTitleExitQuestion = {"Exit", "終了"};
const Msg kMsgExitQuestion = {
    "Writing is in progress.\nExiting now aborts the writing and may leave the target half written.\n"
    "Abort the writing and exit?",
    "書込み中です。\n今終了すると書込みを中止し、ターゲットが書きかけのまま残ることがあります。\n"
    "書込みを中止して終了しますか？"};
const Msg kAnswerAbortAndExit = {"Abort and exit", "中止して終了"};
const Msg kAnswerKeepWriting = {"Keep writing", "書込みを続ける"};

const char* const kFastTooltip = "外部クロックを使った115K以上の通信に対応しています。";
// The numbers do not follow the page order: page 3 has GroupBox9 and page 4 has GroupBox8, so a
// table is needed where the other names use a sum. The range 6 to 10 lies between the option
// frames (1 to 5) and the port frames (11 to 15).
const int kFastBoxNumber[5] = {6, 7, 9, 8, 10};  // fast-transfer frame of pages 1..5
const int kFrameTop = 23;                        // the first row inside a frame, under its title

// Draws a framed word as a picture. The outline is drawn one pixel smaller each way because a 1 px
// pen reaches one pixel past the rectangle's width and height. The letters are h - 5 pixels high,
// so an 18 px badge has 13 px letters.
QPixmap Badge(const QString& word, const QColor& color, int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(QPen(color, 1));
    p.drawRect(0, 0, w - 1, h - 1);
    QFont f = QApplication::font();
    f.setBold(true);
    f.setItalic(true);
    f.setPixelSize(h - 5);
    p.setFont(f);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, word);
    return pm;
}

QIcon PortPresentIcon() {
    QPixmap pm(10, 10);
    // A new pixmap has undefined contents, so it is cleared to transparent before the dot is
    // drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 160, 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 8, 8);
    return QIcon(pm);
}

// Names and positions a new widget and hands it back, so that creation, naming and placing fit in
// one expression. The coordinates count from the parent given to the widget's constructor, which
// also owns it.
template <class W>
W* Place(W* w, const QString& name, int x, int y, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(x, y, width, height);
    return w;
}

QString Name(const char* base, int number) { return QString::fromLatin1(base) + QString::number(number); }

// QFileInfo follows symbolic links: a link to a file passes, and a link whose target is gone does
// not.
bool IsRegularFile(const QString& path) {
    QFileInfo fi(path);
    return fi.exists() && !fi.isDir();
}

// A tab title takes a single & as a shortcut mark and hides it. A name such as A&B is passed as
// A&&B and then shows as A&B.
QString EscapeMnemonic(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

// Chooses a family that can show Japanese. The order of the preferred list decides, not the order
// of the installed families. Failing those, the first family the font database lists for Japanese
// is taken, and failing that the default family stays.
void ApplyApplicationFont() {
    const QStringList preferred = {"Noto Sans CJK JP", "Noto Sans JP", "IPAPGothic",         "IPAGothic",
                                   "VL PGothic",       "TakaoPGothic", "Droid Sans Japanese"};
    const QStringList families = QFontDatabase::families();
    QString chosen;
    for (const QString& f : preferred)
        if (families.contains(f)) {
            chosen = f;
            break;
        }
    if (chosen.isEmpty()) {
        const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
        if (!japanese.isEmpty()) chosen = japanese.first();
    }
    QFont font = QApplication::font();
    if (!chosen.isEmpty()) font.setFamily(chosen);
    // The size is in pixels, not points, because the window's controls have fixed pixel sizes; a
    // point size would grow with the screen's resolution and overrun them.
    font.setPixelSize(12);
    QApplication::setFont(font);
}

// ---- construction ----------------------------------------------------------

TForm1::TForm1(Context& ctx, QtOperatorChannel& op, QWidget* parent) : QWidget(parent), ctx_(ctx), op_(op) {
    // FormCreate fills the controls that BuildWindow makes, so the build comes first. The operator
    // channel is given the window in between because FormCreate may already show messages and the
    // language question.
    BuildWindow();
    op_.AttachWindow(this);
    FormCreate();
}

// Takes the window back from the channel so that it keeps no pointer to a destroyed window. The
// channel is held by reference and must therefore outlive the window.
TForm1::~TForm1() { op_.AttachWindow(nullptr); }

// Accepts null, which leaves the settings button without effect. Each call with a dialog adds
// connections, so a given dialog should be handed over once; a second time would make its signals
// act twice.
void TForm1::SetSettingsDialog(TCustForm* custForm) {
    custForm_ = custForm;
    op_.AttachSettingsDialog(custForm);
    if (!custForm_) return;
    // The flag is turned round: with PortSet on, the port boxes of the pages are locked.
    // FormCreate applies the same rule to the stored value.
    connect(custForm_, &TCustForm::PortSetApplied, this, [this](bool on) { SetPortBoxesEnabled(!on); });
    connect(custForm_, &TCustForm::PageSequencesApplied, this,
            [this](int page, const std::string& reset, const std::string& exit) {
                TPageControls& p = PageOf(page);
                p.ResetSequence = reset;
                p.ExitSequence = exit;
            });
}

// Lays out the window with its Japanese captions; ApplyEnglishCaptions replaces them later if
// English is chosen. No layout manager is used, so a changed size or position has to be matched by
// hand in its neighbours.
void TForm1::BuildWindow() {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("KESTRO2 Ver.2.451"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(375, 321);
    setAcceptDrops(true);  // a program file dropped on the window is the one to write
    // OpenCommLog opens the log through this member, so assigning another callable changes how the
    // log is opened. The manual does not go through it.
    OpenWithDesktop = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    Page = Place(new QTabWidget(this), "Page", 11, 6, 353, 209);
    // Five tabs side by side: narrow padding so that they fit the page's width,
    // and a long CPU name cut short (its tab names it whole as a tooltip).
    Page->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 4px; }"));
    Page->setElideMode(Qt::ElideRight);
    Page->setUsesScrollButtons(false);
    for (int n = 1; n <= 5; ++n) BuildPage(n);

    Panel1 = Place(new QFrame(this), "Panel1", 0, 218, 375, 42);
    Panel1->setFrameShape(QFrame::NoFrame);
    struct ButtonDef {
        QToolButton** slot;
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
    };
    // Each row holds the address of a member pointer, through which the loop below stores the
    // button it makes. The fifth button starts at 2 + 4 * 74 = 298 and is 73 wide, so it ends
    // inside the panel's 375 pixels.
    const ButtonDef defs[5] = {
        {&SpeedButton1, "SpeedButton1", "書込み", QStyle::SP_ArrowRight},
        {&SpeedButton2, "SpeedButton2", "中止", QStyle::SP_BrowserStop},
        {&SpeedButton3, "SpeedButton3", "ヘルプ", QStyle::SP_DialogHelpButton},
        {&SpeedButton4, "SpeedButton4", "設定...", QStyle::SP_FileDialogDetailedView},
        {&SpeedButton5, "SpeedButton5", "終了", QStyle::SP_DialogCloseButton},
    };
    for (int i = 0; i < 5; ++i) {
        // 73 wide, 1 px apart: "Settings..." keeps air to its button's edges.
        auto* b = Place(new QToolButton(Panel1), QString::fromLatin1(defs[i].name), 2 + i * 74, 4, 73, 34);
        b->setText(QString::fromUtf8(defs[i].caption));
        b->setIcon(style()->standardIcon(defs[i].icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(false);
        *defs[i].slot = b;
    }
    // A button without height, so it is not seen. keyPressEvent clicks it for Enter, and because a
    // disabled button ignores click(), disabling it during a job also stops Enter from starting
    // another write.
    Button11 = Place(new QPushButton(this), "Button11", 0, 0, 1, 0);
    Button11->setFocusPolicy(Qt::NoFocus);
    SpeedButton2->setEnabled(false);  // no write to abort yet

    ProgressBar1 = Place(new QProgressBar(this), "ProgressBar1", 8, 264, 359, 14);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    // The percentage, bytes and time left in the bar, small enough for its height.
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    QFont barFont = ProgressBar1->font();
    barFont.setPixelSize(10);
    ProgressBar1->setFont(barFont);
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 299, 375, 22);
    StatusBar1->setSizeGripEnabled(false);

    OpenDialog1 = new QFileDialog(this, QStringLiteral("CPU情報ファイルを開く"));
    OpenDialog1->setObjectName("OpenDialog1");
    // The pattern in the last parentheses does the filtering; the text before it is for display.
    // Both spellings of the extension are listed for file systems that tell upper from lower case.
    OpenDialog1->setNameFilters({QStringLiteral("*.ksi (*.ksi *.KSI)"), QStringLiteral("*.*（すべてのファイル） (*)")});
    OpenDialog1->setDefaultSuffix(QStringLiteral("KSI"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog2 = new QFileDialog(this);
    OpenDialog2->setObjectName("OpenDialog2");
    // The usual S-record extensions first (the sample program is a .MOT), then
    // the S-format, Intel HEX and all-files filters.
    OpenDialog2->setNameFilters({QStringLiteral("S-record (*.S *.mot *.srec *.s19 *.s28 *.s37)"),
                                 QStringLiteral("Sフォーマットファイル(*.S) (*.S *.s)"),
                                 QStringLiteral("Intel HEX (*.hex *.ihx)"), QStringLiteral("全てのファイル(*.*) (*)")});
    OpenDialog2->setDefaultSuffix(QStringLiteral("S"));
    OpenDialog2->setFileMode(QFileDialog::ExistingFile);
    SaveDialog1 = new QFileDialog(this, QStringLiteral("ベリファイデータの保存"));
    SaveDialog1->setObjectName("SaveDialog1");
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    for (QFileDialog* d : {OpenDialog1, OpenDialog2, SaveDialog1}) d->setOption(QFileDialog::DontUseNativeDialog);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);
    connect(Button11, &QPushButton::clicked, this, &TForm1::SpeedButton1Click);
}

// Builds page n, 1 to 5, and connects its controls. Object names are made unique by offsets from
// n: the line edits, for example, are Edit1 to 5 for the CPU file, 6 to 10 for the BRR and 11 to
// 15 for the wait value. A new control needs a free number range of its own.
void TForm1::BuildPage(int n) {
    TPageControls& p = pages_[static_cast<size_t>(n - 1)];
    p.n = n;
    p.Tab = new QWidget;
    p.Tab->setObjectName(Name("Tab", n));
    Page->addTab(p.Tab, QStringLiteral("空き"));
    QWidget* t = p.Tab;
    // This shift moves the left column only. The option and fast-transfer frames on the right keep
    // the same place on all pages.
    const int down = n == 5 ? 48 : 0;  // page 5 carries the MyPage row on top

    if (n == 5) {
        Label11 = Place(new QLabel(QStringLiteral("MyPage"), t), "Label11", 6, 5, 48, 16);
        Button12 = Place(new QPushButton(QStringLiteral("保存..."), t), "Button12", 56, 2, 48, 22);
        Button13 = Place(new QPushButton(QStringLiteral("削除"), t), "Button13", 106, 2, 50, 22);
        ComboBox16 = Place(new TDropDownComboBox(t), "ComboBox16", 6, 26, 150, 22);
        ComboBox16->setEditable(true);
        // Without this Qt would add the typed text to the list when Enter is pressed, and
        // FormCreate and FormClose refer to entries by their index.
        ComboBox16->setInsertPolicy(QComboBox::NoInsert);
        ComboBox16->addItem(QStringLiteral("未登録"));
        ComboBox16->setEditText(QStringLiteral("選んでください"));
        // The box holds the focus and hands its keys to its line edit directly,
        // past any filter there: Enter is caught at the box.
        ComboBox16->installEventFilter(this);
        connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
        connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
        connect(ComboBox16, &TDropDownComboBox::AboutToDropDown, this, &TForm1::ComboBox16Click);
        // Fires for a choice the operator makes in the list, not for a selection set by code, so
        // FormCreate can select the stored entry without loading it. Clearing the flag keeps an
        // earlier, unfinished edit from loading a second time.
        connect(ComboBox16, &QComboBox::textActivated, this, [this] {
            myPageEdited_ = false;
            ComboBox16Change();
        });
        // textEdited reports typing but not setEditText, so the flag means that the operator
        // changed the name.
        connect(ComboBox16->lineEdit(), &QLineEdit::textEdited, this, [this] { myPageEdited_ = true; });
        // editingFinished also comes when the focus merely leaves the box. Without the flag,
        // clicking through the box would load the MyPage entry again. The flag is cleared before
        // the call, so a further signal raised while ComboBox16Change runs finds nothing to do.
        connect(ComboBox16->lineEdit(), &QLineEdit::editingFinished, this, [this] {
            if (!myPageEdited_) return;
            myPageEdited_ = false;
            ComboBox16Change();
        });
    }

    p.Label = Place(new QLabel(QStringLiteral("CPU情報ファイル"), t), Name("Label", n), 6, 4 + down, 104, 16);
    p.ImageFast = Place(new QLabel(t), Name("Image", n), 114, 2 + down, 42, 18);
    p.ImageFast->setPixmap(Badge(QStringLiteral("FAST"), QColor(220, 0, 0), 42, 18));
    p.ImageFast->setToolTip(QString::fromUtf8(kFastTooltip));
    // Both badges start hidden at the same place; LoadCpuInfoIntoPage shows at most one of them,
    // as the CPU type asks.
    p.ImageFast->hide();
    p.ImageUsb = Place(new QLabel(t), Name("Image", n + 5), 114, 3 + down, 41, 17);
    p.ImageUsb->setPixmap(Badge(QStringLiteral("USB"), QColor(0, 60, 220), 41, 17));
    p.ImageUsb->hide();
    p.Edit = Place(new QLineEdit(t), Name("Edit", n), 6, 20 + down, 100, 22);
    p.Button = Place(new QPushButton(QStringLiteral("参照..."), t), Name("Button", n), 108, 20 + down, 48, 22);
    p.Button->setToolTip(QStringLiteral("CPU情報ファイルを選ぶ"));

    p.StaticTextBaud = Place(new QLabel(QStringLiteral("ボーレート"), t), Name("StaticText", n), 6, 46 + down, 150, 16);
    p.ComboBoxBaud = Place(new QComboBox(t), Name("ComboBox", n), 6, 62 + down, 150, 22);

    const int portTop = 88 + down;
    // On page 5 the frame starts at 88 + 48 = 136 and ends at 136 + 48 = 184, level with the
    // fast-transfer frame, which ends at 86 + 98 = 184. On the other pages it ends at 88 + 81 =
    // 169.
    const int portHeight = n == 5 ? 48 : 81;  // page 5: room for the port box under the frame's title
    p.GroupBoxPort =
        Place(new QGroupBox(QStringLiteral("COMポート"), t), Name("GroupBox", n + 10), 6, portTop, 150, portHeight);
    p.ComboBoxPort = Place(new TDropDownComboBox(p.GroupBoxPort), Name("ComboBox", n + 5), 4, 23, 142, 22);
    p.ComboBoxPort->setEditable(true);
    p.ComboBoxPort->setInsertPolicy(QComboBox::NoInsert);
    // The first 30 entries are the numbered ports, and their position in the list is the port
    // index that is stored and handed to a job. They must stay first and in this order.
    for (int i = 0; i < 30; ++i) p.ComboBoxPort->addItem(QString::fromStdString(PortNameForIndex(i)));
    // Ports found on the machine that are not among the numbered ones go behind them, so the
    // indexes 0 to 29 keep their meaning. The comparison is exact and minds the case, since device
    // names can differ in case alone.
    for (const std::string& found : ListSerialPorts()) {
        QString name = QString::fromStdString(found);
        if (p.ComboBoxPort->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            p.ComboBoxPort->addItem(name);
    }
    p.ComboBoxPort->setCurrentIndex(0);
    // Opening the list on one page refreshes the marks on all pages. It updates the entries made
    // above and adds no new ones.
    connect(p.ComboBoxPort, &TDropDownComboBox::AboutToDropDown, this, &TForm1::RefreshPortMarks);

    // The frames' controls start under their titles (kFrameTop).
    p.GroupBoxOptions = Place(new QGroupBox(QStringLiteral("オプション"), t), Name("GroupBox", n), 164, 0, 181, 84);
    p.CheckBoxRun = Place(new QCheckBox(QStringLiteral("書込み後すぐ実行"), p.GroupBoxOptions), Name("CheckBox", n), 4,
                          kFrameTop, 174, 18);
    p.CheckBoxVerify = Place(new QCheckBox(QStringLiteral("書込み後ベリファイ"), p.GroupBoxOptions),
                             Name("CheckBox", n + 5), 4, kFrameTop + 18, 174, 18);
    p.StaticTextWait = Place(new QLabel(QStringLiteral("ウェイトパラメータ"), p.GroupBoxOptions),
                             Name("StaticText", n + 5), 6, 63, 108, 16);
    p.EditWait = Place(new QLineEdit(p.GroupBoxOptions), Name("Edit", n + 10), 116, 60, 40, 21);
    // The value changes through the up-down control beside it, and ReadPageControls asks that
    // control for it, not this box.
    p.EditWait->setReadOnly(true);
    p.UpDown = Place(new TUpDown(p.EditWait, 1, 100, 1, p.GroupBoxOptions), Name("UpDown", n), 156, 60, 16, 21);

    p.GroupBoxFast =
        Place(new QGroupBox(QStringLiteral("高速転送"), t), Name("GroupBox", kFastBoxNumber[n - 1]), 164, 86, 181, 98);
    p.CheckBoxFast =
        Place(new QCheckBox(QStringLiteral("有効"), p.GroupBoxFast), Name("CheckBox", n + 10), 4, kFrameTop, 76, 18);
    p.CheckBoxExtClock = Place(new QCheckBox(QStringLiteral("外部クロック"), p.GroupBoxFast), Name("CheckBox", n + 15),
                               80, kFrameTop, 96, 18);
    // Enabled and visible are kept apart here: FastTransferClick enables the box with fast
    // transfer, while LoadCpuInfoIntoPage shows it for CPU types that offer an external clock.
    p.CheckBoxExtClock->setEnabled(false);
    p.CheckBoxExtClock->hide();
    p.StaticTextFastBaud = Place(new QLabel(QStringLiteral("高速ボーレート"), p.GroupBoxFast),
                                 Name("StaticText", 9 + 2 * n), 8, 47, 88, 16);
    p.ComboBoxFastBaud = Place(new QComboBox(p.GroupBoxFast), Name("ComboBox", n + 10), 96, 44, 78, 22);
    // The rates come first and the automatic entry must stand at kFastAutoEntry. Smaller indexes
    // are taken as rates, stored as such and passed to the BRR calculator, so a new rate also
    // needs that constant moved.
    p.ComboBoxFastBaud->addItems({"19200", "38400", "57600", "115200", "230K", QStringLiteral("自動")});
    p.ComboBoxFastBaud->setCurrentIndex(0);
    p.ComboBoxFastBaud->setEnabled(false);
    p.LabelBrr = Place(new QLabel(QStringLiteral("BRR値"), p.GroupBoxFast), Name("Label", n + 5), 8, 73, 74, 16);
    p.EditBrr = Place(new QLineEdit(p.GroupBoxFast), Name("Edit", n + 5), 82, 70, 56, 22);
    p.EditBrr->setEnabled(false);
    // A paste from the context menu or a drop would bring in text without passing the key filter
    // installed below, which lets in digits only.
    p.EditBrr->setContextMenuPolicy(Qt::NoContextMenu);
    p.EditBrr->setAcceptDrops(false);
    p.EditBrr->installEventFilter(this);
    p.ButtonCalc =
        Place(new QPushButton(QStringLiteral("計算"), p.GroupBoxFast), Name("Button", n + 5), 140, 70, 36, 22);

    connect(p.Button, &QPushButton::clicked, this, [this, n] { BrowseClick(n); });
    connect(p.ButtonCalc, &QPushButton::clicked, this, [this, n] { BrrCalcClick(n); });
    connect(p.CheckBoxFast, &QCheckBox::toggled, this, [this, n] { FastTransferClick(n); });
    connect(p.CheckBoxExtClock, &QCheckBox::toggled, this, [this, n] { ExtClockClick(n); });
    // Remembers the last real rate. Choosing 57600 (entry 2) and then the automatic entry leaves
    // FastRateEntry at 2, which ReadPageControls and the calculator use in its place. A cleared
    // selection (-1) is not remembered either.
    connect(p.ComboBoxFastBaud, &QComboBox::currentIndexChanged, this, [this, n](int entry) {
        if (entry >= 0 && entry < kFastAutoEntry) PageOf(n).FastRateEntry = entry;
    });
}

// ---- language ---------------------------------------------------------------

void TForm1::SetLanguageTexts() {
    // These texts are put on the pages when a CPU file is loaded, so they have to be set before
    // the first load. FormCreate settles the language ahead of restoring the pages for that
    // reason.
    if (ctx_.EnglishMode) {
        RunAfterWriteText = QStringLiteral("Run soon after writing.");
        UserBootMatText = QStringLiteral("Write to the user boot mat.");
        BrrLabelText = QStringLiteral("BRR");
        ClockLabelText = QStringLiteral("Clock(Hz)");
        SpecialCpuMark = QStringLiteral("*");
    } else {
        RunAfterWriteText = QStringLiteral("書込み後すぐ実行");
        UserBootMatText = QStringLiteral("ユーザブートマット書込み");
        BrrLabelText = QStringLiteral("BRR値");
        ClockLabelText = QStringLiteral("クロック(Hz)");
        SpecialCpuMark = QStringLiteral("●");
    }
}

// Works in one direction, from the Japanese captions of BuildWindow. It names all tabs Empty, so
// it must run before a loaded CPU file puts its name on a tab.
void TForm1::ApplyEnglishCaptions() {
    for (int i = 0; i < 5; ++i) Page->setTabText(i, QStringLiteral("Empty"));
    SpeedButton1->setText(QStringLiteral("Write"));
    SpeedButton2->setText(QStringLiteral("Abort"));
    SpeedButton3->setText(QStringLiteral("Help"));
    SpeedButton4->setText(QStringLiteral("Settings..."));
    SpeedButton5->setText(QStringLiteral("Exit"));
    for (TPageControls& p : pages_) {
        p.Label->setText(QStringLiteral("CPU Type"));
        p.GroupBoxPort->setTitle(QStringLiteral("COM Port"));
        p.Button->setText(QStringLiteral("Bro..."));
        p.Button->setToolTip(QStringLiteral("Browse for a CPU information file"));
        p.StaticTextBaud->setText(QStringLiteral("Boudrate"));
        p.GroupBoxOptions->setTitle(QStringLiteral("Options"));
        p.CheckBoxRun->setText(QStringLiteral("Run soon after writing"));
        p.CheckBoxVerify->setText(QStringLiteral("Verify after writing"));
        p.StaticTextWait->setText(QStringLiteral("Wait-parameter"));
        p.GroupBoxFast->setTitle(QStringLiteral("Fast Transfer"));
        p.CheckBoxFast->setText(QStringLiteral("Enable"));
        p.CheckBoxExtClock->setText(QStringLiteral("Ext.Clock"));
        p.StaticTextFastBaud->setText(QStringLiteral("Fast Boudrate"));
        p.LabelBrr->setText(QStringLiteral("BRR"));
        p.ButtonCalc->setText(QStringLiteral("Calc."));
        // Replacing the entry's text leaves the selection and the other entries as they are.
        p.ComboBoxFastBaud->setItemText(kFastAutoEntry, QStringLiteral("Auto"));
    }
    Button12->setText(QStringLiteral("Save..."));
    Button13->setText(QStringLiteral("Delete"));
    OpenDialog1->setWindowTitle(QStringLiteral("Open a CPU information file"));
    OpenDialog1->setNameFilters({QStringLiteral("*.ksi (*.ksi *.KSI)"), QStringLiteral("*.* (all files) (*)")});
    SaveDialog1->setWindowTitle(QStringLiteral("Save the verify data"));
    QStringList programFilters = OpenDialog2->nameFilters();
    // The filters are replaced by position: 1 is the S-format filter and 3 the one for all files,
    // while 0 and 2 need no translation. Reordering the list in BuildWindow means changing these
    // indexes too.
    programFilters[1] = QStringLiteral("S-format file(*.S) (*.S *.s)");
    programFilters[3] = QStringLiteral("All files(*.*) (*)");
    OpenDialog2->setNameFilters(programFilters);
}

// Asks for the language until an answer is to be kept. An initialisation file imported earlier in
// FormCreate may have set both values already, and then no question appears.
void TForm1::SettleLanguage() {
    SettingsStore& s = ctx_.store;
    if (s.ReadBool("init", "LangSelect", false)) {
        ctx_.EnglishMode = s.ReadBool("init", "Language", false);
    } else {
        TLanguageSelect dialog(this);
        dialog.exec();  // OK and the close box count the same
        ctx_.EnglishMode = dialog.ItemIndex() == 1;
        s.WriteBool("init", "Language", ctx_.EnglishMode);
        // The choice itself is stored in any case. Without this second value the next start asks
        // again, since it is what the test above looks at.
        if (dialog.CheckBox1->isChecked()) s.WriteBool("init", "LangSelect", true);
    }
    SetLanguageTexts();
    if (ctx_.EnglishMode) ApplyEnglishCaptions();
}

// ---- pages -----------------------------------------------------------------

QString TForm1::AppDir() const { return FromCorePath(ctx_.AppDirectory); }

// JobSettings counts pages from 0 and the window from 1, so page 3 is in use when pageIndex is 2.
// After the job the index may still name the page, hence the test of jobRunning.
bool TForm1::PageInUse(int n) const { return ctx_.jobRunning && ctx_.JobSettings.pageIndex == n - 1; }

// Turns the name in a page's box into a path. A name that is not found gives a path in the
// program's directory, so the caller's own file test fails and no separate result for a missing
// file is needed.
QString TForm1::CpuInfoPath(const QString& name) const {
    if (QDir::isAbsolutePath(name)) return name;
    const DataSearch found = FindDataFile(ToCorePath(name), DataFolders(ctx_.AppDirectory));
    return found.path ? FromCorePath(*found.path) : AppDir() + name;
}

// Keeps the bare name if looking it up again leads to the very same file, and the full path
// otherwise. A file picked from elsewhere with the same name as one on the search path thus keeps
// its path and is not swapped for the other at the next start. The picked file must exist, because
// missing files have an empty canonical path and two of those would compare equal.
QString TForm1::CpuInfoNameToKeep(const QString& path) const {
    const QFileInfo chosen(path);
    const QString bare = chosen.fileName();
    if (QFileInfo(CpuInfoPath(bare)).canonicalFilePath() == chosen.canonicalFilePath()) return bare;
    return chosen.absoluteFilePath();
}

// Reads a CPU file and fits page n to it; false means that nothing was loaded. ByUser also resets
// the run caption, selects the first bit rate and may show the caution. Restore leaves those to
// the stored values, and the stored bit rate can be selected only once the list here is filled.
bool TForm1::LoadCpuInfoIntoPage(int n, const QString& path, LoadHow how) {
    TPageControls& p = PageOf(n);
    const std::string native = ToCorePath(path);
    bool loaded = false;
    // Read into a local record first, so that a failed read leaves the page's record in ctx_
    // unchanged.
    cpu_info_t record;
    if (IsRegularFile(path)) {
        const CpuInfoStatus read = ReadCpuInfoFile(native, record);
        ShowCpuInfoBox(ctx_, read);
        loaded = read == CpuInfoStatus::Ok;
        // This second message is for a file the operator picked that was recognised as a CPU file
        // but could not be read. At a restore it is left out.
        if (!loaded && HasCpuInfoMagic(read) && how == LoadHow::ByUser)
            ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgReadFailed));
    }
    if (!loaded) {
        // A file the operator chose leaves the page as it was; a stored one
        // that is gone or broken leaves it empty.
        if (how == LoadHow::Restore) {
            p.Edit->clear();
            p.LabelBrr->setText(BrrLabelText);
        }
        return false;
    }
    // From here on the load counts as done. The record and its folder are replaced together, so
    // they describe the same file.
    ctx_.cpuInfo[static_cast<size_t>(n - 1)] = record;
    ctx_.cpuInfoFolder[static_cast<size_t>(n - 1)] = FolderOf(native);
    // A CPU type that is not in the table gets this zeroed row and so a plain page without mark,
    // badge or external clock. It is static because look refers into it, not to a copy.
    static const CpuTypeRow kNoFamily{};
    const CpuTypeRow* found = FindCpuType(record.cpuType);
    const WindowLook& look = (found ? *found : kNoFamily).window;

    QString caption = FromShiftJis(record.cpuName);
    // The CPU chosen before may have put the user boot mat text here, so the usual text comes back
    // first; the branch below replaces it again where needed.
    if (how == LoadHow::ByUser) p.CheckBoxRun->setText(RunAfterWriteText);
    if (look.standardMark) {
        caption += SpecialCpuMark;
        p.ButtonCalc->hide();
        if (look.runWritesUserBootMat) p.CheckBoxRun->setText(UserBootMatText);
    } else {
        p.ButtonCalc->show();
    }
    // Has to follow the hide or show of the calculator button, whose state decides the width of
    // the box.
    FitBrrBox(p);
    Page->setTabText(n - 1, EscapeMnemonic(caption));
    Page->setTabToolTip(n - 1, caption);

    p.ImageFast->setVisible(look.badge == PageBadge::FastTransfer);
    p.ImageUsb->setVisible(look.badge == PageBadge::Usb);
    // The tick is removed before the box disappears, because ReadPageControls reads it whether it
    // can be seen or not, and a hidden tick would reach the job.
    if (!look.extClockOption) p.CheckBoxExtClock->setChecked(false);
    p.CheckBoxExtClock->setVisible(look.extClockOption);

    p.ComboBoxBaud->clear();
    // The count comes from the file. Clamping keeps the loop inside baudLabels; a negative count
    // gives an empty list.
    const int count = std::clamp(record.baudCount, 0, kMaxBaudEntries);
    for (int i = 0; i < count; ++i) {
        const std::string& label = record.baudLabels[static_cast<size_t>(i)];
        p.ComboBoxBaud->addItem(FromShiftJis(ctx_.EnglishMode ? WaveDashToHyphen(label) : label));
    }
    // For these CPU types the same box takes the target's clock in Hz, not a BRR value, so its
    // label changes with the CPU.
    p.LabelBrr->setText(found && found->needsFastTransferAndClock ? ClockLabelText : BrrLabelText);

    if (how == LoadHow::ByUser) {
        // An empty list has nothing to select, so the index becomes -1.
        p.ComboBoxBaud->setCurrentIndex(count > 0 ? 0 : -1);
        if (look.standardMark && !CautionSuppressed) {
            TCautionForm caution(ctx_, this);
            caution.exec();
        }
    }
    return true;
}

// Called whenever the calculator button is shown or hidden. With the button shown the box ends 2
// px before it: 140 - 2 - 82 = 56 wide. With it hidden the box reaches the button's right edge:
// 176 - 82 = 94. isHidden is asked because isVisible is also false on a page that is not in front,
// or before the window is shown.
void TForm1::FitBrrBox(TPageControls& p) {
    // Without the calculator the box takes its room too: a clock in Hz has
    // more digits than a BRR value.
    const int right = p.ButtonCalc->isHidden() ? p.ButtonCalc->geometry().right() + 1 : p.ButtonCalc->x() - 2;
    p.EditBrr->resize(right - p.EditBrr->x(), p.EditBrr->height());
}

// Options chosen for the previous CPU do not carry over to a newly picked one. Removing the
// fast-transfer tick runs FastTransferClick, which disables the fast controls. The port and the
// reset and exit sequences stay as they are.
void TForm1::ResetPageOptions(int n) {
    TPageControls& p = PageOf(n);
    p.CheckBoxRun->setChecked(false);
    p.CheckBoxVerify->setChecked(false);
    p.UpDown->SetPosition(1);
    p.EditBrr->clear();
    p.ComboBoxFastBaud->setCurrentIndex(0);
    p.CheckBoxFast->setChecked(false);
}

void TForm1::BrowseClick(int n) {
    if (PageInUse(n)) return;  // the page being written keeps its CPU information
    TPageControls& p = PageOf(n);
    // The dialog is kept between uses, so its folder and its last pick are reset each time.
    OpenDialog1->setDirectory(AppDir());
    OpenDialog1->selectFile(QString());
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
    const QString path = OpenDialog1->selectedFiles().first();
    // A pick that does not load leaves the page as it was.
    if (!IsRegularFile(path)) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgCpuFileMissing));
        return;
    }
    // The name and the options change after a successful load only, so the name in the box and the
    // record in ctx_ stay in step. The options come last because loading does not touch most of
    // them.
    if (!LoadCpuInfoIntoPage(n, path, LoadHow::ByUser)) return;
    p.Edit->setText(CpuInfoNameToKeep(path));
    ResetPageOptions(n);
}

void TForm1::FastTransferClick(int n) {
    TPageControls& p = PageOf(n);
    if (p.CheckBoxFast->isChecked()) {
        p.ComboBoxFastBaud->setEnabled(true);
        p.CheckBoxExtClock->setEnabled(true);
        // With an external clock the BRR is not used, so its box and calculator stay disabled even
        // though fast transfer is on.
        if (!p.CheckBoxExtClock->isChecked()) {
            p.EditBrr->setEnabled(true);
            p.ButtonCalc->setEnabled(true);
        }
    } else {
        p.ComboBoxFastBaud->setEnabled(false);
        p.CheckBoxExtClock->setEnabled(false);
        p.EditBrr->setEnabled(false);
        p.ButtonCalc->setEnabled(false);
    }
}

void TForm1::ExtClockClick(int n) {
    TPageControls& p = PageOf(n);
    // True means that the BRR is in use, which is the opposite of the tick. The label is greyed
    // along with the box.
    const bool on = !p.CheckBoxExtClock->isChecked();
    p.EditBrr->setEnabled(on);
    p.LabelBrr->setEnabled(on);
    p.ButtonCalc->setEnabled(on);
}

// Decides for the BRR box whether a key is swallowed: true stops it, false lets the box have it.
// The digit 7 passes, while a letter, a minus sign or a control character sent by a shortcut does
// not.
bool TForm1::Edit6KeyPress(QKeyEvent* key) {
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:  // an editing key, though X11 and Wayland hand it the text DEL (0x7F)
        return false;
    default: break;
    }
    const QString text = key->text();
    if (text.isEmpty()) return false;  // keys without a character (arrows, Home, End...)
    for (QChar c : text)
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('\b')) return true;
    return false;
}

void TForm1::BrrCalcClick(int n) {
    TPageControls& p = PageOf(n);
    TBRRCalc dialog(ctx_, this);
    // The automatic entry is no rate the calculator could work with, so it starts from the last
    // real rate chosen on this page.
    dialog.BaudIndex =
        p.ComboBoxFastBaud->currentIndex() == kFastAutoEntry ? p.FastRateEntry : p.ComboBoxFastBaud->currentIndex();
    // No clock yet: an empty box, not a 0 that typing would append to.
    dialog.Clock->setText(p.BrrCalcInitialClock ? QString::number(p.BrrCalcInitialClock) : QString());
    // Cancelling keeps both old values. The accepted clock is kept besides the BRR because the
    // automatic fast rate needs it when a write starts.
    if (dialog.exec() == QDialog::Accepted) {
        p.BrrCalcInitialClock = LeadingDecimal(dialog.Clock->text());
        p.EditBrr->setText(QString::number(dialog.ChosenBrr));
    }
}

void TForm1::SetPortBoxesEnabled(bool enabled) {
    for (TPageControls& p : pages_) p.ComboBoxPort->setEnabled(enabled);
}

void TForm1::RefreshPortMarks() {
    // Made at the first call and then shared. A pixmap needs a running application, so it cannot
    // be a constant at namespace level.
    static const QIcon present = PortPresentIcon();
    for (TPageControls& p : pages_) {
        for (int i = 0; i < p.ComboBoxPort->count(); ++i) {
            const bool exists = PortExists(p.ComboBoxPort->itemText(i).toStdString());
            p.ComboBoxPort->setItemIcon(i, exists ? present : QIcon());
            QFont f = p.ComboBoxPort->font();
            f.setBold(exists);
            p.ComboBoxPort->setItemData(i, f, Qt::FontRole);
            // An empty value removes the tooltip of a port that has gone since the last refresh,
            // just as the empty icon above removes its mark.
            p.ComboBoxPort->setItemData(i, exists ? QVariant(QStringLiteral("present")) : QVariant(), Qt::ToolTipRole);
        }
    }
}

// An index outside the list empties the box. That is the case for -1, which stands for a typed
// device; RestorePageValue then fills in the stored port name.
void TForm1::SelectPort(TPageControls& p, int index) {
    if (index >= 0 && index < p.ComboBoxPort->count()) p.ComboBoxPort->setCurrentIndex(index);
    else {
        p.ComboBoxPort->setCurrentIndex(-1);
        p.ComboBoxPort->setEditText(QString());
    }
}

// Collects the page's settings for a write as well as for saving at close. The clock for the
// automatic rate is not included, so both callers add it themselves.
PageControls TForm1::ReadPageControls(int n) const {
    const TPageControls& p = pages_[static_cast<size_t>(n - 1)];
    PageControls c;
    c.cpuInfoFile = ToUtf8(p.Edit->text());
    const int portEntry = ChosenIndex(p.ComboBoxPort);
    // The limit must match the 30 numbered entries of BuildPage. Entry 4 gives portIndex 4 and no
    // name; an entry at 30 or beyond gives -1 and its text as the name.
    if (portEntry >= 0 && portEntry < 30) {
        c.portIndex = portEntry;
    } else {
        // A device path typed into the box (or one found beyond the 30 entries).
        c.portIndex = -1;
        c.portName = ToCorePath(p.ComboBoxPort->currentText().trimmed());
    }
    c.baudIndex = p.ComboBoxBaud->currentIndex();
    c.run = p.CheckBoxRun->isChecked();
    c.verify = p.CheckBoxVerify->isChecked();
    c.wait = p.UpDown->Position();
    c.fast = p.CheckBoxFast->isChecked();
    c.fastRateIndex = p.ComboBoxFastBaud->currentIndex();
    // The automatic entry is passed on as a flag together with the last real rate, so
    // fastRateIndex does not carry the automatic entry's own index.
    if (c.fastRateIndex == kFastAutoEntry) {
        c.fastAuto = true;
        c.fastRateIndex = p.FastRateEntry;
    }
    c.extClock = p.CheckBoxExtClock->isChecked();
    c.brrText = ToUtf8(p.EditBrr->text());
    c.resetSequence = p.ResetSequence;
    c.exitSequence = p.ExitSequence;
    return c;
}

// ---- the button bar --------------------------------------------------------

void TForm1::SpeedButton1Click() {
    if (ctx_.jobRunning || closeAfterJob_) return;  // one job at a time
    ctx_.activePage = Page->currentIndex();
    PageControls controls = ReadPageControls(ctx_.activePage + 1);
    // The automatic fast rate works out the BRR from the calculator's clock.
    controls.targetClock = PageOf(ctx_.activePage + 1).BrrCalcInitialClock;
    // Every job starts from an empty bar: a full one would read as success.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFormat(QStringLiteral("%p%"));
    op_.BeginJob();
    // The job runs inside this handler, so the controls are locked before it starts and released
    // as soon as it returns, ahead of the result being shown.
    HoldControlsForTheJob(true);
    QElapsedTimer jobClock;
    jobClock.start();
    // Copied before the job, so that the program remembered below is the one given at the start,
    // whatever happens to the field meanwhile. Without a given program the one chosen during the
    // job is used.
    const std::optional<std::string> givenProgram = ctx_.CommandLineFile;
    lastOutcome_ = RunWriteJob(ctx_, controls);
    HoldControlsForTheJob(false);
    if (lastOutcome_.end != JobEnd::Refused)
        ProgressBar1->setFormat(JobSummary(lastOutcome_, ctx_.written.blocks, ctx_.written.bytes,
                                           WrittenRangeOfJob(ctx_), controls.verify,
                                           static_cast<double>(jobClock.elapsed()) / 1000.0));
    // A program enters the recent list once at least one block of it was written; a cancelled
    // choice or an early failure does not.
    if (ctx_.written.blocks > 0) {
        if (const std::optional<std::string> program = givenProgram ? givenProgram : op_.ChosenProgram())
            RememberProgram(*program);
    }
    if (lastOutcome_.Completed())
        ProgressBar1->setValue(ProgressBar1->maximum());  // a read-back's percentages stop at 99
    else ShowWhatEndedTheJob();
    // Carries out an exit confirmed during the job. closeEvent refuses to close while a job runs,
    // so this has to come after RunWriteJob has returned.
    if (closeAfterJob_) close();
}

// Disabling Page disables all controls on it. The exit button is left out on purpose of the list:
// it stays usable and leads to the question in closeEvent. The abort button is switched off at the
// end here but not switched on at the start.
void TForm1::HoldControlsForTheJob(bool running) {
    Page->setEnabled(!running);
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton3, SpeedButton4, Button11})
        w->setEnabled(!running);
    if (!running) SpeedButton2->setEnabled(false);
}

void TForm1::ShowProgressFigures() {
    const Context::Progress& progress = ctx_.progress;
    // A new serial marks a new phase. Restarting the clock bases the time left on the speed of the
    // current phase and not on that of earlier ones.
    if (progress.serial != phaseSerial_) {
        phaseSerial_ = progress.serial;
        phaseClock_.start();
    }
    const int span = ProgressBar1->maximum() - ProgressBar1->minimum();
    // A bar whose minimum equals its maximum shows no progress value, so it counts as 0 and the
    // division is avoided.
    const double fraction = span > 0 ? double(ProgressBar1->value() - ProgressBar1->minimum()) / span : 0.0;
    ProgressBar1->setFormat(
        ProgressFigures(fraction, progress.totalBytes, static_cast<double>(phaseClock_.elapsed()) / 1000.0));
}

namespace {

QString MinutesAndSeconds(double seconds) {
    // Rounded before it is split, so 59.6 seconds become 1:00 and not 0:60; 125 seconds give 2:05.
    const auto whole = static_cast<long long>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Builds the text in the bar. A quarter of 4096 bytes after 2 seconds is 1024 bytes done at 512 a
// second, with 3072 / 512 = 6 seconds to go: "25%  1024/4096 bytes, 0:06 left". With no known
// total the percentage stands alone.
QString ProgressFigures(double fraction, int64_t totalBytes, double elapsedSeconds) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Cut off, not rounded, so that 100% does not show before the end is reached.
    QString text = QStringLiteral("%1%").arg(static_cast<int>(fraction * 100));
    if (totalBytes <= 0) return text;
    const auto done = static_cast<int64_t>(fraction * static_cast<double>(totalBytes) + 0.5);
    // With no time passed or nothing done yet the rate is 0, and the time left shows as dashes
    // instead of being divided by zero.
    const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
    const QString left =
        rate > 0 ? MinutesAndSeconds(static_cast<double>(totalBytes - done) / rate) : QStringLiteral("--:--");
    return text + QStringLiteral("  %1/%2 bytes, %3 left").arg(done).arg(totalBytes).arg(left);
}

namespace {

QString Hex8(uint32_t value) {
    // Upper case applies to the digits and not to the prefix: 8191 gives 0x00001FFF.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString JobSummary(const JobOutcome& outcome, int blocks, int64_t bytes, std::optional<AddressRange> range,
                   bool verifyAsked, double seconds) {
    const QString time = QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    QString written = QStringLiteral("%1 bytes in %2 blocks").arg(bytes).arg(blocks);
    if (range) written += QStringLiteral(", %1-%2").arg(Hex8(range->first), Hex8(range->last));
    switch (outcome.end) {
    // A completed job that was asked to verify has found no difference, since a difference has its
    // own outcome below; the request alone therefore decides between passed and off.
    case JobEnd::Completed: return written + QStringLiteral(", verify %1, ").arg(verifyAsked ? "passed" : "off") + time;
    case JobEnd::VerifyDifference: {
        return written + QStringLiteral(", verify differs at %1, ").arg(Hex8(outcome.verifyAddress)) + time;
    }
    // The remaining outcomes share this branch, so the text says how far the job came and leaves
    // the reason to the status line.
    default:
        if (blocks == 0) return QStringLiteral("stopped before the first block, ") + time;
        return QStringLiteral("stopped after block %1 (%2 bytes), ").arg(blocks).arg(bytes) + time;
    }
}

void TForm1::ShowWhatEndedTheJob() {
    const JobOutcome& o = lastOutcome_;
    if (o.end == JobEnd::VerifyDifference) {
        // The bar shows the part of the ROM that read back as written.
        const cpu_info_t& info = ctx_.cpuInfo[static_cast<size_t>(ctx_.JobSettings.pageIndex)];
        // Widened before adding 1, because a last address of 0xFFFFFFFF would wrap to 0 in 32 bits
        // and the division below would fail. With romLast 0x3FFFF and a difference at 0x10000 the
        // bar shows 65536 * 100 / 262144 = 25.
        const uint64_t romSize = static_cast<uint64_t>(info.romLast) + 1;
        ProgressBar1->setRange(0, 100);
        // The product is formed in 64 bits so that it cannot overflow, and an address beyond the
        // ROM is held at 100.
        ProgressBar1->setValue(static_cast<int>(std::min<uint64_t>(100, o.verifyAddress * uint64_t{100} / romSize)));
    }
    // The status line keeps the job's last words: its closing status, or the
    // message box that ended it, on one line.
    QString words = QString::fromStdString(op_.LastWords()).simplified();
    // A job that ended without a message still gets a line: cancelled, or failed for the other
    // outcomes.
    if (words.isEmpty())
        words = QString::fromStdString(
            Pick(ctx_.language(), o.end == JobEnd::Cancelled ? kMsgWriteCanceled : kMsgWriteFailed));
    // What to change follows the job's own words: on the status line, and
    // one a line in its tooltip (the line is too narrow for all of it).
    QStringList why;
    for (const std::string& line : ExplainLastJob()) why << QString::fromStdString(line);
    StatusBar1->setToolTip(why.isEmpty() ? QString() : words + QStringLiteral("\n\n") + why.join(QLatin1Char('\n')));
    StatusBar1->showMessage(why.isEmpty() ? words : words + QStringLiteral(" — ") + why.join(QStringLiteral("; ")));
}

// Supplies the wording for the explanations in terms of this window's controls, so that the advice
// names what the operator can see. When a control is renamed, its text here should follow.
FixWords TForm1::WindowFixWords() {
    FixWords w;
    w.cpuInfo = "the page's CPU information file";
    w.bitRate = "the page's bit rate";
    w.portList = "the port list of the page or of Settings...";
    w.fastAndClock = "tick Fast transfer and enter the target's clock in the BRR/clock box";
    w.brrValue = "enter the BRR value for the fast rate in the BRR box (its calculator button proposes one)";
    w.brrNumber = "the BRR box takes a decimal number, such as 20000000 or 4";
    w.targetClock = "enter the target's clock in the page's BRR calculator (Calc.) once";
    w.rateInReach = "check the clock in the page's BRR calculator, or choose a slower fast rate";
    w.program.clear();  // the window's program dialog was cancelled: nothing to explain
    w.binaryBase = "the window writes S-record and Intel HEX files only";
    return w;
}

// A refused job never started writing and is explained from the settings alone; other outcomes are
// explained with the result as well.
std::vector<std::string> TForm1::ExplainLastJob() const {
    std::vector<std::string> lines = lastOutcome_.end == JobEnd::Refused
                                         ? ExplainRefusal(ctx_, WindowFixWords())
                                         : ExplainFailure(ctx_, lastOutcome_, WindowFixWords());
    // Empty lines are dropped, so an explanation with nothing to say adds no stray separator to
    // the status line or tooltip.
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    return lines;
}

// Just leaves a request. The job sees it at its next poll and ends by itself, so the handler
// returns before the write has stopped.
void TForm1::SpeedButton2Click() { ctx_.AbortRequested = true; }

// Gives a path even if the manual is not found: the place in the program's directory where it
// would be. The help button does its own search because it also needs the list of folders
// searched.
QString TForm1::HelpFile() const {
    const DataSearch manual = FindDataFile(kManualName, DataFolders(ctx_.AppDirectory));
    return manual.path ? FromCorePath(*manual.path) : AppDir() + QString::fromLatin1(kManualName);
}

void TForm1::SpeedButton3Click() {
    const DataSearch manual = FindDataFile(kManualName, DataFolders(ctx_.AppDirectory));
    if (!manual.path) {
        // Names the manual and every folder it was looked for in.
        std::string text = Format(Pick(ctx_.language(), kMsgManualMissing).c_str(), kManualName);
        for (const std::string& folder : manual.searched) text += "\n" + folder;
        op_.ShowBox(Pick(ctx_.language(), kTitleError), text);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(FromCorePath(*manual.path))))
        op_.ShowBox(Pick(ctx_.language(), kTitleError), Pick(ctx_.language(), kMsgHelpFailed));
}

void TForm1::SpeedButton4Click() {
    if (!custForm_) return;
    // The stored values are loaded first and the sequences of the page in front are added after.
    // Changes to those come back through the signals connected in SetSettingsDialog.
    custForm_->LoadFromStore();
    const TPageControls& p = PageOf(Page->currentIndex() + 1);
    custForm_->ShowPageSequences(p.n, p.ResetSequence, p.ExitSequence);
    custForm_->exec();
}

void TForm1::SpeedButton5Click() { close(); }

// The settings are saved on the way out and not when a close is refused. Once an exit has been
// confirmed, further attempts to close are ignored without asking again.
void TForm1::closeEvent(QCloseEvent* event) {
    if (ctx_.jobRunning) {
        // The window closes (and saves) once the job has returned.
        event->ignore();
        if (!closeAfterJob_) AskBeforeEndingTheJob();
        return;
    }
    FormClose();
    event->accept();
}

void TForm1::AskBeforeEndingTheJob() {
    // A second attempt to close brings the open question to the front instead of stacking another
    // one.
    if (exitQuestion_) {
        exitQuestion_->raise();
        return;
    }
    // Asked without stopping the job: it keeps its time-outs while the operator reads.
    auto* box = new QMessageBox(
        QMessageBox::Question, QString::fromStdString(Pick(ctx_.language(), kTitleExitQuestion)),
        QString::fromStdString(Pick(ctx_.language(), kMsgExitQuestion)), QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName("ExitQuestion");
    box->button(QMessageBox::Yes)->setText(QString::fromStdString(Pick(ctx_.language(), kAnswerAbortAndExit)));
    box->button(QMessageBox::No)->setText(QString::fromStdString(Pick(ctx_.language(), kAnswerKeepWriting)));
    // Enter and Escape both mean to keep writing, so a key pressed by accident cannot abort the
    // job.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    exitQuestion_ = box;
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes) AbortJobAndClose();
    });
    box->open();
}

void TForm1::AbortJobAndClose() {
    // The job may have ended while the question was open. No job is left then to carry out the
    // delayed close, so the window closes at once.
    if (!ctx_.jobRunning) {
        close();
        return;
    }
    // The job ends at its next poll, as an abort, without showing anything more.
    closeAfterJob_ = true;
    ctx_.AbortRequested = true;
    op_.SetQuiet(true);
}

// Returns the dropped file if it is exactly one existing local file with a known program
// extension, and nothing otherwise. The part after the last dot counts, in either case, so
// prog.v2.MOT is accepted.
std::optional<QString> TForm1::DroppedProgram(const QMimeData* data) {
    static const QStringList kProgramSuffixes = {"s", "mot", "srec", "s19", "s28", "s37", "hex", "ihx"};
    if (!data || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
    const QUrl url = data->urls().first();
    if (!url.isLocalFile()) return std::nullopt;
    const QString path = url.toLocalFile();
    if (!kProgramSuffixes.contains(QFileInfo(path).suffix().toLower()) || !IsRegularFile(path)) return std::nullopt;
    return path;
}

// Without acceptance here Qt does not deliver the drop, so an unsuitable file is turned down while
// it is still being dragged.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!ctx_.jobRunning && DroppedProgram(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = DroppedProgram(event->mimeData());
    if (ctx_.jobRunning || !path) return;
    // The dropped file is the program of the writes that follow, as a program
    // named on the command line is: no open dialog.
    UseProgram(*path);
    event->acceptProposedAction();
}

// Sets the program for the next writes and shows its path. It stays in force until another is set,
// and is shared by dropping a file and by the recent list.
void TForm1::UseProgram(const QString& path) {
    ctx_.CommandLineFile = ToCorePath(path);
    StatusBar1->showMessage(path);
}

// Reads the slots Program1 upwards, newest first. Empty slots are skipped, so the list may be
// shorter than kRecentPrograms.
QStringList TForm1::RecentPrograms() const {
    QStringList list;
    for (int i = 1; i <= kRecentPrograms; ++i) {
        const std::string path = ctx_.store.ReadString("Recent", "Program" + std::to_string(i));
        if (!path.empty()) list << FromCorePath(path);
    }
    return list;
}

void TForm1::RememberProgram(const std::string& path) {
    QStringList list = RecentPrograms();
    const QString newest = FromCorePath(path);
    // Removing the path before putting it in front moves a known program up instead of listing it
    // twice: remembering B in A, B, C gives B, A, C.
    list.removeAll(newest);
    list.prepend(newest);
    // All slots are written. Those past the end of the list are emptied, and a path pushed beyond
    // the last slot is forgotten.
    for (int i = 1; i <= kRecentPrograms; ++i)
        ctx_.store.WriteString("Recent", "Program" + std::to_string(i),
                               i <= list.size() ? ToCorePath(list[i - 1]) : std::string());
}

QString TForm1::CommLogPath() const { return AppDir() + QString::fromStdString(ctx_.commLogName); }

void TForm1::OpenCommLog() {
    const QString path = CommLogPath();
    if (!IsRegularFile(path)) {
        op_.ShowBox(Pick(ctx_.language(), kTitleError), "There is no communication log yet: " + ToCorePath(path) +
                                                            " is written by the writes of command-protocol targets.");
        return;
    }
    if (!OpenWithDesktop(QUrl::fromLocalFile(path)))
        op_.ShowBox(Pick(ctx_.language(), kTitleError), "No viewer opened " + ToCorePath(path) + ".");
}

// Built anew for each showing, so the recent list and the test for missing files are up to date.
// The caller sees to it that the menu is deleted.
QMenu* TForm1::NewWindowMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("WindowMenu");
    QMenu* recent = menu->addMenu(QStringLiteral("Recent programs"));
    recent->setObjectName("RecentPrograms");
    const QStringList programs = RecentPrograms();
    recent->setEnabled(!programs.isEmpty());
    for (const QString& program : programs) {
        QAction* a = recent->addAction(program);
        // A program moved away since is not offered.
        a->setEnabled(IsRegularFile(program));
        // The path is captured by value because the list it comes from is gone by the time an
        // entry is chosen.
        connect(a, &QAction::triggered, this, [this, program] { UseProgram(program); });
    }
    QAction* log = menu->addAction(QStringLiteral("Open communication log"));
    log->setObjectName("OpenCommLog");
    connect(log, &QAction::triggered, this, &TForm1::OpenCommLog);
    return menu;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    // During a write the menu waits like the other controls (its box would
    // hold the job up).
    if (ctx_.jobRunning) return;
    QMenu* menu = NewWindowMenu();
    // popup returns at once, so the menu has to delete itself when it closes; otherwise each right
    // click would leave one more child on the window.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // A held Enter that closed a message box repeats into the window: it
        // starts nothing.
        if (!event->isAutoRepeat()) Button11->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Sees the keys of the BRR boxes and the MyPage box before they do; returning true stops a key
// there. ComboBox16 is tested for null because the filters of pages 1 to 4 are installed before
// page 5 creates it.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (TPageControls& p : pages_)
            if (watched == p.EditBrr) return Edit6KeyPress(key);
        if (ComboBox16 && watched == ComboBox16 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Enter in the MyPage box loads the typed name; it starts no write.
            myPageEdited_ = false;
            // The edit flag is cleared first, so leaving the box afterwards does not load the same
            // name again.
            ComboBox16Change();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace k2
