#pragma once
// A Screen that records every call and answers questions from a queue, so no test blocks
// on a dialog. Safe to call from any thread.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/screen.h"

namespace lanxi::test {

class RecordingScreen : public Screen {
public:
    struct Message { std::string text, caption; };
    // `reply` and `source`: what ShowInboxReply said of the row's message.
    struct InboxRow {
        std::string label, time, line, reply, source;
    };
    struct Cell { ContactList list; int row, column; std::string text; };

    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskOkCancel(const std::string& text, const std::string& caption) override;
    void Busy() override;
    void Idle() override;
    std::optional<std::string> AskCaptcha(const std::string& pictureBytes) override;
    void AddInboxRow(const std::string& label, const std::string& time, const std::string& line) override;
    void ShowInboxReply(const std::string& reply, const std::string& source) override;
    bool InboxVisible() override;
    void SetBoxCaption(const std::string& caption) override;
    void SetListRows(ContactList list, int rows) override;
    void SetListCell(ContactList list, int row, int column, const std::string& text) override;
    void ShowStatus(Status status) override;
    void ShowSessionState(bool answering, const std::string& text) override;
    void ShowPluginFailure(const std::string& file, const std::string& reason) override;
    void ShowSignature(const std::string& signature) override;
    void ShowAvatar(const std::string& pictureBytes) override;
    void ShowOwnNick(const std::string& nick) override;
    void LoadWindows() override;
    void ShowPictures(const std::vector<std::string>& tags) override;
    void StartUpDone() override;
    void ShowLatestVersion(const std::string& version) override;

    // Answers for the next questions and captchas, taken in order; none left: false / nullopt.
    void QueueAnswer(bool ok);
    void QueueCaptcha(std::optional<std::string> code);
    void SetInboxVisible(bool visible);

    std::vector<Message> Messages() const;
    std::vector<Message> Questions() const;
    std::vector<InboxRow> InboxRows() const;
    std::vector<std::string> Captions() const;
    std::vector<Cell> Cells() const;
    // Every SetListRows call in order: (list, rows).
    std::vector<std::pair<ContactList, int>> ListRows() const;
    std::vector<Status> Statuses() const;
    // Every ShowPluginFailure call in order: (file, reason).
    std::vector<std::pair<std::string, std::string>> PluginFailures() const;
    // Every ShowSessionState call in order: (answering, text).
    std::vector<std::pair<bool, std::string>> SessionStates() const;
    std::vector<std::string> CaptchaPictures() const;
    // The start-up's steps in order: "signature", "avatar", "nick", "windows", "pictures",
    // "done", "version".
    std::vector<std::string> StartUpSteps() const;
    int BusyCount() const;
    int IdleCount() const;

private:
    mutable std::mutex m_mutex;
    std::deque<bool> m_answers;
    std::deque<std::optional<std::string>> m_captchaCodes;
    bool m_inboxVisible = false;
    std::vector<Message> m_messages, m_questions;
    std::vector<InboxRow> m_rows;
    std::vector<std::string> m_captions, m_captchaPictures, m_startUpSteps;
    std::vector<Cell> m_cells;
    std::vector<std::pair<ContactList, int>> m_listRows;
    std::vector<Status> m_statuses;
    std::vector<std::pair<bool, std::string>> m_sessionStates;
    std::vector<std::pair<std::string, std::string>> m_pluginFailures;
    int m_busy = 0, m_idle = 0;
};

}  // namespace lanxi::test
