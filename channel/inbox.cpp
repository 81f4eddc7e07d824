/*
 * Guards the message box's new-message count with a mutex and builds the texts the box shows and
 * exports. AppendToInbox raises the count only while the box is hidden, then adds the row stamped
 * with the current local time. The export text and file name come from the rows and the clock.
 */
#include "channel/inbox.h"

#include <ctime>

#include "foundation/values.h"

namespace lanxi {

// The increment and its read happen under one lock, so two threads raising at once each get their
// own count for the caption.
int NewMessageCount::Raise() {
    std::lock_guard lock(m_mutex);
    return ++m_count;
}

void NewMessageCount::Reset() {
    std::lock_guard lock(m_mutex);
    m_count = 0;
}

int NewMessageCount::Value() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::string TimeOfArrival() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" + std::to_string(local.tm_sec);
}

void AppendToInbox(Screen& screen, NewMessageCount& count, const std::string& label, const std::string& line) {
    if (!screen.InboxVisible()) {
        int value = count.Raise();
        // The 99th hidden row shows "盒子 99"; the 100th and every later one show "盒子 99+".
        screen.SetBoxCaption(value > 99 ? std::string("盒子 99+") : "盒子 " + std::to_string(value));
    }
    screen.AddInboxRow(label, TimeOfArrival(), line);
}

std::string InboxExportText(const std::vector<InboxRow>& rows) {
    std::string text;
    for (const InboxRow& row : rows) text += row.Label + "---" + row.Time + "：\r\n" + row.Text + "\r\n";
    return text;
}

std::string InboxExportFileName() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Fields are unpadded, so different moments can give the same digits (month 1 day 12 and month
    // 11 day 2 both give "112"); the random digits keep such names apart.
    return std::to_string(local.tm_year + 1900) + std::to_string(local.tm_mon + 1) + std::to_string(local.tm_mday) +
           std::to_string(local.tm_hour) + std::to_string(local.tm_min) + std::to_string(local.tm_sec) +
           RandomDigits(8) + ".txt";
}

}  // namespace lanxi
