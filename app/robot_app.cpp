#include "app/robot_app.h"

#include <optional>

#include "contacts/contacts.h"
#include "app/update_notice.h"
#include "channel/handlers.h"
#include "channel/inbox.h"
#include "channel/poll_loop.h"
#include "channel/router.h"
#include "groups/group_manager.h"
#include "login/channel_session.h"
#include "login/web_login.h"
#include "outgoing/pictures.h"
#include "outgoing/send.h"
#include "outgoing/workers.h"
#include "plugins/host.h"
#include "platform/platform.h"
#include "robot/responder.h"
#include "settings/settings_store.h"
#include "settings/tables.h"
#include "robot/watchdog.h"
#include "platform/x11_windows.h"

namespace lanxi {

namespace {

// The router's calls out: friend, group and temporary-chat messages to the robot's
// responder, group system notices to group management.
class RobotHandlers : public MessageHandlers {
public:
    RobotHandlers(RobotResponder& responder, GroupManager& groups) : m_responder(responder), m_groups(groups) {}
    void OnFriendMessage(const std::string& account, const std::string& fromUin, const std::string& message) override {
        m_responder.OnFriendMessage(account, fromUin, message);
    }
    void OnGroupMessage(const std::string& groupNumber, const std::string& groupCode, const std::string& message,
                        const std::string& groupUin, const std::string& senderAccount) override {
        m_responder.OnGroupMessage(groupNumber, groupCode, message, groupUin, senderAccount);
    }
    void OnTempMessage(const std::string& account, const std::string& fromUin, const std::string& chatId,
                       const std::string& message) override {
        m_responder.OnTempMessage(account, fromUin, chatId, message);
    }
    void HandleGroupNotice(const std::string& element) override { m_groups.HandleGroupNotice(element); }

private:
    RobotResponder& m_responder;
    GroupManager& m_groups;
};

PollPacing PacingOf(const SystemConfig& config) {
    PollPacing pacing;
    pacing.deadAfter = std::chrono::seconds(config.DeadSessionSeconds);
    return pacing;
}

}  // namespace

struct RobotApp::Parts {
    explicit Parts(RobotApp& app)
        : store(app.m_folder, app.m_settings, library, rules),
          plugins(app.m_folder, PluginHostOptions{.helperProgram = {}, .timeLimitMs = app.m_config.PluginTimeLimitMs}),
          contacts(app.m_session, app.m_config.endpoints, app.m_queue, app.m_screen),
          watchdog(windows, clock),
          power(programs, app.m_config.PowerOffCommand),
          responder(ResponderLinks{app.m_settings, library, plugins, app.m_queue, watchdog, programs, power,
                                   app.m_config.LauncherCommand, app.m_config.StatisticsFile}),
          groups(app.m_settings, rules, app.m_session, app.m_config.endpoints, app.m_queue),
          handlers(responder, groups),
          router(app.m_session, app.m_config.endpoints, app.m_screen, count, app.m_settings, app.m_queue, handlers),
          sender(app.m_session, app.m_config.endpoints, app.m_settings, pictures),
          performer(app.m_settings, sender, [this](const OutgoingJob& job) { contacts.FillRow(job); }),
          poll(app.m_session, app.m_config.endpoints, app.m_screen,
               [this](const std::string& element, EventKind kind) { router.RouteEvent(element, kind); }, app.m_closing,
               PacingOf(app.m_config)),
          workers(app.m_queue, [this](const OutgoingJob& job) { performer.Perform(job); }) {
        store.SetPluginStateSaver([this] { plugins.SavePluginStates(); });
    }

    ReplyLibrary library;
    GroupRuleTable rules;
    SettingsStore store;
    PluginHost plugins;
    PictureList pictures;
    Contacts contacts;
    NewMessageCount count;
    SystemClock clock;
    XcbWindowSystem windows;  // connects to the display on first use only
    Watchdog watchdog;
    SpawnProgramStarter programs;
    CommandPowerControl power;
    RobotResponder responder;
    GroupManager groups;
    RobotHandlers handlers;
    EventRouter router;
    MessageSender sender;
    JobPerformer performer;
    PollLoop poll;
    SendWorkers workers;
    std::optional<WatchdogTimer> watchdogTimer;  // last: stopped first
};

RobotApp::RobotApp(Screen& screen, SystemConfig config, RobotAppOptions options, std::string folder)
    : m_screen(screen), m_config(std::move(config)), m_folder(std::move(folder)), m_options(options),
      m_parts(std::make_unique<Parts>(*this)) {}

RobotApp::~RobotApp() {
    m_closing.store(true, std::memory_order_release);
    m_parts->watchdogTimer.reset();
    m_parts->workers.Stop();
    m_parts->poll.Stop();
}

Contacts& RobotApp::ContactLists() { return m_parts->contacts; }

RobotApp::SignInResult RobotApp::SignIn(const std::string& account, const std::string& password, int statusIndex) {
    LoginContext context{m_session, m_config.endpoints, m_screen};
    switch (lanxi::SignIn(context, account, password, statusIndex)) {
    case LoginOutcome::SignedIn:
        return SignInResult::SignedIn;
    case LoginOutcome::CaptchaClosed:
        return SignInResult::CaptchaClosed;
    case LoginOutcome::Failed:
        break;
    }
    return SignInResult::Failed;
}

std::string RobotApp::StartUp(StartUpView& view) {
    Parts& parts = *m_parts;
    const Endpoints& endpoints = m_config.endpoints;
    parts.count.Reset();
    m_screen.SetBoxCaption("盒子");

    view.ShowSignature(LoadSignature(m_session, endpoints));
    view.ShowAvatar(LoadAvatar(m_session, endpoints));
    view.ShowOwnNick(LoadOwnNick(m_session, endpoints));
    view.LoadWindows();

    // Everything that reads the settings (polling, workers) starts after these.
    parts.store.LoadReplyLibrary();
    parts.store.LoadSettings();
    parts.store.CaptureSettings();
    parts.plugins.ScanPlugins();
    parts.plugins.LoadPluginStates();

    parts.contacts.LoadFriendList();
    parts.contacts.LoadGroupList();
    LoadPictureList(m_session, endpoints, parts.pictures);

    parts.poll.Start();
    // The row fills queued above start being performed here.
    parts.workers.Start(5, 50);
    if (m_options.Watchdog) parts.watchdogTimer.emplace(parts.watchdog);
    view.StartUpDone();

    std::string version = ReadLatestVersion(endpoints);
    view.ShowLatestVersion(version);
    parts.responder.ReadBaselines();
    return version;
}

void RobotApp::ChooseStatus(int statusIndex) {
    std::lock_guard lock(m_statusMutex);
    if (closing()) return;
    if (m_session.offline.load()) {
        // Offline (kicked, or "离线" chosen): a new channel session with the chosen status.
        if (!ChannelLogin(m_session, m_config.endpoints, statusIndex))
            m_screen.ShowMessage("重新登录失败，仍处于离线状态。", "【岚汐】友情提示：");
        return;
    }
    // Polling pauses before the server hears of it, so no poll races the status change.
    if (statusIndex == 6) m_session.offline.store(true);
    ChangeStatus(m_session, m_config.endpoints, statusIndex);
}

void RobotApp::Close() {
    std::lock_guard lock(m_statusMutex);
    m_closing.store(true, std::memory_order_release);
    ChannelLogout(m_session, m_config.endpoints);
    if (m_parts->store.LibraryUnsaved() &&
        m_screen.AskOkCancel("您还有未储存的的词库，是否保存？", "【岚汐】友情提示："))
        (void)m_parts->store.SaveReplyLibrary();
}

}  // namespace lanxi
