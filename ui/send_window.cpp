#include "ui/send_window.h"

#include "ui/window_effects.h"
#include "ui_send_window.h"

namespace lanxi::ui {

SendWindow::SendWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::SendWindow>()) {
    m_ui->setupUi(this);
    setWindowOpacity(kWindowOpacity);
}

SendWindow::~SendWindow() = default;

}  // namespace lanxi::ui
