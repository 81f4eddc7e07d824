#pragma once
// A label that acts on a press of the left mouse button (the captcha picture, the lists'
// 刷新), and on Enter or Space when it has the keyboard focus.

#include <QLabel>

namespace lanxi::ui {

class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

Q_SIGNALS:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace lanxi::ui
