/*
 * Runs posted work on one thread in the order it was posted. The destructor sets m_stop, wakes the
 * thread and joins it only after the queue has drained, so work posted before destruction still
 * runs. Idle needs both an empty queue and m_running false, because a job leaves the queue before
 * it runs.
 */
#include "ui/core_thread.h"

namespace lanxi::ui {

CoreThread::CoreThread() : m_thread([this] { Run(); }) {}

CoreThread::~CoreThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CoreThread::Post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

bool CoreThread::Idle() const {
    std::lock_guard lock(m_mutex);
    return m_work.empty() && !m_running;
}

void CoreThread::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_work.empty(); });
        // The wait returns only on stop or on queued work, so an empty queue here means a stop
        // with nothing left to run.
        if (m_work.empty()) return;  // stopping, and everything queued has run
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        m_running = true;
        lock.unlock();
        work();
        lock.lock();
        m_running = false;
    }
}

}  // namespace lanxi::ui
