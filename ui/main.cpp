// lanxi: the desktop robot. Options: --server HOST:PORT (every endpoint of the web service
// on one host, as for lanxi-cli); it runs in the current directory like lanxi-cli.

#include <QApplication>
#include <QCommandLineParser>

#include <optional>
#include <string>
#include <utility>

#include "app/credentials.h"
#include "ui/desktop.h"

int main(int argc, char** argv) {
    // Read once and taken out of the environment before Qt starts any thread or program.
    std::optional<std::string> environmentPassword = lanxi::TakeEnvironmentPassword();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lanxi"));
    // The tray holds the robot while every window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("岚汐 chat robot, desktop"));
    parser.addHelpOption();
    QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Every endpoint of the web service on HOST:PORT."),
                              QStringLiteral("HOST:PORT"));
    parser.addOption(server);
    parser.process(application);

    lanxi::ui::DesktopOptions options;
    options.Server = parser.value(server).toStdString();
    options.Watchdog = true;
    lanxi::ui::Desktop desktop(options, std::move(environmentPassword));
    desktop.Start();
    return application.exec();
}
