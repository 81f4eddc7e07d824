#pragma once
// What a console outside the process sees of the robot and may change: a screen that stands
// between the robot and the front end's own screen and keeps what was shown (message box,
// lists, status, session health), the last log entries, and the steering operations of the
// windows (status, send, keyword library with its tester, settings, plugins), with the same
// rules as the windows because they are the windows' operations.
//
// The screen calls come on the robot's threads; they record, tell the listener and return.
// Everything else may block and is called from the console's own threads. Texts are GBK.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/robot_app.h"
#include "foundation/log.h"
#include "foundation/screen.h"

namespace lanxi {

struct ConsoleInboxRow {
    std::uint64_t Seq = 0;
    std::string Label, Time, Line;
    std::string Reply, Source;  // what the robot answered the message with, and why
};

struct ConsoleLogEntry {
    std::uint64_t Seq = 0;
    LogLevel Level = LogLevel::Info;
    std::string Area, Text;
};

struct ConsoleContact {
    std::string Name, Id;  // the list's name cell and its number cell (uin or group code)
};

struct ConsoleView {
    std::string Account;
    Status ShownStatus = Status::Offline;
    bool Answering = true;
    std::string SessionNotice;  // the last session health text (empty while all is well)
    std::vector<ConsoleContact> Friends, Groups;
    std::vector<ConsoleInboxRow> Inbox;  // newest first
    std::vector<ConsoleLogEntry> Log;    // oldest first
    std::vector<std::string> Notices;    // message boxes the robot showed, oldest first
};

// Which part of the view changed, for a live display.
enum class ConsoleChange { Inbox, Lists, Status, Session, Log, Notice };

class ConsoleDoor : public Screen {
public:
    static constexpr std::size_t kInboxRows = 200;
    static constexpr std::size_t kLogEntries = 200;

    // `inner` is the front end's own screen: every call reaches it as before.
    explicit ConsoleDoor(Screen& inner);

    // The robot to steer; set once, before the console serves.
    void Attach(RobotApp& app) { m_app = &app; }
    RobotApp* App() const { return m_app; }

    // Called on whichever thread made the change, with the door's lock released; it must
    // only queue and return. Set before the robot starts.
    void SetListener(std::function<void(ConsoleChange)> listener);

    // A log sink that keeps the last entries and hands every entry on to `next`.
    LogSink TeeLog(LogSink next);
    void RecordLog(LogLevel level, std::string_view area, std::string_view text);

    ConsoleView View() const;
    // Inbox rows and log entries after the given sequence numbers, for a live display.
    std::vector<ConsoleInboxRow> InboxAfter(std::uint64_t seq) const;
    std::vector<ConsoleLogEntry> LogAfter(std::uint64_t seq) const;
    MetricsView Figures() const;

    // --- steering (each needs Attach) -----------------------------------------------------
    // Sends `text` to row `row` of the friend or group list, as the send window does. False
    // with `error` when the row is not there or the text is empty.
    bool SendTo(ContactList list, int row, const std::string& text, std::string& error);
    // The rows of the keyword library whose keyword or reply holds `needle` (all for empty),
    // as indexes into LibraryRows.
    std::vector<std::size_t> SearchLibrary(const std::string& needle);

    // --- Screen ------------------------------------------------------------------------------
    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskOkCancel(const std::string& text, const std::string& caption) override;
    void Busy() override;
    void Idle() override;
    std::optional<std::string> AskCaptcha(const std::string& pictureBytes) override;
    std::optional<std::string> AskCaptchaWithRefresh(const std::string& pictureBytes,
                                                     const std::function<std::string()>& newPicture) override;
    void AddInboxRow(const std::string& label, const std::string& time, const std::string& line) override;
    bool InboxVisible() override;
    void SetBoxCaption(const std::string& caption) override;
    void SetListRows(ContactList list, int rows) override;
    void SetListCell(ContactList list, int row, int column, const std::string& text) override;
    void ShowStatus(Status status) override;
    void ShowSessionState(bool answering, const std::string& text) override;
    void ShowInboxReply(const std::string& reply, const std::string& source) override;
    void ShowPluginFailure(const std::string& file, const std::string& reason) override;
    void ShowSignature(const std::string& signature) override;
    void ShowAvatar(const std::string& pictureBytes) override;
    void ShowOwnNick(const std::string& nick) override;
    void LoadWindows() override;
    void ShowPictures(const std::vector<std::string>& tags) override;
    void StartUpDone() override;
    void ShowLatestVersion(const std::string& version) override;

private:
    void Tell(ConsoleChange change);

    Screen& m_inner;
    RobotApp* m_app = nullptr;
    mutable std::mutex m_mutex;
    std::function<void(ConsoleChange)> m_listener;
    std::uint64_t m_inboxSeq = 0, m_logSeq = 0;
    std::deque<ConsoleInboxRow> m_inbox;  // newest first
    std::deque<ConsoleLogEntry> m_log;    // oldest first
    std::deque<std::string> m_notices;
    std::vector<std::vector<std::string>> m_friends, m_groups;  // cells as the lists hold them
    Status m_status = Status::Offline;
    bool m_answering = true;
    std::string m_sessionNotice;
};

}  // namespace lanxi
