#include "ui/picture_window.h"

#include "ui/window_effects.h"
#include "ui_picture_window.h"

namespace lanxi::ui {

PictureWindow::PictureWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::PictureWindow>()) {
    m_ui->setupUi(this);
    setWindowOpacity(kWindowOpacity);
}

PictureWindow::~PictureWindow() = default;

}  // namespace lanxi::ui
