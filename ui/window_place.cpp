/*
 * Opens secondary windows at a spot worked out from the window that opened them, and lets Escape
 * close them. ShowBeside places a window only on its first showing and marks it with a dynamic
 * property, so later calls only show, raise and activate it. CloseOnEscape installs a filter
 * object parented to the window, so the filter is destroyed with it.
 */
#include "ui/window_place.h"

#include <algorithm>

#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

namespace lanxi::ui {

namespace {

// Sees the key presses that the window's controls left alone (they travel up to the window).
class EscapeCloser : public QObject {
public:
    explicit EscapeCloser(QWidget* window) : QObject(window), m_window(window) {}

    // Only key presses delivered to the window itself, with no modifier held, are taken here.
    // Returning true ends the event there; everything else goes on to the default filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            m_window->close();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

}  // namespace

void CloseOnEscape(QWidget* window) { window->installEventFilter(new EscapeCloser(window)); }

void ShowBeside(QWidget* window, const QWidget* anchor, int slot) {
    static const char* const kPlaced = "lanxiPlaced";
    // With no anchor the window is shown where it stands and left unmarked, so a later call with
    // an anchor still places it.
    if (anchor && !window->property(kPlaced).toBool()) {
        window->setProperty(kPlaced, true);
        window->adjustSize();
        const QRect from = anchor->frameGeometry();
        // The larger of frame and client size is used, since the frame may not be known before the
        // window was first shown.
        const QSize size = window->frameGeometry().size().expandedTo(window->size());
        const QScreen* screen = anchor->screen();
        const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
        const int gap = 8;
        int x = from.right() + gap;
        // Example: with the anchor's right edge at 1500, a gap of 8 and a width of 500 on a
        // 1920-wide screen, x would be 1508 and the window would end at 2008, past the edge. It
        // goes to the anchor's left minus 508 instead, if that still fits.
        if (x + size.width() > room.right() && from.left() - gap - size.width() >= room.left())
            x = from.left() - gap - size.width();
        int y = from.top() + slot * 48;
        // The max() keeps the clamp range valid when the window is wider or taller than the
        // screen; it then sits at the left or top edge.
        x = std::clamp(x, room.left(), std::max(room.left(), room.right() - size.width()));
        y = std::clamp(y, room.top(), std::max(room.top(), room.bottom() - size.height()));
        window->move(x, y);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace lanxi::ui
