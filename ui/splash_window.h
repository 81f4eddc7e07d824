#pragma once
// The small waiting window: the turning loading picture and "读取中，请稍候...". Clicks on it
// do nothing; closing it ends the program.

#include <QWidget>
#include <memory>

namespace Ui {
class SplashWindow;
}

namespace lanxi::ui {

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit SplashWindow(QWidget* parent = nullptr);
    ~SplashWindow() override;

Q_SIGNALS:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::SplashWindow> m_ui;
};

}  // namespace lanxi::ui
