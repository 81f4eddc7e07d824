/*
 * ConsoleDoor stands in front of the front end's own Screen: every Screen call is handed on to
 * `m_inner`, and the calls that change what is shown are first recorded under `m_mutex` and then
 * announced through `Tell`. The console's threads read the records as copies (View, InboxAfter,
 * LogAfter, Figures) and steer the robot through SendTo and SearchLibrary, which need Attach. Log
 * entries reach the same records through the sink TeeLog returns. Inbox rows and log entries carry
 * increasing sequence numbers, so a live display can ask only for what came after the last one it
 * saw.
 */
#include "app/console_door.h"

namespace lanxi {

namespace {

// Most message-box texts kept for View; the oldest is dropped past this count.
constexpr std::size_t kNotices = 20;

// Each row holds the cells SetListRows and SetListCell fill: 0 is the row's position, 1 the
// number, 2 the name, so the name goes first into ConsoleContact. Every row has exactly three
// cells, because both setters create rows that way.
std::vector<ConsoleContact> ContactsOf(const std::vector<std::vector<std::string>>& rows) {
    std::vector<ConsoleContact> out;
    out.reserve(rows.size());
    for (const auto& cells : rows) out.push_back(ConsoleContact{cells[2], cells[1]});
    return out;
}

}  // namespace

ConsoleDoor::ConsoleDoor(Screen& inner) : m_inner(inner) {}

void ConsoleDoor::SetListener(std::function<void(ConsoleChange)> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

// The listener is copied under the lock and called after it is released, so a listener that calls
// back into the door (View, for example) does not wait on a lock its own thread holds.
void ConsoleDoor::Tell(ConsoleChange change) {
    std::function<void(ConsoleChange)> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener) listener(change);
}

// The lambda captures `this`, so the door must outlive every sink it returns. The entry reaches
// `next` before it is recorded and told.
LogSink ConsoleDoor::TeeLog(LogSink next) {
    return [this, next = std::move(next)](LogLevel level, std::string_view area, std::string_view text) {
        if (next) next(level, area, text);
        RecordLog(level, area, text);
    };
}

void ConsoleDoor::RecordLog(LogLevel level, std::string_view area, std::string_view text) {
    {
        std::lock_guard lock(m_mutex);
        // Sequence numbers start at 1, so LogAfter(0) returns every kept entry. Past kLogEntries
        // the oldest entry goes first, which keeps `m_log` oldest first.
        m_log.push_back(ConsoleLogEntry{++m_logSeq, level, std::string(area), std::string(text)});
        if (m_log.size() > kLogEntries) m_log.pop_front();
    }
    Tell(ConsoleChange::Log);
}

ConsoleView ConsoleDoor::View() const {
    ConsoleView view;
    // The account is read before the lock is taken, from the robot's own session copy. `m_app` is
    // read without the lock because Attach happens once, before the console serves.
    if (m_app) view.Account = m_app->Session().Copy().Account;
    std::lock_guard lock(m_mutex);
    // Once a robot is attached, its current status wins over the last one shown through
    // ShowStatus.
    view.ShownStatus = m_app ? m_app->CurrentStatus() : m_status;
    view.Answering = m_answering;
    view.SessionNotice = m_sessionNotice;
    view.Friends = ContactsOf(m_friends);
    view.Groups = ContactsOf(m_groups);
    view.Inbox.assign(m_inbox.begin(), m_inbox.end());
    view.Log.assign(m_log.begin(), m_log.end());
    view.Notices.assign(m_notices.begin(), m_notices.end());
    return view;
}

std::vector<ConsoleInboxRow> ConsoleDoor::InboxAfter(std::uint64_t seq) const {
    std::lock_guard lock(m_mutex);
    std::vector<ConsoleInboxRow> rows;
    for (const ConsoleInboxRow& row : m_inbox) {
        if (row.Seq <= seq) break;  // newest first: the rest are older
        rows.push_back(row);
    }
    return rows;
}

// The log is oldest first, so every entry is checked; a caller that passes the last Seq it saw
// receives only the newer ones.
std::vector<ConsoleLogEntry> ConsoleDoor::LogAfter(std::uint64_t seq) const {
    std::lock_guard lock(m_mutex);
    std::vector<ConsoleLogEntry> entries;
    for (const ConsoleLogEntry& entry : m_log) {
        if (entry.Seq > seq) entries.push_back(entry);
    }
    return entries;
}

MetricsView ConsoleDoor::Figures() const {
    MetricsView view;
    if (m_app) {
        view.robot = &m_app->Metrics();
        view.sends = m_app->SendOutcomes();
        view.online = !m_app->Session().offline.load();
    }
    std::lock_guard lock(m_mutex);
    view.answering = m_answering;
    return view;
}

bool ConsoleDoor::SendTo(ContactList list, int row, const std::string& text, std::string& error) {
    // The comma expression sets `error` and returns false in one statement; the later checks use
    // the same form.
    if (!m_app) return error = "the robot is not running", false;
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        const auto& rows = list == ContactList::Friends ? m_friends : m_groups;
        if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return error = "no such row", false;
        // Only the name is taken under the lock. ChooseConversation and Send may block, so they
        // run after the lock is released.
        name = rows[static_cast<std::size_t>(row)][2];
    }
    // The row is checked first, so a wrong row with an empty text reports "no such row".
    if (text.empty()) return error = "empty message", false;
    Conversation conversation = m_app->ChooseConversation(list, row, name);
    if (conversation.Kind == Conversation::None) return error = "no such row", false;
    if (!m_app->Send(conversation, text)) return error = "not queued", false;
    return true;
}

std::vector<std::size_t> ConsoleDoor::SearchLibrary(const std::string& needle) {
    std::vector<std::size_t> found;
    if (!m_app) return found;
    std::vector<ReplyPair> rows = m_app->LibraryRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A plain byte search in the keyword and the reply, case for case; an empty needle matches
        // every row. The indexes refer to the rows as LibraryRows returned them for this call.
        if (needle.empty() || rows[i].keyword.find(needle) != std::string::npos ||
            rows[i].reply.find(needle) != std::string::npos) {
            found.push_back(i);
        }
    }
    return found;
}

// --- Screen: record, hand on, tell --------------------------------------------------------------

void ConsoleDoor::ShowMessage(const std::string& text, const std::string& caption) {
    {
        std::lock_guard lock(m_mutex);
        // With a caption the notice reads "caption: text", for example "Login: wrong password";
        // with an empty caption it is the text alone.
        m_notices.push_back(caption.empty() ? text : caption + ": " + text);
        if (m_notices.size() > kNotices) m_notices.pop_front();
    }
    m_inner.ShowMessage(text, caption);
    // The listener is told only after the inner screen has returned from its own ShowMessage.
    Tell(ConsoleChange::Notice);
}

bool ConsoleDoor::AskOkCancel(const std::string& text, const std::string& caption) {
    return m_inner.AskOkCancel(text, caption);
}
void ConsoleDoor::Busy() { m_inner.Busy(); }
void ConsoleDoor::Idle() { m_inner.Idle(); }
std::optional<std::string> ConsoleDoor::AskCaptcha(const std::string& pictureBytes) {
    return m_inner.AskCaptcha(pictureBytes);
}
std::optional<std::string> ConsoleDoor::AskCaptchaWithRefresh(const std::string& pictureBytes,
                                                              const std::function<std::string()>& newPicture) {
    return m_inner.AskCaptchaWithRefresh(pictureBytes, newPicture);
}

void ConsoleDoor::AddInboxRow(const std::string& label, const std::string& time, const std::string& line) {
    {
        std::lock_guard lock(m_mutex);
        // Newest rows go to the front and the oldest drop from the back past kInboxRows; Reply and
        // Source stay empty until ShowInboxReply fills them.
        m_inbox.push_front(ConsoleInboxRow{++m_inboxSeq, label, time, line, {}, {}});
        if (m_inbox.size() > kInboxRows) m_inbox.pop_back();
    }
    m_inner.AddInboxRow(label, time, line);
    Tell(ConsoleChange::Inbox);
}

bool ConsoleDoor::InboxVisible() { return m_inner.InboxVisible(); }
void ConsoleDoor::SetBoxCaption(const std::string& caption) { m_inner.SetBoxCaption(caption); }

void ConsoleDoor::SetListRows(ContactList list, int rows) {
    {
        std::lock_guard lock(m_mutex);
        auto& table = list == ContactList::Friends ? m_friends : m_groups;
        // A negative count records an empty list, but the inner screen still receives the count
        // unchanged. Each row gets its 1-based position in cell 0: three rows give "1", "2", "3".
        table.assign(static_cast<std::size_t>(rows < 0 ? 0 : rows), std::vector<std::string>(3));
        for (std::size_t i = 0; i < table.size(); ++i) table[i][0] = std::to_string(i + 1);
    }
    m_inner.SetListRows(list, rows);
    Tell(ConsoleChange::Lists);
}

void ConsoleDoor::SetListCell(ContactList list, int row, int column, const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        auto& table = list == ContactList::Friends ? m_friends : m_groups;
        // Cells outside columns 0 to 2, or with a negative row, are not recorded but still reach
        // the inner screen. Rows created by the growth below have an empty cell 0.
        if (row >= 0 && column >= 0 && column < 3) {
            auto index = static_cast<std::size_t>(row);
            // A list the screen was never told the size of grows as its rows are filled.
            if (index >= table.size() && index < 100000) table.resize(index + 1, std::vector<std::string>(3));
            if (index < table.size()) table[index][static_cast<std::size_t>(column)] = text;
        }
    }
    m_inner.SetListCell(list, row, column, text);
    Tell(ConsoleChange::Lists);
}

void ConsoleDoor::ShowStatus(Status status) {
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    m_inner.ShowStatus(status);
    Tell(ConsoleChange::Status);
}

void ConsoleDoor::ShowSessionState(bool answering, const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        m_answering = answering;
        // While the robot answers, the notice is cleared, so View shows a notice only while
        // something is wrong.
        m_sessionNotice = answering ? std::string() : text;
    }
    m_inner.ShowSessionState(answering, text);
    Tell(ConsoleChange::Session);
}

void ConsoleDoor::ShowInboxReply(const std::string& reply, const std::string& source) {
    {
        // The reply follows its message on the same thread, so it belongs to the newest row.
        std::lock_guard lock(m_mutex);
        // With an empty inbox the reply is not recorded, but it still reaches the inner screen and
        // the listener is told.
        if (!m_inbox.empty()) {
            m_inbox.front().Reply = reply;
            m_inbox.front().Source = source;
        }
    }
    m_inner.ShowInboxReply(reply, source);
    Tell(ConsoleChange::Inbox);
}

void ConsoleDoor::ShowPluginFailure(const std::string& file, const std::string& reason) {
    m_inner.ShowPluginFailure(file, reason);
}
void ConsoleDoor::ShowSignature(const std::string& signature) { m_inner.ShowSignature(signature); }
void ConsoleDoor::ShowAvatar(const std::string& pictureBytes) { m_inner.ShowAvatar(pictureBytes); }
void ConsoleDoor::ShowOwnNick(const std::string& nick) { m_inner.ShowOwnNick(nick); }
void ConsoleDoor::LoadWindows() { m_inner.LoadWindows(); }
void ConsoleDoor::ShowPictures(const std::vector<std::string>& tags) { m_inner.ShowPictures(tags); }
void ConsoleDoor::StartUpDone() { m_inner.StartUpDone(); }
void ConsoleDoor::ShowLatestVersion(const std::string& version) { m_inner.ShowLatestVersion(version); }

}  // namespace lanxi
