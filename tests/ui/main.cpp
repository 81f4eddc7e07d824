// The desktop's tests run real windows on Qt's offscreen platform; message boxes answer
// from a queue instead of waiting for a click.

#include <QApplication>
#include <gtest/gtest.h>

#include "ui/message_box.h"

namespace {

QtMessageHandler g_standard = nullptr;

// The offscreen platform keeps no window opacity and says so at every step of a fade.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support setting window opacity"))) return;
    g_standard(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    g_standard = qInstallMessageHandler(QuietHandler);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    lanxi::ui::MessageBox::SetTestMode(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
