// lanxi: the desktop robot. Options: --server HOST:PORT (every endpoint of the web service
// on one host, as for lanxi-cli), --workdir DIR and --verbose; it chooses its working folder
// like lanxi-cli (DIR, else the current directory when it holds config/, else the per-user
// one) and writes the same log as lanxi-cli to standard error.

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <optional>
#include <string>
#include <utility>

#include "app/credentials.h"
#include "app/log_sink.h"
#include "app/workdir.h"
#include "foundation/charsets.h"
#include "foundation/log.h"
#include "ui/desktop.h"

int main(int argc, char** argv) {
    // Read once and taken out of the environment before Qt starts any thread or program.
    std::optional<std::string> environmentPassword = lanxi::TakeEnvironmentPassword();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lanxi"));
    QApplication::setDesktopFileName(QStringLiteral("io.sourceforge.lanxi"));
    // The tray holds the robot while every window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("岚汐 chat robot, desktop"));
    parser.addHelpOption();
    QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Every endpoint of the web service on HOST:PORT."),
                              QStringLiteral("HOST:PORT"));
    parser.addOption(server);
    QCommandLineOption workdir(QStringLiteral("workdir"),
                               QStringLiteral("Run in DIR (created when missing) instead of the current directory "
                                              "or the per-user folder."),
                               QStringLiteral("DIR"));
    parser.addOption(workdir);
    QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
                               QStringLiteral("Log everything to standard error (default: warnings and errors)."));
    parser.addOption(verbose);
    parser.process(application);
    lanxi::InstallStandardLog(parser.isSet(verbose));

    std::string error;
    std::optional<lanxi::WorkdirChoice> folder =
        lanxi::EnterWorkdir(parser.value(workdir).toLocal8Bit().toStdString(), error);
    if (!folder) {
        lanxi::LogError("files", lanxi::Utf8ToGbk(error));
        QMessageBox::critical(nullptr, QStringLiteral("岚汐"), QString::fromLocal8Bit(error.c_str()));
        return 2;
    }

    lanxi::LogInfo("files", "working folder " + lanxi::Utf8ToGbk(folder->Path));

    lanxi::ui::DesktopOptions options;
    options.Server = parser.value(server).toStdString();
    options.Watchdog = true;
    lanxi::ui::Desktop desktop(options, std::move(environmentPassword));
    desktop.Start();
    return application.exec();
}
