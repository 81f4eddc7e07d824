#include "channel/poll_loop.h"

#include <algorithm>

#include "foundation/http.h"
#include "foundation/text.h"

namespace lanxi {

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

void PollLoop::Kick() {
    // The session is over when the notice arrives. Offline first: a status chosen while the
    // notice is on screen then signs in again, instead of changing the status of a session
    // that no longer exists (and the notice shows only once).
    if (m_session.offline.exchange(true)) return;
    m_session.offline.notify_all();
    m_screen.ShowStatus(kOfflineStatusIndex);
    m_screen.ShowMessage(kKickText, "");
}

bool PollLoop::HandleAnswer(const std::string& answer) {
    std::vector<std::string> elements = CutPollAnswer(answer);
    // The server lists the newest last; the robot handles it first.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        ElementClass found = ClassifyElement(*it);
        if (found.action == ElementClass::Route) m_route(*it, found.kind);
        else if (found.action == ElementClass::Kick) Kick();
    }
    return !elements.empty();
}

void PollLoop::Run() {
    std::chrono::milliseconds pause = m_pacing.firstPause;
    while (!m_closing.load()) {
        if (m_session.offline.load()) {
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

        bool hadEvents = exchange.Ok && HandleAnswer(answer);
        if (hadEvents || (exchange.Ok && took >= m_pacing.heldAnswer)) {
            pause = m_pacing.firstPause;
        } else {
            Pause(pause);
            pause = std::min(pause * 2, m_pacing.maxPause);
        }
    }
}

}  // namespace lanxi
