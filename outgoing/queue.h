#pragma once
// The one first-in first-out queue of everything the robot sends, and of the row fills of
// the contact lists. Its lock is held only to append, take the head or test for emptiness.

#include <atomic>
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
    // Why the robot sends this (which command, keyword, plugin or rule), for the send log;
    // empty for what a person typed. Never part of what goes out.
    std::string source;
};

class OutgoingQueue {
public:
    void Enqueue(JobKind kind, std::string target, std::string text, std::string extra = {}, std::string source = {});
    std::optional<OutgoingJob> TakeHead();
    bool Empty() const;
    // Waits until the queue holds a job (true) or `stop` is set (false), with no timed
    // wake-up: only Enqueue and WakeAll wake the waiter. `stop` is read under the lock, so
    // setting it and then calling WakeAll is never missed.
    bool WaitForJob(const std::atomic<bool>& stop) const;
    void WakeAll() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_queued;
    std::deque<OutgoingJob> m_jobs;
};

}  // namespace lanxi
