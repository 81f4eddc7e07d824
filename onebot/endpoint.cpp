// The OneBot v11 endpoint: transports, events and the dispatch of actions.
//
// Threads: the servers' and clients' own loop threads only hand work on; actions run on a
// small pool (an action may wait on the service); events leave the robot's threads through a
// bounded queue to one dispatch thread, which writes them to the WebSocket connections (never
// waiting: a slow client is cut off by the server layer) and hands them to one POST thread.

#include "onebot/endpoint.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "app/event_feed.h"
#include "app/remote_door.h"
#include "app/robot_app.h"
#include "foundation/charsets.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "onebot/actions.h"
#include "onebot/message.h"
#include "onebot/request.h"
#include "web/client.h"

namespace lanxi::onebot {

namespace {

using json = nlohmann::json;
// Log area for everything written from this file.
constexpr const char* kArea = "onebot";

// Work queued for a few threads; beyond `most` waiting items a new one is refused.
class Pool {
public:
    // The threads start at once, each in Run waiting for work.
    Pool(int threads, std::size_t most) : m_most(most) {
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
    }
    ~Pool() { Stop(); }
    // Refused after Stop or when `most` items are already waiting; items being run do not count,
    // so Pool{4, 1024} holds 4 running and 1024 waiting and refuses the next.
    bool Add(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_work.size() >= m_most) return false;
            m_work.push_back(std::move(work));
        }
        // Notified after the lock is released, so the woken thread does not block on it at once.
        m_wake.notify_one();
        return true;
    }
    // Waiting work is discarded and only work already running is finished before the joins;
    // m_threads is cleared, so a second Stop, as the destructor makes, finds nothing to join.
    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_work.clear();
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        m_threads.clear();
    }

private:
    // Stopping is checked before the queue, so nothing more is started once Stop is called; the
    // work runs outside the lock so the other threads keep taking items.
    void Run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_work.empty(); });
                if (m_stopping) return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }
    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Two lower-case hex digits per byte, high nibble first: 0x3a gives "3a".
std::string HexOf(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// "sha1=" and the HMAC-SHA1 of the body under the secret, in lower-case hex.
std::string Signature(const std::string& secret, const std::string& body) {
    // Large enough for any digest; SHA-1 fills 20 bytes, giving 40 hex digits after "sha1=".
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
    return "sha1=" + HexOf(digest, length);
}

// The same rule as in the actions: 18 digits at most, 0 for anything that is not plain digits.
json Number(const std::string& digits) {
    if (digits.empty() || digits.size() > 18) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    return std::stoll(digits);
}

}  // namespace

// Everything a running endpoint owns; Endpoint::Start builds it and calls Start, and
// Endpoint::Stop calls Stop before destroying it.
struct Endpoint::Impl {
    RobotApp& app;
    Config config;
    // Declared before actions, which is built with a reference to it: members are built in this
    // order.
    RemoteDoor door;
    Actions actions;
    // Read once when the endpoint starts and used in every event and POST header.
    std::string selfId;
    // message_id of outgoing message events, counting up from 1.
    std::atomic<std::int64_t> nextEventId{1};

    // 4 threads with up to 1024 waiting items, shared by actions and quick operations.
    Pool pool{4, 1024};
    web::Server http, ws;
    std::vector<std::unique_ptr<web::WsClient>> reverse;

    // WebSocket connections that receive events.
    std::mutex connectionsMutex;
    // Copied under connectionsMutex by Broadcast, so sending never holds the lock.
    std::vector<std::shared_ptr<web::WsConnection>> eventConnections;

    // Events on their way out, and the POSTs waiting for the POST thread.
    std::mutex eventMutex;
    std::condition_variable eventWake;
    std::deque<FeedEvent> events;
    std::deque<std::pair<json, std::optional<FeedEvent>>> posts;  // with the event a quick operation answers
    // Guarded by eventMutex and read by Take, Dispatch, Post and Beat.
    bool stopping = false;
    // 0 means not subscribed to the feed.
    std::uint64_t subscription = 0;
    std::thread dispatcher, poster, heartbeat;

    Impl(RobotApp& a, Config c)
        : app(a), config(std::move(c)), door(a), actions(door, ActionOptions{config.imageFolder, config.sendWaitMs}) {
        selfId = door.OwnAccount();
    }

    // --- actions ---------------------------------------------------------------------------

    // Runs one request (already parsed) on the pool and gives the answer to `answer`.
    void Run(const json& request, std::function<void(const json&)> answer) {
        // An unknown action is answered at once on the calling thread, without using the pool.
        ActionRequest read = ReadRequest(request);
        const std::string& action = read.action;
        const json& params = read.params;
        json echo = read.echo;
        bool async = read.async;
        // The client's echo is copied into every answer it gets, the async acknowledgement
        // included.
        auto withEcho = [echo](json response) {
            if (!echo.is_null()) response["echo"] = echo;
            return response;
        };
        if (!actions.Knows(action)) {
            LogWarning(kArea, "refused an unknown action: " + VisibleLogText(action.substr(0, 60)));
            answer(withEcho(Failure(1404, "没有这个动作：" + Utf8ToGbk(action.substr(0, 60)))));
            return;
        }
        // action and params are copied into the work, which runs later on a pool thread after this
        // call has returned.
        auto work = [this, action, params, answer, withEcho, async] {
            json response = actions.Call(action, params);
            if (!async) answer(withEcho(response));
        };
        // An async call is acknowledged at once with retcode 1; its own result is never sent.
        if (async) {
            if (!pool.Add(work)) {
                answer(withEcho(Failure(100, "动作太多，稍后再试")));
                return;
            }
            answer(withEcho(json{{"status", "async"}, {"retcode", 1}, {"data", nullptr}}));
            return;
        }
        // A synchronous answer comes later from the pool thread; only a full pool is answered here
        // and now.
        if (!pool.Add(work)) answer(withEcho(Failure(100, "动作太多，稍后再试")));
    }

    // One WebSocket text frame of a client: a request, answered on the same connection.
    void OnFrame(const std::shared_ptr<web::WsConnection>& connection, const std::string& text) {
        // A parse error or nesting deeper than kMostNesting gives a discarded value, answered with
        // 1400 on the same connection.
        json request = ParseOutsideJson(text);
        if (request.is_discarded() || !request.is_object()) {
            LogWarning(kArea, "refused a frame that is no JSON object (or nests deeper than " +
                                  std::to_string(kMostNesting) + " levels)");
            connection->Send(Failure(1400, "不是 JSON 对象").dump());
            return;
        }
        // Only a weak reference waits with the work, so a queued action does not keep a closed
        // connection alive; its answer is then dropped.
        std::weak_ptr<web::WsConnection> weak = connection;
        Run(request, [weak](const json& response) {
            // replace turns invalid UTF-8 into replacement characters instead of letting dump
            // throw.
            if (auto c = weak.lock()) c->Send(response.dump(-1, ' ', false, json::error_handler_t::replace));
        });
    }

    // The HTTP API: "/ACTION" with its parameters in the query, a JSON body or a form body.
    void OnHttp(const web::Request& request, web::Respond respond) {
        auto send = [respond](int status, const json& body) {
            web::Response response;
            response.status = status;
            response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
            respond(std::move(response));
        };
        if (request.method != "GET" && request.method != "POST") {
            LogWarning(kArea, "refused HTTP method " + VisibleLogText(request.method.substr(0, 20)));
            return send(405, Failure(1400, "只接受 GET 和 POST"));
        }
        // Slashes are stripped at both ends: "/send_msg/" becomes "send_msg".
        std::string action = request.path;
        while (!action.empty() && action.front() == '/') action.erase(0, 1);
        while (!action.empty() && action.back() == '/') action.pop_back();
        // A GET is what an <img> or a link of any page makes: it may read, never send or act.
        std::string named = action.size() > 6 && action.compare(action.size() - 6, 6, "_async") == 0
                                ? action.substr(0, action.size() - 6)
                                : action;
        // Unknown names pass this check and reach Run, which answers 1404 with HTTP 404.
        if (request.method == "GET" && actions.Knows(named) && !ReadOnlyAction(named)) {
            LogWarning(kArea, "refused GET /" + VisibleLogText(action.substr(0, 60)) + ": it acts, so POST only");
            return send(405, Failure(1400, "这个动作只接受 POST"));
        }
        json params = json::object();
        // access_token is kept out of the action's parameters.
        for (const auto& [key, value] : request.query)
            if (key != "access_token") params[key] = value;
        if (request.method == "POST" && !request.body.empty()) {
            // The media type alone, without its parameters. A body must name its type: a page
            // can send one without (or as text/plain) to another site without asking it first.
            std::string type = request.Header("content-type");
            // "Application/JSON; charset=utf-8" becomes "application/json" after the cut, the trim
            // and the lowering.
            type = type.substr(0, type.find(';'));
            while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
            for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (type == "application/json") {
                json body = ParseOutsideJson(request.body);
                if (body.is_discarded() || !body.is_object()) {
                    LogWarning(kArea, "refused /" + VisibleLogText(action.substr(0, 60)) +
                                          ": the body is no JSON object (or nests deeper than " +
                                          std::to_string(kMostNesting) + " levels)");
                    return send(400, Failure(1400, "请求体不是 JSON 对象"));
                }
                // Body fields overwrite query parameters of the same name.
                for (auto& [key, value] : body.items()) params[key] = std::move(value);
            } else if (type == "application/x-www-form-urlencoded") {
                // Form fields also overwrite query parameters of the same name.
                for (const auto& [key, value] : FormFields(request.body)) params[key] = value;
            } else {
                LogWarning(kArea, "refused a body of type \"" + VisibleLogText(type.substr(0, 60)) + "\"");
                return send(415, Failure(1400, "请求体要有 Content-Type：application/json 或表单"));
            }
        }
        json call = {{"action", action}, {"params", params}};
        bool known = actions.Knows(named);
        // The HTTP status follows the name without "_async": 200 for a known action whatever its
        // retcode, 404 otherwise.
        Run(call, [send, known](const json& response) { send(known ? 200 : 404, response); });
    }

    // --- events ------------------------------------------------------------------------------

    json Meta(const char* type) {
        // The current time in whole seconds.
        return {{"time", static_cast<std::int64_t>(std::time(nullptr))},
                {"self_id", Number(selfId)},
                {"post_type", "meta_event"},
                {"meta_event_type", type}};
    }
    json Lifecycle(const char* subType) {
        json event = Meta("lifecycle");
        event["sub_type"] = subType;
        return event;
    }

    // The OneBot event of a feed event; null for what OneBot does not carry.
    json EventOf(const FeedEvent& e) {
        // Message and notice events carry the feed event's own time.
        json event = {{"time", e.time}, {"self_id", Number(selfId)}};
        auto message = [&](json& into) {
            // raw_message is always the CQ text; message is the same text, or the segment array
            // when array format is set.
            std::string cq = PiecesAsCq(e.pieces);
            into["message"] = config.arrayFormat ? PiecesAsArray(e.pieces) : json(cq);
            into["raw_message"] = cq;
            into["font"] = 0;
            // Every message event takes the next id, counted across all events.
            into["message_id"] = nextEventId.fetch_add(1);
        };
        switch (e.kind) {
        case FeedEvent::Kind::FriendMessage:
        case FeedEvent::Kind::TempMessage:
            event["post_type"] = "message";
            event["message_type"] = "private";
            // A temporary message is a private message with sub_type "group".
            event["sub_type"] = e.kind == FeedEvent::Kind::FriendMessage ? "friend" : "group";
            event["user_id"] = Number(e.account);
            message(event);
            event["sender"] = {{"user_id", Number(e.account)}, {"nickname", ""}, {"sex", "unknown"}, {"age", 0}};
            return event;
        case FeedEvent::Kind::GroupMessage:
            event["post_type"] = "message";
            event["message_type"] = "group";
            event["sub_type"] = "normal";
            event["group_id"] = Number(e.groupNumber);
            event["user_id"] = Number(e.account);
            event["anonymous"] = nullptr;
            message(event);
            event["sender"] = {{"user_id", Number(e.account)},
                               {"nickname", ""},
                               {"card", ""},
                               {"sex", "unknown"},
                               {"age", 0},
                               {"role", "member"}};
            return event;
        case FeedEvent::Kind::MemberJoined:
        case FeedEvent::Kind::MemberLeft: {
            bool joined = e.kind == FeedEvent::Kind::MemberJoined;
            event["post_type"] = "notice";
            event["notice_type"] = joined ? "group_increase" : "group_decrease";
            std::string sub = e.detail;
            // A kick whose account is the robot's own becomes "kick_me".
            if (!joined && sub == "kick" && e.account == selfId) sub = "kick_me";
            event["sub_type"] = sub;
            event["group_id"] = Number(e.groupNumber);
            event["user_id"] = Number(e.account);
            // Only someone who leaves is their own operator; for other causes the operator is 0.
            event["operator_id"] = sub == "leave" ? Number(e.account) : json(0);
            return event;
        }
        case FeedEvent::Kind::Shake:
            event["post_type"] = "notice";
            event["notice_type"] = "notify";
            event["sub_type"] = "poke";
            event["user_id"] = Number(e.account);
            event["sender_id"] = Number(e.account);
            // A shake is always aimed at the robot.
            event["target_id"] = Number(selfId);
            return event;
        case FeedEvent::Kind::JoinRequest:
            event["post_type"] = "request";
            event["request_type"] = "group";
            event["sub_type"] = "add";
            event["group_id"] = Number(e.groupNumber);
            event["user_id"] = Number(e.account);
            event["comment"] = GbkToUtf8(e.detail);
            // The flag a client returns to set_group_add_request, directly or as a quick
            // operation.
            event["flag"] = e.flag;
            return event;
        case FeedEvent::Kind::SendOutcome:
            // Send outcomes have no OneBot event, so the function returns null.
            break;
        }
        return nullptr;
    }

    // On the robot's threads: queue and return. A flood beyond the queue's bound loses its
    // oldest events (logged) rather than hold the robot.
    void Take(const FeedEvent& event) {
        // Filtered here as well, so send outcomes never take a place in the queue.
        if (event.kind == FeedEvent::Kind::SendOutcome) return;
        {
            std::lock_guard lock(eventMutex);
            if (stopping) return;
            // At 4096 waiting events the oldest makes room: the 4097th pushes out the first.
            if (events.size() >= 4096) {
                events.pop_front();
                LogWarning(kArea, "an event was dropped: the event queue is full");
            }
            events.push_back(event);
        }
        // notify_all, because Dispatch, Post and Beat all wait on this one condition variable and
        // notify_one could wake the wrong one.
        eventWake.notify_all();
    }

    // The list is copied under the lock and sent outside it, so Opened and Closed never wait on a
    // send.
    void Broadcast(const std::string& text) {
        std::vector<std::shared_ptr<web::WsConnection>> connections;
        {
            std::lock_guard lock(connectionsMutex);
            connections = eventConnections;
        }
        for (const auto& connection : connections) connection->Send(text);
    }

    // The lock is held only while taking an event; conversion and sending run unlocked so Take
    // never waits on a client.
    void Dispatch() {
        std::unique_lock lock(eventMutex);
        for (;;) {
            eventWake.wait(lock, [&] { return stopping || !events.empty(); });
            if (stopping) return;
            FeedEvent e = std::move(events.front());
            events.pop_front();
            lock.unlock();
            json event = EventOf(e);
            if (!event.is_null()) {
                Broadcast(event.dump(-1, ' ', false, json::error_handler_t::replace));
                // Queued only when there are POST addresses; otherwise no POST thread runs to take
                // them.
                if (!config.postUrls.empty()) {
                    std::lock_guard postLock(eventMutex);
                    // At 1024 waiting POSTs the oldest is dropped.
                    if (posts.size() >= 1024) {
                        posts.pop_front();
                        LogWarning(kArea, "an event was not posted: the POST queue is full");
                    }
                    posts.emplace_back(event, e);
                }
            }
            lock.lock();
            // Wakes the POST thread; the lock is held again, so it runs once Dispatch waits.
            if (!posts.empty()) eventWake.notify_all();
        }
    }

    // Posts one event at a time, in queue order, to every address in turn.
    void Post() {
        std::unique_lock lock(eventMutex);
        for (;;) {
            eventWake.wait(lock, [&] { return stopping || !posts.empty(); });
            if (stopping) return;
            auto [event, feed] = std::move(posts.front());
            posts.pop_front();
            lock.unlock();
            // feed is empty for the lifecycle "enable" event, which therefore gets no quick
            // operation.
            PostEvent(event, feed ? &*feed : nullptr);
            lock.lock();
        }
    }

    void PostEvent(const json& event, const FeedEvent* feed) {
        std::string body = event.dump(-1, ' ', false, json::error_handler_t::replace);
        // The body and its signature are made once and used for every address.
        web::HeaderList headers = {{"X-Self-ID", selfId}};
        if (!config.secret.empty()) headers.emplace_back("X-Signature", Signature(config.secret, body));
        for (const std::string& url : config.postUrls) {
            web::PostResult result = web::PostJson(url, headers, body, config.postTimeoutMs, 64 * 1024);
            if (!result.ok) {
                LogWarning(kArea, "posting an event to " + url + " failed: " + result.reason);
                continue;
            }
            // 204, an empty body or an event without a feed event ends the exchange for this
            // address.
            if (result.status == 204 || result.body.empty() || !feed) continue;
            if (result.status != 200) {
                LogWarning(kArea, url + " answered an event with HTTP " + std::to_string(result.status));
                continue;
            }
            json answer = ParseOutsideJson(result.body);
            // Any answer that is not a non-empty object is ignored without a warning.
            if (answer.is_object() && !answer.empty()) QuickOperation(*feed, answer);
        }
    }

    // The answer to a posted event: a reply to a message, the decision on a join request.
    void QuickOperation(const FeedEvent& e, const json& answer) {
        // Copied, because the work runs on the pool after the POST thread has moved on.
        FeedEvent event = e;
        // Run on the pool so the POST thread never waits for a send.
        pool.Add([this, event, answer] {
            for (auto& [key, value] : answer.items()) {
                // Keys with no handling here are logged and skipped; the others still run.
                if (key == "reply" || key == "auto_escape" || key == "approve" || key == "reason") continue;
                LogWarning(kArea, "quick operation \"" + VisibleLogText(key.substr(0, 40)) +
                                      "\" is not supported by the service; ignored");
            }
            bool message = event.kind == FeedEvent::Kind::FriendMessage || event.kind == FeedEvent::Kind::TempMessage ||
                           event.kind == FeedEvent::Kind::GroupMessage;
            if (message && answer.contains("reply")) {
                json params = {{"message", answer["reply"]}, {"auto_escape", ParamFlag(answer, "auto_escape", false)}};
                const char* action = "send_private_msg";
                if (event.kind == FeedEvent::Kind::GroupMessage) {
                    // The number goes as a string, which IdParam accepts.
                    params["group_id"] = event.groupNumber;
                    action = "send_group_msg";
                } else {
                    params["user_id"] = event.account;
                }
                json response = actions.Call(action, params);
                if (response["retcode"] != 0)
                    LogWarning(kArea,
                               "quick reply not sent: " + VisibleLogText(response.value("wording", std::string())));
            } else if (event.kind == FeedEvent::Kind::JoinRequest && answer.contains("approve")) {
                json params = {{"flag", event.flag},
                               {"approve", ParamFlag(answer, "approve", true)},
                               {"reason", answer.value("reason", std::string())}};
                json response = actions.Call("set_group_add_request", params);
                if (response["retcode"] != 0)
                    LogWarning(kArea,
                               "quick approval not done: " + VisibleLogText(response.value("wording", std::string())));
            }
        });
    }

    // Waits the interval or until stopping; the predicate returns true only when stopping, so a
    // timeout means a heartbeat is due.
    void Beat() {
        std::unique_lock lock(eventMutex);
        for (;;) {
            if (eventWake.wait_for(lock, std::chrono::milliseconds(config.heartbeatMs), [&] { return stopping; }))
                return;
            lock.unlock();
            json event = Meta("heartbeat");
            // The same online state in both fields, as in get_status.
            event["status"] = {{"online", door.Online()}, {"good", door.Online()}};
            event["interval"] = config.heartbeatMs;
            Broadcast(event.dump());
            lock.lock();
        }
    }

    // --- connections -------------------------------------------------------------------------

    void Opened(const std::shared_ptr<web::WsConnection>& connection, bool events) {
        // Only connections that take events get the "connect" lifecycle and join the list.
        if (!events) return;
        connection->Send(Lifecycle("connect").dump());
        std::lock_guard lock(connectionsMutex);
        eventConnections.push_back(connection);
    }
    void Closed(const std::shared_ptr<web::WsConnection>& connection) {
        std::lock_guard lock(connectionsMutex);
        // Removes the connection if it is listed; a connection for /api was never listed.
        std::erase(eventConnections, connection);
    }

    web::Handlers WsHandlers(bool reverseClient) {
        web::Handlers handlers;
        // An empty string accepts the upgrade; one trailing slash is dropped first, so "/api/" is
        // accepted.
        handlers.acceptUpgrade = [](const web::Request& request) -> std::string {
            std::string path = request.path;
            if (path.size() > 1 && path.back() == '/') path.pop_back();
            if (path == "/" || path == "/api" || path == "/event") return {};
            return "no OneBot WebSocket at " + path.substr(0, 60) + " (use /, /api or /event)";
        };
        handlers.onOpen = [this, reverseClient](const std::shared_ptr<web::WsConnection>& connection) {
            std::string path = connection->Path();
            // A reverse connection always takes events; on the server every path except /api does.
            bool events = reverseClient || !(path == "/api" || path == "/api/");
            Opened(connection, events);
        };
        handlers.onMessage = [this, reverseClient](const std::shared_ptr<web::WsConnection>& connection,
                                                   std::string text) {
            std::string path = connection->Path();
            // Frames on an /event connection are ignored, since it only receives.
            if (!reverseClient && (path == "/event" || path == "/event/")) return;  // events only
            OnFrame(connection, text);
        };
        handlers.onClose = [this](const std::shared_ptr<web::WsConnection>& connection) { Closed(connection); };
        return handlers;
    }

    // Starts the HTTP server, the WebSocket server, the feed subscription, the threads and the
    // reverse clients in that order; any failure returns false, and Endpoint::Start then calls
    // Stop.
    bool Start(std::string& why) {
        web::ServerOptions common;
        common.token = config.token;
        // No page of any site is a OneBot client: bots are programs, which send no Origin.
        common.refuseOtherSites = true;
        common.limits = config.limits;
        common.area = kArea;
        // A negative port leaves that server off.
        if (config.httpPort >= 0) {
            web::ServerOptions options = common;
            options.host = config.httpHost;
            options.port = static_cast<std::uint16_t>(config.httpPort);
            web::Handlers handlers;
            handlers.onHttp = [this](const web::Request& request, web::Respond respond) { OnHttp(request, respond); };
            // The HTTP server refuses every WebSocket upgrade with this reason.
            handlers.acceptUpgrade = [](const web::Request&) { return std::string("the HTTP API takes no WebSocket"); };
            web::StartResult started = http.Start(options, handlers);
            if (!started.ok) {
                why = "OneBot HTTP: " + started.reason;
                return false;
            }
        }
        if (config.wsPort >= 0) {
            web::ServerOptions options = common;
            options.host = config.wsHost;
            options.port = static_cast<std::uint16_t>(config.wsPort);
            web::StartResult started = ws.Start(options, WsHandlers(false));
            if (!started.ok) {
                why = "OneBot WebSocket: " + started.reason;
                return false;
            }
        }
        // Subscribed before the dispatcher starts; events that come first wait in the queue.
        subscription = app.Feed().Subscribe([this](const FeedEvent& event) { Take(event); });
        dispatcher = std::thread([this] { Dispatch(); });
        if (!config.postUrls.empty()) poster = std::thread([this] { Post(); });
        if (config.heartbeatMs > 0) heartbeat = std::thread([this] { Beat(); });
        for (const std::string& url : config.reverseUrls) {
            web::ClientOptions options;
            options.url = url;
            options.reconnectMs = config.reconnectMs;
            options.limits = config.limits;
            options.area = kArea;
            options.headers = {{"X-Self-ID", selfId}, {"X-Client-Role", "Universal"}};
            // A reverse client sends the token as a Bearer header when one is set.
            if (!config.token.empty()) options.headers.emplace_back("Authorization", "Bearer " + config.token);
            auto client = std::make_unique<web::WsClient>();
            web::StartResult started = client->Start(options, WsHandlers(true));
            if (!started.ok) {
                why = "OneBot reverse WebSocket: " + started.reason;
                return false;
            }
            reverse.push_back(std::move(client));
        }
        if (!config.postUrls.empty()) {
            // "enable" goes only to POST addresses, with no feed event behind it.
            json enable = Lifecycle("enable");
            std::lock_guard lock(eventMutex);
            posts.emplace_back(enable, std::nullopt);
        }
        // Wakes the POST thread for the enable event.
        eventWake.notify_all();
        return true;
    }

    // Unsubscribes first so no new event arrives, stops the transports, then sets stopping and
    // joins the threads, and stops the pool last, discarding any actions still waiting.
    void Stop() {
        if (subscription) app.Feed().Unsubscribe(subscription);
        subscription = 0;
        for (auto& client : reverse) client->Stop();
        http.Stop();
        ws.Stop();
        {
            std::lock_guard lock(eventMutex);
            stopping = true;
        }
        eventWake.notify_all();
        // Threads never started are not joinable and are skipped.
        for (std::thread* t : {&dispatcher, &poster, &heartbeat})
            if (t->joinable()) t->join();
        pool.Stop();
    }
};

Endpoint::Endpoint() = default;
// Destroying the endpoint stops it first.
Endpoint::~Endpoint() { Stop(); }

// A running endpoint is always stopped before the new config is looked at.
bool Endpoint::Start(RobotApp& app, Config config, std::string& why) {
    Stop();
    if (!config.enabled) {
        why = "OneBot is off";
        return false;
    }
    if (!config.refusal.empty()) {
        why = config.refusal;
        LogError(kArea, why);
        return false;
    }
    // A token is needed only when one of the servers listens; reverse WebSocket and POST alone do
    // not need one.
    if (config.token.empty() && (config.httpPort >= 0 || config.wsPort >= 0)) {
        if (config.requireToken) {
            // Without a token every user of this machine could read the account's messages
            // and send as it: one is made at the first start and kept.
            bool created = false;
            std::string error;
            std::optional<std::string> token =
                web::LoadOrCreateTokenFile(DiskName(config.tokenFile), "the OneBot access token", created, error);
            if (!token) {
                why = error + " (or set require_token=假 in config/onebot.ini to serve without a token)";
                LogError(kArea, why);
                return false;
            }
            config.token = *token;
            // Printed only when the token was just created and stderr is a terminal.
            if (created && ::isatty(STDERR_FILENO))
                std::fprintf(stderr, "OneBot access token (shown this once, kept in %s): %s\n",
                             DiskName(config.tokenFile).c_str(), token->c_str());
            if (created)
                LogWarning(kArea, "made a OneBot access token in " + config.tokenFile + "; clients must send it");
        } else {
            LogWarning(kArea,
                       "serving OneBot without an access token (require_token=假): every user of this "
                       "machine can read the account's messages and send as it");
        }
    }
    // The config is moved in with the token filled in, so the servers and the reverse clients use
    // it.
    m_impl = std::make_unique<Impl>(app, std::move(config));
    if (!m_impl->Start(why)) {
        LogError(kArea, why);
        // Stop destroys the half-started Impl, joining any threads it had started.
        Stop();
        return false;
    }
    LogInfo(kArea, "OneBot v11 started for " + m_impl->selfId);
    return true;
}

void Endpoint::Stop() {
    if (!m_impl) return;
    m_impl->Stop();
    m_impl.reset();
}

// 0 when the endpoint is not running.
int Endpoint::HttpPort() const { return m_impl ? m_impl->http.Port() : 0; }
int Endpoint::WsPort() const { return m_impl ? m_impl->ws.Port() : 0; }

}  // namespace lanxi::onebot
