// The settings dialog (TCustForm): time-outs, dump, reset prompt, one port for
// all pages, transfer unit, time-out multiplier, language, initialisation file.
#pragma once

#include <QDialog>

#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace k2 {

class Context;
class TUpDown;
struct LinkSettings;

class TCustForm : public QDialog {
    Q_OBJECT
public:
    explicit TCustForm(Context& ctx, QWidget* parent = nullptr);

    // Everything but OK and Cancel, in a scroll area: on a screen shorter than
    // the dialog it scrolls while OK and Cancel stay in view.
    QScrollArea* Scroll;
    QWidget* Body;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* Edit1;
    TUpDown* UpDown1;
    QLabel* Label2;
    QLineEdit* Edit2;
    TUpDown* UpDown2;
    QPushButton* Button1;
    QGroupBox* GroupBox2;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QGroupBox* GroupBox3;
    QCheckBox* CheckBox3;
    QLabel* Label6;
    QComboBox* ComboBox1;
    QGroupBox* GroupBox4;
    QLabel* Label7;
    QComboBox* ComboBox2;
    QLabel* Label8;
    QLabel* Label10;
    QComboBox* ComboBox3;
    QLabel* Label11;
    QLabel* Label9;
    QCheckBox* ReadIniFile;
    QLabel* Label12;
    QLabel* Label13;
    // The active page's boot-mode entry by the modem lines.
    QGroupBox* GroupBox5;
    QLabel* Label14;
    QLineEdit* ResetSeqEdit;
    QLabel* Label15;
    QLineEdit* ExitSeqEdit;
    QGroupBox* Language;
    QRadioButton* LanguageJapanese;
    QRadioButton* LanguageEnglish;
    QButtonGroup* LanguageItems;
    QPushButton* Button2;
    QPushButton* Button3;

    // English captions (once, after the language is settled).
    void FormCreate();
    // Fills the controls from the store (the opening of SpeedButton4Click).
    void LoadFromStore();
    void Button1Click();  // Restore Defaults
    void Button2Click();  // OK
    void Button3Click();  // Cancel
    // The reset and exit sequences of page n, for the dialog to edit.
    void ShowPageSequences(int page, const std::string& reset, const std::string& exit);
    // The write job's link settings, shown in the four controls it takes them from.
    void ShowLinkSettings(const LinkSettings& link);

    // The dialog's height within the screen it is on.
    void FitToScreen();

signals:
    // After OK: whether one port serves every page (the pages' port boxes follow).
    void PortSetApplied(bool portSet);
    // After OK: the page's sequences (checked: each is empty or well formed).
    void PageSequencesApplied(int page, const std::string& reset, const std::string& exit);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Context& ctx_;
    int sequencesPage_ = 0;  // 0: none shown
};

}  // namespace k2
