// The small dialogs: caution (TCautionForm), language (TLanguageSelect) and
// MyPage file name (TInputFile).
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class QButtonGroup;

namespace k2 {

class Context;

// Explains how CPUs of types 1 and 5 are written; created for each showing.
class TCautionForm : public QDialog {
    Q_OBJECT
public:
    TCautionForm(Context& ctx, QWidget* parent = nullptr);
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QCheckBox* CheckBox1;
    QPushButton* Button1;
    void FormCreate();
    void Button1Click();

private:
    Context& ctx_;
};

// The first-start language choice.
class TLanguageSelect : public QDialog {
    Q_OBJECT
public:
    explicit TLanguageSelect(QWidget* parent = nullptr);
    QGroupBox* RadioGroup1;
    QRadioButton* RadioJapanese;
    QRadioButton* RadioEnglish;
    QButtonGroup* RadioGroup1Items;
    QCheckBox* CheckBox1;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* OKBtn;
    // Item index of RadioGroup1: 0 Japanese, 1 English.
    int ItemIndex() const;
    void RadioGroup1Click();
};

// The MyPage file-name dialog.
class TInputFile : public QDialog {
    Q_OBJECT
public:
    TInputFile(bool englishMode, QWidget* parent = nullptr);
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Edit1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    void FormCreate(bool englishMode);
};

// Places a dialog in the middle of the primary screen.
void CentreOnScreen(QWidget* w);
// The dialogs with long Japanese notes in a fixed frame use the application
// font at 11 pixels (system fonts run wider than the original's).
void UseCompactFont(QWidget* w);

}  // namespace k2
