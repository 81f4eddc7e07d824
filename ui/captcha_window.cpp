/*
 * Shows a captcha picture, takes the typed code and reports one outcome only: submitted with the
 * code, or closedByUser when the window is closed first. m_submitted guards both paths, so a
 * second Enter, a click after Enter, or a close after submitting emits nothing more. New pictures
 * come from the screen through the queued connection made in Follow.
 */
#include "ui/captcha_window.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QImageReader>

#include "ui/qt_screen.h"
#include "ui/window_effects.h"
#include "ui_captcha_window.h"

namespace lanxi::ui {

CaptchaWindow::CaptchaWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::CaptchaWindow>()) {
    m_ui->setupUi(this);
    setWindowOpacity(kWindowOpacity);
    // A press on the picture asks the owner for a new captcha; this window fetches nothing itself.
    connect(m_ui->图片框1, &ClickableLabel::pressed, this, &CaptchaWindow::refreshRequested);
    connect(m_ui->按钮1, &QPushButton::clicked, this, &CaptchaWindow::Submit);
    connect(m_ui->编辑框1, &QLineEdit::returnPressed, this, &CaptchaWindow::Submit);
    // A code typed as soon as the window opens goes into the code box.
    setFocusProxy(m_ui->编辑框1);
    m_ui->编辑框1->setFocus();
}

CaptchaWindow::~CaptchaWindow() = default;

void CaptchaWindow::Follow(const QtScreen& screen) {
    connect(&screen, &QtScreen::captchaPictureShown, this, &CaptchaWindow::ShowPicture, Qt::QueuedConnection);
}

void CaptchaWindow::ShowPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);  // the format comes from the bytes, not a name
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    // Bytes that decode to no image clear the label, so HasPicture turns false until a readable
    // picture arrives.
    if (image.isNull()) {
        m_ui->图片框1->clear();
        return;
    }
    m_ui->图片框1->setPixmap(QPixmap::fromImage(image));
}

bool CaptchaWindow::HasPicture() const { return !m_ui->图片框1->pixmap().isNull(); }

QString CaptchaWindow::Code() const { return m_ui->编辑框1->text(); }

void CaptchaWindow::Submit() {
    if (m_submitted) return;
    m_submitted = true;
    // Hidden before emitting: hide does not run closeEvent, so the later close or deleteLater
    // cannot also report closedByUser.
    hide();
    Q_EMIT submitted(m_ui->编辑框1->text());
}

void CaptchaWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!m_submitted) {
        m_submitted = true;
        Q_EMIT closedByUser();
    }
}

}  // namespace lanxi::ui
