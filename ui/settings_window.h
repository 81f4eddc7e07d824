#pragma once
// The settings window: created hidden with the main window, shown by its button, hidden again by its
// close box. Its controls come with the secondary windows' work.

#include <QWidget>
#include <memory>

namespace Ui {
class SettingsWindow;
}

namespace lanxi::ui {

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    ~SettingsWindow() override;

private:
    std::unique_ptr<Ui::SettingsWindow> m_ui;
};

}  // namespace lanxi::ui
