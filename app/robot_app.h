#pragma once
// One robot, wired: the signed-in session, the settings, libraries and plugins, the
// contact lists, the polling loop, the send workers and the watchdog. Both front ends own
// one RobotApp; the desktop adds its windows around the steps through StartUpView.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/endpoints.h"
#include "foundation/screen.h"
#include "login/session.h"
#include "outgoing/queue.h"
#include "settings/settings.h"
#include "settings/system_config.h"

namespace lanxi {

class Contacts;
class PluginHost;

// What the start-up hands to the windows of a front end; every step is optional.
class StartUpView {
public:
    virtual ~StartUpView() = default;
    virtual void ShowSignature(const std::string& signature) { (void)signature; }
    virtual void ShowAvatar(const std::string& pictureBytes) { (void)pictureBytes; }
    virtual void ShowOwnNick(const std::string& nick) { (void)nick; }
    // The secondary windows are created (hidden) here, before the settings are read.
    virtual void LoadWindows() {}
    // After the workers have started: the waiting display goes, the skin is applied.
    virtual void StartUpDone() {}
    virtual void ShowLatestVersion(const std::string& version) { (void)version; }
};

struct RobotAppOptions {
    // No longer read: the watchdog always runs (without a display it finds no window).
    bool Watchdog = false;
};

class RobotApp {
public:
    // `config` names the hosts of the web service and the platform commands; `folder` is the
    // working folder holding config/ and plugin/ ("" for the current directory, else ending
    // in "/").
    RobotApp(Screen& screen, SystemConfig config, RobotAppOptions options = {}, std::string folder = {});
    ~RobotApp();  // stops the robot's threads (the process may also just end)
    RobotApp(const RobotApp&) = delete;
    RobotApp& operator=(const RobotApp&) = delete;

    WebSession& Session() { return m_session; }
    const Endpoints& Ends() const { return m_config.endpoints; }
    Contacts& ContactLists();
    Screen& Display() { return m_screen; }

    // The web login and channel login of `account` with the login status 0..5. Asks the
    // screen for a captcha when the server wants one. Failures have been shown on the
    // screen when this returns.
    enum class SignInResult { SignedIn, Failed, CaptchaClosed };
    SignInResult SignIn(const std::string& account, const std::string& password, int statusIndex);

    // The start-up after a successful sign-in, strictly in order; returns the latest version.
    std::string StartUp(StartUpView& view);

    // The user picks a status 0..6: while offline a new channel session with it, else a
    // status change ("离线" pauses polling first).
    void ChooseStatus(int statusIndex);

    // Stops polling and logs the session out, waiting for the answer; offers to save an
    // unsaved keyword library. The caller then ends the process.
    void Close();

    bool closing() const { return m_closing.load(std::memory_order_acquire); }

private:
    struct Parts;

    Screen& m_screen;
    SystemConfig m_config;
    std::string m_folder;
    RobotAppOptions m_options;
    WebSession m_session;
    OutgoingQueue m_queue;
    SettingsHolder m_settings;
    std::atomic<bool> m_closing{false};
    std::mutex m_statusMutex;  // a status change and the close never interleave
    std::unique_ptr<Parts> m_parts;
};

}  // namespace lanxi
