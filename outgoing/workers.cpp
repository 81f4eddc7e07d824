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
        if (job.kind == JobKind::FriendText) m_sender.SendFriendText(job.target, job.text);
        else if (job.kind == JobKind::GroupText) m_sender.SendGroupText(job.target, job.text, job.extra);
        else m_sender.SendTempText(job.target, job.text, job.extra);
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
            if (m_stopping) return;
            std::size_t slot = m_slots.size();
            m_slots.emplace_back();
            m_slots[slot] = std::thread(&SendWorkers::Work, this, slot, std::thread());
        }
        if (spacingMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(spacingMs));
    }
}

void SendWorkers::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queue.WakeAll();
    for (std::size_t slot = 0;; ++slot) {
        std::thread live;
        {
            std::lock_guard lock(m_mutex);
            if (slot >= m_slots.size()) break;
            live = std::move(m_slots[slot]);
        }
        // Once stopping is set no worker starts a successor, so the handle taken last is final.
        if (live.joinable()) live.join();
    }
}

void SendWorkers::Work(std::size_t slot, std::thread predecessor) {
    // The previous worker of this slot has handed over and is ending.
    if (predecessor.joinable()) predecessor.join();
    if (auto job = m_queue.TakeHead()) {
        try {
            m_perform(*job);
        } catch (...) {
            // A job that throws is lost like a failed send; the worker goes on.
        }
    }
    if (!m_queue.WaitForJob(m_stopping)) return;
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    std::thread self = std::move(m_slots[slot]);
    m_slots[slot] = std::thread(&SendWorkers::Work, this, slot, std::move(self));
}

}  // namespace lanxi
