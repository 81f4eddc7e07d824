#pragma once
// The send window: created hidden with the main window, shown by its button, hidden again by its
// close box. Its controls come with the secondary windows' work.

#include <QWidget>
#include <memory>

namespace Ui {
class SendWindow;
}

namespace lanxi::ui {

class SendWindow : public QWidget {
    Q_OBJECT
public:
    explicit SendWindow(QWidget* parent = nullptr);
    ~SendWindow() override;

private:
    std::unique_ptr<Ui::SendWindow> m_ui;
};

}  // namespace lanxi::ui
