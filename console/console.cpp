/*
 * Serves a browser console for the robot over HTTP and WebSocket: static page files, a JSON API, a
 * /metrics text endpoint and one live socket per open page. A login with the console's token
 * creates a cookie session and an anti-forgery token, and every other API request needs both; Http
 * checks them before queuing robot operations on one worker thread through Run and WorkLoop. The
 * door's listener calls Changed, which flags a pusher thread; the pusher gathers bursts of changes
 * into update messages for authenticated live sockets. The same pusher sweeps at sweepAt, ending
 * expired sessions and sockets that never named a session. The robot keeps its text in GBK and the
 * JSON carries UTF-8, so every field crossing the boundary is converted.
 */
#include "console/console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "console/gate.h"
#include "console/page.h"
#include "foundation/charsets.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "web/server.h"

namespace lanxi::console {

using Json = nlohmann::json;

namespace {

// Names this module in log lines and is handed to the web server as its area.
constexpr const char* kArea = "console";
// Login evicts the session that expires soonest once this many are running, so with 32 sessions
// live a 33rd login drops the oldest one.
constexpr std::size_t kMaxSessions = 32;
// A live socket must name its session (its first message) within this, or it is closed.
constexpr auto kLiveAuthTime = std::chrono::seconds(10);

// The page and its answers: no inline script or style, nothing from elsewhere.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The robot keeps its text in GBK and JSON carries UTF-8; these two wrap every crossing in either
// direction.
std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }
std::string Gbk(const std::string& utf8) { return Utf8ToGbk(utf8); }

// Compact output, with non-ASCII characters left as UTF-8 bytes rather than escaped; invalid UTF-8
// is replaced instead of throwing, so a bad byte from a GBK conversion cannot abort an answer.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Returns two lowercase hex digits per random byte, so 32 bytes give 64 characters. It returns an
// empty string when RAND_bytes fails, and Login refuses on that.
std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High nibble first, so the byte 0xA7 becomes "a7".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The comparison time does not depend on where the bytes differ, only on the length. Two empty
// strings never match, so an empty cookie, token or CSRF value never opens anything.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Every API answer is no-store, so neither the login's anti-forgery token nor robot state lands in
// a browser cache; the body ends with one newline.
web::Response JsonAnswer(const Json& j, int status = 200) {
    web::Response r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = Dump(j) + "\n";
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Refusals share one shape, {"ok":false,"error":why}, with the HTTP status carrying the kind.
web::Response Refusal(int status, const std::string& why) {
    return JsonAnswer(Json{{"ok", false}, {"error", why}}, status);
}

// A status goes out as its index, the same number /api/status takes in.
Json StatusJson(Status s) { return IndexOf(s); }

// A level outside the four cases falls back to "info" instead of leaving the field empty.
const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

// Sequence numbers stay numbers; every text field is converted from GBK.
Json InboxJson(const std::vector<ConsoleInboxRow>& rows) {
    Json out = Json::array();
    for (const auto& r : rows)
        out.push_back(Json{{"seq", r.Seq},
                           {"label", Utf8(r.Label)},
                           {"time", Utf8(r.Time)},
                           {"line", Utf8(r.Line)},
                           {"reply", Utf8(r.Reply)},
                           {"source", Utf8(r.Source)}});
    return out;
}

// One object per log entry, its level given by name.
Json LogJson(const std::vector<ConsoleLogEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries)
        out.push_back(
            Json{{"seq", e.Seq}, {"level", LevelName(e.Level)}, {"area", Utf8(e.Area)}, {"text", Utf8(e.Text)}});
    return out;
}

Json ContactsJson(const std::vector<ConsoleContact>& list) {
    Json out = Json::array();
    for (const auto& c : list) out.push_back(Json{{"name", Utf8(c.Name)}, {"id", Utf8(c.Id)}});
    return out;
}

// The header block, sent whole in /api/state and in a push only when Status or Session changed.
Json HeadJson(const ConsoleView& v) {
    return Json{{"account", Utf8(v.Account)},
                {"status", StatusJson(v.ShownStatus)},
                {"answering", v.Answering},
                {"sessionNotice", Utf8(v.SessionNotice)}};
}

// Key names must match those FormFrom reads back, since the page returns this object for saving.
Json FormJson(const SettingsForm& f) {
    return Json{{"blacklist", Utf8(f.Blacklist)},
                {"ownerAccounts", Utf8(f.OwnerAccounts)},
                {"robotName", Utf8(f.RobotName)},
                {"learningMode", f.LearningMode},
                {"memberNotices", f.MemberNotices},
                {"fontSizeIndex", f.FontSizeIndex},
                {"useRandomColour", f.UseRandomColour},
                {"colour", Utf8(f.Colour)},
                {"bold", f.Bold},
                {"italic", f.Italic},
                {"underline", f.Underline},
                {"replyChance", Utf8(f.ReplyChance)},
                {"defaultReply", Utf8(f.DefaultReply)},
                {"shakeReply", Utf8(f.ShakeReply)},
                {"groupAdmin", f.GroupAdmin},
                {"autoAccept", f.AutoAccept},
                {"autoReply", f.AutoReply}};
}

// Fields that are missing or of the wrong type keep the form's value.
void FormFrom(const Json& j, SettingsForm& f) {
    // A string field is converted to GBK and passed through WithoutLineBreaks before it replaces
    // the form's value.
    auto text = [&](const char* key, std::string& target) {
        if (j.contains(key) && j[key].is_string()) target = WithoutLineBreaks(Gbk(j[key].get<std::string>()));
    };
    auto flag = [&](const char* key, bool& target) {
        if (j.contains(key) && j[key].is_boolean()) target = j[key].get<bool>();
    };
    text("blacklist", f.Blacklist);
    text("ownerAccounts", f.OwnerAccounts);
    text("robotName", f.RobotName);
    flag("learningMode", f.LearningMode);
    flag("memberNotices", f.MemberNotices);
    // An integer outside 0..3 is stored as -1, so 2 stays 2 and 7 becomes -1; a non-integer leaves
    // the field alone.
    if (j.contains("fontSizeIndex") && j["fontSizeIndex"].is_number_integer()) {
        int index = j["fontSizeIndex"].get<int>();
        f.FontSizeIndex = index >= 0 && index <= 3 ? index : -1;
    }
    // Applied before the colour, so the f.ColourEditable check on the next line sees the state
    // after this change.
    if (j.contains("useRandomColour") && j["useRandomColour"].is_boolean())
        f.SetRandomColour(j["useRandomColour"].get<bool>());
    if (f.ColourEditable) text("colour", f.Colour);
    flag("bold", f.Bold);
    flag("italic", f.Italic);
    flag("underline", f.Underline);
    text("replyChance", f.ReplyChance);
    text("defaultReply", f.DefaultReply);
    text("shakeReply", f.ShakeReply);
    flag("groupAdmin", f.GroupAdmin);
    flag("autoAccept", f.AutoAccept);
    flag("autoReply", f.AutoReply);
}

// Each rule's three text fields, converted to UTF-8.
Json RulesJson(const std::vector<GroupRule>& rules) {
    Json out = Json::array();
    for (const auto& r : rules)
        out.push_back(Json{{"groups", Utf8(r.groups)}, {"members", Utf8(r.members)}, {"reason", Utf8(r.reason)}});
    return out;
}

// Carries the plugin's own entry plus whether it was skipped and why.
Json PluginsJson(const std::vector<PluginRow>& rows) {
    Json out = Json::array();
    for (const auto& r : rows) {
        out.push_back(Json{{"file", Utf8(r.Entry.file)},
                           {"name", Utf8(r.Entry.name)},
                           {"version", Utf8(r.Entry.version)},
                           {"author", Utf8(r.Entry.author)},
                           {"description", Utf8(r.Entry.description)},
                           {"trigger", Utf8(r.Entry.triggerStart)},
                           {"enabled", r.Entry.enabled},
                           {"failure", Utf8(r.Entry.failure)},
                           {"skipped", r.Skipped},
                           {"reason", Utf8(r.Reason)}});
    }
    return out;
}

// A missing key or a non-string value gives an empty string, so callers treat both like an empty
// field.
std::string Str(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Only JSON integers count: 1.5 or "3" give nullopt, which callers refuse with 400.
std::optional<long long> Int(const Json& j, const char* key) {
    if (j.contains(key) && j[key].is_number_integer()) return j[key].get<long long>();
    return std::nullopt;
}

}  // namespace

// The text splits at its last colon, so "[::1]:8080" gives host ::1 and port 8080, and ":8080"
// gives 127.0.0.1. With no colon, the text is all port and options.host is kept.
bool ParseConsoleAddress(const std::string& text, ConsoleOptions& options, std::string& error) {
    std::string host = options.host, port = text;
    std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) host = "127.0.0.1";
    }
    // Digits only and at most five of them, so stoi cannot throw or overflow; "65536" fails the
    // range test, and "0" passes.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        error = "the console's address must be [HOST:]PORT, not \"" + text + "\"";
        return false;
    }
    options.host = host;
    options.port = static_cast<std::uint16_t>(std::stoi(port));
    return true;
}

// Gives the token file's shared loader this console's description for its messages.
std::optional<std::string> LoadOrCreateToken(const std::string& path, bool& created, std::string& error) {
    return web::LoadOrCreateTokenFile(path, "the console's token", created, error);
}

// Shared-owned so the server callbacks, the door listener and queued jobs can hold weak pointers
// and do nothing once it is gone.
struct Console::Impl : std::enable_shared_from_this<Console::Impl> {
    explicit Impl(ConsoleDoor& d) : door(d) {}

    ConsoleDoor& door;
    ConsoleOptions options;
    std::string token;
    bool tokenCreated = false;
    bool tls = false;
    // Runs its own connections and calls back through the handlers set in Start.
    web::Server server;

    using Clock = std::chrono::steady_clock;
    // The anti-forgery token handed out at login, and the moment the session stops counting.
    struct Session {
        std::string csrf;
        Clock::time_point expires;
    };
    // A live socket: open once its cookie named a session, streamed to once its first
    // message named the session's anti-forgery token, closed with the session.
    struct Live {
        // Weak so an entry never keeps a finished connection alive; dead entries are pruned by
        // Sweep and OpenLive.
        std::weak_ptr<web::WsConnection> connection;
        std::string session;  // empty until the first message named it
        // The deadline for the first message; it is used only while session is empty.
        Clock::time_point authBy;
    };
    // Guards sessions, failures and live. When SweepAt is also needed, it is taken after this
    // mutex is released.
    std::mutex mutex;
    std::map<std::string, Session> sessions;  // by cookie value
    // Counts wrong tokens per peer address; Login asks it only after a wrong token.
    LoginFailures failures;
    // Keyed by the server's connection id, the same key LiveMessage and LiveClosed look up.
    std::map<std::uint64_t, Live> live;  // by connection id

    // Operations that may block (the robot's own API) run here, one at a time, in order.
    std::mutex workMutex;
    // Signals the worker when a job is queued or stopping is set.
    std::condition_variable workReady;
    // Jobs run front to back by a single thread, so robot operations never overlap.
    std::deque<std::function<void()>> work;
    // Read by both loops; Stop sets it while holding both workMutex and pushMutex.
    bool stopping = false;
    std::thread worker;

    // Live updates: the door's listener marks, the pusher sends, coalesced.
    std::mutex pushMutex;
    // Wakes the pusher for changes, for an earlier sweep and for stopping.
    std::condition_variable pushReady;
    // Set by Changed and cleared together by the pusher, which passes head and lists to Push.
    bool pushPending = false, headChanged = false, listsChanged = false;
    // When the next session ends or the next unnamed live socket runs out of time.
    Clock::time_point sweepAt = Clock::time_point::max();
    // The last inbox and log sequence numbers taken for sending; only the pusher thread touches
    // them.
    std::uint64_t sentInbox = 0, sentLog = 0;
    std::thread pusher;

    // Queues a job for the worker; the lock covers only the push, so the notify happens outside
    // it.
    void Run(std::function<void()> job) {
        {
            std::lock_guard lock(workMutex);
            work.push_back(std::move(job));
        }
        workReady.notify_one();
    }

    // Stopping is checked before the queue, so jobs still queued at Stop are dropped, never run.
    void WorkLoop() {
        std::unique_lock lock(workMutex);
        for (;;) {
            workReady.wait(lock, [this] { return stopping || !work.empty(); });
            if (stopping) return;
            auto job = std::move(work.front());
            work.pop_front();
            // Unlocked while the job runs, so Run can keep queuing from server threads.
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                // A throwing job is logged and the loop goes on to the next one.
                LogError(kArea, std::string("a console request failed: ") + e.what());
            }
            lock.lock();
        }
    }

    // Status and Session changes refresh the header and Lists the contact lists; any other change
    // only sets pushPending, so that push carries just new inbox rows and log entries.
    void Changed(ConsoleChange change) {
        {
            std::lock_guard lock(pushMutex);
            pushPending = true;
            if (change == ConsoleChange::Status || change == ConsoleChange::Session) headChanged = true;
            if (change == ConsoleChange::Lists) listsChanged = true;
        }
        pushReady.notify_one();
    }

    // One thread both pushes and sweeps, so the sweep schedule needs no thread of its own.
    void PushLoop() {
        std::unique_lock lock(pushMutex);
        for (;;) {
            // No timed wake-up while nothing changes and nothing is due to end: an idle
            // console costs the robot nothing.
            const auto until = sweepAt;
            // The sweepAt != until test wakes the wait when SweepAt moved the sweep earlier than
            // the deadline this wait was started with.
            auto woken = [&] { return stopping || pushPending || sweepAt != until || Clock::now() >= until; };
            if (until == Clock::time_point::max()) pushReady.wait(lock, woken);
            else pushReady.wait_until(lock, until, woken);
            if (stopping) return;
            // A due sweep comes before a push. pushMutex is released for Sweep, since Sweep takes
            // mutex and then SweepAt takes pushMutex again.
            if (Clock::now() >= sweepAt) {
                sweepAt = Clock::time_point::max();
                lock.unlock();
                Sweep();
                lock.lock();
                continue;
            }
            // Woken only because the sweep moved: loop back and wait for the new time.
            if (!pushPending) continue;  // an earlier sweep was asked for
            // A burst of changes becomes one message.
            pushReady.wait_for(lock, std::chrono::milliseconds(150), [this] { return stopping; });
            if (stopping) return;
            // The flags are copied and cleared under the lock; a change after this point sets them
            // again for the next round.
            bool head = headChanged, lists = listsChanged;
            pushPending = headChanged = listsChanged = false;
            lock.unlock();
            Push(head, lists);
            lock.lock();
        }
    }

    // Asks the pusher to sweep at `when` (or earlier, when something else is due sooner).
    // Taken after `mutex` when both are: the pusher never holds this one while it takes that.
    void SweepAt(Clock::time_point when) {
        {
            std::lock_guard lock(pushMutex);
            // Keeps only the earliest request: with a sweep due in 10 s, a request for 30 s is
            // ignored, and Sweep schedules the later one when it runs.
            if (when >= sweepAt) return;
            sweepAt = when;
        }
        pushReady.notify_one();
    }

    // Closes the live sockets of ended sessions and those that never named theirs, forgets
    // the ended sessions, and sets the next sweep.
    void Sweep() {
        std::vector<std::shared_ptr<web::WsConnection>> ending;
        auto next = Clock::time_point::max();
        {
            std::lock_guard lock(mutex);
            auto now = Clock::now();
            // Expired sessions are forgotten first, so the live check below treats their sockets
            // as ended.
            std::erase_if(sessions, [&](const auto& s) { return s.second.expires <= now; });
            for (const auto& [id, s] : sessions) next = std::min(next, s.expires);
            std::erase_if(live, [&](const auto& entry) {
                const Live& l = entry.second;
                auto c = l.connection.lock();
                if (!c || !c->Open()) return true;
                // An unnamed socket ends at its authBy; a named one ends when its session is no
                // longer in the map.
                bool ended = l.session.empty() ? l.authBy <= now : !sessions.count(l.session);
                if (ended) ending.push_back(std::move(c));
                else if (l.session.empty()) next = std::min(next, l.authBy);
                return ended;
            });
        }
        // Closed after mutex is released, since a closing connection may call back into
        // LiveClosed, which takes mutex.
        for (auto& c : ending) c->Close();
        // Only reschedules while some session or unnamed socket is pending; otherwise the pusher
        // waits with no deadline.
        if (next != Clock::time_point::max()) SweepAt(next);
    }

    // The live sockets of sessions still running; no others are streamed to.
    std::vector<std::shared_ptr<web::WsConnection>> OpenLive() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<web::WsConnection>> open;
        auto now = Clock::now();
        std::erase_if(live, [&](const auto& entry) {
            auto c = entry.second.connection.lock();
            if (!c || !c->Open()) return true;
            auto s = sessions.find(entry.second.session);
            if (s != sessions.end() && s->second.expires > now) open.push_back(std::move(c));
            return false;
        });
        return open;
    }

    // The markers move forward before the check for open sockets, so rows and entries that arrive
    // while no page is watching are never sent later.
    void Push(bool head, bool lists) {
        auto open = OpenLive();
        std::vector<ConsoleInboxRow> rows = door.InboxAfter(sentInbox);
        std::vector<ConsoleLogEntry> entries = door.LogAfter(sentLog);
        if (!rows.empty()) sentInbox = rows.front().Seq;
        if (!entries.empty()) sentLog = entries.back().Seq;
        if (open.empty()) return;
        // Inbox and log arrays are always present, possibly empty; head, lists and notices are
        // added only when something in the view changed.
        Json message{{"type", "update"}, {"inbox", InboxJson(rows)}, {"log", LogJson(entries)}};
        if (head || lists) {
            ConsoleView view = door.View();
            if (head) message["head"] = HeadJson(view);
            if (lists)
                message["lists"] = Json{{"friends", ContactsJson(view.Friends)}, {"groups", ContactsJson(view.Groups)}};
            // Only the newest notice travels in a push; the full list comes with /api/state.
            message["notices"] = view.Notices.empty() ? Json::array() : Json::array({Utf8(view.Notices.back())});
        }
        // An update with nothing new and no view change is not sent at all.
        if (rows.empty() && entries.empty() && !head && !lists) return;
        std::string text = Dump(message);
        for (auto& c : open) c->Send(text);
    }

    // --- authentication --------------------------------------------------------------------

    std::string Cookie() const { return CookieName(server.Port(), tls); }

    // The id of the running session named by one of the request's cookies, or empty.
    // Every cookie of the console's name is tried: one planted by another port's page comes
    // along with the right one and must not shut its owner out.
    std::string SessionIdOf(const web::Request& req, const std::string& csrf, bool needToken) {
        // A cookie matches only an unexpired session. With needToken false, any running session
        // named by a cookie counts, whatever its CSRF value.
        auto now = Clock::now();
        for (const std::string& id : CookieValues(req.Header("cookie"), Cookie())) {
            if (id.empty()) continue;
            for (const auto& [key, session] : sessions) {
                if (!SameText(key, id) || session.expires <= now) continue;
                // A cookie may match while its token does not; the search goes on, so a second
                // cookie with the right token still wins.
                if (!needToken || SameText(session.csrf, csrf)) return key;
            }
        }
        return {};
    }

    enum class Access { NoSession, NoToken, Granted };
    // A request of the console's own page: a session cookie and that session's anti-forgery
    // token, which the page holds from its login answer. The cookie alone is not enough: any
    // page of this host, whatever its port, may have its browser send it.
    Access Check(const web::Request& req, std::string* sessionId = nullptr) {
        // The caller must not hold mutex; this takes it for both lookups.
        std::lock_guard lock(mutex);
        std::string id = SessionIdOf(req, req.Header("x-csrf-token"), true);
        if (!id.empty()) {
            if (sessionId) *sessionId = id;
            return Access::Granted;
        }
        // Without a full match, a second cookie-only lookup tells 401 (no session) from 403
        // (session but missing or wrong token).
        return SessionIdOf(req, {}, false).empty() ? Access::NoSession : Access::NoToken;
    }

    // Browsers name the page a request comes from: only the console's own may ask.
    static std::string SiteReason(const web::Request& req) {
        // "none" is a request the user typed or bookmarked. With no header at all, the Origin
        // check below decides alone.
        std::string site = req.Header("sec-fetch-site");
        if (!site.empty() && site != "same-origin" && site != "none") return "a request from another site's page";
        if (!web::OriginAllowed(req)) return "a request from another site's page (Origin " + req.Header("origin") + ")";
        return {};
    }

    // HttpOnly keeps page script from reading the session id, SameSite=Strict keeps it off
    // cross-site requests, Secure is added under TLS, and Max-Age=0 tells the browser to delete
    // it.
    std::string CookieHeader(const std::string& value, bool clear) const {
        std::string c = Cookie() + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
        if (tls) c += "; Secure";
        if (clear) c += "; Max-Age=0";
        return c;
    }

    // Open to anyone who passes SiteReason: the token in the JSON body is the whole credential.
    web::Response Login(const web::Request& req) {
        // Parsing does not throw. Invalid JSON gives a non-object, so the given token is empty and
        // never matches.
        Json body = Json::parse(req.body, nullptr, false);
        std::string given = body.is_object() ? Str(body, "token") : std::string();
        std::string peer = PeerAddress(req.remote);
        auto now = Clock::now();
        std::unique_lock lock(mutex);
        // The token is checked first, so the right one is let in however many wrong ones
        // anybody sent; the count only shapes the answer and keeps the log short.
        if (!SameText(given, token)) {
            // Counted answers 403 and logs each attempt; JustOver logs once and Over stays silent,
            // and both answer 429.
            switch (failures.Add(peer, now)) {
            case LoginFailures::Verdict::Counted:
                LogWarning(kArea, "login refused: wrong token, from " + req.remote);
                return Refusal(403, "wrong token");
            case LoginFailures::Verdict::JustOver:
                LogWarning(kArea,
                           "login refused: wrong tokens keep coming from " + peer + "; not logged again while they do");
                break;
            case LoginFailures::Verdict::Over:
                break;
            }
            return Refusal(429, "too many wrong tokens from this address; wait a minute");
        }
        // Expired sessions are removed first, so eviction below only ever drops a running session.
        std::erase_if(sessions, [&](const auto& s) { return s.second.expires <= now; });
        // With 32 running sessions, the one with the earliest expiry is removed before the new one
        // is added.
        while (sessions.size() >= kMaxSessions) {
            auto oldest = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
                return a.second.expires < b.second.expires;
            });
            sessions.erase(oldest);
        }
        // 64 hex characters of session id and 48 of anti-forgery token.
        std::string id = RandomHex(32), csrf = RandomHex(24);
        if (id.empty() || csrf.empty()) return Refusal(500, "no random bytes");
        // At least one second, so a zero or negative sessionSeconds still gives a session that
        // ends.
        const auto expires = now + std::chrono::seconds(std::max(1, options.sessionSeconds));
        sessions[id] = Session{csrf, expires};
        // mutex is released before SweepAt, which takes pushMutex, keeping the lock order.
        lock.unlock();
        // Makes sure the pusher wakes to forget this session when it expires.
        SweepAt(expires);
        LogInfo(kArea, "logged in from " + req.remote);
        // The page keeps the anti-forgery token; no later answer hands it out again.
        web::Response r = JsonAnswer(Json{{"ok", true}, {"csrf", csrf}});
        r.headers.emplace_back("Set-Cookie", CookieHeader(id, false));
        return r;
    }

    // Ends a session and closes its live sockets.
    void EndSession(const std::string& id) {
        // Removes the session and its sockets under mutex, then closes the sockets outside it, as
        // Sweep does.
        std::vector<std::shared_ptr<web::WsConnection>> ending;
        {
            std::lock_guard lock(mutex);
            sessions.erase(id);
            std::erase_if(live, [&](const auto& entry) {
                if (entry.second.session != id) return false;
                if (auto c = entry.second.connection.lock()) ending.push_back(std::move(c));
                return true;
            });
        }
        for (auto& c : ending) c->Close();
    }

    // Accepted only after AcceptUpgrade found a running session cookie; this message still has to
    // name the session within kLiveAuthTime.
    void LiveOpened(const std::shared_ptr<web::WsConnection>& c) {
        auto due = Clock::now() + kLiveAuthTime;
        {
            std::lock_guard lock(mutex);
            // Stored unnamed with a deadline ten seconds out; the sweep at that time closes it if
            // no token came.
            live[c->Id()] = Live{c, {}, due};
        }
        SweepAt(due);
    }

    // The first message names the session by its anti-forgery token; anything else closes it.
    void LiveMessage(const std::shared_ptr<web::WsConnection>& c, const std::string& text) {
        // Parsed before taking mutex, since parsing needs no shared state.
        std::string csrf = LiveAuthToken(text);
        bool named = false;
        {
            std::lock_guard lock(mutex);
            auto entry = live.find(c->Id());
            // Once named, further messages are ignored; a missing entry means the socket was
            // already swept or closed.
            if (entry == live.end() || !entry->second.session.empty()) return;  // later messages mean nothing
            auto now = Clock::now();
            for (const auto& [key, session] : sessions) {
                // The token must belong to a running session; the first match names it.
                if (session.expires > now && SameText(session.csrf, csrf)) {
                    entry->second.session = key;
                    named = true;
                    break;
                }
            }
            // Removed under the lock so neither a sweep nor a push ever sees this socket again.
            if (!named) live.erase(entry);
        }
        if (!named) {
            LogWarning(kArea, "live socket closed: its first message did not name a session");
            c->Close();
            return;
        }
        // Sent only after naming, so the page can tell a named socket from one that will be
        // closed.
        c->Send(Dump(Json{{"type", "hello"}}));
    }

    // The server's close callback; removing an id that is already gone does nothing.
    void LiveClosed(const std::shared_ptr<web::WsConnection>& c) {
        std::lock_guard lock(mutex);
        live.erase(c->Id());
    }

    // --- answers ---------------------------------------------------------------------------

    web::Response Static(const web::Request& req) {
        // "/" serves /index.html. Files come from FindPageFile, and an unknown path answers 404 in
        // the API's JSON shape.
        const PageFile* file = FindPageFile(req.path == "/" ? "/index.html" : req.path);
        if (!file) return Refusal(404, "no such page");
        web::Response r;
        r.contentType = file->type;
        r.body.assign(file->bytes, file->size);
        // no-cache makes the browser revalidate instead of keeping an old page.
        r.headers.emplace_back("Cache-Control", "no-cache");
        return r;
    }

    // Works before the robot runs: the view fields are always filled, and sends, reply counts,
    // plugins and autoReply only when door.App() is not null.
    Json StateJson() {
        ConsoleView view = door.View();
        Json j = HeadJson(view);
        j["friends"] = ContactsJson(view.Friends);
        j["groups"] = ContactsJson(view.Groups);
        j["inbox"] = InboxJson(view.Inbox);
        j["log"] = LogJson(view.Log);
        Json notices = Json::array();
        for (const auto& n : view.Notices) notices.push_back(Utf8(n));
        j["notices"] = notices;
        if (RobotApp* app = door.App()) {
            SendCounts counts = app->SendOutcomes();
            Json sources = Json::object();
            // One counter per reply source, from 0 up to kCount, keyed by the source's name.
            for (std::size_t i = 0; i < static_cast<std::size_t>(ReplySource::kCount); ++i) {
                auto s = static_cast<ReplySource>(i);
                sources[ReplySourceName(s)] = app->Metrics().Replies(s);
            }
            j["sends"] = Json{{"accepted", counts.accepted},
                              {"refused", counts.refused},
                              {"failed", counts.failed},
                              {"bySource", sources}};
            j["plugins"] = PluginsJson(app->PluginList());
            j["autoReply"] = app->AutoReplyOn();
        }
        return j;
    }

    // The caller has already checked that door.App() is not null. Search results index into rows,
    // and an index past the end is skipped, so a search and a shorter list cannot go out of
    // bounds.
    Json LibraryJson(const std::string& needle) {
        RobotApp* app = door.App();
        std::vector<ReplyPair> rows = app->LibraryRows();
        Json list = Json::array();
        for (std::size_t i : door.SearchLibrary(Gbk(needle))) {
            if (i < rows.size())
                list.push_back(Json{{"row", i}, {"keyword", Utf8(rows[i].keyword)}, {"reply", Utf8(rows[i].reply)}});
        }
        // The total is the whole library's size, not the number of matches.
        return Json{{"ok", true}, {"rows", list}, {"total", rows.size()}, {"unsaved", app->LibraryUnsaved()}};
    }

    Json SettingsJson() {
        SettingsSnapshot s = door.App()->ReadSettings();
        return Json{{"ok", true}, {"form", FormJson(s.Form)}, {"rules", RulesJson(s.Rules)}};
    }

    // Runs on the worker: the robot's operations may block.
    web::Response Act(const web::Request& req) {
        // Runs on the worker thread, after Http has checked the session and anti-forgery token.
        const std::string& p = req.path;
        // The only request answered before the robot exists.
        if (req.method == "GET" && p == "/api/state") return JsonAnswer(StateJson());
        RobotApp* app = door.App();
        if (!app) return Refusal(503, "the robot is not running yet");
        if (req.method == "GET") {
            if (p == "/api/library") {
                auto q = req.query.find("q");
                return JsonAnswer(LibraryJson(q == req.query.end() ? std::string() : q->second));
            }
            if (p == "/api/settings") return JsonAnswer(SettingsJson());
            return Refusal(404, "no such request");
        }
        // An empty body counts as {}; parsing does not throw, and anything but an object is
        // refused.
        Json j = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
        if (!j.is_object()) return Refusal(400, "the body must be a JSON object");
        if (p == "/api/status") {
            auto index = Int(j, "status");
            // Seven statuses, indices 0..6, e.g. 7 or -1 gives 400.
            if (!index || *index < 0 || *index > 6) return Refusal(400, "status must be 0..6");
            app->ChooseStatus(StatusFromIndex(static_cast<int>(*index)));
            Changed(ConsoleChange::Status);
            return JsonAnswer(Json{{"ok", true}});
        }
        if (p == "/api/send") {
            auto row = Int(j, "row");
            std::string list = Str(j, "list"), error;
            if (!row || (list != "friends" && list != "groups"))
                return Refusal(400, "list (friends or groups) and row needed");
            // Any list other than these two was refused just above, so only friends or groups
            // reach here.
            ContactList which = list == "friends" ? ContactList::Friends : ContactList::Groups;
            // The row and text are checked by SendTo, whose error text goes back with the 400.
            if (!door.SendTo(which, static_cast<int>(*row), Gbk(Str(j, "text")), error)) return Refusal(400, error);
            return JsonAnswer(Json{{"ok", true}});
        }
        if (p.rfind("/api/library/", 0) == 0) {
            // 13 is the length of "/api/library/", so "/api/library/edit" gives "edit".
            std::string op = p.substr(13);
            std::size_t total = app->LibraryRows().size();
            auto row = Int(j, "row");
            // The row must be an integer within the library's current size; add, save and reload
            // ignore it.
            bool rowOk = row && *row >= 0 && static_cast<std::size_t>(*row) < total;
            if (op == "add") {
                std::string keyword = WithoutLineBreaks(Gbk(Str(j, "keyword")));
                if (keyword.empty()) return Refusal(400, "a keyword is needed");
                app->AddLibraryRow(ReplyPair{keyword, WithoutLineBreaks(Gbk(Str(j, "reply")))});
            } else if (op == "edit") {
                auto column = Int(j, "column");
                if (!rowOk || !column || (*column != 0 && *column != 1)) return Refusal(400, "no such cell");
                app->EditLibraryCell(static_cast<std::size_t>(*row), static_cast<int>(*column),
                                     WithoutLineBreaks(Gbk(Str(j, "text"))));
            } else if (op == "delete") {
                if (!rowOk) return Refusal(400, "no such row");
                app->DeleteLibraryRow(static_cast<std::size_t>(*row));
            } else if (op == "save") {
                FileResult saved = app->SaveLibrary();
                if (!saved.ok) return Refusal(500, "reply.ini not saved: " + saved.reason);
            } else if (op == "reload") {
                app->ReloadLibrary();
            } else {
                return Refusal(404, "no such request");
            }
            // Every successful operation answers with the library as it now is, filtered by the
            // body's "q".
            return JsonAnswer(LibraryJson(Str(j, "q")));
        }
        if (p == "/api/test") {
            std::string chat = Str(j, "chat");
            // Anything other than "group" or "temp", an empty value included, tests as a friend
            // chat.
            ExplainChat kind = chat == "group"  ? ExplainChat::Group
                               : chat == "temp" ? ExplainChat::Temp
                                                : ExplainChat::Friend;
            std::string text = Gbk(Str(j, "text"));
            if (text.empty()) return Refusal(400, "a message is needed");
            Explanation e = app->Explain(kind, text, Str(j, "sender"));
            Json steps = Json::array(), replies = Json::array();
            for (const auto& s : e.steps) steps.push_back(Utf8(s));
            for (const auto& r : e.replies) replies.push_back(Utf8(r));
            return JsonAnswer(Json{{"ok", true},
                                   {"answers", e.answers},
                                   {"steps", steps},
                                   {"replies", replies},
                                   {"source", Utf8(e.source)}});
        }
        if (p == "/api/settings") {
            SettingsSnapshot s = app->ReadSettings();
            // A missing or non-object form leaves the current settings as they are.
            if (j.contains("form") && j["form"].is_object()) FormFrom(j["form"], s.Form);
            if (j.contains("rules") && j["rules"].is_array()) {
                // Sent rules replace all current ones; a rule whose three fields are all empty is
                // dropped.
                s.Rules.clear();
                for (const Json& r : j["rules"]) {
                    if (!r.is_object()) continue;
                    GroupRule rule{WithoutLineBreaks(Gbk(Str(r, "groups"))), WithoutLineBreaks(Gbk(Str(r, "members"))),
                                   WithoutLineBreaks(Gbk(Str(r, "reason")))};
                    if (!rule.groups.empty() || !rule.members.empty() || !rule.reason.empty()) s.Rules.push_back(rule);
                }
            }
            // The answer shows what CloseSettings returned, so the page sees the values as stored.
            SettingsSnapshot saved = app->CloseSettings(s.Form, s.Rules);
            return JsonAnswer(Json{{"ok", true}, {"form", FormJson(saved.Form)}, {"rules", RulesJson(saved.Rules)}});
        }
        if (p == "/api/plugins") {
            auto index = Int(j, "index");
            if (!index || *index < 0 || !j.contains("enabled") || !j["enabled"].is_boolean())
                return Refusal(400, "index and enabled needed");
            // The index is checked by SetPluginEnabled; a false return means no plugin has it.
            if (!app->SetPluginEnabled(static_cast<std::size_t>(*index), j["enabled"].get<bool>()))
                return Refusal(400, "no such plugin");
            // The states are written as the settings window's close writes them.
            SettingsSnapshot s = app->ReadSettings();
            app->CloseSettings(s.Form, s.Rules);
            return JsonAnswer(Json{{"ok", true}, {"plugins", PluginsJson(app->PluginList())}});
        }
        return Refusal(404, "no such request");
    }

    // Allowed when metricsPublic is set, when the request carries the token itself, or when it has
    // a session cookie with a matching anti-forgery token.
    void Metrics(const web::Request& req, const web::Respond& respond) {
        if (!options.metricsPublic && !web::TokenMatches(req, token) && Check(req) != Access::Granted) {
            LogWarning(kArea, "/metrics refused: no token, from " + req.remote);
            respond(Refusal(401, "the console's token is needed"));
            return;
        }
        web::Response r;
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        // Prometheus-style text built from the door's figures.
        r.body = MetricsText(door.Figures());
        respond(std::move(r));
    }

    void Http(const web::Request& req, web::Respond respond) {
        // Every answer gets these headers, refusals and metrics included, since all of them go
        // through finish.
        auto finish = [respond](web::Response r) {
            r.headers.emplace_back("Content-Security-Policy", kPolicy);
            r.headers.emplace_back("X-Content-Type-Options", "nosniff");
            r.headers.emplace_back("Referrer-Policy", "no-referrer");
            r.headers.emplace_back("X-Frame-Options", "DENY");
            respond(std::move(r));
        };
        const std::string& p = req.path;
        // /metrics has its own check and skips SiteReason, so clients other than the page can
        // fetch it with the token.
        if (p == "/metrics" && req.method == "GET") return Metrics(req, finish);
        if (p.rfind("/api/", 0) != 0) {
            // Paths outside /api/ are page files and take only GET or HEAD.
            if (req.method != "GET" && req.method != "HEAD") return finish(Refusal(405, "only GET here"));
            return finish(Static(req));
        }
        // Every API request, login included, must come from the console's own page or from no page
        // at all.
        if (std::string why = SiteReason(req); !why.empty()) {
            LogWarning(kArea, "refused " + p + ": " + why + ", from " + req.remote);
            return finish(Refusal(403, why));
        }
        // Login is the one API request answered without a session.
        if (p == "/api/login" && req.method == "POST") return finish(Login(req));
        std::string session;
        switch (Check(req, &session)) {
        case Access::NoSession:
            return finish(Refusal(401, "not logged in"));
        case Access::NoToken:
            LogWarning(kArea, "refused " + p + ": the anti-forgery token is missing or wrong, from " + req.remote);
            return finish(Refusal(403, "the anti-forgery token is missing or wrong"));
        case Access::Granted:
            break;
        }
        // Lets the page check that its cookie and token still count, without queuing work.
        if (p == "/api/session" && req.method == "GET") return finish(JsonAnswer(Json{{"ok", true}}));
        if (p == "/api/logout" && req.method == "POST") {
            EndSession(session);
            web::Response r = JsonAnswer(Json{{"ok", true}});
            // An empty value with Max-Age=0 removes the browser's cookie.
            r.headers.emplace_back("Set-Cookie", CookieHeader("", true));
            return finish(r);
        }
        if (req.method != "GET" && req.method != "POST") return finish(Refusal(405, "GET or POST"));
        // Answered later by the worker; the job holds only a weak pointer, so it does not keep
        // Impl alive.
        std::weak_ptr<Impl> self = weak_from_this();
        Run([self, req, finish] {
            if (auto impl = self.lock()) finish(impl->Act(req));
        });
    }

    // The browser cannot put the anti-forgery token on the upgrade itself: the cookie opens
    // the socket, and its first message must name the token (LiveMessage).
    std::string AcceptUpgrade(const web::Request& req) {
        // An empty answer accepts the upgrade. The cookie alone is checked here; the token comes
        // later in the first message.
        if (req.path != "/api/live") return "no such socket";
        if (std::string why = SiteReason(req); !why.empty()) return why;
        std::lock_guard lock(mutex);
        if (SessionIdOf(req, {}, false).empty()) return "not logged in";
        return {};
    }
};

// Nothing runs until Start.
Console::Console(ConsoleDoor& door) : m_impl(std::make_shared<Impl>(door)) {}

// Stop joins a thread only if it was started, so destroying a console whose Start failed or never
// ran is covered.
Console::~Console() { Stop(); }

bool Console::Start(const ConsoleOptions& options, std::string& error) {
    Impl& impl = *m_impl;
    // A host outside loopback needs three things at once: allowRemote, a certificate and key, and
    // no public metrics.
    bool loopback = web::IsLoopbackHost(options.host);
    if (!loopback && !options.allowRemote) {
        error = "the console listens on loopback only; " + options.host + " needs --console-allow-remote";
        return false;
    }
    if (!loopback && (options.certFile.empty() || options.keyFile.empty())) {
        error = "a console off loopback needs a TLS certificate: --console-cert FILE --console-key FILE";
        return false;
    }
    if (options.metricsPublic && !loopback) {
        error = "--metrics-public serves /metrics without the token, so only on loopback";
        return false;
    }
    // Loads the token file, or creates it and sets tokenCreated; on failure, error comes from the
    // loader.
    std::optional<std::string> token = LoadOrCreateToken(options.tokenFile, impl.tokenCreated, error);
    if (!token) return false;
    impl.options = options;
    impl.token = *token;
    // TLS only with both files present, which also decides the cookie's Secure flag and its name.
    impl.tls = !options.certFile.empty() && !options.keyFile.empty();

    // The listener holds a weak pointer, so a change reported after Impl is gone is ignored.
    impl.door.SetListener([weak = std::weak_ptr<Impl>(m_impl)](ConsoleChange change) {
        if (auto i = weak.lock()) i->Changed(change);
    });
    // Both threads start before the server, so the first request already finds a worker and a
    // pusher.
    impl.worker = std::thread([&impl] { impl.WorkLoop(); });
    impl.pusher = std::thread([&impl] { impl.PushLoop(); });

    web::ServerOptions server;
    server.host = options.host;
    server.port = options.port;
    server.certFile = options.certFile;
    server.keyFile = options.keyFile;
    server.area = kArea;
    // The console checks its own logins (cookie or token); the layer's token check is for
    // clients that send it on every request, which a browser's page loads do not.
    server.ownLogin = true;
    // Bodies up to 256 KiB, 64 connections at once, WebSocket frames up to 64 KiB.
    server.limits.maxBodyBytes = 256 * 1024;
    server.limits.maxConnections = 64;
    server.limits.maxFrameBytes = 64 * 1024;
    std::weak_ptr<Impl> weak = m_impl;
    web::Handlers handlers;
    handlers.onHttp = [weak](const web::Request& req, web::Respond respond) {
        if (auto i = weak.lock()) i->Http(req, std::move(respond));
    };
    handlers.acceptUpgrade = [weak](const web::Request& req) {
        auto i = weak.lock();
        return i ? i->AcceptUpgrade(req) : std::string("stopping");
    };
    handlers.onOpen = [weak](const std::shared_ptr<web::WsConnection>& c) {
        if (auto i = weak.lock()) i->LiveOpened(c);
    };
    handlers.onMessage = [weak](const std::shared_ptr<web::WsConnection>& c, std::string text) {
        if (auto i = weak.lock()) i->LiveMessage(c, text);
    };
    handlers.onClose = [weak](const std::shared_ptr<web::WsConnection>& c) {
        if (auto i = weak.lock()) i->LiveClosed(c);
    };
    // On failure, Stop joins the threads started above, so a failed Start leaves nothing running.
    web::StartResult started = impl.server.Start(server, handlers);
    if (!started.ok) {
        error = started.reason;
        Stop();
        return false;
    }
    return true;
}

// The server stops first so no new requests arrive, and the listener is cleared so Changed is no
// longer called; stopping is set under both mutexes, so neither loop misses it between its check
// and its wait.
void Console::Stop() {
    Impl& impl = *m_impl;
    impl.server.Stop();
    impl.door.SetListener(nullptr);
    {
        std::lock_guard a(impl.workMutex);
        std::lock_guard b(impl.pushMutex);
        impl.stopping = true;
    }
    impl.workReady.notify_all();
    impl.pushReady.notify_all();
    if (impl.worker.joinable()) impl.worker.join();
    if (impl.pusher.joinable()) impl.pusher.join();
}

// The port the server actually listens on.
std::uint16_t Console::Port() const { return m_impl->server.Port(); }
// True when Start created the token file instead of loading it.
bool Console::TokenCreated() const { return m_impl->tokenCreated; }
// The login token loaded or created by Start.
const std::string& Console::Token() const { return m_impl->token; }

}  // namespace lanxi::console
