// Server: life cycle, the request wrapper with its faults, and the C++ control calls.

#include "sim/server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "sim/server_impl.h"

namespace lanxi::sim {

// The pieces fill Piece's fields in order (kind, text, face): a text piece carries face 0 and a
// face piece carries empty text.
Piece TextPiece(std::string text) { return Piece{Piece::Text, std::move(text), 0}; }
Piece FacePiece(int face) { return Piece{Piece::Face, "", face}; }

// Takes everything after the first '?' of the raw target and decodes it with ParseForm. A target
// without '?' gives an empty map. "/poll?a=1&b=2" hands "a=1&b=2" on, and "/poll?" hands on an
// empty string.
std::map<std::string, std::string> QueryOf(const httplib::Request& req) {
    std::size_t mark = req.target.find('?');
    if (mark == std::string::npos) return {};
    return ParseForm(req.target.substr(mark + 1));
}

// Splits every Cookie header on ';', drops leading spaces and keeps only pieces with '='. A later
// pair of the same name, in this or a later header, overwrites an earlier one. "a=1; b=x=y" gives
// a = "1" and b = "x=y", because only the first '=' splits.
std::map<std::string, std::string> CookiesOf(const httplib::Request& req) {
    std::map<std::string, std::string> cookies;
    for (auto [it, end] = req.headers.equal_range("Cookie"); it != end; ++it) {
        const std::string& line = it->second;
        std::size_t start = 0;
        while (start < line.size()) {
            std::size_t stop = line.find(';', start);
            if (stop == std::string::npos) stop = line.size();
            std::string pair = line.substr(start, stop - start);
            std::size_t first = pair.find_first_not_of(' ');
            if (first != std::string::npos) {
                pair = pair.substr(first);
                std::size_t eq = pair.find('=');
                if (eq != std::string::npos) cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
            }
            // Steps past the ';'. When no ';' was left, stop equals the size and the loop ends.
            start = stop + 1;
        }
    }
    return cookies;
}

namespace {

// The library lets an idle keep-alive connection hold its worker until the keep-alive time
// runs out, even after stop(). Shutting down the sockets it accepted on our port ends them at
// once. Client sockets of this process that connect to the port have it as their peer, not
// as their own address, and are left alone.
void ShutDownAcceptedSockets(int port) {
    // Walks the descriptors of this process; without a readable /proc/self/fd it does nothing.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        // The "." and ".." entries convert to 0 and fall under fd <= 2, along with the standard
        // streams; the directory's own descriptor is skipped too.
        int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // Descriptors that are not sockets fail getsockname and are passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        int localPort = 0;
        if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        int listening = 0;
        socklen_t optLength = sizeof listening;
        // The listening socket reports SO_ACCEPTCONN and is left for stop() to close. If the call
        // fails, listening stays 0.
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLength);
        if (localPort == port && !listening) shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

}  // namespace

// The seed is loaded before any route is registered, and no lock is taken because no server thread
// exists yet.
Server::Server(Seed seed) : m_impl(std::make_unique<Impl>()) {
    m_impl->world.Load(seed);
    m_impl->Routes();
    m_impl->ControlRoutes();
    m_impl->ChatRoutes();
}

// Joins the listener and demo threads while Impl still exists; a std::thread destroyed while
// joinable terminates the program.
Server::~Server() { Stop(); }

int Server::Start(const std::string& host, int port) {
    Impl& impl = *m_impl;
    // A second Start while listening returns the bound port and ignores the new host and port.
    if (impl.listener.joinable()) return impl.port;
    // The packaged library is compiled: its compile-time switches do nothing, so set these here.
    impl.http.set_tcp_nodelay(true);
    // The keep-alive values are read only here, so SetKeepAlive has to come before Start to take
    // effect.
    impl.http.set_keep_alive_max_count(impl.keepAliveRequests);
    impl.http.set_keep_alive_timeout(impl.keepAliveSeconds);
    // 64 * 1024 * 1024 bytes, 64 MiB, is the largest body accepted; WithWholeBody reads up to this
    // limit.
    impl.http.set_payload_max_length(64 * 1024 * 1024);
    // Long polls and hung faults hold a worker each; leave room for everything else.
    impl.http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    {
        std::lock_guard guard(impl.lock);
        // Clears the flag a previous Stop set, so a server started again does not see itself as
        // stopping.
        impl.stopping = false;
    }
    // Port 0 lets the library pick a port and return it; otherwise a successful bind yields the
    // asked port and a failed one -1. Both failures give a value <= 0, so Start returns 0 and
    // impl.port keeps its old value.
    int bound = port == 0 ? impl.http.bind_to_any_port(host) : (impl.http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return 0;
    impl.port = bound;
    // The thread holds impl by reference; Stop, also run by the destructor, joins it before Impl
    // goes away.
    impl.listener = std::thread([&impl] { impl.http.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so a Stop right after Start would hang.
    while (!impl.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return impl.port;
}

// Can be called more than once: a later call finds neither thread joinable and only sets the flag
// and notifies again.
void Server::Stop() {
    Impl& impl = *m_impl;
    {
        std::lock_guard guard(impl.lock);
        impl.stopping = true;
    }
    // Wakes everything waiting on `changed` so it sees `stopping`, before any thread is joined.
    impl.changed.notify_all();
    // The demo thread is joined before the HTTP server stops.
    if (impl.demo.joinable()) impl.demo.join();
    if (impl.listener.joinable()) {
        // The accept loop must end before the accepted sockets are shut down, and both must happen
        // before the join, or an idle keep-alive connection keeps a worker and the join waits.
        impl.http.stop();
        ShutDownAcceptedSockets(impl.port);
        impl.listener.join();
    }
}

int Server::Port() const { return m_impl->port; }
std::string Server::Address() const { return "127.0.0.1:" + std::to_string(m_impl->port); }

// ---- the control operations (the C++ calls and /_sim/ both use these) ---------------

namespace {

// One rule for every person the world is told about: a decimal uin, and a decimal account
// number or none.
bool ValidPerson(const Person& person, std::string& error) {
    // The comma expression stores the message and yields false.
    if (!IsDigits(person.uin)) return error = "uin must be a decimal number", false;
    // An empty account passes; only a non-empty one must be digits.
    if (!person.account.empty() && !IsDigits(person.account)) return error = "account must be a decimal number", false;
    return true;
}

}  // namespace

// Everything happens under one lock. Faults are dropped and faultGeneration bumped, so requests
// hung by a fault let go as well. Peak counts are cleared, inflight is left as it is, and the
// notify wakes waiters to see both new generations.
void Server::Impl::Reset(const Seed& seed) {
    std::lock_guard guard(lock);
    world.Load(seed);
    ++worldGeneration;
    faults.clear();
    ++faultGeneration;
    peak.clear();
    changed.notify_all();
}

bool Server::Impl::AddAccount(const AccountInfo& account, std::string& error) {
    // The uin may be empty; the account number may not fail IsDigits. Checks run before the lock
    // is taken.
    if (!IsDigits(account.account) || (!account.uin.empty() && !IsDigits(account.uin))) {
        return error = "account and uin must be decimal", false;
    }
    std::lock_guard guard(lock);
    // What a repeated account number does is up to World::AddAccount; the result here is true
    // either way.
    world.AddAccount(account);
    return true;
}

bool Server::Impl::AddFriend(const std::string& owner, const Person& person, std::string& error) {
    if (!ValidPerson(person, error)) return false;
    std::lock_guard guard(lock);
    if (!world.AddFriend(owner, person)) return error = "no such account", false;
    return true;
}

// One invalid member rejects the whole group with that member's message, and nothing is added.
bool Server::Impl::AddGroup(const std::string& owner, const GroupInfo& group, std::string& error) {
    if (!IsDigits(group.gid) || !IsDigits(group.code) || !IsDigits(group.number)) {
        return error = "gid, code and number must be decimal", false;
    }
    for (const Person& member : group.members) {
        if (!ValidPerson(member, error)) return false;
    }
    std::lock_guard guard(lock);
    if (!world.AddGroup(owner, group)) return error = "no such account", false;
    return true;
}

bool Server::Impl::AddMember(const std::string& gid, const Person& person, std::string& error) {
    if (!ValidPerson(person, error)) return false;
    std::lock_guard guard(lock);
    if (!world.AddMember(gid, person)) return error = "no such group", false;
    return true;
}

bool Server::Impl::AddStranger(const Person& person, std::string& error) {
    if (!ValidPerson(person, error)) return false;
    std::lock_guard guard(lock);
    // Only enters the world's users; no account gets the person as friend or member.
    world.AddUser(person);
    return true;
}

bool Server::Impl::SetCaptcha(const std::string& account, bool on, std::string& error) {
    std::lock_guard guard(lock);
    AccountState* state = world.Account(account);
    if (!state) return error = "no such account", false;
    state->info.captcha = on;
    return true;
}

// Any int is stored; Login answers a non-zero value as a failure with that code, and 0 ends the
// override.
bool Server::Impl::ForceLoginCode(const std::string& account, int code, std::string& error) {
    std::lock_guard guard(lock);
    AccountState* state = world.Account(account);
    if (!state) return error = "no such account", false;
    state->forcedCode = code;
    return true;
}

// Takes no lock: Start reads these values when the server begins.
void Server::SetKeepAlive(int idleSeconds, std::size_t maxRequests) {
    m_impl->keepAliveSeconds = idleSeconds;
    m_impl->keepAliveRequests = maxRequests;
}

void Server::Impl::SetPollHold(int ms) {
    std::lock_guard guard(lock);
    // A negative hold becomes 0, so -5 holds for 0 ms.
    world.pollHoldMs = ms < 0 ? 0 : ms;
}

void Server::Impl::SetLatestVersion(const std::string& version) {
    std::lock_guard guard(lock);
    world.latestVersion = version;
}

void Server::Impl::SetJoinNoticeNumbers(bool on) {
    std::lock_guard guard(lock);
    world.joinNoticeNumbers = on;
}

bool Server::Impl::Inject(const std::string& account, const Event& event, std::string& error) {
    std::lock_guard guard(lock);
    return InjectLocked(account, event, &error);
}

bool Server::Impl::SetFault(const std::string& path, const Fault& fault, std::string& error) {
    if (path.empty() || path[0] != '/') return error = "path must start with /", false;
    std::lock_guard guard(lock);
    // Replaces any fault already set for the same path.
    faults[path] = fault;
    return true;
}

// A null path clears every fault; erasing a path with no fault does nothing, yet the generation is
// still bumped.
void Server::Impl::ClearFaults(const std::string* path) {
    std::lock_guard guard(lock);
    if (path) {
        faults.erase(*path);
    } else {
        faults.clear();
    }
    // Requests hung by a cleared fault let go.
    ++faultGeneration;
    changed.notify_all();
}

// Only the records and peak counts go; faults, sessions and both generations stay.
void Server::Impl::ClearRecords() {
    std::lock_guard guard(lock);
    world.sends.clear();
    world.faultedSends.clear();
    world.joinAnswers.clear();
    world.removals.clear();
    world.requests.clear();
    peak.clear();
}

// ---- the C++ control calls -----------------------------------------------------------

void Server::Reset(Seed seed) { m_impl->Reset(seed); }

// The wrappers below drop the error text and return only the boolean of the Impl call.
bool Server::AddAccount(const AccountInfo& account) {
    std::string error;
    return m_impl->AddAccount(account, error);
}

bool Server::AddFriend(const std::string& account, const Person& person) {
    std::string error;
    return m_impl->AddFriend(account, person, error);
}

bool Server::AddGroup(const std::string& account, const GroupInfo& group) {
    std::string error;
    return m_impl->AddGroup(account, group, error);
}

bool Server::AddMember(const std::string& gid, const Person& person) {
    std::string error;
    return m_impl->AddMember(gid, person, error);
}

bool Server::AddStranger(const Person& person) {
    std::string error;
    return m_impl->AddStranger(person, error);
}

bool Server::SetCaptcha(const std::string& account, bool on) {
    std::string error;
    return m_impl->SetCaptcha(account, on, error);
}

bool Server::ForceLoginCode(const std::string& account, int code) {
    std::string error;
    return m_impl->ForceLoginCode(account, code, error);
}

void Server::SetPollHold(int ms) { m_impl->SetPollHold(ms); }
void Server::SetLatestVersion(const std::string& version) { m_impl->SetLatestVersion(version); }
void Server::SetJoinNoticeNumbers(bool on) { m_impl->SetJoinNoticeNumbers(on); }

bool Server::AddPicture(const std::string& account, const std::string& contentType, const std::string& bytes) {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    if (!state || bytes.empty()) return false;
    // Takes what follows the first '/': "image/png" gives "png", and "image/jpeg" becomes "jpg"
    // below. Without a '/', find gives npos, npos + 1 wraps to 0 and the whole type is kept.
    std::string ext = contentType.substr(contentType.find('/') + 1);
    if (ext == "jpeg") ext = "jpg";
    // The name is the uppercase MD5 hex of the bytes plus the extension, so the same bytes and
    // type give the same name. Adding them again appends a second entry.
    state->pictures.push_back(Picture{Md5HexUpper(bytes) + "." + ext, contentType, bytes});
    return true;
}

bool Server::Inject(const std::string& account, const Event& event, std::string* error) {
    std::string reason;
    bool ok = m_impl->Inject(account, event, reason);
    // The caller's error is written only on failure and only when a pointer was given.
    if (!ok && error) *error = reason;
    return ok;
}

void Server::SetFault(const std::string& path, const Fault& fault) {
    std::string error;
    // A path without a leading '/' is rejected inside and silently ignored here.
    m_impl->SetFault(path, fault, error);
}

void Server::ClearFault(const std::string& path) { m_impl->ClearFaults(&path); }
void Server::ClearFaults() { m_impl->ClearFaults(nullptr); }
void Server::ClearRecords() { m_impl->ClearRecords(); }

// ---- readers -------------------------------------------------------------------------

std::string Server::CaptchaCode(const std::string& account) const {
    // An unknown account reads as an empty code, the same as one that fetched no picture.
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    return state ? state->captchaCode : "";
}

std::string Server::VerifyCode(const std::string& account) const {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    return state ? state->verifyCode : "";
}

SessionInfo Server::Session(const std::string& account) const {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    // An unknown account gives a default SessionInfo.
    if (!state) return {};
    const ChannelSession& s = state->session;
    // ptwebqq and the login count come from the account, not from the channel session.
    return SessionInfo{s.active, s.clientid, s.psessionid, s.vfwebqq, state->ptwebqq, s.status, state->logins};
}

std::vector<Person> Server::Members(const std::string& gid) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<Person> members;
    GroupState* group = m_impl->world.Group(gid);
    if (!group) return members;
    for (const std::string& uin : group->memberUins) {
        const Person* p = m_impl->world.User(uin);
        // A member uin with no user record is listed with that uin and empty other fields, in the
        // group's member order.
        members.push_back(p ? *p : Person{uin, "", ""});
    }
    return members;
}

std::vector<Picture> Server::Pictures(const std::string& account) const {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    return state ? state->pictures : std::vector<Picture>{};
}

std::size_t Server::PendingEvents(const std::string& account) const {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    if (!state) return 0;
    // Counts both the open session's queue and the events kept for a later session.
    return state->session.events.size() + state->waiting.size();
}

bool Server::HasFault(const std::string& path) const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->faults.count(path) > 0;
}

std::vector<SentMessage> Server::Sends() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.sends;
}

std::vector<JoinAnswer> Server::JoinAnswers() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.joinAnswers;
}

std::vector<Removal> Server::Removals() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.removals;
}

std::vector<RequestRecord> Server::Requests() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.requests;
}

int Server::PeakConcurrency(const std::string& path) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->peak.find(path);
    // A path never requested reads 0.
    return it == m_impl->peak.end() ? 0 : it->second;
}

std::vector<SentMessage> Server::TakeSends() {
    std::lock_guard guard(m_impl->lock);
    // Reading and emptying under one lock means no send recorded in between is lost.
    return std::exchange(m_impl->world.sends, {});
}

std::vector<FaultedSend> Server::TakeFaultedSends() {
    std::lock_guard guard(m_impl->lock);
    return std::exchange(m_impl->world.faultedSends, {});
}

void Server::SetEcho(bool on) {
    std::lock_guard guard(m_impl->lock);
    m_impl->echo = on;
}

void Server::StartDemo(int intervalMs) {
    if (m_impl->demo.joinable()) return;
    // A second call while the demo runs does nothing; the raw pointer stays valid because Stop
    // joins this thread before Impl is destroyed.
    m_impl->demo = std::thread([impl = m_impl.get(), intervalMs] { impl->RunDemo(intervalMs); });
}

void Server::Impl::Echo(const std::string& line) {
    if (!echo) return;
    std::fprintf(stdout, "[lanxi-sim] %s\n", line.c_str());
    // Flushed per line so each one appears at once even when stdout is a pipe or file.
    std::fflush(stdout);
}

}  // namespace lanxi::sim
