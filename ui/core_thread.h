#pragma once
// The thread on which the desktop calls the core: sign-in, start-up, status changes, list
// reloads and the close all run here, one after another, so the UI thread never waits on
// the network. Results come back through the screen or a queued call to the UI thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lanxi::ui {

class CoreThread {
public:
    CoreThread();
    // Runs what is queued, then ends the thread and joins it.
    ~CoreThread();
    CoreThread(const CoreThread&) = delete;
    CoreThread& operator=(const CoreThread&) = delete;

    void Post(std::function<void()> work);
    // Nothing queued and nothing running.
    bool Idle() const;

private:
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace lanxi::ui
