#include "app/robot_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include <malloc.h>

#include <openssl/crypto.h>

#include "app/explain.h"
#include "app/update_notice.h"
#include "channel/handlers.h"
#include "channel/poll_loop.h"
#include "channel/router.h"
#include "contacts/contacts.h"
#include "contacts/lookup.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "groups/group_manager.h"
#include "login/channel_session.h"
#include "login/digest.h"
#include "login/web_login.h"
#include "outgoing/custom_face.h"
#include "outgoing/pictures.h"
#include "outgoing/send.h"
#include "outgoing/workers.h"
#include "platform/credential_store.h"
#include "platform/platform.h"
#include "robot/responder.h"
#include "robot/watchdog.h"
#include "settings/settings_store.h"

namespace lanxi {

namespace {

// The logout at close may not hold the process for long: a service manager's stop time-out
// is 90 s, and nothing waits for its answer anyway.
constexpr int kLogoutTimeoutSeconds = 3;
// How long the close waits for a status change still waiting for its answer (its own time-out
// is the exchange's default of 90 s); the logout goes out without it after that.
constexpr int kCloseStatusWaitMs = 1000;

// The caption of the robot's own message boxes and questions.
constexpr const char* kHintCaption = "【岚汐】友情提示：";

// The router's calls out: friend, group and temporary-chat messages to the robot's
// responder, group system notices to group management. The router has just put the message
// in the message box; the reply the responder chose, if any, goes to that row.
class RobotHandlers : public MessageHandlers {
public:
    using Observer = std::function<void(const RoutedEvent&)>;
    RobotHandlers(RobotResponder& responder, GroupManager& groups, Screen& screen, Observer observe)
        : m_responder(responder), m_groups(groups), m_screen(screen), m_observe(std::move(observe)) {}
    void Observe(const RoutedEvent& event) override { m_observe(event); }
    void OnFriendMessage(const std::string& account, const std::string& fromUin, const std::string& message) override {
        Show(m_responder.OnFriendMessage(account, fromUin, message));
    }
    void OnGroupMessage(const std::string& groupNumber, const std::string& groupCode, const std::string& message,
                        const std::string& groupUin, const std::string& senderAccount) override {
        Show(m_responder.OnGroupMessage(groupNumber, groupCode, message, groupUin, senderAccount));
    }
    void OnTempMessage(const std::string& account, const std::string& fromUin, const std::string& chatId,
                       const std::string& message) override {
        Show(m_responder.OnTempMessage(account, fromUin, chatId, message));
    }
    void HandleGroupNotice(const std::string& element) override { m_groups.HandleGroupNotice(element); }

private:
    void Show(const ChosenReply& reply) {
        if (!reply.text.empty()) m_screen.ShowInboxReply(reply.text, reply.source);
    }

    RobotResponder& m_responder;
    GroupManager& m_groups;
    Screen& m_screen;
    Observer m_observe;
};

// The join requests the feed has announced and not yet seen answered, newest last; the
// oldest are forgotten beyond a few hundred, so the list stays small whatever arrives.
class JoinFlags {
public:
    void Add(const std::string& flag) {
        std::lock_guard lock(m_mutex);
        if (std::find(m_flags.begin(), m_flags.end(), flag) != m_flags.end()) return;
        m_flags.push_back(flag);
        if (m_flags.size() > 256) m_flags.pop_front();
    }
    bool Take(const std::string& flag) {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_flags.begin(), m_flags.end(), flag);
        if (it == m_flags.end()) return false;
        m_flags.erase(it);
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_flags;
};

PollPacing PacingOf(const SystemConfig& config) {
    PollPacing pacing;
    pacing.deadAfter = std::chrono::seconds(config.DeadSessionSeconds);
    return pacing;
}

std::vector<PictureRow> RowsOf(const PictureList& pictures) {
    std::vector<std::string> tags = pictures.Tags(), names = pictures.Names();
    std::vector<PictureRow> rows;
    for (std::size_t i = 0; i < tags.size() && i < names.size(); ++i) rows.push_back({tags[i], names[i]});
    return rows;
}

const char* StatusLogName(Status status) {
    static constexpr const char* names[] = {"Q我吧", "在线", "离开", "忙碌", "勿扰", "隐身", "离线"};
    return names[IndexOf(StatusFromIndex(IndexOf(status)))];
}

}  // namespace

// The robot's parts, built in dependency order and destroyed in reverse: whatever runs a
// thread (poll, workers, watchdog timer) is declared last so that it stops first.
struct RobotApp::Parts {
    explicit Parts(RobotApp& app)
        : store(app.m_folder, app.m_settings, library, rules),
          plugins(
              app.m_folder,
              PluginHostOptions{.helperProgram = {},
                                .timeLimitMs = app.m_config.PluginTimeLimitMs,
                                .memoryLimitMb = static_cast<std::size_t>(app.m_config.PluginMemoryMb)},
              [&app](const PluginFailure& failure) { app.m_screen.ShowPluginFailure(failure.file, failure.reason); }),
          contacts(app.m_session, app.m_config.Endpoints, app.m_queue, app.m_screen),
          watchdog(*app.m_platform.Windows, *app.m_platform.Time),
          power(*app.m_platform.Programs, app.m_config.PowerOffCommand),
          guard(*app.m_platform.Time, app.m_config.RepliesPerMinute, [&app] { return app.m_session.Copy().Account; }),
          responder(ResponderLinks{app.m_settings, library, plugins, app.m_queue, watchdog, *app.m_platform.Programs,
                                   power, app.m_config.LauncherCommand, app.m_config.StatisticsFile}),
          groups(app.m_settings, rules, app.m_session, app.m_config.Endpoints, app.m_queue),
          handlers(responder, groups, app.m_screen, [this, &app](const RoutedEvent& routed) { Announce(app, routed); }),
          router(app.m_session, app.m_config.Endpoints, app.m_screen, count, app.m_settings, app.m_queue, handlers),
          sender(app.m_session, app.m_config.Endpoints, app.m_settings, pictures),
          performer(app.m_settings, sender, [this](const OutgoingJob& job) { contacts.FillRow(job); }),
          poll(
              app.m_session, app.m_config.Endpoints, app.m_screen,
              [this, &app](const std::string& element, EventKind kind) {
                  app.m_metrics.CountEvent(static_cast<int>(kind));
                  router.RouteEvent(element, kind);
              },
              app.m_closing, PacingOf(app.m_config)),
          workers(app.m_queue, [this, &app](const OutgoingJob& job) {
              if (job.kind == JobKind::FriendText || job.kind == JobKind::GroupText || job.kind == JobKind::TempText) {
                  app.m_metrics.CountReply(job.source);
              }
              performer.Perform(job);
          }) {
        responder.UseGuard(&guard);
        sender.SetReportObserver([this](const SendReport& report) {
            if (feed.HasSubscribers()) feed.Publish(FeedEventOf(report));
        });
        store.SetPluginStateSaver([this] {
            if (!plugins.SavePluginStates()) LogWarning("plugins", "a plugin state file could not be written");
        });
    }

    // Hands an event the router read to the feed; a member's number is looked up only while
    // someone watches.
    void Announce(RobotApp& app, const RoutedEvent& routed) {
        if (!feed.HasSubscribers()) return;
        FeedEvent event;
        auto numberOf = [&app](const std::string& uin) {
            return AccountOf(app.m_session, app.m_config.Endpoints, uin, LookupMode::Friend);
        };
        if (!FeedEventOf(routed, numberOf, event)) return;
        if (event.kind == FeedEvent::Kind::JoinRequest) joinFlags.Add(event.flag);
        feed.Publish(event);
    }

    EventFeed feed;
    JoinFlags joinFlags;
    ReplyLibrary library;
    GroupRuleTable rules;
    SettingsStore store;
    PluginHost plugins;
    std::vector<SkippedPlugin> skipped;  // of the last scan
    PictureList pictures;
    Contacts contacts;
    NewMessageCount count;
    Watchdog watchdog;
    CommandPowerControl power;
    ReplyGuard guard;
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

namespace {

// glibc raises its mmap threshold each time a large block is freed, so after one oversized
// answer every later one lands in a thread's arena and stays resident for good. A fixed
// threshold gives each large answer its own mapping, returned to the system when freed: a
// robot that runs for months keeps its size.
void KeepLargeBlocksMapped() {
    static const bool done = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
    (void)done;
}

}  // namespace

RobotApp::RobotApp(Screen& screen, PlatformServices& platform, SystemConfig config, std::string folder,
                   std::optional<std::string> environmentPassword)
    : m_screen(screen), m_platform(platform), m_config(std::move(config)), m_folder(std::move(folder)),
      m_credentials(m_folder, *platform.Credentials, std::move(environmentPassword)),
      m_parts(std::make_unique<Parts>(*this)) {
    KeepLargeBlocksMapped();
    // One-time library set-up while the login form is filled in, not during the sign-in.
    PrepareHttp();
    PrepareDigests();
}

RobotApp::~RobotApp() {
    m_closing.store(true, std::memory_order_release);
    m_parts->watchdogTimer.reset();
    m_parts->workers.Stop();
    m_parts->poll.Stop();
}

// --- signing in ------------------------------------------------------------------------------

LoginPrefill RobotApp::Prefill(const std::string& accountOption) const {
    RefuseUiThread("RobotApp::Prefill");
    return m_credentials.Prefill(accountOption);
}

RobotApp::SignInResult RobotApp::SignIn(const std::string& account, const std::string& password,
                                        PasswordSource source, Status status) {
    RefuseUiThread("RobotApp::SignIn");
    std::string trimmedAccount = Trim(account);
    // The account is remembered (a small file written safely, a disk flush) while the
    // sign-in's requests run: neither waits for the other.
    std::thread remember([&] {
        try {
            m_credentials.BeforeAttempt(trimmedAccount);
        } catch (const std::exception& e) {
            LogWarning("files", std::string("the account could not be remembered: ") + e.what());
        }
    });
    LoginContext context{m_session, m_config.Endpoints, m_screen};
    LoginOutcome outcome = lanxi::SignIn(context, trimmedAccount, password, status);
    remember.join();
    if (outcome == LoginOutcome::SignedIn) {
        std::string trimmed = Trim(password);
        m_credentials.AfterSuccess(trimmedAccount, trimmed, source);
        OPENSSL_cleanse(trimmed.data(), trimmed.size());
        LogInfo("session", "signed in as " + trimmedAccount + ", status " + StatusLogName(status));
        m_status.store(IndexOf(status), std::memory_order_relaxed);
        return SignInResult::SignedIn;
    }
    switch (outcome) {
    case LoginOutcome::CaptchaClosed:
        LogWarning("session", "sign-in abandoned at the captcha");
        return SignInResult::CaptchaClosed;
    case LoginOutcome::Unreachable:
        LogWarning("session", "sign-in of " + trimmedAccount + " failed: the login service did not answer");
        return SignInResult::Unreachable;
    default:
        LogWarning("session", "sign-in of " + trimmedAccount + " failed");
        return SignInResult::Failed;
    }
}

std::string RobotApp::StartUp() {
    RefuseUiThread("RobotApp::StartUp");
    Parts& parts = *m_parts;
    const Endpoints& endpoints = m_config.Endpoints;
    parts.count.Reset();
    m_screen.SetBoxCaption("盒子");

    m_screen.ShowSignature(LoadSignature(m_session, endpoints));
    m_screen.ShowAvatar(LoadAvatar(m_session, endpoints));
    m_screen.ShowOwnNick(LoadOwnNick(m_session, endpoints));
    m_screen.LoadWindows();

    // Everything that reads the settings (polling, workers) starts after these.
    {
        std::lock_guard lock(m_storeMutex);
        parts.store.LoadReplyLibrary();
        parts.store.LoadSettings();
        parts.store.CaptureSettings();
    }
    (void)RescanPlugins();

    parts.contacts.LoadFriendList();
    parts.contacts.LoadGroupList();
    m_screen.ShowPictures(LoadPictureList(m_session, endpoints, parts.pictures));
    // The statistics baselines come before the first message can ask for a report, or an
    // early report would count the whole total as earned.
    parts.responder.ReadBaselines();

    parts.poll.Start();
    // The row fills queued above start being performed here.
    parts.workers.Start(5, 50);
    // Without a display no window is ever found: the drop time then follows the clock,
    // read when asked for, and nothing wakes ten times a second to look.
    if (m_platform.Windows->HasDisplay()) parts.watchdogTimer.emplace(parts.watchdog);
    else parts.watchdog.PassOnRead();
    m_screen.StartUpDone();

    std::string version = ReadLatestVersion(endpoints);
    m_screen.ShowLatestVersion(version);
    return version;
}

void RobotApp::ChooseStatus(Status status) {
    RefuseUiThread("RobotApp::ChooseStatus");
    std::lock_guard lock(m_statusMutex);
    if (closing()) return;
    if (m_session.offline.load()) {
        if (status == Status::Offline) return;
        // Offline (kicked, or 离线 chosen): a new channel session with the chosen status.
        if (!ChannelLogin(m_session, m_config.Endpoints, status)) {
            LogWarning("session", "signing in again failed; still offline");
            m_screen.ShowStatus(Status::Offline);
            m_screen.ShowMessage("重新登录失败，仍处于离线状态。", kHintCaption);
            return;
        }
        LogInfo("session", std::string("online again, status ") + StatusLogName(status));
        m_status.store(IndexOf(status), std::memory_order_relaxed);
        return;
    }
    // Polling pauses before the server hears of it, so no poll races the status change.
    if (status == Status::Offline) m_session.offline.store(true);
    ChangeStatus(m_session, m_config.Endpoints, status);
    LogInfo("session", std::string("status ") + StatusLogName(status));
    m_status.store(IndexOf(status), std::memory_order_relaxed);
}

// --- the settings window -----------------------------------------------------------------------

SettingsSnapshot RobotApp::ReadSettings() {
    RefuseUiThread("RobotApp::ReadSettings");
    std::lock_guard lock(m_storeMutex);
    return {m_parts->store.Form(), m_parts->store.RuleList().Rows()};
}

SettingsSnapshot RobotApp::CloseSettings(SettingsForm form, std::vector<GroupRule> rules) {
    RefuseUiThread("RobotApp::CloseSettings");
    std::lock_guard lock(m_storeMutex);
    SettingsStore& store = m_parts->store;
    store.Form() = std::move(form);
    store.RuleList().Fill(std::move(rules));
    // The save runs the boxes' leave rules, for a box closed with the cursor still in it.
    if (FileResult saved = store.SaveSettings(); !saved.ok) LogWarning("files", "settings not saved: " + saved.reason);
    store.CaptureSettings();
    return {store.Form(), store.RuleList().Rows()};
}

std::vector<PluginRow> RobotApp::PluginList() {
    RefuseUiThread("RobotApp::PluginList");
    std::vector<PluginRow> rows;
    for (PluginEntry& entry : m_parts->plugins.Entries()) rows.push_back({std::move(entry), false, {}});
    std::lock_guard lock(m_storeMutex);
    for (const SkippedPlugin& skipped : m_parts->skipped) {
        PluginRow row;
        row.Entry.file = skipped.file;
        row.Skipped = true;
        row.Reason = skipped.reason;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PluginRow> RobotApp::RescanPlugins() {
    RefuseUiThread("RobotApp::RescanPlugins");
    std::vector<SkippedPlugin> skipped = m_parts->plugins.ScanPlugins();
    m_parts->plugins.LoadPluginStates();
    for (const SkippedPlugin& s : skipped) LogWarning("plugins", "skipped " + s.file + ": " + s.reason);
    {
        std::lock_guard lock(m_storeMutex);
        m_parts->skipped = std::move(skipped);
    }
    return PluginList();
}

bool RobotApp::SetPluginEnabled(std::size_t index, bool enabled) {
    RefuseUiThread("RobotApp::SetPluginEnabled");
    // In memory only: the state files are written with the settings when the window closes,
    // so that 刷新 before that brings back the ticks of the files.
    return m_parts->plugins.SetEnabled(index, enabled);
}

// --- the keyword library editor -----------------------------------------------------------------

std::vector<ReplyPair> RobotApp::LibraryRows() {
    RefuseUiThread("RobotApp::LibraryRows");
    std::lock_guard lock(m_storeMutex);
    return m_parts->store.KeywordList().Rows();
}

void RobotApp::EditLibraryCell(std::size_t row, int column, std::string text) {
    RefuseUiThread("RobotApp::EditLibraryCell");
    std::lock_guard lock(m_storeMutex);
    m_parts->store.KeywordList().SetCell(row, column, std::move(text));
}

void RobotApp::AddLibraryRow(ReplyPair pair) {
    RefuseUiThread("RobotApp::AddLibraryRow");
    std::lock_guard lock(m_storeMutex);
    m_parts->store.KeywordList().Append(std::move(pair));
}

void RobotApp::DeleteLibraryRow(std::size_t row) {
    RefuseUiThread("RobotApp::DeleteLibraryRow");
    std::lock_guard lock(m_storeMutex);
    m_parts->store.KeywordList().Erase(row);
}

FileResult RobotApp::SaveLibrary() {
    RefuseUiThread("RobotApp::SaveLibrary");
    std::lock_guard lock(m_storeMutex);
    FileResult result = m_parts->store.SaveReplyLibrary();
    if (!result.ok) LogWarning("files", "keyword library not saved: " + result.reason);
    return result;
}

std::vector<ReplyPair> RobotApp::ReloadLibrary() {
    RefuseUiThread("RobotApp::ReloadLibrary");
    std::lock_guard lock(m_storeMutex);
    m_parts->store.LoadReplyLibrary();
    return m_parts->store.KeywordList().Rows();
}

bool RobotApp::LibraryUnsaved() {
    RefuseUiThread("RobotApp::LibraryUnsaved");
    std::lock_guard lock(m_storeMutex);
    return m_parts->store.LibraryUnsaved();
}

// --- the message box and the send window ---------------------------------------------------------

void RobotApp::OpenInbox() {
    RefuseUiThread("RobotApp::OpenInbox");
    m_parts->count.Reset();
    m_screen.SetBoxCaption("盒子");
}

FileResult RobotApp::ExportInbox(const std::vector<InboxRow>& rows) {
    RefuseUiThread("RobotApp::ExportInbox");
    std::string name = m_folder + InboxExportFileName();
    FileResult result = ReplaceFileAtomically(name, InboxExportText(rows));
    if (result.ok) {
        m_screen.ShowMessage("导出完毕，文件名为\r\n" + name.substr(m_folder.size()), kHintCaption);
    } else {
        LogWarning("files", "message box not exported: " + result.reason);
        m_screen.ShowMessage("导出失败", kHintCaption);
    }
    return result;
}

Conversation RobotApp::ChooseConversation(ContactList list, int row, const std::string& name) {
    RefuseUiThread("RobotApp::ChooseConversation");
    Conversation conversation;
    if (row < 0) return conversation;
    auto index = static_cast<std::size_t>(row);
    if (list == ContactList::Friends) {
        std::vector<std::string> uins = m_parts->contacts.FriendUins();
        if (index >= uins.size()) return conversation;
        conversation = {Conversation::Friend, name, uins[index], {}};
    } else {
        std::vector<std::string> gids = m_parts->contacts.GroupGids(), codes = m_parts->contacts.GroupCodes();
        if (index >= gids.size()) return conversation;
        conversation = {Conversation::Group, name, gids[index], index < codes.size() ? codes[index] : std::string()};
    }
    return conversation;
}

Explanation RobotApp::Explain(ExplainChat chat, const std::string& message, const std::string& sender) {
    RefuseUiThread("RobotApp::Explain");
    return ExplainReply(chat, ExplainReceived(chat, message), sender, *m_settings.Get(), *m_parts->library.Snapshot(),
                        m_parts->plugins);
}

SendCounts RobotApp::SendOutcomes() {
    RefuseUiThread("RobotApp::SendOutcomes");
    return m_parts->sender.Counts();
}

bool RobotApp::Send(const Conversation& conversation, const std::string& text) {
    RefuseUiThread("RobotApp::Send");
    if (text.empty()) {
        m_screen.ShowMessage("请输入内容！", kHintCaption);
        return false;
    }
    switch (conversation.Kind) {
    case Conversation::Friend:
        m_queue.Enqueue(JobKind::FriendText, conversation.Target, text);
        return true;
    case Conversation::Group:
        m_queue.Enqueue(JobKind::GroupText, conversation.Target, text, conversation.Extra);
        return true;
    case Conversation::None:
        break;
    }
    return false;
}

bool RobotApp::AutoReplyOn() { return m_settings.Get()->AutoReply; }

// --- the picture window ----------------------------------------------------------------------------

std::vector<PictureRow> RobotApp::Pictures() {
    RefuseUiThread("RobotApp::Pictures");
    return RowsOf(m_parts->pictures);
}

std::vector<PictureRow> RobotApp::ReloadPictures() {
    RefuseUiThread("RobotApp::ReloadPictures");
    (void)LoadPictureList(m_session, m_config.Endpoints, m_parts->pictures);
    return RowsOf(m_parts->pictures);
}

std::string RobotApp::PicturePreview(std::size_t row) {
    RefuseUiThread("RobotApp::PicturePreview");
    std::vector<std::string> names = m_parts->pictures.Names();
    if (row >= names.size()) return {};
    return PreviewPicture(m_config.Endpoints, names[row]);
}

std::vector<PictureRow> RobotApp::UploadPictures(const std::vector<std::string>& gbkPaths) {
    RefuseUiThread("RobotApp::UploadPictures");
    for (const std::string& path : gbkPaths) {
        std::string bytes;
        // An unreadable file goes up as an empty file part; the reload shows what came of it.
        if (FileResult read = ReadWholeFile(path, bytes); !read.ok) LogWarning("files", "upload: " + read.reason);
        UploadPicture(m_config.Endpoints, bytes, path);
        (void)LoadPictureList(m_session, m_config.Endpoints, m_parts->pictures);
    }
    return RowsOf(m_parts->pictures);
}

// --- the lists -------------------------------------------------------------------------------------

void RobotApp::ReloadFriends() {
    RefuseUiThread("RobotApp::ReloadFriends");
    m_parts->contacts.LoadFriendList();
}
void RobotApp::ReloadGroups() {
    RefuseUiThread("RobotApp::ReloadGroups");
    m_parts->contacts.LoadGroupList();
}

// --- the network front ends ----------------------------------------------------------------------

EventFeed& RobotApp::Feed() { return m_parts->feed; }
const Contacts& RobotApp::ContactLists() const { return m_parts->contacts; }

bool RobotApp::AnswerJoinRequest(const std::string& flag, bool approve, const std::string& reason) {
    RefuseUiThread("RobotApp::AnswerJoinRequest");
    auto colon = flag.find(':');
    if (colon == std::string::npos || !m_parts->joinFlags.Take(flag)) return false;
    m_parts->groups.AnswerJoinRequest(flag.substr(0, colon), flag.substr(colon + 1), approve, reason);
    LogInfo("groups", "join request " + flag + (approve ? " approved" : " refused") + " by a network front end");
    return true;
}

// --- closing ---------------------------------------------------------------------------------------

bool RobotApp::Close() {
    RefuseUiThread("RobotApp::Close");
    // Set first: a status choice made from now on does nothing.
    m_closing.store(true, std::memory_order_release);
    // Tried in short steps rather than with a timed lock: ThreadSanitizer does not follow
    // pthread_mutex_timedlock and would take the unlock for one of a mutex never locked.
    std::unique_lock lock(m_statusMutex, std::defer_lock);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseStatusWaitMs);
    while (!lock.try_lock() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!lock.owns_lock())
        LogWarning("session", "a status change is still waiting for its answer; logging out without waiting for it");
    ChannelLogout(m_session, m_config.Endpoints, kLogoutTimeoutSeconds);
    LogInfo("session", "logged out");
    if (!LibraryUnsaved()) return false;
    if (m_screen.AskOkCancel("您还有未储存的的词库，是否保存？", kHintCaption)) (void)SaveLibrary();
    return true;
}

void RobotApp::EndProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace lanxi
