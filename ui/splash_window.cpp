/*
 * A frameless, always-on-top window centred on the primary screen, which swallows mouse presses
 * and turns a close into closeRequested.
 */
#include "ui/splash_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "ui/window_effects.h"
#include "ui_splash_window.h"

namespace lanxi::ui {

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_ui(std::make_unique<Ui::SplashWindow>()) {
    m_ui->setupUi(this);
    setWindowTitle(QString());
    setWindowOpacity(kSplashOpacity);
    setAutoFillBackground(true);
    adjustSize();
    // Centred in the usable area of the primary screen; without a screen it stays where Qt put it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

SplashWindow::~SplashWindow() = default;

void SplashWindow::closeEvent(QCloseEvent* event) {
    // The window stays open; the handler of closeRequested decides what follows.
    event->ignore();
    Q_EMIT closeRequested();
}

// Accepting the press stops it from reaching the parent.
void SplashWindow::mousePressEvent(QMouseEvent* event) { event->accept(); }

}  // namespace lanxi::ui
