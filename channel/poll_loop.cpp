#include "channel/poll_loop.h"

#include <algorithm>
#include <exception>

#include "foundation/counters.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/values.h"

namespace lanxi {

const char* const kKickText = "Err0001：您的账号在另一地点登录，您已被迫下线。";

bool PollAnswerHealthy(const std::string& answer) {
    // A cut-off answer is a failed poll whatever its first bytes say.
    std::size_t last = answer.find_last_not_of(" \r\n");
    if (last == std::string::npos || answer[last] != '}') return false;
    if (answer.find("\"result\":[") != std::string::npos) return true;
    // The code may be followed by a space, a comma or the closing brace.
    std::size_t at = answer.find("\"retcode\":");
    if (at == std::string::npos) return false;
    at += 10;
    while (at < answer.size() && answer[at] == ' ') ++at;
    std::size_t end = at;
    while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
    const std::string code = answer.substr(at, end - at);
    return code == "0" || code == "102" || code == "116";
}

PollLoop::PollLoop(WebSession& session, const Endpoints& endpoints, Screen& screen, RouteFunction route,
                   std::atomic<bool>& closing, PollPacing pacing)
    : m_session(session), m_endpoints(endpoints), m_screen(screen), m_route(std::move(route)),
      m_closing(closing), m_pacing(pacing) {}

PollLoop::~PollLoop() { Stop(); }

void PollLoop::Start() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

void PollLoop::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_closing.store(true);
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void PollLoop::Pause(std::chrono::milliseconds length) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, length, [this] { return m_closing.load(); });
}

void PollLoop::NoteHealth(bool healthy, std::chrono::steady_clock::time_point started) {
    if (healthy) {
        m_failingSince.reset();
        if (m_saidDead) {
            m_saidDead = false;
            Log(LogLevel::Warning, "session", kSessionBackText);
            m_screen.ShowSessionState(true, kSessionBackText);
        }
        return;
    }
    if (!m_failingSince) m_failingSince = started;
    if (!m_saidDead && std::chrono::steady_clock::now() - *m_failingSince >= m_pacing.deadAfter) {
        m_saidDead = true;
        Log(LogLevel::Error, "session", kSessionDeadText);
        m_screen.ShowSessionState(false, kSessionDeadText);
    }
}

void PollLoop::Kick() {
    // The session is over when the notice arrives. Offline first: a status chosen while the
    // notice is on screen then signs in again, instead of changing the status of a session
    // that no longer exists (and the notice shows only once).
    if (m_session.offline.exchange(true)) return;
    m_session.offline.notify_all();
    m_screen.ShowStatus(Status::Offline);
    m_screen.ShowMessage(kKickText, "");
}

// The polling thread is the robot's only ear: whatever routing throws loses that one event,
// never the thread (an exception leaving it would end the process).
void PollLoop::RouteGuarded(const std::string& element, EventKind kind) {
    try {
        m_route(element, kind);
    } catch (const std::exception& e) {
        LogError("poll", std::string("an event was dropped: ") + e.what());
    } catch (...) {
        LogError("poll", "an event was dropped: unknown failure");
    }
}

bool PollLoop::HandleAnswer(const std::string& answer) {
    std::vector<std::string> elements = CutPollAnswer(answer);
    // The server lists the newest last; the robot handles it first.
    // NOLINTNEXTLINE(modernize-loop-convert): clang 14 cannot read views::reverse of libstdc++ 12
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        ElementClass found = ClassifyElement(*it);
        if (found.action == ElementClass::Route) RouteGuarded(*it, found.kind);
        else if (found.action == ElementClass::Kick) Kick();
    }
    return !elements.empty();
}

void PollLoop::Run() {
    std::chrono::milliseconds pause = m_pacing.firstPause;
    while (!m_closing.load()) {
        if (m_session.offline.load()) {
            // Time spent offline is not time spent failing.
            m_failingSince.reset();
            // No request while offline. The channel login clears the flag without a signal,
            // so the wait looks again every 100 ms; Stop wakes it at once.
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return m_closing.load() || !m_session.offline.load(); });
            continue;
        }
        SessionTexts texts = m_session.Copy();
        HttpExchange exchange;
        exchange.Url = Endpoints::Base(m_endpoints.Channel) + "/channel/poll2?key=0&clientid=" + texts.ClientId +
                       "&psessionid=" + texts.Psessionid + "&t=" + MillisecondStamp();
        auto started = std::chrono::steady_clock::now();
        std::string answer = Exchange(exchange);
        auto took = std::chrono::steady_clock::now() - started;

        // Before the answer's events: a kick in them must find the notice settled.
        const bool healthy = exchange.Ok && PollAnswerHealthy(answer);
        if (!healthy) counters::Add(counters::PollFailures);
        NoteHealth(healthy, started);
        bool hadEvents = false;
        try {
            hadEvents = exchange.Ok && HandleAnswer(answer);
        } catch (...) {
            LogError("poll", "a poll answer could not be handled");  // e.g. out of memory while cutting it
        }
        if (hadEvents || (exchange.Ok && took >= m_pacing.heldAnswer)) {
            pause = m_pacing.firstPause;
        } else {
            Pause(pause);
            pause = std::min(pause * 2, m_pacing.maxPause);
        }
    }
}

}  // namespace lanxi
