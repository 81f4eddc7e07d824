#include "ui/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <malloc.h>

#include <filesystem>

#include "app/robot_app.h"
#include "app/update_notice.h"
#include "foundation/log.h"
#include "onebot/endpoint.h"
#include "skin/skin.h"
#include "ui/captcha_window.h"
#include "ui/contact_list_model.h"
#include "ui/gbk.h"
#include "ui/keyword_editor.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/message_box_window.h"
#include "ui/picture_window.h"
#include "ui/send_window.h"
#include "ui/settings_window.h"
#include "ui/splash_window.h"
#include "ui/window_effects.h"
#include "ui/window_place.h"

namespace lanxi::ui {

namespace {

const QString kHint = QStringLiteral("【岚汐】友情提示：");

}  // namespace

Desktop::Desktop(DesktopOptions options, std::optional<std::string> environmentPassword)
    : m_options(std::move(options)), m_screen(*this) {
    // One allocator arena for the threads started from here on (the robot's, Qt's pool), as
    // in the terminal robot: they mostly wait, and an arena each only keeps memory resident.
    mallopt(M_ARENA_MAX, 1);
    skin::UseTextFonts();
    m_platform = LinuxPlatform();
    if (m_options.AdjustPlatform) m_options.AdjustPlatform(m_platform);
    m_app = std::make_unique<RobotApp>(m_screen, m_platform, LoadSystemConfig(m_options.Folder, m_options.Server),
                                       m_options.Folder, std::move(environmentPassword));
    // The end of the start-up is the desktop's own; the windows follow the other steps.
    connect(&m_screen, &QtScreen::startUpDone, this, &Desktop::OnStartUpDone, Qt::QueuedConnection);
}

Desktop::~Desktop() {
    WaitForCore();
    // The robot's threads are stopped off the UI thread: they may be waiting for it.
    m_core.Call([this] { m_app.reset(); });
    WaitForCore();
    delete m_captcha;
}

void Desktop::WaitForCore() {
    while (!CoreIdle()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

void Desktop::Start() {
    std::error_code ignored;  // the folder of the remembered account; a failure is harmless
    std::filesystem::create_directories(std::filesystem::u8path(m_options.Folder + "岚汐配置文件"), ignored);

    m_login = std::make_unique<LoginWindow>();
    m_splash = std::make_unique<SplashWindow>();
    connect(m_login.get(), &LoginWindow::loginRequested, this, &Desktop::OnLoginRequested);
    connect(m_login.get(), &LoginWindow::forumRequested, this, [this] { OpenAddress(m_app->Ends().Forum); });
    connect(m_login.get(), &LoginWindow::closeRequested, this, [this] {
        if (m_exiting) return;  // a second close while the window fades out
        m_exiting = true;
        ExitAnimation(m_login.get(), [this] { EndProcess(0); });
    });
    connect(m_splash.get(), &SplashWindow::closeRequested, this, [this] { EndProcess(0); });
    // The waiting display around a login; after the start-up a login (a new channel session)
    // no longer brings it up, but its end still hides it.
    connect(
        &m_screen, &QtScreen::busy, this,
        [this] {
            if (!m_startedUp) m_splash->show();
        },
        Qt::QueuedConnection);
    connect(&m_screen, &QtScreen::idle, m_splash.get(), &QWidget::hide, Qt::QueuedConnection);

    // The remembered account and password (the Secret Service may be slow to answer).
    struct Remembered {
        QString account, password;
        PasswordSource source;
    };
    m_core.Call(
        [this] {
            LoginPrefill prefill = m_app->Prefill();
            // The environment's password stays with the robot; a remembered one shows masked.
            QString password;
            if (prefill.Source == PasswordSource::OldFile || prefill.Source == PasswordSource::Store)
                password = FromGbk(prefill.Password);
            prefill.Password.assign(prefill.Password.size(), '\0');
            return Remembered{FromGbk(prefill.Account), password, prefill.Source};
        },
        [this](const Remembered& remembered) {
            m_rememberedSource = remembered.source;
            m_login->ShowRemembered(remembered.account, remembered.password,
                                    remembered.source == PasswordSource::Environment);
        });
    // The latest version fills the status bar when the page has been read.
    m_notice.Call([endpoints = m_app->Ends()] { return FromGbk(ReadLatestVersion(endpoints)); },
                  [this](const QString& version) { m_login->ShowLatestVersion(version); });
    m_login->show();
}

void Desktop::OnLoginRequested() {
    if (m_exiting || m_ending || m_signingIn) return;  // one login at a time
    m_signingIn = true;
    m_login->TrimTexts();
    std::string account = ToGbk(m_login->Account());
    // The remembered password keeps its source (an older file's entry then moves into the
    // Secret Service); the environment's is fetched by the core, never read from a window.
    PasswordSource source = PasswordSource::Typed;
    if (m_login->PasswordRemembered())
        source = m_rememberedSource;
    else if (m_login->UsesEnvironmentPassword())
        source = PasswordSource::Environment;
    std::string password = source == PasswordSource::Environment ? std::string() : ToGbk(m_login->Password());
    m_statusIndex = m_login->StatusIndex();
    m_login->hide();
    m_splash->show();
    m_core.Call(
        [this, account, password, source, status = m_statusIndex]() mutable {
            if (source == PasswordSource::Environment) password = m_app->Prefill(account).Password;
            RobotApp::SignInResult result = m_app->SignIn(account, password, source, StatusFromIndex(status));
            password.assign(password.size(), '\0');
            return static_cast<int>(result);
        },
        [this](int result) { OnSignInResult(result); });
}

void Desktop::OnSignInResult(int result) {
    m_signingIn = false;
    switch (static_cast<RobotApp::SignInResult>(result)) {
    case RobotApp::SignInResult::CaptchaClosed:
        EndProcess(0);
        return;
    case RobotApp::SignInResult::Failed:
    case RobotApp::SignInResult::Unreachable:
        // The message has been shown; the window comes back with its texts.
        m_splash->hide();
        m_login->show();
        return;
    case RobotApp::SignInResult::SignedIn:
        break;
    }
    m_splash->show();
    m_main = std::make_unique<MainWindow>();
    MainWindow* main = m_main.get();
    main->Follow(m_screen);
    if (m_options.TrayAvailable) main->SetTrayCheck(m_options.TrayAvailable);
    connect(main, &MainWindow::statusChosen, this,
            [this](int index) { m_core.Call([this, index] { m_app->ChooseStatus(StatusFromIndex(index)); }); });
    connect(main, &MainWindow::forumRequested, this, [this] { OpenAddress(m_app->Ends().Forum); });
    connect(main, &MainWindow::forumIntroRequested, this, [this] { OpenAddress(m_app->Ends().ForumIntro); });
    connect(main, &MainWindow::inboxRequested, this, &Desktop::OpenInbox);
    // 刷新: the list is loaded again on the core's thread and comes back through the screen.
    connect(main, &MainWindow::friendsReloadRequested, this,
            [this] { m_core.Call([this] { m_app->ReloadFriends(); }); });
    connect(main, &MainWindow::groupsReloadRequested, this, [this] { m_core.Call([this] { m_app->ReloadGroups(); }); });
    connect(main, &MainWindow::closeConfirmed, this, &Desktop::OnCloseConfirmed);
    // Each step of the start-up comes back through the screen.
    m_core.Call(
        [this] {
            (void)m_app->StartUp();
            // The OneBot endpoint of config/onebot.ini lives as long as the process (the close ends it).
            static onebot::Endpoint oneBot;
            std::vector<std::string> warnings;
            onebot::Config oneBotConfig = onebot::ReadConfig(m_options.Folder, warnings);
            for (const std::string& warning : warnings) LogWarning("onebot", "config/onebot.ini: " + warning);
            if (std::string why; oneBotConfig.enabled && !oneBot.Start(*m_app, oneBotConfig, why))
                LogError("onebot", why);
        },
        [this] { m_startedUp = true; });
}

void Desktop::LoadWindows() {
    // Owned by the main window, created hidden, each shown by its button beside the window
    // that opens it.
    MainWindow* main = m_main.get();
    m_settings = new SettingsWindow(*m_app, main);
    m_settings->Follow(m_screen);
    m_inbox = new MessageBoxWindow(*m_app, main);
    m_inbox->Follow(m_screen);
    m_send = new SendWindow(*m_app, main);
    m_pictures = new PictureWindow(*m_app, main);
    m_keywords = new KeywordEditor(*m_app, main);
    connect(main, &MainWindow::settingsRequested, this, [this] { ShowBeside(m_settings, m_main.get(), 0); });
    connect(main, &MainWindow::picturesRequested, this, [this] { ShowBeside(m_pictures, m_main.get(), 2); });
    connect(main, &MainWindow::conversationChosen, this, [this](ContactList list, int row) {
        const ContactListModel& rows = list == ContactList::Friends ? m_main->Friends() : m_main->Groups();
        m_send->Choose(list, row, rows.Cell(row, 2), m_main.get());
    });
    connect(m_settings, &SettingsWindow::keywordEditorRequested, this, [this] { ShowBeside(m_keywords, m_settings, 0); });
}

void Desktop::OnStartUpDone() {
    // The settings, the library and the picture list are loaded by now.
    m_settings->Load();
    m_keywords->Load();
    m_pictures->Load();
    m_splash->hide();
    m_main->ApplySkin();
    m_main->show();
    m_main->ShowStatus(m_statusIndex);
    m_login->setWindowState(Qt::WindowMinimized);
    MessageBox::Information(m_main.get(), kHint, QStringLiteral("开启成功，请对着此Q号发送一条带有‘功能’两字的消息"));
}

void Desktop::OpenInbox() {
    m_main->SetBoxCaption(QStringLiteral("盒子"));
    if (m_inbox) m_inbox->Open(m_main.get());  // the core resets the count
}

void Desktop::OnCloseConfirmed() {
    if (m_exiting) return;
    m_exiting = true;
    m_main->ShowClosing();
    m_closer.Call([this] { return m_app->Close(); },
                  [this](bool libraryAsked) {
                      // After the library question the program ends at once, without the exit display.
                      if (libraryAsked) EndProcess(0);
                      else ExitAnimation(m_main.get(), [this] { EndProcess(0); });
                  });
}

void Desktop::OpenAddress(const std::string& gbkAddress) {
    if (!gbkAddress.empty()) QDesktopServices::openUrl(QUrl(FromGbk(gbkAddress)));
}

void Desktop::EndProcess(int code) {
    if (m_ending) return;  // once, whoever asks first
    m_ending = true;
    if (m_options.EndProcess)
        m_options.EndProcess(code);
    else
        RobotApp::EndProcess(code);
}

QWidget* Desktop::BoxParent(QWidget* raisedBy) const {
    // Over the window that asked, while it is on screen; else over the main window.
    if (raisedBy && raisedBy->isVisible()) return raisedBy;
    return m_main && m_main->isVisible() ? static_cast<QWidget*>(m_main.get()) : nullptr;
}

void Desktop::ShowMessage(const QString& text, const QString& caption, QWidget* raisedBy) {
    MessageBox::Information(BoxParent(raisedBy), caption, text);
}

bool Desktop::AskOkCancel(const QString& text, const QString& caption, QWidget* raisedBy) {
    QWidget* parent = BoxParent(raisedBy);
    return MessageBox::OkCancel(parent ? parent : m_main.get(), caption, text);
}

void Desktop::OpenCaptcha(const QByteArray& picture, CaptchaCallbacks callbacks) {
    delete m_captcha;
    m_captcha = new CaptchaWindow;
    CaptchaWindow* window = m_captcha;
    window->Follow(m_screen);
    auto answered = std::make_shared<std::function<void(const QString&, bool)>>(std::move(callbacks.answered));
    connect(window, &CaptchaWindow::refreshRequested, this, [refresh = std::move(callbacks.refresh)] { refresh(); });
    connect(window, &CaptchaWindow::submitted, this, [this, window, answered](const QString& code) {
        (*answered)(code, false);
        if (m_captcha == window) m_captcha = nullptr;
        window->deleteLater();
    });
    connect(window, &CaptchaWindow::closedByUser, this, [answered] { (*answered)(QString(), true); });
    window->ShowPicture(picture);
    window->show();
}

bool Desktop::InboxVisible() { return m_inbox && m_inbox->isVisible(); }

}  // namespace lanxi::ui
