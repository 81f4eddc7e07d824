#include "ui/settings_window.h"

#include "ui/window_effects.h"
#include "ui_settings_window.h"

namespace lanxi::ui {

SettingsWindow::SettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::SettingsWindow>()) {
    m_ui->setupUi(this);
    setWindowOpacity(kWindowOpacity);
}

SettingsWindow::~SettingsWindow() = default;

}  // namespace lanxi::ui
