#pragma once
// One robot, wired, and the whole API a front end uses: sign-in with the credential policy,
// the start-up, the status list, and every operation behind the windows (settings, plugins,
// keyword library, message box, send window, pictures) and the close.
//
// Threading: every member function here may block on the network or the disk, so none is
// ever called on a screen's UI thread (see foundation/screen.h). A desktop front end runs
// them on a worker thread and shows the results when they come back; the terminal robot
// calls them from its own threads. They may be called from several threads at once.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/credentials.h"
#include "app/event_feed.h"
#include "app/launch.h"
#include "app/metrics.h"
#include "channel/inbox.h"
#include "foundation/files.h"
#include "foundation/screen.h"
#include "login/session.h"
#include "outgoing/queue.h"
#include "outgoing/send.h"
#include "plugins/host.h"
#include "robot/explain.h"
#include "settings/settings.h"
#include "settings/settings_form.h"
#include "settings/system_config.h"
#include "settings/tables.h"

namespace lanxi {

class Contacts;

// What the settings window shows when it opens.
struct SettingsSnapshot {
    SettingsForm Form;
    std::vector<GroupRule> Rules;
};

// One row of the plugin list: a registered plugin, or a file that was left out (greyed, with
// its reason, so a plugin author sees why).
struct PluginRow {
    PluginEntry Entry;       // for a skipped file only Entry.file is set
    bool Skipped = false;
    std::string Reason;      // why it was skipped
};

// The send window's conversation: a friend (FriendText to the uin) or a group (GroupText to
// the gid, with the group code). None until a row is chosen.
struct Conversation {
    enum Chat { None = 0, Friend = 1, Group = 2 };
    Chat Kind = None;
    std::string Name, Target, Extra;
};

// One row of the picture window: the tag a message uses and the service's file name.
struct PictureRow {
    std::string Tag, Name;
};

class RobotApp {
public:
    // `folder` is the working folder holding config/, plugin/ and 岚汐配置文件/ ("" for the
    // current directory, else ending in "/"). `platform` is kept by reference.
    RobotApp(Screen& screen, PlatformServices& platform, SystemConfig config, std::string folder = {},
             std::optional<std::string> environmentPassword = std::nullopt);
    ~RobotApp();  // stops the robot's threads (the process may also just end)
    RobotApp(const RobotApp&) = delete;
    RobotApp& operator=(const RobotApp&) = delete;

    // --- signing in -----------------------------------------------------------------------

    // The account and password the login offers (see CredentialPolicy).
    LoginPrefill Prefill(const std::string& accountOption = {}) const;

    // The web login and channel login with the credential policy around it: the account is
    // remembered before the attempt, a typed password kept only after success. Asks the
    // screen for a captcha when the server wants one; failures have been shown when this
    // returns.
    // Unreachable: failed as Failed, but the login service never answered, so nothing
    // refused the account and a later attempt may succeed.
    enum class SignInResult { SignedIn, Failed, CaptchaClosed, Unreachable };
    SignInResult SignIn(const std::string& account, const std::string& password, PasswordSource source,
                        Status status);

    // The start-up after a successful sign-in, strictly in order, each step shown on the
    // screen; returns the latest version.
    std::string StartUp();

    // The status list: while offline a new channel session with the status, else a status
    // change (Offline pauses polling first). A failed re-login shows Offline again.
    void ChooseStatus(Status status);

    // --- the settings window ----------------------------------------------------------------

    SettingsSnapshot ReadSettings();
    // Closing the window: the plugin states, zrset.ini (the boxes' leave rules applied by the
    // save) and group.ini are saved and the settings captured. Returns the form as saved.
    SettingsSnapshot CloseSettings(SettingsForm form, std::vector<GroupRule> rules);

    // The plugin tab: registered plugins with their ticks, then the skipped files.
    std::vector<PluginRow> PluginList();
    // 刷新: scans plugin/ again and reads the ticks.
    std::vector<PluginRow> RescanPlugins();
    // A tick changed: applies at once; the state files are written by CloseSettings.
    bool SetPluginEnabled(std::size_t index, bool enabled);

    // --- the keyword library editor ----------------------------------------------------------

    std::vector<ReplyPair> LibraryRows();
    // One edit of the editor's list each (a real change marks the library unsaved).
    void EditLibraryCell(std::size_t row, int column, std::string text);  // column 0 keyword, 1 reply
    void AddLibraryRow(ReplyPair pair);
    void DeleteLibraryRow(std::size_t row);
    // 保存: writes reply.ini and puts the rows into use.
    FileResult SaveLibrary();
    // 取消 or the close box: the rows of reply.ini again.
    std::vector<ReplyPair> ReloadLibrary();
    bool LibraryUnsaved();

    // --- the message box and the send window --------------------------------------------------

    // 盒子: the new-message count goes to 0 and the button's caption back to "盒子".
    void OpenInbox();
    // 导出文件: writes the rows to a new file in the working folder and shows the outcome.
    FileResult ExportInbox(const std::vector<InboxRow>& rows);
    // A row of the friend or group list chosen (rows count from 0); `name` is its name cell.
    Conversation ChooseConversation(ContactList list, int row, const std::string& name);
    // 发送: queues the text for the conversation. An empty text shows "请输入内容！".
    bool Send(const Conversation& conversation, const std::string& text);
    // Whether queued texts go out: while 启动自动回复 is off (as last saved) the send workers
    // drop them.
    bool AutoReplyOn();
    // How many sends the service accepted, refused (with a retcode) or that got no readable
    // answer, since the robot started; each one is also in the log (area "send").
    SendCounts SendOutcomes();

    // --- the picture window ---------------------------------------------------------------------

    std::vector<PictureRow> Pictures();
    std::vector<PictureRow> ReloadPictures();
    std::string PicturePreview(std::size_t row);
    // Each file is uploaded, then the list reloaded; returns the new list.
    std::vector<PictureRow> UploadPictures(const std::vector<std::string>& gbkPaths);

    // --- the lists -----------------------------------------------------------------------------

    void ReloadFriends();
    void ReloadGroups();

    // --- the network front ends ---------------------------------------------------------------

    // The robot's incoming events and send outcomes (see app/event_feed.h).
    EventFeed& Feed();
    // Approves, or refuses with `reason` (GBK), the join request a feed event named by its
    // flag. False (nothing sent) for a flag the feed never gave or one already answered.
    bool AnswerJoinRequest(const std::string& flag, bool approve, const std::string& reason);
    // What app/remote_door.h builds on: the contact lists as last loaded, and the send queue.
    const Contacts& ContactLists() const;
    OutgoingQueue& Queue() { return m_queue; }

    // --- closing ------------------------------------------------------------------------------

    // Stops polling and logs the session out; offers to save an unsaved keyword library. A
    // status change still waiting for its answer and the logout hold it up for four seconds
    // at most together. The caller then ends the process: at once when the library question
    // was asked (true), else after its exit display.
    bool Close();
    // Ends the process at once with `code`: no thread is joined, nothing else runs.
    [[noreturn]] static void EndProcess(int code);

    // --- watching from outside ----------------------------------------------------------------

    // What the robot would answer `message` (GBK) from `sender` with the keyword library, the
    // settings and the plugins it uses now, and why. Nothing is sent.
    Explanation Explain(ExplainChat chat, const std::string& message, const std::string& sender);
    const RobotMetrics& Metrics() const { return m_metrics; }
    // The status last signed in with or chosen; Offline while the session is not open.
    Status CurrentStatus() {
        return m_session.offline.load() ? Status::Offline : StatusFromIndex(m_status.load(std::memory_order_relaxed));
    }

    bool closing() const { return m_closing.load(std::memory_order_acquire); }
    WebSession& Session() { return m_session; }
    const Endpoints& Ends() const { return m_config.Endpoints; }

private:
    struct Parts;

    Screen& m_screen;
    PlatformServices& m_platform;
    SystemConfig m_config;
    std::string m_folder;
    CredentialPolicy m_credentials;
    WebSession m_session;
    OutgoingQueue m_queue;
    SettingsHolder m_settings;
    std::atomic<bool> m_closing{false};
    // A status change and the close do not interleave, but the close waits for one only briefly.
    std::mutex m_statusMutex;
    std::mutex m_storeMutex;   // the settings store's forms and models
    RobotMetrics m_metrics;
    std::atomic<int> m_status{IndexOf(Status::Offline)};
    std::unique_ptr<Parts> m_parts;
};

}  // namespace lanxi
