#pragma once
// The message box: every received message, newest on top. Created hidden with the main
// window, shown by 盒子, hidden again by its close box. Export and clearing come with the
// secondary windows' work.

#include <QWidget>
#include <memory>

namespace Ui {
class MessageBoxWindow;
}

namespace lanxi::ui {

class MessageBoxWindow : public QWidget {
    Q_OBJECT
public:
    explicit MessageBoxWindow(QWidget* parent = nullptr);
    ~MessageBoxWindow() override;

    // A new row on top: type label, "HH:MM:SS", the message line.
    void AddRow(const QString& label, const QString& time, const QString& line);
    int RowCount() const;

private:
    std::unique_ptr<Ui::MessageBoxWindow> m_ui;
};

}  // namespace lanxi::ui
