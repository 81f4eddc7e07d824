/*
 * Runs outgoing jobs on a pool of long-lived threads: each worker takes the queue's head and hands
 * it to a perform function. JobPerformer is one such function, routing texts to the sender and row
 * fills to the contact lists' callback.
 */
#include "outgoing/workers.h"


namespace lanxi {

JobPerformer::JobPerformer(const SettingsHolder& settings, MessageSender& sender, RowFillFunction fillRow)
    : m_settings(settings), m_sender(sender), m_fillRow(std::move(fillRow)) {}

void JobPerformer::Perform(const OutgoingJob& job) {
    switch (job.kind) {
    case JobKind::FriendText:
    case JobKind::GroupText:
    case JobKind::TempText:
        // While AutoReply is off nothing is sent, whoever queued it.
        if (!m_settings.Get()->AutoReply) return;
        // Group and temporary-chat texts carry their group code or chat id in `extra`; the outcome
        // is dropped here because the sender logs and counts it.
        if (job.kind == JobKind::FriendText) m_sender.SendFriendText(job.target, job.text, job.source);
        else if (job.kind == JobKind::GroupText) m_sender.SendGroupText(job.target, job.text, job.extra, job.source);
        else m_sender.SendTempText(job.target, job.text, job.extra, job.source);
        return;
    case JobKind::FriendRowFill:
    case JobKind::GroupRowFill:
        if (m_fillRow) m_fillRow(job);
        return;
    }
}

SendWorkers::SendWorkers(OutgoingQueue& queue, PerformFunction perform)
    : m_queue(queue), m_perform(std::move(perform)) {}

SendWorkers::~SendWorkers() { Stop(); }

void SendWorkers::Start(int count, int spacingMs) {
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard lock(m_mutex);
            // Checked under the mutex that Stop takes before it swaps the list out, so no thread
            // is added after Stop has collected them; the pause below runs unlocked.
            if (m_stopping) return;
            m_threads.emplace_back(&SendWorkers::Work, this);
        }
        if (spacingMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(spacingMs));
    }
}

void SendWorkers::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_queue.WakeAll();
    for (std::thread& thread : threads) {
        if (!thread.joinable()) continue;
        // Joining the calling thread would throw std::system_error.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();  // a job stopping its own pool
        else thread.join();
    }
}

void SendWorkers::Work() {
    do {
        if (auto job = m_queue.TakeHead()) {
            try {
                m_perform(*job);
            } catch (...) {
                // A job that throws is lost like a failed send; the worker goes on.
            }
        }
    } while (m_queue.WaitForJob(m_stopping));
}

}  // namespace lanxi
