#pragma once
// The five send workers and what they do with a job: sends (only while AutoReply is on)
// and the row fills of the contact lists.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "outgoing/queue.h"
#include "outgoing/send.h"
#include "settings/settings.h"

namespace lanxi {

// Sends go to the sender; row fills to `fillRow`, which the contact lists provide (the
// queue carries both so that one set of workers serves them in order).
class JobPerformer {
public:
    using RowFillFunction = std::function<void(const OutgoingJob&)>;
    JobPerformer(const SettingsHolder& settings, MessageSender& sender, RowFillFunction fillRow);
    void Perform(const OutgoingJob& job);

private:
    const SettingsHolder& m_settings;
    MessageSender& m_sender;
    RowFillFunction m_fillRow;
};

// Each worker takes at most one job, then sleeps until the queue holds another (no timed
// wake-up), on the same thread for its whole life: a thread per job cost more than the send.
// Jobs start in queue order; a job is taken under the queue's lock, so no two workers ever
// perform the same one.
class SendWorkers {
public:
    using PerformFunction = std::function<void(const OutgoingJob&)>;

    SendWorkers(OutgoingQueue& queue, PerformFunction perform);
    // Stops the workers after the jobs they are performing; queued jobs stay queued.
    ~SendWorkers();
    SendWorkers(const SendWorkers&) = delete;
    SendWorkers& operator=(const SendWorkers&) = delete;

    // Starts `count` workers, pausing `spacingMs` after each start.
    void Start(int count = 5, int spacingMs = 50);
    void Stop();

private:
    void Work();

    OutgoingQueue& m_queue;
    PerformFunction m_perform;
    std::mutex m_mutex;
    std::atomic<bool> m_stopping{false};  // set under m_mutex; read by the queue's waits too
    std::vector<std::thread> m_threads;
};

}  // namespace lanxi
