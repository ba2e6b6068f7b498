// Small controls the forms share: an up-down bound to an edit box, and a
// combo box that tells before its list drops down.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace k2 {

// Two arrow buttons that step a position between a minimum and a maximum and
// show it in their associated edit box (read-only or not). Up and Down keys in
// the edit box step as well. When the box is editable, a typed number is taken
// as the position (clamped to the range) once editing ends.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    TUpDown(QLineEdit* associate, int minimum, int maximum, int position, QWidget* parent);
    int Position() const { return position_; }
    void SetPosition(int position);
    int Minimum() const { return min_; }
    int Maximum() const { return max_; }
    // Takes the edit box's text as the position when it is a number.
    void SyncFromText();

signals:
    void PositionChanged(int position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    int min_, max_, position_;
};

// A combo box that emits AboutToDropDown before its list is shown (the
// MyPage list is refilled then; the port list marks the ports found).
class TDropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void AboutToDropDown();
};

}  // namespace k2

namespace k2 {
// The entry a combo box stands on: for a box that allows typing, the first
// item whose text is the box's text (-1 when the text is no item's);
// otherwise the current item (-1 when none).
int ChosenIndex(const QComboBox* box);
}  // namespace k2
