#pragma once
// The desktop robot: its windows, the Qt screen, the core (RobotApp) and the queues the core
// is called through. The windows report what the person does; this class takes it to the
// core off the UI thread and brings the results back to the windows.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/credentials.h"
#include "app/launch.h"
#include "ui/core_call.h"
#include "ui/qt_screen.h"

namespace lanxi {
class RobotApp;
}

namespace lanxi::ui {

class CaptchaWindow;
class KeywordEditor;
class LoginWindow;
class MainWindow;
class MessageBoxWindow;
class PictureWindow;
class SendWindow;
class SettingsWindow;
class SplashWindow;

struct DesktopOptions {
    std::string Server;  // "HOST:PORT" for every endpoint of the web service, or empty
    std::string Folder;  // the working folder ("" for the current directory, else ending in "/")
    bool Watchdog = false;
    // Ends the program at once with the exit code (tests record it instead).
    std::function<void(int)> EndProcess;
    // Tests put fakes into the platform services here before the robot is built.
    std::function<void(PlatformServices&)> AdjustPlatform;
    // Whether a system tray holds the minimised main window; empty: ask Qt.
    std::function<bool()> TrayAvailable;
};

class Desktop : public QObject, public ScreenTarget {
    Q_OBJECT
public:
    // `environmentPassword` (TakeEnvironmentPassword) goes straight to the robot's credential
    // policy; the windows never hold or show it.
    explicit Desktop(DesktopOptions options, std::optional<std::string> environmentPassword = std::nullopt);
    // Waits for the core's calls in flight, letting their screen calls through meanwhile.
    ~Desktop() override;

    // Creates the login and splash windows and shows the login window.
    void Start();

    LoginWindow& Login() { return *m_login; }
    SplashWindow& Splash() { return *m_splash; }
    CaptchaWindow* Captcha() { return m_captcha; }
    MainWindow* Main() { return m_main.get(); }
    MessageBoxWindow* Inbox() { return m_inbox; }
    SettingsWindow* Settings() { return m_settings; }
    PictureWindow* Pictures() { return m_pictures; }
    SendWindow* Send() { return m_send; }
    KeywordEditor* Keywords() { return m_keywords; }
    // Nothing of the core queued or running on the desktop's queues.
    bool CoreIdle() const { return m_core.Idle() && m_notice.Idle() && m_closer.Idle(); }
    // The start-up after a sign-in has finished (the latest version has been read).
    bool StartedUp() const { return m_startedUp; }

    // ScreenTarget: the core's screen calls that wait for an answer, on the UI thread.
    void ShowMessage(const QString& text, const QString& caption, QWidget* raisedBy) override;
    bool AskOkCancel(const QString& text, const QString& caption, QWidget* raisedBy) override;
    void OpenCaptcha(const QByteArray& picture, CaptchaCallbacks callbacks) override;
    bool InboxVisible() override;
    void LoadWindows() override;

private:
    void OnLoginRequested();
    void OnSignInResult(int result);
    void OnStartUpDone();
    void OnCloseConfirmed();
    void OpenInbox();
    void OpenAddress(const std::string& gbkAddress);
    void EndProcess(int code);
    QWidget* BoxParent(QWidget* raisedBy) const;
    void WaitForCore();

    DesktopOptions m_options;
    QtScreen m_screen;
    PlatformServices m_platform;
    std::unique_ptr<RobotApp> m_app;
    std::unique_ptr<LoginWindow> m_login;
    std::unique_ptr<SplashWindow> m_splash;
    std::unique_ptr<MainWindow> m_main;  // owns the secondary windows below
    CaptchaWindow* m_captcha = nullptr;
    MessageBoxWindow* m_inbox = nullptr;
    SettingsWindow* m_settings = nullptr;
    PictureWindow* m_pictures = nullptr;
    SendWindow* m_send = nullptr;
    KeywordEditor* m_keywords = nullptr;
    // Where the password the login window was filled with came from (a remembered one).
    PasswordSource m_rememberedSource = PasswordSource::None;
    int m_statusIndex = IndexOf(Status::Online);  // the status the last sign-in chose
    bool m_signingIn = false;
    bool m_startedUp = false;
    bool m_exiting = false;  // a close sequence or exit display is under way
    bool m_ending = false;   // EndProcess has run
    // Sign-in, start-up, status changes, list reloads and the robot's own stop, in order. What
    // is queued when the desktop goes still runs: the stop is queued last.
    CoreCaller m_core{this, CoreCaller::AtStop::FinishQueued};
    // The login window's update notice, apart: a slow update page never holds up a login.
    CoreCaller m_notice{this, CoreCaller::AtStop::FinishQueued};
    // The close, apart: a status change still waiting for its answer on m_core must not hold
    // it up (the core bounds how long the close waits for one).
    CoreCaller m_closer{this, CoreCaller::AtStop::FinishQueued};
};

}  // namespace lanxi::ui
