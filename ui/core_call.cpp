#include "ui/core_call.h"

namespace lanxi::ui {

namespace {
thread_local QObject* t_owner = nullptr;
}

QObject* CoreCaller::CallingOwner() { return t_owner; }

CoreCaller::CoreCaller(QObject* owner, AtStop atStop) : m_state(std::make_shared<State>()), m_atStop(atStop) {
    m_state->owner = owner;
    // The owner outlives the thread: the destructor joins it first.
    m_thread = std::thread([this, owner] {
        t_owner = owner;
        Run();
    });
}

CoreCaller::~CoreCaller() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->owner = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        if (m_atStop == AtStop::DropQueued) m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void CoreCaller::Deliver(const std::shared_ptr<State>& state, std::function<void()> onUiThread) {
    // Posting under the lock: the window cannot be destroyed between the check and the post,
    // and Qt discards events still queued for an object when it is destroyed.
    std::lock_guard lock(state->mutex);
    if (state->owner) QMetaObject::invokeMethod(state->owner, std::move(onUiThread), Qt::QueuedConnection);
}

void CoreCaller::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool CoreCaller::Idle() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.empty() && !m_busy;
}

void CoreCaller::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        // Stopping: at once, or once the queue has run empty.
        if (m_stop && (m_atStop == AtStop::DropQueued || m_jobs.empty())) return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
    }
}

}  // namespace lanxi::ui
