// The channel session: login, status, logout and the long poll.

#include <chrono>

#include "sim/answers.h"

namespace lanxi::sim {

// Validates r before taking the lock: clientid must be digits and equal the form's own clientid
// field, and status must be one of the seven listed; any failure, like a missing r, answers
// 100005. The account is then found by ptwebqq, and a new session replaces whatever was there.
Answer Server::Impl::ChannelLogin(const httplib::Request& req) {
    auto form = FormOf(req);
    Json r = RJson(form);
    if (r.is_null()) return ChannelError(100005);
    std::string ptwebqq = RField(r, "ptwebqq");
    std::string clientid = RField(r, "clientid");
    std::string status = RField(r, "status");
    static const std::vector<std::string> statuses = {"callme", "online", "away", "busy", "silent", "hidden", "offline"};
    if (!IsDigits(clientid) || Param(form, "clientid") != clientid ||
        std::find(statuses.begin(), statuses.end(), status) == statuses.end()) {
        return ChannelError(100005);
    }
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    AccountState* state = world.AccountByPtwebqq(ptwebqq);
    // The cookie of the sign-in must come along: it is how the service knows the browser.
    if (!state || cookies["ptwebqq"] != ptwebqq) return ChannelError(103);
    ChannelSession& session = state->session;
    // Logging in over an active session marks the old psessionid as replaced, so its later
    // requests and polls get 121, and moves its undelivered events to the account's waiting queue.
    if (session.active) {
        world.replaced[session.psessionid] = state->info.account;
        for (std::string& e : session.events) state->waiting.push_back(std::move(e));
    }
    session = ChannelSession{};
    session.active = true;
    session.clientid = clientid;
    session.status = status;
    session.vfwebqq = RandomHex(80);
    // The psessionid ends with the new vfwebqq, so it differs on each login.
    session.psessionid = "8368046764001d636f6e6e7365727665725f77656271714031302e3133332e34312e383400001bd4" + RandomHex(64) + session.vfwebqq;
    // Events queued while no session was active, the old session's included, go to the new session
    // in their original order.
    while (!state->waiting.empty()) {
        session.events.push_back(std::move(state->waiting.front()));
        state->waiting.pop_front();
    }
    ++state->logins;
    // Wakes a poll still held for the old session; it sees the psessionid change and answers 121.
    changed.notify_all();
    Json result;
    result["uin"] = Number(state->info.uin);
    result["cip"] = RandomBetween(1000000000, 3999999999);
    result["index"] = 1075;
    result["port"] = RandomBetween(40000, 60000);
    result["status"] = status;
    result["vfwebqq"] = session.vfwebqq;
    result["psessionid"] = session.psessionid;
    result["user_state"] = 0;
    result["f"] = 0;
    Json j;
    j["retcode"] = 0;
    j["result"] = result;
    Echo("channel login of " + state->info.account + " (" + status + ")");
    return Channel(j);
}

// The session is checked before the status, so a bad session answers its own retcode even when
// newstatus is invalid; the new status comes from the query only.
Answer Server::Impl::ChangeStatus(const httplib::Request& req) {
    auto form = FormOf(req);
    std::string status = Param(QueryOf(req), "newstatus");
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, form, RJson(form));
    if (!check.account) return ChannelError(check.retcode);
    static const std::vector<std::string> statuses = {"callme", "online", "away", "busy", "silent", "hidden", "offline"};
    if (std::find(statuses.begin(), statuses.end(), status) == statuses.end()) return ChannelError(100006);
    check.account->session.status = status;
    return ChannelOk();
}

Answer Server::Impl::Logout(const httplib::Request& req) {
    auto form = FormOf(req);
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, form, RJson(form));
    if (!check.account) return ChannelError(check.retcode);
    ChannelSession& session = check.account->session;
    // Undelivered events wait for the next login. The old psessionid is not marked replaced, so
    // its later requests get 103, not 121.
    for (std::string& e : session.events) check.account->waiting.push_back(std::move(e));
    session = ChannelSession{};
    changed.notify_all();
    Echo("logout of " + check.account->info.account);
    return ChannelOk();
}

// Holds the request for up to world.pollHoldMs and wakes early on stop, on events, or when the
// session or the world changes.
Answer Server::Impl::Poll(const httplib::Request& req) {
    auto form = FormOf(req);
    Json r = RJson(form);
    std::unique_lock guard(lock);
    SessionCheck check = CheckSession(world, req, form, r);
    if (!check.account) return ChannelError(check.retcode);
    AccountState* state = check.account;
    std::string psessionid = state->session.psessionid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(world.pollHoldMs);
    // worldGeneration is compared after the wait, so a poll that began before the world was
    // swapped answers 103 even when its psessionid is in `replaced`.
    std::uint64_t generation = worldGeneration;
    auto current = [&] {
        return worldGeneration == generation && state->session.active && state->session.psessionid == psessionid;
    };
    changed.wait_until(guard, deadline, [&] { return stopping || !current() || !state->session.events.empty(); });
    if (worldGeneration != generation) return ChannelError(103);
    if (!current()) return ChannelError(world.replaced.count(psessionid) ? 121 : 103);
    // A wait that timed out or was stopped with no events answers 102.
    if (state->session.events.empty()) return ChannelError(102);
    // Events are stored as finished JSON text and are joined into the result array without being
    // parsed again; all pending events leave in one answer and are then cleared.
    std::string body = "{\"retcode\":0,\"result\":[";
    bool kicked = false;
    for (std::size_t i = 0; i < state->session.events.size(); ++i) {
        const std::string& e = state->session.events[i];
        if (i) body += ",";
        body += e;
        // A kick is found by a plain substring match on the event text.
        if (e.find("\"poll_type\":\"kick_message\"") != std::string::npos) kicked = true;
    }
    body += "]}\r\n";
    state->session.events.clear();
    if (kicked) {
        // Signed in elsewhere: this session is over, later requests are refused.
        world.replaced[psessionid] = state->info.account;
        state->session = ChannelSession{};
        changed.notify_all();
    }
    Answer a;
    a.contentType = kJsonType;
    a.body = body;
    return a;
}

}  // namespace lanxi::sim
