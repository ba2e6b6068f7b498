/*
 * Builds the settings dialog in code with fixed pixel positions and moves values between its
 * controls and the settings store. The constructor lays out everything with Japanese captions, and
 * FormCreate replaces most of them when English mode is on. LoadFromStore, ShowLinkSettings and
 * ShowPageSequences fill the controls. Nothing reaches the store until OK, where Button2Click
 * first checks the input, then writes the values, emits the signals and closes. Reset and exit
 * sequences belong to a page and not to the store section handled here, so they come in through
 * ShowPageSequences and leave through PageSequencesApplied.
 */
#include "app/cust_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "app/dialogs.h"
#include "app/screen_fit.h"
#include "app/text_codec.h"
#include "app/widgets.h"
#include "job/job_texts.h"
#include "link/context.h"
#include "link/link.h"
#include "link/messages.h"
#include "settings/reset_sequence.h"

namespace k2 {

namespace {

// Returns the concrete type W* and not QWidget*, so a new control can be named, placed and
// assigned to its typed member in one expression. The coordinates are relative to the control's
// parent, either a group box, Body or the dialog.
template <class W>
W* Place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(x, y, width, height);
    return w;
}

// The height is fixed at 16 pixels, one line of text; a label that wraps must have its geometry
// set again afterwards, as Label8 has.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
    return Place(new QLabel(text, parent), name, x, y, w, 16);
}

const Msg kMsgNoCommonPort = {"Choose or type the COM port that every page uses.",
                              "全ページで使うCOMポートを選ぶか入力してください。"};

// For the editable boxes of this dialog. An index outside the list leaves no entry chosen and an
// empty text, so nothing from an earlier showing stays visible.
void SelectEntry(QComboBox* box, int index) {
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
    if (index < 0 || index >= box->count()) box->setEditText(QString());
}

// The common port: its list entry, or with PortNo -1 the device path typed.
void ShowCommonPort(QComboBox* box, int portNo, const std::string& typed) {
    // The order matters: for -1 SelectEntry empties the text, so the typed path has to be put in
    // afterwards. With portNo 2 the third entry is shown and the typed path is ignored; any other
    // number outside the list leaves the box empty.
    SelectEntry(box, portNo);
    if (portNo == -1 && !typed.empty()) box->setEditText(FromCorePath(typed));
}

}  // namespace

TCustForm::TCustForm(Context& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName("CustForm");
    UseCompactFont(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("設定"));
    // Created without a parent because Scroll takes ownership in setWidget. It keeps its fixed 330
    // x 648 size there, and FitToScreen calculates from that size.
    Body = new QWidget;
    Body->setObjectName("Body");
    Body->setFixedSize(330, 648);
    Scroll = new QScrollArea(this);
    Scroll->setObjectName("Scroll");
    Scroll->setFrameShape(QFrame::NoFrame);
    Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Scroll->setWidget(Body);

    GroupBox1 = Place(new QGroupBox(QStringLiteral("タイムアウト"), Body), "GroupBox1", 4, 6, 322, 80);
    Label1 = MakeLabel(GroupBox1, "Label1", QStringLiteral("通信中"), 10, 27, 90);
    Edit1 = Place(new QLineEdit(GroupBox1), "Edit1", 100, 24, 46, 22);
    // The start values 3 here and 6 for UpDown2 occur again as fallbacks in LoadFromStore and as
    // the defaults in Button1Click; change them together.
    UpDown1 = Place(new TUpDown(Edit1, 1, 100, 3, GroupBox1), "UpDown1", 146, 24, 16, 22);
    Label2 = MakeLabel(GroupBox1, "Label2", QStringLiteral("消去中"), 10, 53, 90);
    Edit2 = Place(new QLineEdit(GroupBox1), "Edit2", 100, 50, 46, 22);
    UpDown2 = Place(new TUpDown(Edit2, 1, 100, 6, GroupBox1), "UpDown2", 146, 50, 16, 22);
    Button1 = Place(new QPushButton(QStringLiteral("標準値に戻す"), GroupBox1), "Button1", 180, 35, 122, 25);

    GroupBox2 = Place(new QGroupBox(QStringLiteral("その他"), Body), "GroupBox2", 4, 92, 322, 118);
    CheckBox1 = Place(new QCheckBox(QStringLiteral("ベリファイ後読み出しデータをファイルに書き込む"), GroupBox2),
                      "CheckBox1", 8, 22, 310, 20);
    CheckBox2 = Place(new QCheckBox(QStringLiteral("書き込み開始時に確認メッセージを表示しない"), GroupBox2),
                      "CheckBox2", 8, 43, 310, 20);
    Label3 =
        MakeLabel(GroupBox2, "Label3", QStringLiteral("一部のパソコン(特にDELL製)では、確認メッセージ後"), 20, 64, 298);
    Label4 = MakeLabel(GroupBox2, "Label4", QStringLiteral("CPUをリセットしないと書き込めない場合があります。"), 20, 80,
                       298);
    Label5 = MakeLabel(GroupBox2, "Label5", QStringLiteral("もし書き込めない場合はこのチェックをはずしてください。"),
                       20, 96, 298);

    GroupBox3 = Place(new QGroupBox(QStringLiteral("COMポートの一括指定"), Body), "GroupBox3", 4, 216, 322, 56);
    CheckBox3 = Place(new QCheckBox(QStringLiteral("一括指定する"), GroupBox3), "CheckBox3", 8, 24, 116, 20);
    Label6 = MakeLabel(GroupBox3, "Label6", QStringLiteral("ポート番号"), 128, 26, 62);
    ComboBox1 = Place(new QComboBox(GroupBox3), "ComboBox1", 192, 22, 122, 22);
    ComboBox1->setEditable(true);
    // Without NoInsert, pressing Enter on a typed device path would add it to the list and give it
    // an index, and it would no longer count as typed text in Button2Click.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 0; i < 30; ++i) ComboBox1->addItem(QString::fromStdString(PortNameForIndex(i)));

    GroupBox4 = Place(new QGroupBox(QStringLiteral("その他"), Body), "GroupBox4", 4, 278, 322, 218);
    Label7 = MakeLabel(GroupBox4, "Label7", QStringLiteral("書込み制御プログラム転送サイズ"), 8, 27, 210);
    ComboBox2 = Place(new QComboBox(GroupBox4), "ComboBox2", 228, 24, 84, 22);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    // The store keeps the index of the entry and not the number shown: the fallback 4 in
    // LoadFromStore selects "16". Reordering or inserting entries would change the meaning of
    // values already stored.
    for (const char* s : {"1", "2", "4", "8", "16", "32", "64", "128", "256", "512", "1024", "2048", "", ""})
        ComboBox2->addItem(QString::fromLatin1(s));
    Label8 = MakeLabel(GroupBox4, "Label8", QStringLiteral("この値を大きくすると、最初のファイル転送が速くなります。"),
                       8, 48, 306);
    // This caption may need two lines, so it wraps and gets 34 pixels instead of MakeLabel's 16.
    Label8->setWordWrap(true);
    Label8->setGeometry(8, 48, 306, 34);
    Label10 = MakeLabel(GroupBox4, "Label10", QStringLiteral("タイムアウト倍数"), 8, 89, 210);
    ComboBox3 = Place(new QComboBox(GroupBox4), "ComboBox3", 228, 86, 84, 22);
    ComboBox3->setEditable(true);
    ComboBox3->setInsertPolicy(QComboBox::NoInsert);
    // Read as UTF-8 because the multiplication sign is not ASCII. Here too the index is stored, 0
    // standing for ×1.
    for (const char* s : {"×1", "×2", "×4"}) ComboBox3->addItem(QString::fromUtf8(s));
    Label11 = MakeLabel(GroupBox4, "Label11", QStringLiteral("エラーが出る場合、タイムアウト倍数を大きくしてください"),
                        8, 112, 306);
    Label9 = MakeLabel(GroupBox4, "Label9", QStringLiteral("それでもエラーが出る場合は、転送サイズを小さくします"), 8,
                       128, 306);
    ReadIniFile = Place(new QCheckBox(QStringLiteral("次回起動時初期化ファイルを読み込む"), GroupBox4), "ReadIniFile",
                        8, 153, 306, 20);
    // Label12 and Label13 share one sentence, broken by hand over two lines; a translation has to
    // be split the same way.
    Label12 = MakeLabel(GroupBox4, "Label12", QStringLiteral("初期化ファイルを一度読み込むとこのチェックは自動的"), 24,
                        174, 294);
    Label13 = MakeLabel(GroupBox4, "Label13", QStringLiteral("にクリアされます"), 24, 190, 294);

    GroupBox5 = Place(new QGroupBox(Body), "GroupBox5", 4, 502, 322, 80);
    Label14 = MakeLabel(GroupBox5, "Label14", QStringLiteral("リセット"), 10, 27, 70);
    ResetSeqEdit = Place(new QLineEdit(GroupBox5), "ResetSeqEdit", 84, 24, 228, 22);
    // Only a hint at the format, visible while the field is empty. It is not part of text(), so an
    // untouched field yields an empty sequence.
    ResetSeqEdit->setPlaceholderText(QStringLiteral("-rts,dtr,50,-dtr,100"));
    Label15 = MakeLabel(GroupBox5, "Label15", QStringLiteral("終了後"), 10, 53, 70);
    ExitSeqEdit = Place(new QLineEdit(GroupBox5), "ExitSeqEdit", 84, 50, 228, 22);

    Language = Place(new QGroupBox(QStringLiteral("Language(It is effective from next startup)"), Body), "Language", 4,
                     588, 322, 54);
    LanguageJapanese = Place(new QRadioButton(QStringLiteral("Japanese"), Language), "LanguageItem0", 14, 24, 140, 20);
    LanguageEnglish = Place(new QRadioButton(QStringLiteral("English"), Language), "LanguageItem1", 160, 24, 140, 20);
    LanguageItems = new QButtonGroup(this);
    LanguageItems->addButton(LanguageJapanese, 0);
    LanguageItems->addButton(LanguageEnglish, 1);
    LanguageJapanese->setChecked(true);

    // OK and Cancel are children of the dialog and not of Body, so they do not scroll away. The
    // positions given here are replaced by FitToScreen.
    Button2 = Place(new QPushButton(QStringLiteral("OK"), this), "Button2", 150, 572, 80, 25);
    Button3 = Place(new QPushButton(QStringLiteral("キャンセル"), this), "Button3", 242, 572, 80, 25);
    // With auto-default off for all three buttons, Enter in an edit field does not press any of
    // them and cannot close the dialog by accident.
    for (QPushButton* b : {Button1, Button2, Button3}) b->setAutoDefault(false);

    connect(Button1, &QPushButton::clicked, this, &TCustForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TCustForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TCustForm::Button3Click);
    // The size has to be settled first, since CentreOnScreen works from the current width and
    // height.
    FitToScreen();
    CentreOnScreen(this);
}

// Sets the dialog's size and everything that depends on it. The natural height is 648 + 47 = 695;
// with only 600 pixels usable, the dialog becomes 600 high and the scroll area gets 553. It can be
// called repeatedly, as it calculates from Body's size and not from the last result.
void TCustForm::FitToScreen() {
    constexpr int kButtonRow = 47;  // OK and Cancel, always in view under the scrolling part
    const int natural = Body->height() + kButtonRow;
    const int h = std::min(natural, UsableClientHeight(this));
    // A shortened dialog shows the vertical scroll bar, so its width is added. Otherwise it would
    // cover part of Body's 330 pixels, which could not be reached because the horizontal bar is
    // switched off.
    const int w = Body->width() + (h < natural ? Scroll->verticalScrollBar()->sizeHint().width() : 0);
    setFixedSize(w, h);
    Scroll->setGeometry(0, 0, w, h - kButtonRow);
    // Measured from the right and bottom edges, so the buttons follow both the shortened height
    // and the width added for the scroll bar. At the natural width of 330 they stand at x = 150
    // and 242.
    Button2->move(w - 180, h - 37);
    Button3->move(w - 88, h - 37);
}

void TCustForm::showEvent(QShowEvent* event) {
    // The usable height may have changed since the constructor ran, for instance on another
    // screen, so the size is worked out again before the position is corrected.
    FitToScreen();
    QDialog::showEvent(event);
    KeepOnScreen(this, pos());
}

void TCustForm::FormCreate() {
    // The constructor's captions are already Japanese. The title of GroupBox5 is not translated
    // below because ShowPageSequences sets it in either language.
    if (!ctx_.EnglishMode) return;
    setWindowTitle(QStringLiteral("Settings"));
    GroupBox1->setTitle(QStringLiteral("Timeout"));
    Label1->setText(QStringLiteral("Communication"));
    Label2->setText(QStringLiteral("Erasion"));
    Label3->setText(QStringLiteral("On some PCs (DELL in particular) the target CPU"));
    Label4->setText(QStringLiteral("must be reset after the confirmation message."));
    Label5->setText(QStringLiteral("If writing then fails, clear this check box."));
    GroupBox2->setTitle(QStringLiteral("Other"));
    CheckBox1->setText(QStringLiteral("Save the verify data after verifing."));
    CheckBox2->setText(QStringLiteral("Disenable the message at start of writing."));
    GroupBox3->setTitle(QStringLiteral("Assign COM port at the same time."));
    CheckBox3->setText(QStringLiteral("Enable"));
    Label6->setText(QStringLiteral("COM port"));
    GroupBox4->setTitle(QStringLiteral("Other2"));
    Label7->setText(QStringLiteral("Transfer unit size"));
    Label8->setText(QStringLiteral("A larger size makes the first file transfer faster."));
    Label10->setText(QStringLiteral("Timeout Multiplier"));
    Label11->setText(QStringLiteral("Please enlarge the multiplier,if an error breaks out."));
    Label9->setText(QStringLiteral("If errors persist, make the transfer size smaller."));
    Button1->setText(QStringLiteral("Restore Defaults"));
    Button3->setText(QStringLiteral("Cancel"));
    ReadIniFile->setText(QStringLiteral("Read Initialization file at next startup."));
    Label12->setText(QStringLiteral("This check becomes disenable automatically"));
    Label13->setText(QStringLiteral(" at each startup time."));
    Label14->setText(QStringLiteral("Reset"));
    Label15->setText(QStringLiteral("After job"));
}

void TCustForm::ShowPageSequences(int page, const std::string& reset, const std::string& exit) {
    // Remembered so that OK can hand the edited sequences back for the same page. Pages count from
    // 1; while this is 0, Button2Click emits no PageSequencesApplied.
    sequencesPage_ = page;
    GroupBox5->setTitle(ctx_.EnglishMode ? QStringLiteral("Boot mode by DTR/RTS (page %1)").arg(page)
                                         : QStringLiteral("DTR/RTSでブートモード (ページ%1)").arg(page));
    ResetSeqEdit->setText(QString::fromStdString(reset));
    ExitSeqEdit->setText(QString::fromStdString(exit));
}

// Leaves the two sequence fields alone; ShowPageSequences fills those. The fallbacks apply when a
// value is not in the store yet.
void TCustForm::LoadFromStore() {
    SettingsStore& s = ctx_.store;
    UpDown1->SetPosition(s.ReadInteger("Setting", "TimeOut1", 3));
    UpDown2->SetPosition(s.ReadInteger("Setting", "TimeOut2", 6));
    CheckBox1->setChecked(s.ReadBool("Setting", "FileOut", false));
    CheckBox2->setChecked(s.ReadBool("Setting", "ResetMsg", false));
    CheckBox3->setChecked(s.ReadBool("Setting", "PortSet", false));
    ShowCommonPort(ComboBox1, s.ReadInteger("Setting", "PortNo", 0), s.ReadString("Setting", "PortName"));
    SelectEntry(ComboBox2, s.ReadInteger("Setting", "TransSize", 4));
    SelectEntry(ComboBox3, s.ReadInteger("Setting", "TimeOutBi", 0));
    (s.ReadBool("init", "Language", false) ? LanguageEnglish : LanguageJapanese)->setChecked(true);
    ReadIniFile->setChecked(s.ReadBool("init", "ReadIniFile", false));
}

void TCustForm::Button1Click() {
    // Changes only the controls. The store keeps its old time-outs until OK, and Cancel discards
    // the defaults again.
    UpDown1->SetPosition(3);
    UpDown2->SetPosition(6);
}

void TCustForm::Button2Click() {
    // A malformed sequence keeps the dialog open, nothing stored.
    const std::string reset = ResetSeqEdit->text().trimmed().toStdString();
    const std::string exit = ExitSeqEdit->text().trimmed().toStdString();
    // Both sequences are checked even if no page was set. The first bad one is reported by name
    // with the parser's reason.
    for (const auto& [which, text] : {std::pair{"reset", &reset}, std::pair{"exit", &exit}}) {
        std::string why;
        if (!ParseResetSequence(*text, &why)) {
            ShowMessageBox(ctx_, Format(Pick(ctx_.language(), kMsgResetSeqBad).c_str(), which, why.c_str()));
            return;
        }
    }
    // A device path typed as the common port is kept as written (PortNo -1).
    const int portNo = ChosenIndex(ComboBox1);
    // Stays empty when a list entry is chosen, so the PortName written below also erases a path
    // stored earlier.
    const QString typedPort = portNo < 0 ? ComboBox1->currentText().trimmed() : QString();
    // A missing port matters only if one port is to serve every page. With the box unticked, -1
    // and an empty name are stored, and the port box comes up empty next time.
    if (CheckBox3->isChecked() && portNo < 0 && typedPort.isEmpty()) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgNoCommonPort));
        return;
    }
    // Has to precede the Position calls, which supply the values to store.
    UpDown1->SyncFromText();
    UpDown2->SyncFromText();
    SettingsStore& s = ctx_.store;
    s.WriteInteger("Setting", "TimeOut1", UpDown1->Position());
    s.WriteInteger("Setting", "TimeOut2", UpDown2->Position());
    s.WriteBool("Setting", "FileOut", CheckBox1->isChecked());
    s.WriteBool("Setting", "ResetMsg", CheckBox2->isChecked());
    s.WriteBool("Setting", "PortSet", CheckBox3->isChecked());
    // The two values belong together: the third list entry is stored as 2 with an empty name, a
    // typed path as -1 with the path. ShowCommonPort reads them back by the same rule.
    s.WriteInteger("Setting", "PortNo", portNo);
    s.WriteString("Setting", "PortName", ToCorePath(typedPort));
    s.WriteInteger("Setting", "TransSize", ChosenIndex(ComboBox2));
    s.WriteInteger("Setting", "TimeOutBi", ChosenIndex(ComboBox3));
    s.WriteBool("init", "Language", LanguageEnglish->isChecked());
    s.WriteBool("init", "ReadIniFile", ReadIniFile->isChecked());
    // Emitted after all the writes, so a slot that runs during the emit and reads the store finds
    // the new values.
    emit PortSetApplied(CheckBox3->isChecked());
    if (sequencesPage_ > 0) emit PageSequencesApplied(sequencesPage_, reset, exit);
    accept();
}

// The store is untouched, but the controls keep the discarded edits until LoadFromStore fills them
// again.
void TCustForm::Button3Click() { reject(); }

void TCustForm::ShowLinkSettings(const LinkSettings& link) {
    // Writes nothing to the store and leaves the other controls as they are. A later LoadFromStore
    // would replace these values with the stored ones.
    CheckBox1->setChecked(link.FileOut);
    CheckBox2->setChecked(link.ResetMsg);
    CheckBox3->setChecked(link.PortSet);
    ShowCommonPort(ComboBox1, link.PortNo, link.PortName);
}

}  // namespace k2
