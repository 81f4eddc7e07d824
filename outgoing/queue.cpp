/*
 * Guards one deque of jobs with a mutex. A condition variable wakes a waiting worker whenever a
 * job is appended or a stop is signalled.
 */
#include "outgoing/queue.h"

namespace lanxi {

void OutgoingQueue::Enqueue(JobKind kind, std::string target, std::string text, std::string extra, std::string source) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({kind, std::move(target), std::move(text), std::move(extra), std::move(source)});
    }
    // Notifies after the lock is released, so the woken worker does not block on the lock at once.
    m_queued.notify_one();
}

std::optional<OutgoingJob> OutgoingQueue::TakeHead() {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty()) return std::nullopt;
    OutgoingJob job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return job;
}

bool OutgoingQueue::Empty() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.empty();
}

}  // namespace lanxi

namespace lanxi {

bool OutgoingQueue::WaitForJob(const std::atomic<bool>& stop) const {
    std::unique_lock lock(m_mutex);
    m_queued.wait(lock, [&] { return !m_jobs.empty() || stop.load(); });
    // A set stop wins even over queued jobs: false tells the worker to leave.
    return !m_jobs.empty() && !stop.load();
}

void OutgoingQueue::WakeAll() const {
    { std::lock_guard lock(m_mutex); }
    m_queued.notify_all();
}

}  // namespace lanxi
