#pragma once
// The long-polling thread: asks the channel server for events again and again, hands each
// element of an answer (last first) to the router, and goes offline on a kick.

#include <atomic>
// <chrono> itself cannot be compiled with the GBK execution charset (its "µs"); <thread>
// brings the clocks and durations.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "channel/events.h"
#include "foundation/endpoints.h"
#include "foundation/screen.h"
#include "login/session.h"

namespace lanxi {

// How long the loop waits before the next poll after one that failed or came back at once
// with no events: a dead session or an unreachable server must not be hammered.
struct PollPacing {
    std::chrono::milliseconds firstPause{100};
    std::chrono::milliseconds maxPause{5000};
    // An answer without events that took at least this long was a held long poll: normal.
    std::chrono::milliseconds heldAnswer{1000};
    // Polls that keep failing (no answer, a network error, an error code) for this long make
    // the session count as dead: said once, and once more when the service answers again.
    std::chrono::milliseconds deadAfter{60000};
};

// Whether a poll answer shows a live session: an answer with events, the empty poll (102)
// or a new ptwebqq (116). Anything else (other codes, garbage, nothing) counts as a failure.
bool PollAnswerHealthy(const std::string& answer);

class PollLoop {
public:
    using RouteFunction = std::function<void(const std::string& element, EventKind kind)>;

    // `closing` is the process-wide close flag; once set, no new poll is started.
    PollLoop(WebSession& session, const Endpoints& endpoints, Screen& screen, RouteFunction route,
             std::atomic<bool>& closing, PollPacing pacing = {});
    // Sets `closing` and waits for the thread to end after the poll in flight.
    ~PollLoop();
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    // Starts the polling thread and returns at once. Once only.
    void Start();
    // Sets `closing`, wakes a paused loop and joins the thread.
    void Stop();

    // Handles one answer as the thread does (also used by the benchmark); false when it
    // held no events.
    bool HandleAnswer(const std::string& answer);

private:
    void Run();
    void Kick();
    void RouteGuarded(const std::string& element, EventKind kind);
    void Pause(std::chrono::milliseconds length);
    // One poll's outcome, for the dead-session notice; `started` is when that poll began.
    void NoteHealth(bool healthy, std::chrono::steady_clock::time_point started);

    WebSession& m_session;
    const Endpoints& m_endpoints;
    Screen& m_screen;
    RouteFunction m_route;
    std::atomic<bool>& m_closing;
    PollPacing m_pacing;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;

    // Polling thread only.
    std::optional<std::chrono::steady_clock::time_point> m_failingSince;
    bool m_saidDead = false;
};

// The kick notice shown once when the account is signed in elsewhere.
extern const char* const kKickText;  // the message shown when the account is signed in elsewhere
// Said once when the polls have failed for the configured time, and once when they work again.
inline constexpr const char* kSessionDeadText = "与服务器的连接中断了，正在重试……";
inline constexpr const char* kSessionBackText = "与服务器的连接恢复了。";

}  // namespace lanxi
