/*
 * Builds three small fixed-size dialogs in code, along with the helpers that centre a window and
 * set a compact font. Each constructor creates its controls with Japanese or bilingual texts,
 * switches captions where English is wanted, and centres the dialog last, once its size is known.
 * The caution dialog stores its own "do not show again" flag. The language and file-name dialogs
 * store nothing: they only accept or reject, and their choices are left in public controls for the
 * caller to read.
 */
#include "app/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "app/screen_fit.h"
#include "link/context.h"

namespace k2 {

namespace {

// The default height of 16 holds one line. The parent owns the label, so the pointers kept in the
// dialogs need no delete.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 16) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    return b;
}

// setWindowFlags replaces the whole set, so each wanted part of the title bar is listed here, the
// close button included.
const Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace

// Needs the final size, so call it after setFixedSize. A 485 x 253 dialog on a 1920 x 1080 screen
// is asked to go to 717, 413. Without a primary screen the window stays where it is.
void CentreOnScreen(QWidget* w) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect s = screen->geometry();
        KeepOnScreen(w, {(s.width() - w->width()) / 2, (s.height() - w->height()) / 2});
    }
}

// Keeps the font family and changes only the size. Pixels are used instead of points because the
// controls have pixel positions that do not grow with the font. Child widgets inherit the font.
void UseCompactFont(QWidget* w) {
    QFont f = w->font();
    f.setPixelSize(11);
    w->setFont(f);
}

// ---- TCautionForm ----------------------------------------------------------

TCautionForm::TCautionForm(Context& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    // The Japanese captions are set here in any case; FormCreate at the end overwrites them in
    // English mode.
    setObjectName("CautionForm");
    UseCompactFont(this);
    setWindowFlags(kDialogFlags);
    setWindowTitle(QStringLiteral("説明"));
    setFixedSize(485, 253);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("●印のあるCPUについて"), 16, 12, 450);
    Label2 = MakeLabel(this, "Label2",
                       QStringLiteral("このCPUは他のCPUに比べて書き込み方法が違います。相違点は以下の通りです。"), 16,
                       40, 460);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("１　高速転送は必ず有効にしてください。"), 24, 68, 450);
    Label4 = MakeLabel(this, "Label4",
                       QStringLiteral("２　BRR値はクロックに変わります。クロックはHz単位で必ず入力してください。"), 24,
                       92, 455);
    Label5 = MakeLabel(this, "Label5", QStringLiteral("例えば20MHzなら20000000です。　24.576MHzなら24576000です。"), 40,
                       116, 430);
    Label6 = MakeLabel(this, "Label6",
                       QStringLiteral("３　「書き込み後すぐ実行」と「ウエイトパラメータ」のオプションは無視されます。"),
                       24, 140, 455);
    CheckBox1 = new QCheckBox(QStringLiteral("今後この説明を開かない"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(16, 184, 300, 20);
    Button1 = MakeButton(this, "Button1", QStringLiteral("OK"), 392, 212, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TCautionForm::Button1Click);
    // Must stay behind the creation of the controls, because it changes their texts through the
    // member pointers.
    FormCreate();
}

void TCautionForm::FormCreate() {
    if (ctx_.EnglishMode) {
        setWindowTitle(QStringLiteral("Explanation"));
        Label1->setText(QStringLiteral("The explanation of in the case * exists the CPU name"));
        Label2->setText(QStringLiteral("As for this CPU the writing method differs in comparison with other CPUs."));
        Label3->setText(QStringLiteral("1 Fast transfer does effectively without fail."));
        Label4->setText(QStringLiteral("2 BRR value change to the Clock. Designate the clock with a Hz unit."));
        Label5->setText(QStringLiteral("For example. 20MHz->20000000 24.576MHz->24576000."));
        Label6->setText(QStringLiteral("Option [Run soon after writing] and [Verify after writing] is disregarded."));
        CheckBox1->setText(QStringLiteral("This dialogue is not opened from next time."));
        Button1->setText(QStringLiteral("OK"));
    }
    // Runs in both languages, hence outside the condition; the constructor itself does not centre
    // the dialog.
    CentreOnScreen(this);
}

void TCautionForm::Button1Click() {
    // The flag is only ever set here, not cleared, and only through OK: closing the window by its
    // title bar stores nothing even with the box ticked. TForm1::FormCreate reads it at start.
    if (CheckBox1->isChecked()) ctx_.store.WriteInteger("Flags", "Caution", 1);
    accept();
}

// ---- TLanguageSelect -------------------------------------------------------

TLanguageSelect::TLanguageSelect(QWidget* parent) : QDialog(parent) {
    // Takes no Context, since this dialog is where the language gets chosen. The title, group
    // caption and radio buttons are therefore in English throughout, and only the notes change
    // with the selection.
    setObjectName("LanguageSelect");
    setWindowFlags(kDialogFlags);
    setWindowTitle(QStringLiteral("KESTRO2 Language Select"));
    setFixedSize(304, 224);
    RadioGroup1 = new QGroupBox(QStringLiteral("Select a Language"), this);
    RadioGroup1->setObjectName("RadioGroup1");
    RadioGroup1->setGeometry(16, 12, 272, 72);
    RadioJapanese = new QRadioButton(QStringLiteral("Japanese"), RadioGroup1);
    RadioJapanese->setObjectName("RadioGroup1Item0");
    RadioJapanese->setGeometry(16, 24, 240, 20);
    RadioEnglish = new QRadioButton(QStringLiteral("English"), RadioGroup1);
    RadioEnglish->setObjectName("RadioGroup1Item1");
    RadioEnglish->setGeometry(16, 46, 240, 20);
    // Supplies the ids 0 and 1 that ItemIndex returns. The group is exclusive and one button is
    // checked from the start, so ItemIndex does not return -1 for "none".
    RadioGroup1Items = new QButtonGroup(this);
    RadioGroup1Items->addButton(RadioJapanese, 0);
    RadioGroup1Items->addButton(RadioEnglish, 1);
    // Done before idToggled is connected, so it does not run RadioGroup1Click. The notes created
    // below are Japanese to match this choice.
    RadioJapanese->setChecked(true);
    CheckBox1 = new QCheckBox(QStringLiteral("今後このメッセージを表示しない"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(16, 96, 280, 20);
    CheckBox1->setChecked(true);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("英語表示はKESTRO2のサービス機能であり、"), 8, 128, 294);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("正式サポート機能ではありません。"), 8, 148, 294);
    OKBtn = MakeButton(this, "OKBtn", QStringLiteral("OK"), 115, 184, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    // A change of language toggles two buttons, one off and one on. Reacting only to the one
    // switched on updates the texts once, with ItemIndex already giving the new choice.
    connect(RadioGroup1Items, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) RadioGroup1Click();
    });
    CentreOnScreen(this);
}

int TLanguageSelect::ItemIndex() const { return RadioGroup1Items->checkedId(); }

void TLanguageSelect::RadioGroup1Click() {
    if (ItemIndex() == 1) {
        CheckBox1->setText(QStringLiteral("From now on this message is not displayed"));
        Label1->setText(QStringLiteral("English version is not an official version of KESTRO2"));
        Label2->setText(QStringLiteral("that is not supported by Harrowmint."));
    } else {
        // Needed for switching back from English. These texts repeat the constructor's, so a
        // change to one has to be made in both places.
        CheckBox1->setText(QStringLiteral("今後このメッセージを表示しない"));
        Label1->setText(QStringLiteral("英語表示はKESTRO2のサービス機能であり、"));
        Label2->setText(QStringLiteral("正式サポート機能ではありません。"));
    }
}

// ---- TInputFile ------------------------------------------------------------

TInputFile::TInputFile(bool englishMode, QWidget* parent) : QDialog(parent) {
    setObjectName("InputFile");
    setWindowFlags(kDialogFlags);
    setWindowTitle(QStringLiteral("ダイアログ"));
    setFixedSize(324, 166);
    // Created before the labels and the edit field, which are its siblings and not its children;
    // later siblings are drawn on top, so the frame does not cover them. The dialog owns it, so no
    // member is kept.
    auto* frame = new QFrame(this);
    frame->setObjectName("Bevel1");
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(8, 8, 308, 113);
    Label1 =
        MakeLabel(this, "Label1", QStringLiteral("現在の設定を保存します。ファイル名を入力して下さい"), 14, 20, 298);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("拡張子は記述しないで下さい"), 14, 44, 298);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(20, 76, 284, 22);
    OKBtn = MakeButton(this, "OKBtn", QStringLiteral("OK"), 79, 131, 75, 25);
    CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("キャンセル"), 166, 131, 75, 25);
    // Enter in the edit field therefore counts as OK. Cancel gives up auto-default so that it does
    // not take over that role when it gets the focus.
    OKBtn->setDefault(true);
    CancelBtn->setAutoDefault(false);
    // Connected straight to accept, with no look at the text: an empty name or one with an
    // extension is passed on as typed, and the caller reads it from Edit1.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate(englishMode);
    CentreOnScreen(this);
}

void TInputFile::FormCreate(bool englishMode) {
    // The OK button has the same caption in both languages, so it is not among the texts replaced
    // below.
    if (!englishMode) return;
    setWindowTitle(QStringLiteral("Save MyPage"));
    Label1->setText(QStringLiteral("Input file name to save the current configuration."));
    Label2->setText(QStringLiteral("Do not describe file name extension."));
    CancelBtn->setText(QStringLiteral("Cancel"));
}

}  // namespace k2
