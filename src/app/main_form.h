// The main window (TForm1): five configuration pages, the button bar, the
// progress bar and the status line; the write job runs from here.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "job/diagnosis.h"
#include "job/written_range.h"
#include "link/context.h"
#include "link/messages.h"
#include "link/outcome.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QUrl;

namespace k2 {

// "Cpu type file does not exist.": a page's stored or chosen file is gone.
extern const Msg kMsgCpuFileMissing;

class QtOperatorChannel;
class TCustForm;
struct PageSettings;
enum class PageValue;
class TDropDownComboBox;
class TUpDown;

// The fast list's last entry: the fastest of the others that the target's
// clock (the BRR calculator's) reaches within its error limit.
constexpr int kFastAutoEntry = 5;

// The controls of one page; the comment gives each control's name on page n.
struct TPageControls {
    int n = 0;                                  // 1..5
    QWidget* Tab = nullptr;                     // Tab n
    QLabel* Label = nullptr;                    // Label n: "CPU情報ファイル"
    QLineEdit* Edit = nullptr;                  // Edit n: the CPU information file
    QPushButton* Button = nullptr;              // Button n: Browse
    QLabel* ImageFast = nullptr;                // Image n: FAST badge
    QLabel* ImageUsb = nullptr;                 // Image n+5: USB badge
    QLabel* StaticTextBaud = nullptr;           // StaticText n
    QComboBox* ComboBoxBaud = nullptr;          // ComboBox n
    QGroupBox* GroupBoxPort = nullptr;          // GroupBox n+10
    TDropDownComboBox* ComboBoxPort = nullptr;  // ComboBox n+5
    QGroupBox* GroupBoxOptions = nullptr;       // GroupBox n
    QCheckBox* CheckBoxRun = nullptr;           // CheckBox n
    QCheckBox* CheckBoxVerify = nullptr;        // CheckBox n+5
    QLabel* StaticTextWait = nullptr;           // StaticText n+5
    QLineEdit* EditWait = nullptr;              // Edit n+10
    TUpDown* UpDown = nullptr;                  // UpDown n
    QGroupBox* GroupBoxFast = nullptr;          // GroupBox 6, 7, 9, 8, 10
    QCheckBox* CheckBoxFast = nullptr;          // CheckBox n+10
    QLabel* StaticTextFastBaud = nullptr;       // StaticText 9+2n
    QComboBox* ComboBoxFastBaud = nullptr;      // ComboBox n+10
    QLabel* LabelBrr = nullptr;                 // Label n+5
    QLineEdit* EditBrr = nullptr;               // Edit n+5
    QCheckBox* CheckBoxExtClock = nullptr;      // CheckBox n+15
    QPushButton* ButtonCalc = nullptr;          // Button n+5
    int BrrCalcInitialClock = 0;
    // The fast list's entry behind its automatic choice (the list's last
    // entry): the index stored, and the BRR calculator's rate.
    int FastRateEntry = 0;
    // The modem-line sequences of the page (kept with it, not shown on it).
    std::string ResetSequence;
    std::string ExitSequence;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    enum class LoadHow { Restore, ByUser };

    // Builds the window and runs FormCreate (the restore from the store,
    // the language step with its dialog on a first start).
    TForm1(Context& ctx, QtOperatorChannel& op, QWidget* parent = nullptr);
    ~TForm1() override;

    void SetSettingsDialog(TCustForm* custForm);
    TPageControls& PageOf(int n) { return pages_[static_cast<size_t>(n - 1)]; }
    Context& ctx() { return ctx_; }

    // Controls of the window.
    QTabWidget* Page;
    QFrame* Panel1;
    QToolButton* SpeedButton1;  // Write
    QToolButton* SpeedButton2;  // Abort
    QToolButton* SpeedButton3;  // Help
    QToolButton* SpeedButton4;  // Settings...
    QToolButton* SpeedButton5;  // Exit
    QPushButton* Button11;      // the invisible default button (Enter)
    QProgressBar* ProgressBar1;
    QStatusBar* StatusBar1;
    QFileDialog* OpenDialog1;  // CPU information files
    QFileDialog* OpenDialog2;  // user programs (S-record)
    QFileDialog* SaveDialog1;  // verify data
    // MyPage row of page 5.
    QLabel* Label11;
    QPushButton* Button12;  // Save...
    QPushButton* Button13;  // Delete
    TDropDownComboBox* ComboBox16;

    // The five language texts.
    QString RunAfterWriteText, UserBootMatText, BrrLabelText, ClockLabelText, SpecialCpuMark;
    bool CautionSuppressed = false;

    // Handlers.
    void FormCreate();
    void FormClose();
    void SpeedButton1Click();  // Write
    void SpeedButton2Click();  // Abort
    void SpeedButton3Click();  // Help
    void SpeedButton4Click();  // Settings
    void SpeedButton5Click();  // Exit
    void Button1Click() { BrowseClick(1); }
    void Button2Click() { BrowseClick(2); }
    void Button3Click() { BrowseClick(3); }
    void Button4Click() { BrowseClick(4); }
    void Button5Click() { BrowseClick(5); }
    void Button6Click() { BrrCalcClick(1); }
    void Button7Click() { BrrCalcClick(2); }
    void Button8Click() { BrrCalcClick(3); }
    void Button9Click() { BrrCalcClick(4); }
    void Button10Click() { BrrCalcClick(5); }
    void CheckBox11Click() { FastTransferClick(1); }
    void CheckBox12Click() { FastTransferClick(2); }
    void CheckBox13Click() { FastTransferClick(3); }
    void CheckBox14Click() { FastTransferClick(4); }
    void CheckBox15Click() { FastTransferClick(5); }
    void CheckBox16Click() { ExtClockClick(1); }
    void CheckBox17Click() { ExtClockClick(2); }
    void CheckBox18Click() { ExtClockClick(3); }
    void CheckBox19Click() { ExtClockClick(4); }
    void CheckBox20Click() { ExtClockClick(5); }
    // The key filter of the five BRR boxes: true when the key is to be discarded.
    bool Edit6KeyPress(QKeyEvent* key);
    void Button12Click();     // MyPage save
    void Button13Click();     // MyPage delete
    void ComboBox16Click();   // MyPage list fill
    void ComboBox16Change();  // MyPage load

    // Page operations (n = 1..5).
    bool LoadCpuInfoIntoPage(int n, const QString& path, LoadHow how);
    void ResetPageOptions(int n);
    void BrowseClick(int n);
    void BrrCalcClick(int n);
    void FastTransferClick(int n);
    void ExtClockClick(int n);
    // The initialisation file's settings into the store.
    void ImportIniFile(const QString& path);
    // The five COM port boxes: disabled while one port serves every page.
    void SetPortBoxesEnabled(bool enabled);
    // What the write job reads from page n's controls.
    PageControls ReadPageControls(int n) const;
    // The placeholder of the MyPage list in the current language.
    QString MyPagePlaceholder() const;
    // The MyPage folder (AppDirectory + "MyPage") and the file of a name.
    QString MyPageFolder() const;
    QString MyPageFile(const QString& name) const;
    // A name that stays inside the MyPage folder.
    static bool IsSafeMyPageName(const QString& name);
    // Where a page's CPU information file is: a path as it is, a bare name
    // along the data search path (not found: in the program's directory).
    QString CpuInfoPath(const QString& name) const;
    // What a page keeps of a chosen file: its bare name when the search finds
    // that very file by it, else its whole path.
    QString CpuInfoNameToKeep(const QString& path) const;
    // The manual that Help opens.
    QString HelpFile() const;
    // The bar's figures for the position the job set.
    void ShowProgressFigures();
    // Marks the ports found on this machine in every page's port list.
    void RefreshPortMarks();
    bool CloseRequestedDuringJob() const { return closeAfterJob_; }
    // How the last Write ended.
    const JobOutcome& LastOutcome() const { return lastOutcome_; }

    // The program file that a drop on the window names, when it names one
    // S-record or Intel HEX file (by its extension).
    static std::optional<QString> DroppedProgram(const QMimeData* data);
    // Makes a program file the one of the writes that follow (as a program
    // named on the command line is): no open dialog.
    void UseProgram(const QString& path);

    // The program files last written, newest first (at most kRecentPrograms),
    // kept in the store's "Recent" section.
    static constexpr int kRecentPrograms = 6;
    QStringList RecentPrograms() const;
    // The communication log a job of this window writes (it may not exist).
    QString CommLogPath() const;
    // Opens the communication log with the desktop's viewer; a box says so
    // when there is none.
    void OpenCommLog();
    // How a file is handed to the desktop's viewer (QDesktopServices::openUrl).
    std::function<bool(const QUrl&)> OpenWithDesktop;
    // The window's menu (its context menu): the recent programs, the
    // communication log. The caller owns it.
    QMenu* NewWindowMenu();
    // The things a failed job's explanation asks to change, named as the
    // window shows them.
    static FixWords WindowFixWords();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildPage(int n);
    void SetLanguageTexts();
    void ApplyEnglishCaptions();
    void SettleLanguage();
    // While a write runs only Abort and Exit answer: every control that opens
    // a dialog or changes a page waits for the job's end (a dialog opened
    // inside the job's wait loop would hold the job up until it closed).
    // Abort answers only while a write runs.
    void HoldControlsForTheJob(bool running);
    // After a job that did not complete: the status line says what ended it.
    void ShowWhatEndedTheJob();
    // The lines that say what to change after a failed or refused job.
    std::vector<std::string> ExplainLastJob() const;
    // A program that the job wrote goes to the top of the recent list.
    void RememberProgram(const std::string& path);
    // Exit or the close box during a job: the operator is asked (without
    // holding the job up); the answer yes aborts the job and closes the window.
    void AskBeforeEndingTheJob();
    void AbortJobAndClose();
    void SaveMyPage(const QString& name);
    // Saving over an existing MyPage file: true when the operator agrees.
    bool AskBeforeOverwriting(const QString& name);
    bool ApplyMyPageLine(const struct KeyValueLine& kv);
    // A MyPage file's CPU information file into page 5 (its options reset);
    // false, with the page as it was, when it is gone or does not load.
    bool LoadMyPageCpuInfo(const QString& name);
    // A stored value into page p's controls, as the restore at start takes it.
    void RestorePageValue(TPageControls& p, const PageSettings& stored, PageValue value);
    // A value that the restore and a MyPage file show alike (the others: nothing).
    void ShowPageValue(TPageControls& p, const PageSettings& values, PageValue value);
    void SelectPort(TPageControls& p, int index);
    void FitBrrBox(TPageControls& p);
    bool PageInUse(int n) const;
    QString AppDir() const;

    Context& ctx_;
    QtOperatorChannel& op_;
    TCustForm* custForm_ = nullptr;
    std::array<TPageControls, 5> pages_;
    bool closeAfterJob_ = false;
    QPointer<QMessageBox> exitQuestion_;
    JobOutcome lastOutcome_ = JobOutcome::Of(JobEnd::Refused);
    bool myPageEdited_ = false;
    QElapsedTimer phaseClock_;  // since the job's current phase began
    int phaseSerial_ = -1;
};

// The progress bar's text during a phase: the percentage, and with the
// phase's size known the bytes done of total and the time left ("--:--"
// until there is a rate).
QString ProgressFigures(double fraction, int64_t totalBytes, double elapsedSeconds);
// The progress bar's text after a job: what was written and how it ended.
// The range is the part of the ROM written (none: left out).
QString JobSummary(const JobOutcome& outcome, int blocks, int64_t bytes, std::optional<AddressRange> range,
                   bool verifyAsked, double seconds);

// The application font: a Japanese-capable family of the system at 12 pixels.
void ApplyApplicationFont();

}  // namespace k2
