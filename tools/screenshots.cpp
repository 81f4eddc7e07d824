// Saves a picture of each window of the desktop robot, driven against an in-process
// stand-in with its demo conversation: login, captcha, splash, the main window on both tabs,
// the settings window on each of its tabs, the keyword editor, the message box, the send
// window and the picture window.
//
//   lanxi-screenshots OUTPUT_FOLDER     (scripts/screenshots.sh runs it on a virtual X server)

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/charsets.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "ui/captcha_window.h"
#include "ui/contact_list_model.h"
#include "ui/desktop.h"
#include "ui/keyword_editor.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/message_box_window.h"
#include "ui/picture_window.h"
#include "ui/send_window.h"
#include "ui/settings_window.h"
#include "ui/splash_window.h"

namespace {

namespace defaults = lanxi::sim::defaults;

// Polls done every 20 ms. QTest::qWait keeps the event loop running, so queued results from the
// core threads can arrive. Returns false once more than ms have passed (20 s by default); callers
// fold this into ok and carry on.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// Renders the widget into folder/name.png and prints saved or FAILED with the path. The result is
// ANDed into ok, so one failed picture makes the run exit with 1.
bool Save(QWidget* window, const QString& folder, const char* name) {
    QString path = QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.toUtf8().constData());
    return saved;
}

// Rows are numbered when the list is rebuilt and their QQ cells arrive later. So the list counts
// as loaded only when it has at least one row and no row has an empty column 1.
bool Filled(lanxi::ui::ContactListModel& list) {
    if (list.rowCount() == 0) return false;
    for (int r = 0; r < list.rowCount(); ++r)
        if (list.Cell(r, 1).isEmpty()) return false;
    return true;
}

// Encodes a solid width by height image as PNG bytes in memory, returned as a string for
// sim.AddPicture.
std::string Png(Qt::GlobalColor colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Matched exactly in column 2 of the friend list to find the row added for the send_hostile_nick
// picture.
const char* const kHostileNick = "<h1>大号</h1><b>粗</b><img src=file:///etc/hostname>";

// A missing button does nothing; the WaitUntil that follows then times out and clears ok.
void Click(QWidget* window, const char* name) {
    if (auto* button = window->findChild<QPushButton*>(QString::fromUtf8(name))) button->click();
}

// What the secondary windows show: plugins (one of them broken), a small keyword library,
// group rules and two custom faces.
void PrepareFolder(const std::string& work, lanxi::sim::Server& sim) {
    namespace fs = std::filesystem;
    fs::create_directories(work + "/plugin");
    fs::create_directories(work + "/config");
    std::error_code ignored;
    // Copy errors go into ignored, so a plugin missing from the build folder is left out. A .ini
    // holding "1" is written beside each name either way.
    for (const char* plugin : {"clock", "reverse", "echo"}) {
        fs::copy_file(fs::path(LANXI_BINARY_DIR) / "examples/plugin" / (std::string(plugin) + ".zrp.so"),
                      fs::path(work) / "plugin" / (std::string(plugin) + ".zrp.so"), ignored);
        std::ofstream(fs::path(work) / "plugin" / (std::string(plugin) + ".zrp.so.ini")) << "1";
    }
    std::ofstream(fs::path(work) / "plugin/broken.zrp.so") << "not a library";
    // Written in binary mode so the GBK bytes and the \r\n line ends reach the file unchanged.
    std::ofstream(fs::path(work) / "config/reply.ini", std::ios::binary)
        << lanxi::Utf8ToGbk("你好\r\n你好呀，我是[zrname]\r\n\r\n天气\r\n今天天气不错\r\n\r\n早安\r\n早上好！\r\n\r\n图片\r\n[pic1]");
    std::ofstream(fs::path(work) / "config/group.ini", std::ios::binary)
        << lanxi::Utf8ToGbk("164158750\r\n[t*]\r\n请先改名片\r\n\r\n164158750\r\n2664046919\r\n不欢迎");
    // Two pictures for the signed-in account, 96x64 and 64x64, for the picture window to list.
    sim.AddPicture(defaults::kAccount, "image/png", Png(Qt::darkCyan, 96, 64));
    sim.AddPicture(defaults::kAccount, "image/png", Png(Qt::magenta, 64, 64));
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication is built first so Qt takes its own options out of argc and argv before the
    // count is checked.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lanxi-screenshots OUTPUT_FOLDER\n");
        // Exit code 2 means wrong usage; 1 means a failed step.
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    lanxi::ui::MessageBox::SetTestMode(true);

    lanxi::sim::Server sim;
    sim.SetPollHold(1000);
    // The login wait below looks for this version text.
    sim.SetLatestVersion("1.4");
    if (sim.Start() == 0) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }
    // mkdtemp replaces the XXXXXX in place inside the string's buffer and returns null on failure.
    std::string work = (std::filesystem::temp_directory_path() / "lanxi-shots-XXXXXX").string();
    if (!mkdtemp(work.data())) return 1;
    PrepareFolder(work, sim);

    int ended = -1;
    lanxi::ui::DesktopOptions options;
    options.Server = sim.Address();
    // The trailing slash is needed because Desktop appends names straight onto Folder.
    options.Folder = work + "/";
    // With this set, Desktop calls it instead of RobotApp::EndProcess, so an end request only
    // records the code and the run keeps going.
    options.EndProcess = [&ended](int code) { ended = code; };
    bool ok = true;
    {
        // The inner scope destroys the desktop, which waits for its core calls and drops the app,
        // before the server stops and the folder is removed.
        lanxi::ui::Desktop desktop(options);
        desktop.Start();
        lanxi::ui::LoginWindow& login = desktop.Login();
        login.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(QString::fromUtf8(defaults::kAccount));
        login.findChild<QLineEdit*>(QStringLiteral("编辑框2"))->setText(QString::fromUtf8(defaults::kPassword));
        // The version arrives through the desktop's own call to the server, so the status bar ends
        // with 1.4 once it has been read.
        ok &= WaitUntil([&] { return login.LatestVersionText().endsWith(QStringLiteral("1.4")); });
        QTest::qWait(900);  // the entrance animation
        ok &= Save(&login, folder, "login");

        // Captcha turned on so that the login goes through the captcha window.
        sim.SetCaptcha(defaults::kAccount, true);
        login.findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        // The picture reaches the window through a queued connection, so visibility alone is not
        // enough.
        ok &= WaitUntil([&] { return desktop.Captcha() && desktop.Captcha()->isVisible() && desktop.Captcha()->HasPicture(); });
        if (lanxi::ui::CaptchaWindow* captcha = desktop.Captcha()) {
            QLineEdit* code = captcha->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
            code->setText(QString::fromStdString(sim.CaptchaCode(defaults::kAccount)));
            QTest::qWait(100);
            ok &= Save(captcha, folder, "captcha");
            // Enter runs Submit, which hides the window and emits the code; the desktop then
            // schedules the window for deletion.
            QTest::keyClick(code, Qt::Key_Return);
        }
        // The splash was shown when the login started and stays up while sign-in and start-up run.
        ok &= Save(&desktop.Splash(), folder, "splash");

        // StartedUp turns true only when the start-up call on the core thread has returned.
        ok &= WaitUntil([&] { return desktop.StartedUp() && desktop.Main(); });
        lanxi::ui::MainWindow* main = desktop.Main();
        if (main) {
            ok &= WaitUntil([&] { return Filled(main->Friends()) && Filled(main->Groups()); });
            sim.StartDemo(700);
            QTest::qWait(3500);  // a few demo messages raise the 盒子 count
            ok &= Save(main, folder, "main_friends");
            // Index 1 is the group list. Going back to 0 afterwards keeps the friend list on
            // screen for the row click further down.
            main->findChild<QTabWidget*>(QStringLiteral("选择夹1"))->setCurrentIndex(1);
            QTest::qWait(100);
            ok &= Save(main, folder, "main_groups");
            main->findChild<QTabWidget*>(QStringLiteral("选择夹1"))->setCurrentIndex(0);

            // The settings window, once per tab.
            Click(main, "按钮1");
            // The settings window is made with the other windows when the main window appears, so
            // the pointer is usually set before the click; the wait still checks for null.
            lanxi::ui::SettingsWindow* settings = desktop.Settings();
            ok &= WaitUntil([&] { return settings && settings->isVisible() && settings->CoreIdle(); });
            if (settings) {
                QTest::qWait(300);
                auto* tabs = settings->findChild<QTabWidget*>(QStringLiteral("选择夹1"));
                const char* names[] = {"settings_basic", "settings_limits", "settings_plugins", "settings_messages",
                                       "settings_groups"};
                // Filled in before the loop so the tabs are shot with these values.
                settings->findChild<QPlainTextEdit*>(QStringLiteral("过滤列表1"))->setPlainText(QStringLiteral("10001,10002"));
                settings->findChild<QLineEdit*>(QStringLiteral("主人号码框"))->setText(QStringLiteral("615050000"));
                for (int tab = 0; tab < 5; ++tab) {
                    tabs->setCurrentIndex(tab);
                    // On the fifth tab the first group rule is selected before the shot.
                    if (tab == 4) {
                        auto* rules = settings->findChild<QTreeView*>(QStringLiteral("群管列表"));
                        rules->setCurrentIndex(rules->model()->index(0, 0));
                    }
                    QTest::qWait(150);
                    ok &= Save(settings, folder, names[tab]);
                }
                // The keyword editor button is pressed with the fourth tab showing; the editor
                // opens beside the settings window.
                tabs->setCurrentIndex(3);
                Click(settings, "按钮4");  // 词库编辑
                lanxi::ui::KeywordEditor* keywords = desktop.Keywords();
                ok &= WaitUntil([&] { return keywords && keywords->isVisible(); });
                if (keywords) {
                    auto* list = keywords->findChild<QTreeView*>(QStringLiteral("关键词列表"));
                    // The second keyword row is selected for the shot.
                    list->setCurrentIndex(list->model()->index(1, 0));
                    QTest::qWait(150);
                    ok &= Save(keywords, folder, "keyword_editor");
                    keywords->close();
                }
                settings->close();
            }

            // The message box with the demo's messages, the newest selected.
            Click(main, "按钮2");
            lanxi::ui::MessageBoxWindow* inbox = desktop.Inbox();
            ok &= WaitUntil([&] { return inbox && inbox->isVisible() && inbox->CoreIdle(); });
            if (inbox) {
                auto* list = inbox->findChild<QTreeView*>(QStringLiteral("超级列表框1"));
                // An empty list gets no selection.
                if (list->model()->rowCount() > 0) list->setCurrentIndex(list->model()->index(0, 0));
                QTest::qWait(150);
                ok &= Save(inbox, folder, "message_box");
            }

            // A click on a friend row chooses the send window's conversation.
            auto* friends = main->findChild<QTreeView*>(QStringLiteral("好友列表框"));
            // Column 2 of row 0, the nickname. Its centre in viewport coordinates is clicked, and
            // the desktop then passes that row and nickname to the send window.
            QRect row = friends->visualRect(friends->model()->index(0, 2));
            QTest::mouseClick(friends->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
            lanxi::ui::SendWindow* send = desktop.Send();
            ok &= WaitUntil([&] { return send && send->isVisible(); });
            if (send) {
                send->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->setPlainText(QStringLiteral("晚上好，[zrname]在线"));
                QTest::qWait(150);
                ok &= Save(send, folder, "send");
                // A friend whose nickname is markup, listed by 刷新: the send window's label
                // shows it as the characters it is.
                sim.AddFriend(defaults::kAccount, {"3100000009", "3100000008", kHostileNick});
                // A press rather than a click, since the 刷新 label acts on the press; the list is
                // then loaded again through the core thread.
                QTest::mousePress(main->findChild<QLabel*>(QStringLiteral("标签3")), Qt::LeftButton);
                ok &= WaitUntil([&] {
                    for (int r = 0; r < main->Friends().rowCount(); ++r)
                        if (main->Friends().Cell(r, 2) == QString::fromUtf8(kHostileNick)) return true;
                    return false;
                });
                // Each matching row is scrolled into view first, so its visual rectangle is on
                // screen when it is clicked.
                for (int r = 0; r < main->Friends().rowCount(); ++r) {
                    if (main->Friends().Cell(r, 2) != QString::fromUtf8(kHostileNick)) continue;
                    friends->scrollTo(friends->model()->index(r, 2));
                    QTest::mouseClick(friends->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      friends->visualRect(friends->model()->index(r, 2)).center());
                    auto* label = send->findChild<QLabel*>(QStringLiteral("标签1"));
                    // Waits until the send window's label has taken this friend's nickname.
                    ok &= WaitUntil([&] { return label->text().contains(QStringLiteral("大号")); });
                    send->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->setPlainText(QStringLiteral("你好"));
                    QTest::qWait(150);
                    ok &= Save(send, folder, "send_hostile_nick");
                }
            }

            // The picture window with the account's two faces, the first previewed.
            Click(main, "按钮3");
            lanxi::ui::PictureWindow* pictures = desktop.Pictures();
            ok &= WaitUntil([&] { return pictures && pictures->isVisible() && pictures->CoreIdle(); });
            if (pictures) {
                auto* list = pictures->findChild<QTreeView*>(QStringLiteral("图片列表框"));
                if (list->model()->rowCount() > 0) list->setCurrentIndex(list->model()->index(0, 0));
                // Choosing a row may queue work on the window's own caller, so idleness is awaited
                // again before the shot.
                ok &= WaitUntil([&] { return pictures->CoreIdle(); });
                QTest::qWait(200);
                ok &= Save(pictures, folder, "pictures");
            }
        }
    }
    // Exits 0 only if every wait and every save succeeded.
    sim.Stop();
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
