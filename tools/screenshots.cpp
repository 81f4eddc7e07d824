// Saves a picture of each window of the desktop robot, driven against an in-process
// stand-in with its demo conversation: login, captcha, splash, the main window on both tabs.
//
//   lanxi-screenshots OUTPUT_FOLDER     (scripts/screenshots.sh runs it on a virtual X server)

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "sim/defaults.h"
#include "sim/server.h"
#include "ui/captcha_window.h"
#include "ui/contact_list_model.h"
#include "ui/desktop.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/splash_window.h"

namespace {

namespace defaults = lanxi::sim::defaults;

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

bool Save(QWidget* window, const QString& folder, const char* name) {
    QString path = QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.toUtf8().constData());
    return saved;
}

bool Filled(lanxi::ui::ContactListModel& list) {
    if (list.rowCount() == 0) return false;
    for (int r = 0; r < list.rowCount(); ++r)
        if (list.Cell(r, 1).isEmpty()) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lanxi-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    lanxi::ui::MessageBox::SetTestMode(true);

    lanxi::sim::Server sim;
    sim.SetPollHold(1000);
    sim.SetLatestVersion("1.4");
    if (sim.Start() == 0) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }
    std::string work = (std::filesystem::temp_directory_path() / "lanxi-shots-XXXXXX").string();
    if (!mkdtemp(work.data())) return 1;

    int ended = -1;
    lanxi::ui::DesktopOptions options;
    options.Server = sim.Address();
    options.Folder = work + "/";
    options.EndProcess = [&ended](int code) { ended = code; };
    bool ok = true;
    {
        lanxi::ui::Desktop desktop(options);
        desktop.Start();
        lanxi::ui::LoginWindow& login = desktop.Login();
        login.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(QString::fromUtf8(defaults::kAccount));
        login.findChild<QLineEdit*>(QStringLiteral("编辑框2"))->setText(QString::fromUtf8(defaults::kPassword));
        ok &= WaitUntil([&] { return login.LatestVersionText().endsWith(QStringLiteral("1.4")); });
        QTest::qWait(900);  // the entrance animation
        ok &= Save(&login, folder, "login");

        sim.SetCaptcha(defaults::kAccount, true);
        login.findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        ok &= WaitUntil([&] { return desktop.Captcha() && desktop.Captcha()->isVisible() && desktop.Captcha()->HasPicture(); });
        if (lanxi::ui::CaptchaWindow* captcha = desktop.Captcha()) {
            QLineEdit* code = captcha->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
            code->setText(QString::fromStdString(sim.CaptchaCode(defaults::kAccount)));
            QTest::qWait(100);
            ok &= Save(captcha, folder, "captcha");
            QTest::keyClick(code, Qt::Key_Return);
        }
        ok &= Save(&desktop.Splash(), folder, "splash");

        ok &= WaitUntil([&] { return desktop.StartedUp() && desktop.Main(); });
        lanxi::ui::MainWindow* main = desktop.Main();
        if (main) {
            ok &= WaitUntil([&] { return Filled(main->Friends()) && Filled(main->Groups()); });
            sim.StartDemo(700);
            QTest::qWait(3500);  // a few demo messages raise the 盒子 count
            ok &= Save(main, folder, "main_friends");
            main->findChild<QTabWidget*>(QStringLiteral("选择夹1"))->setCurrentIndex(1);
            QTest::qWait(100);
            ok &= Save(main, folder, "main_groups");
        }
    }
    sim.Stop();
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
