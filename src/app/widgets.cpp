/*
 * Keeps a number in step between a pair of arrow buttons and a line edit, and adds two combo box
 * helpers. Clicks, Up and Down keys and typed text all end in SetPosition, which clamps the value,
 * corrects the text and emits PositionChanged only when the position changes.
 */
#include "app/widgets.h"

#include <QKeyEvent>

#include <algorithm>
#include <QVBoxLayout>

namespace k2 {

TUpDown::TUpDown(QLineEdit* associate, int minimum, int maximum, int position, QWidget* parent)
    : QWidget(parent), edit_(associate), min_(minimum), max_(maximum), position_(position) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { SetPosition(position_ + 1); });
    connect(down_, &QToolButton::clicked, this, [this] { SetPosition(position_ - 1); });
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::editingFinished, this, &TUpDown::SyncFromText);
    edit_->setText(QString::number(position_));
}

void TUpDown::SetPosition(int position) {
    position = std::clamp(position, min_, max_);
    // The text is corrected before the early return: at position 99 of a maximum 99, a typed 150
    // clamps to 99 and must still be rewritten, though no signal follows.
    if (edit_->text() != QString::number(position)) edit_->setText(QString::number(position));
    if (position == position_) return;
    position_ = position;
    emit PositionChanged(position_);
}

void TUpDown::SyncFromText() {
    bool ok = false;
    qlonglong v = edit_->text().trimmed().toLongLong(&ok);
    if (ok) {
        // Clamped while still 64 bits wide, so that 5000000000 becomes the maximum instead of
        // being cut down to some other int.
        SetPosition(static_cast<int>(std::clamp<qlonglong>(v, min_, max_)));
    } else {
        // Text that is no number gives way to the last position.
        edit_->setText(QString::number(position_));
    }
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress && isEnabled()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            // Typed digits count before the step: with 12 typed over position 5, Up leads to 13,
            // not 6.
            if (!edit_->isReadOnly()) SyncFromText();
            SetPosition(position_ + (key->key() == Qt::Key_Up ? 1 : -1));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDropDownComboBox::showPopup() {
    // Emitted first, so that directly connected slots can change the items before the list
    // appears.
    emit AboutToDropDown();
    QComboBox::showPopup();
}

}  // namespace k2

namespace k2 {
int ChosenIndex(const QComboBox* box) {
    if (!box->isEditable()) return box->currentIndex();
    int current = box->currentIndex();
    // Among items with the same text the current one wins; the search below would return the
    // first.
    if (current >= 0 && box->itemText(current) == box->currentText()) return current;
    if (box->currentText().isEmpty()) return -1;
    return box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}
}  // namespace k2
