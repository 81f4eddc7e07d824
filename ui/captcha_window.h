#pragma once
// The captcha: the picture (a click asks for a new one), the typed code and 确认 (or Enter).
// Closing it instead of confirming ends the program.

#include <QByteArray>
#include <QWidget>
#include <memory>

namespace Ui {
class CaptchaWindow;
}

namespace lanxi::ui {

class QtScreen;

class CaptchaWindow : public QWidget {
    Q_OBJECT
public:
    explicit CaptchaWindow(QWidget* parent = nullptr);
    ~CaptchaWindow() override;

    // Takes the new pictures the screen fetched for this window.
    void Follow(const QtScreen& screen);

    // PNG, JPEG or GIF bytes, told apart by their content; bytes of no picture leave the box
    // empty (a click still fetches another).
    void ShowPicture(const QByteArray& bytes);
    bool HasPicture() const;
    QString Code() const;

Q_SIGNALS:
    void refreshRequested();
    void submitted(const QString& code);
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Submit();

    std::unique_ptr<Ui::CaptchaWindow> m_ui;
    bool m_submitted = false;
};

}  // namespace lanxi::ui
