#pragma once
// The picture window: created hidden with the main window, shown by its button, hidden again by its
// close box. Its controls come with the secondary windows' work.

#include <QWidget>
#include <memory>

namespace Ui {
class PictureWindow;
}

namespace lanxi::ui {

class PictureWindow : public QWidget {
    Q_OBJECT
public:
    explicit PictureWindow(QWidget* parent = nullptr);
    ~PictureWindow() override;

private:
    std::unique_ptr<Ui::PictureWindow> m_ui;
};

}  // namespace lanxi::ui
