#pragma once
// The one first-in first-out queue of everything the robot sends, and of the row fills of
// the contact lists. Its lock is held only to append, take the head or test for emptiness.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace lanxi {

enum class JobKind : int {
    FriendText = 1,
    GroupText = 2,
    TempText = 3,
    FriendRowFill = 11,
    GroupRowFill = 12,
};

struct OutgoingJob {
    JobKind kind{};
    std::string target;
    std::string text;
    std::string extra;
};

class OutgoingQueue {
public:
    void Enqueue(JobKind kind, std::string target, std::string text, std::string extra = {});
    std::optional<OutgoingJob> TakeHead();
    bool Empty() const;
    // Waits until the queue holds a job or `timeout` has passed; true when it holds one.
    // A job queued meanwhile wakes the waiter at once.
    bool WaitNonEmpty(int timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_queued;
    std::deque<OutgoingJob> m_jobs;
};

}  // namespace lanxi
