/*
 * Scripted HTTP server for channel and contact tests: every request is recorded and routed by
 * target prefix in Handle. Poll answers come from a FIFO queue and wait on a condition variable
 * until an answer is queued, the hold time passes or the fake stops. Lookups drop the lock while
 * they wait out their delay, so concurrent calls overlap and the peak count is measured. A single
 * mutex guards all state, and m_changed wakes both held polls and WaitFor callers.
 */
#include "support/channel_fake.h"

#include <thread>

namespace lanxi::test {

namespace {

// Returns a query value only where the key begins a parameter. For key "uin" in "/x?tuin=7&uin=5"
// the match inside "tuin" is skipped and "5" is returned; a missing key gives "".
std::string Query(const std::string& target, const std::string& key) {
    std::size_t at = target.find(key + "=");
    while (at != std::string::npos && at > 0 && target[at - 1] != '?' && target[at - 1] != '&')
        at = target.find(key + "=", at + 1);
    if (at == std::string::npos) return {};
    std::size_t start = at + key.size() + 1;
    // With no following '&', find gives npos and the value runs to the end.
    return target.substr(start, target.find('&', start) - start);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// m_server is declared last, so every other member is already built when the server starts calling
// Handle.
ChannelFake::ChannelFake() : m_server([this](const RawHttpRequest& r) { return Handle(r); }) {}

// Wakes held polls so they return before the server's destructor joins its threads. Members are
// destroyed in reverse order, so m_server goes first while this state still exists.
ChannelFake::~ChannelFake() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
}

Endpoints ChannelFake::Hosts() const { return EndpointsAt("127.0.0.1:" + std::to_string(m_server.Port())); }

// notify_all lets a poll already held take this answer at once.
void ChannelFake::QueuePoll(const std::string& answer) {
    std::lock_guard lock(m_mutex);
    m_polls.push_back(answer);
    m_changed.notify_all();
}

// Read when a poll starts waiting, so it changes only polls that arrive after the call.
void ChannelFake::SetPollHold(int holdMs) {
    std::lock_guard lock(m_mutex);
    m_holdMs = holdMs;
}

// Counts poll requests when they arrive, including ones still held.
int ChannelFake::Polls() const {
    std::lock_guard lock(m_mutex);
    return m_pollCount;
}

void ChannelFake::SetAccount(const std::string& uin, const std::string& account) {
    std::lock_guard lock(m_mutex);
    m_accounts[uin] = account;
}

void ChannelFake::FailLookup(const std::string& uin) {
    std::lock_guard lock(m_mutex);
    m_failing.insert(uin);
}

void ChannelFake::SetLookupDelay(int delayMs) {
    std::lock_guard lock(m_mutex);
    m_lookupDelayMs = delayMs;
}

int ChannelFake::MaxLookupsInFlight() const {
    std::lock_guard lock(m_mutex);
    return m_maxInFlight;
}

int ChannelFake::Lookups() const {
    std::lock_guard lock(m_mutex);
    return m_lookups;
}

void ChannelFake::SetPictureAnswer(const std::string& answer) {
    std::lock_guard lock(m_mutex);
    m_pictures = answer;
}

void ChannelFake::SetChannelLoginAnswer(const std::string& answer) {
    std::lock_guard lock(m_mutex);
    m_channelLogin = answer;
}

std::vector<RawHttpRequest> ChannelFake::RequestsTo(const std::string& pathPrefix) const {
    std::lock_guard lock(m_mutex);
    std::vector<RawHttpRequest> found;
    for (const auto& r : m_requests)
        if (StartsWith(r.target, pathPrefix)) found.push_back(r);
    return found;
}

// Returns false if fewer than count matching requests arrived within timeoutMs; Handle notifies on
// each new request.
bool ChannelFake::WaitFor(const std::string& pathPrefix, std::size_t count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto& r : m_requests) n += StartsWith(r.target, pathPrefix);
        return n >= count;
    });
}

// Runs on the server's connection threads. Each request is recorded before it is answered, so
// WaitFor and RequestsTo see it even while a poll is still held.
std::optional<std::string> ChannelFake::Handle(const RawHttpRequest& request) {
    const std::string& target = request.target;
    std::unique_lock lock(m_mutex);
    m_requests.push_back(request);
    m_changed.notify_all();

    if (StartsWith(target, "/channel/poll2")) {
        ++m_pollCount;
        // wait_for releases the mutex while it waits, so other requests and QueuePoll can proceed.
        m_changed.wait_for(lock, std::chrono::milliseconds(m_holdMs), [this] { return m_stopping || !m_polls.empty(); });
        // On timeout or stop with nothing queued, the poll is answered with retcode 102.
        if (m_polls.empty()) return RawHttpServer::Answer(200, "{\"retcode\":102,\"errmsg\":\"\"}");
        std::string answer = m_polls.front();
        m_polls.erase(m_polls.begin());
        return RawHttpServer::Answer(200, answer);
    }
    if (StartsWith(target, "/api/get_friend_uin2")) {
        ++m_lookups;
        // m_maxInFlight keeps the peak of concurrent lookups, counted as each one starts.
        m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
        int delay = m_lookupDelayMs;
        // Drops the lock for the delay so parallel lookups overlap instead of queuing on the
        // mutex.
        lock.unlock();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        lock.lock();
        --m_inFlight;
        std::string uin = Query(target, "tuin");
        // A failing uin is checked before the account table and answers without an account.
        if (m_failing.count(uin)) return RawHttpServer::Answer(200, "{\"retcode\":100101,\"errmsg\":\"\"}");
        auto known = m_accounts.find(uin);
        // Default account is "1" + uin, e.g. tuin=42 gives 142, inserted unquoted as a JSON
        // number.
        std::string account = known != m_accounts.end() ? known->second : "1" + uin;
        return RawHttpServer::Answer(
            200, "{\"retcode\":0,\"result\":{\"uiuin\":\"\",\"account\":" + account + ",\"uin\":" + uin + "}}");
    }
    if (StartsWith(target, "/api/get_stranger_info2")) {
        return RawHttpServer::Answer(200, "{\"retcode\":0,\"result\":{\"nick\":\"\\u5C0F\\u660E\",\"uin\":1}}");
    }
    if (StartsWith(target, "/channel/get_gface_sig2")) {
        return RawHttpServer::Answer(200, "{\"retcode\":0,\"result\":{\"reply\":0,\"gface_key\":\"KEY7\",\"gface_sig\":\"SIG8\"}}");
    }
    if (StartsWith(target, "/channel/get_c2cmsg_sig2")) {
        return RawHttpServer::Answer(200, "{\"retcode\":0,\"result\":{\"type\":0,\"value\":\"C2CSIG\",\"flags\":{}}}");
    }
    // Picture and channel-login answers are read under the lock, so concurrent setters are seen
    // whole.
    if (StartsWith(target, "/cgi-bin/webqq_app/")) return RawHttpServer::Answer(200, m_pictures);
    if (StartsWith(target, "/channel/login2")) return RawHttpServer::Answer(200, m_channelLogin);
    // Any other target, such as a send, gets a plain success answer.
    return RawHttpServer::Answer(200, "{\"retcode\":0,\"result\":\"ok\"}");
}

// Decodes each "%XY" to one byte, e.g. "%7B" to '{'. Non-hex digits make stoi throw, and '+' is
// left unchanged.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string FormField(const std::string& body, const std::string& name) {
    // The leading '?' lets the first field pass Query's parameter-boundary test.
    return PercentDecode(Query("?" + body, name));
}

}  // namespace lanxi::test
