#include "support/qt_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/message_box.h"

namespace lanxi::test {

namespace {

QtMessageHandler g_standard = nullptr;

// The offscreen platform keeps no window opacity and says so at every step of a fade.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support setting window opacity"))) return;
    g_standard(type, context, message);
}

}  // namespace

int RunQtTests(int argc, char** argv) {
    g_standard = qInstallMessageHandler(QuietHandler);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::MessageBox::SetTestMode(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Also runs the deletions windows asked for with deleteLater.
        QTest::qWait(5);
    }
    return true;
}

}  // namespace lanxi::test
