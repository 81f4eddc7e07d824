/*
 * Emits pressed on a left-button press, not on release, and on Return, Enter or Space. Those keys
 * are consumed, while other keys and every mouse press still reach QLabel. StrongFocus lets Tab
 * and clicks give it the focus the keys need.
 */
#include "ui/clickable_label.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace lanxi::ui {

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Q_EMIT pressed();
    QLabel::mousePressEvent(event);
}

void ClickableLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT pressed();
        return;
    }
    QLabel::keyPressEvent(event);
}

}  // namespace lanxi::ui
