#pragma once
// The one way from the desktop to the core: a queue of calls run off the UI thread, one
// after another in the order they were made, each result handed back to its owner (a window,
// or the desktop itself) on the UI thread by a queued invocation. The UI thread never waits
// on the network; a result that arrives after its owner is gone is dropped.
//
// Each window keeps a caller (and so a thread) of its own: an upload of many pictures, or a
// status change waiting for the service, must not hold up the calls of another window.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace lanxi::ui {

class CoreCaller {
public:
    // What the destructor does with the calls still queued. Every late result is dropped
    // either way, and the call under way always finishes.
    enum class AtStop {
        DropQueued,    // a window going away: what it asked for no longer matters
        FinishQueued,  // the desktop: the robot's own stop is queued last and must run
    };

    explicit CoreCaller(QObject* owner, AtStop atStop = AtStop::DropQueued);
    ~CoreCaller();
    CoreCaller(const CoreCaller&) = delete;
    CoreCaller& operator=(const CoreCaller&) = delete;

    // `work` runs on the caller's thread; `done(result)` then runs on the UI thread.
    template <typename Work, typename Done>
    void Call(Work work, Done done) {
        Post([state = m_state, work = std::move(work), done = std::move(done)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                Deliver(state, [done = std::move(done)]() mutable { done(); });
            } else {
                auto result = work();
                Deliver(state, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
            }
        });
    }
    template <typename Work>
    void Call(Work work) {
        Post([work = std::move(work)]() mutable { work(); });
    }

    // True when no call is queued or running and every result has been handed back to the
    // UI thread's event queue (tests and the window's own close use it).
    bool Idle() const;

    // On a CoreCaller's thread: the object it works for (the core's message boxes go over it
    // when it is a window); null on any other thread.
    static QObject* CallingOwner();

private:
    struct State {
        std::mutex mutex;
        QObject* owner = nullptr;  // null once the window is going away
    };

    static void Deliver(const std::shared_ptr<State>& state, std::function<void()> onUiThread);
    void Post(std::function<void()> job);
    void Run();

    std::shared_ptr<State> m_state;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    const AtStop m_atStop;
    std::thread m_thread;
};

}  // namespace lanxi::ui
