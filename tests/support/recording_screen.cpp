/*
 * Implements RecordingScreen: every Screen call takes the mutex and appends its arguments to a log
 * of its own kind, questions and captchas are answered by popping queues the test filled with
 * QueueAnswer and QueueCaptcha, and each accessor returns a copy under the same lock. The start-up
 * calls keep only a fixed label each, so a test sees their order but not their contents.
 */
#include "support/recording_screen.h"

namespace lanxi::test {

void RecordingScreen::ShowMessage(const std::string& text, const std::string& caption) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back({text, caption});
}

// The question is logged before the answer is taken, so it shows in Questions even when the queue
// is empty and false comes back.
bool RecordingScreen::AskOkCancel(const std::string& text, const std::string& caption) {
    std::lock_guard lock(m_mutex);
    m_questions.push_back({text, caption});
    if (m_answers.empty()) return false;
    bool ok = m_answers.front();
    m_answers.pop_front();
    return ok;
}

// Busy and Idle are counted separately; nothing pairs or balances them.
void RecordingScreen::Busy() { std::lock_guard lock(m_mutex); ++m_busy; }
void RecordingScreen::Idle() { std::lock_guard lock(m_mutex); ++m_idle; }

// The picture is logged first. An empty queue gives nullopt and so does a queued nullopt: after
// QueueCaptcha("1234") and QueueCaptcha(std::nullopt), calls give "1234", then nullopt, then
// nullopt for ever.
std::optional<std::string> RecordingScreen::AskCaptcha(const std::string& pictureBytes) {
    std::lock_guard lock(m_mutex);
    m_captchaPictures.push_back(pictureBytes);
    if (m_captchaCodes.empty()) return std::nullopt;
    auto code = m_captchaCodes.front();
    m_captchaCodes.pop_front();
    return code;
}

void RecordingScreen::AddInboxRow(const std::string& label, const std::string& time, const std::string& line) {
    std::lock_guard lock(m_mutex);
    // A new row starts with empty reply and source; ShowInboxReply fills them later.
    m_rows.push_back({label, time, line, {}, {}});
}

void RecordingScreen::ShowInboxReply(const std::string& reply, const std::string& source) {
    std::lock_guard lock(m_mutex);
    // The reply belongs to the newest row; with no row yet, a placeholder labelled "(no row)" is
    // added so the reply is still recorded.
    if (m_rows.empty()) m_rows.push_back({"(no row)", "", "", {}, {}});
    m_rows.back().reply = reply;
    m_rows.back().source = source;
}

// False until a test calls SetInboxVisible.
bool RecordingScreen::InboxVisible() { std::lock_guard lock(m_mutex); return m_inboxVisible; }

void RecordingScreen::SetBoxCaption(const std::string& caption) {
    std::lock_guard lock(m_mutex);
    m_captions.push_back(caption);
}

void RecordingScreen::SetListRows(ContactList list, int rows) {
    std::lock_guard lock(m_mutex);
    // Every call is kept, not just the last, so a test sees each resize in order.
    m_listRows.emplace_back(list, rows);
}

void RecordingScreen::SetListCell(ContactList list, int row, int column, const std::string& text) {
    std::lock_guard lock(m_mutex);
    // A second write to the same cell adds another entry rather than replacing the first.
    m_cells.push_back({list, row, column, text});
}

void RecordingScreen::ShowStatus(Status status) { std::lock_guard lock(m_mutex); m_statuses.push_back(status); }
void RecordingScreen::ShowSessionState(bool answering, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_sessionStates.emplace_back(answering, text);
}

void RecordingScreen::ShowPluginFailure(const std::string& file, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    m_pluginFailures.emplace_back(file, reason);
}
// The argument is ignored; only the step's label is logged, as for the other start-up steps below.
void RecordingScreen::ShowSignature(const std::string&) {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("signature");
}
void RecordingScreen::ShowAvatar(const std::string&) {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("avatar");
}
void RecordingScreen::ShowOwnNick(const std::string&) {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("nick");
}
void RecordingScreen::LoadWindows() {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("windows");
}
void RecordingScreen::ShowPictures(const std::vector<std::string>&) {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("pictures");
}
void RecordingScreen::StartUpDone() {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("done");
}
void RecordingScreen::ShowLatestVersion(const std::string&) {
    std::lock_guard lock(m_mutex);
    m_startUpSteps.push_back("version");
}

// Queued at the back and taken from the front, so answers are used in the order queued.
void RecordingScreen::QueueAnswer(bool ok) { std::lock_guard lock(m_mutex); m_answers.push_back(ok); }
void RecordingScreen::QueueCaptcha(std::optional<std::string> code) {
    std::lock_guard lock(m_mutex);
    m_captchaCodes.push_back(std::move(code));
}
void RecordingScreen::SetInboxVisible(bool visible) { std::lock_guard lock(m_mutex); m_inboxVisible = visible; }

// Each accessor copies under the lock, so a test may read while other threads still call the
// screen.
std::vector<RecordingScreen::Message> RecordingScreen::Messages() const { std::lock_guard lock(m_mutex); return m_messages; }
std::vector<RecordingScreen::Message> RecordingScreen::Questions() const { std::lock_guard lock(m_mutex); return m_questions; }
std::vector<RecordingScreen::InboxRow> RecordingScreen::InboxRows() const { std::lock_guard lock(m_mutex); return m_rows; }
std::vector<std::string> RecordingScreen::Captions() const { std::lock_guard lock(m_mutex); return m_captions; }
std::vector<RecordingScreen::Cell> RecordingScreen::Cells() const { std::lock_guard lock(m_mutex); return m_cells; }
std::vector<Status> RecordingScreen::Statuses() const { std::lock_guard lock(m_mutex); return m_statuses; }
std::vector<std::pair<bool, std::string>> RecordingScreen::SessionStates() const {
    std::lock_guard lock(m_mutex);
    return m_sessionStates;
}
std::vector<std::string> RecordingScreen::CaptchaPictures() const { std::lock_guard lock(m_mutex); return m_captchaPictures; }
std::vector<std::pair<std::string, std::string>> RecordingScreen::PluginFailures() const {
    std::lock_guard lock(m_mutex);
    return m_pluginFailures;
}
std::vector<std::string> RecordingScreen::StartUpSteps() const {
    std::lock_guard lock(m_mutex);
    return m_startUpSteps;
}
int RecordingScreen::BusyCount() const { std::lock_guard lock(m_mutex); return m_busy; }
int RecordingScreen::IdleCount() const { std::lock_guard lock(m_mutex); return m_idle; }

std::vector<std::pair<ContactList, int>> RecordingScreen::ListRows() const {
    std::lock_guard lock(m_mutex);
    return m_listRows;
}

}  // namespace lanxi::test
