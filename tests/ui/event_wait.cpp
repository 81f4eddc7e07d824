/*
 * Runs the Qt event loop in short slices until the condition holds, returning true, or more than
 * ms milliseconds pass, returning false.
 */
#include "event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace lanxi::ui::test {

bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

}  // namespace lanxi::ui::test
