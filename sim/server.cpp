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

Piece TextPiece(std::string text) { return Piece{Piece::Text, std::move(text), 0}; }
Piece FacePiece(int face) { return Piece{Piece::Face, "", face}; }

std::map<std::string, std::string> QueryOf(const httplib::Request& req) {
    std::size_t mark = req.target.find('?');
    if (mark == std::string::npos) return {};
    return ParseForm(req.target.substr(mark + 1));
}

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
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        int localPort = 0;
        if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        int listening = 0;
        socklen_t optLength = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLength);
        if (localPort == port && !listening) shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

}  // namespace

Server::Server(Seed seed) : m_impl(std::make_unique<Impl>()) {
    m_impl->world.Load(seed);
    m_impl->Routes();
    m_impl->ControlRoutes();
}

Server::~Server() { Stop(); }

int Server::Start(const std::string& host, int port) {
    Impl& impl = *m_impl;
    if (impl.listener.joinable()) return impl.port;
    // The packaged library is compiled: its compile-time switches do nothing, so set these here.
    impl.http.set_tcp_nodelay(true);
    impl.http.set_keep_alive_max_count(100000);
    impl.http.set_keep_alive_timeout(5);
    impl.http.set_payload_max_length(64 * 1024 * 1024);
    // Long polls and hung faults hold a worker each; leave room for everything else.
    impl.http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    {
        std::lock_guard guard(impl.lock);
        impl.stopping = false;
    }
    int bound = port == 0 ? impl.http.bind_to_any_port(host) : (impl.http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return 0;
    impl.port = bound;
    impl.listener = std::thread([&impl] { impl.http.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so a Stop right after Start would hang.
    while (!impl.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return impl.port;
}

void Server::Stop() {
    Impl& impl = *m_impl;
    {
        std::lock_guard guard(impl.lock);
        impl.stopping = true;
    }
    impl.changed.notify_all();
    if (impl.demo.joinable()) impl.demo.join();
    if (impl.listener.joinable()) {
        impl.http.stop();
        ShutDownAcceptedSockets(impl.port);
        impl.listener.join();
    }
}

int Server::Port() const { return m_impl->port; }
std::string Server::Address() const { return "127.0.0.1:" + std::to_string(m_impl->port); }

void Server::Reset(Seed seed) {
    std::lock_guard guard(m_impl->lock);
    m_impl->world.Load(seed);
    ++m_impl->worldGeneration;
    m_impl->faults.clear();
    ++m_impl->faultGeneration;
    m_impl->peak.clear();
    m_impl->changed.notify_all();
}

void Server::AddAccount(const AccountInfo& account) {
    std::lock_guard guard(m_impl->lock);
    m_impl->world.AddAccount(account);
}

bool Server::AddFriend(const std::string& account, const Person& person) {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.AddFriend(account, person);
}

bool Server::AddGroup(const std::string& account, const GroupInfo& group) {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.AddGroup(account, group);
}

bool Server::AddMember(const std::string& gid, const Person& person) {
    std::lock_guard guard(m_impl->lock);
    return m_impl->world.AddMember(gid, person);
}

void Server::AddStranger(const Person& person) {
    std::lock_guard guard(m_impl->lock);
    m_impl->world.AddUser(person);
}

bool Server::SetCaptcha(const std::string& account, bool on) {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    if (!state) return false;
    state->info.captcha = on;
    return true;
}

bool Server::ForceLoginCode(const std::string& account, int code) {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    if (!state) return false;
    state->forcedCode = code;
    return true;
}

void Server::SetPollHold(int ms) {
    std::lock_guard guard(m_impl->lock);
    m_impl->world.pollHoldMs = ms < 0 ? 0 : ms;
}

void Server::SetLatestVersion(const std::string& version) {
    std::lock_guard guard(m_impl->lock);
    m_impl->world.latestVersion = version;
}

bool Server::AddPicture(const std::string& account, const std::string& contentType, const std::string& bytes) {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    if (!state || bytes.empty()) return false;
    std::string ext = contentType.substr(contentType.find('/') + 1);
    if (ext == "jpeg") ext = "jpg";
    state->pictures.push_back(Picture{Md5HexUpper(bytes) + "." + ext, contentType, bytes});
    return true;
}

std::string Server::CaptchaCode(const std::string& account) const {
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
    if (!state) return {};
    const ChannelSession& s = state->session;
    return SessionInfo{s.active, s.clientid, s.psessionid, s.vfwebqq, state->ptwebqq, s.status, state->logins};
}

std::vector<Person> Server::Members(const std::string& gid) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<Person> members;
    GroupState* group = m_impl->world.Group(gid);
    if (!group) return members;
    for (const std::string& uin : group->memberUins) {
        const Person* p = m_impl->world.User(uin);
        members.push_back(p ? *p : Person{uin, "", ""});
    }
    return members;
}

std::vector<Picture> Server::Pictures(const std::string& account) const {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    return state ? state->pictures : std::vector<Picture>{};
}

bool Server::Inject(const std::string& account, const Event& event, std::string* error) {
    std::lock_guard guard(m_impl->lock);
    return m_impl->InjectLocked(account, event, error);
}

std::size_t Server::PendingEvents(const std::string& account) const {
    std::lock_guard guard(m_impl->lock);
    AccountState* state = m_impl->world.Account(account);
    if (!state) return 0;
    return state->session.events.size() + state->waiting.size();
}

void Server::SetFault(const std::string& path, const Fault& fault) {
    std::lock_guard guard(m_impl->lock);
    m_impl->faults[path] = fault;
}

void Server::ClearFault(const std::string& path) {
    std::lock_guard guard(m_impl->lock);
    m_impl->faults.erase(path);
    ++m_impl->faultGeneration;
    m_impl->changed.notify_all();
}

bool Server::HasFault(const std::string& path) const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->faults.count(path) > 0;
}

void Server::ClearFaults() {
    std::lock_guard guard(m_impl->lock);
    m_impl->faults.clear();
    ++m_impl->faultGeneration;
    m_impl->changed.notify_all();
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
    return it == m_impl->peak.end() ? 0 : it->second;
}

std::vector<SentMessage> Server::TakeSends() {
    std::lock_guard guard(m_impl->lock);
    return std::exchange(m_impl->world.sends, {});
}

void Server::ClearRecords() {
    std::lock_guard guard(m_impl->lock);
    m_impl->world.sends.clear();
    m_impl->world.joinAnswers.clear();
    m_impl->world.removals.clear();
    m_impl->world.requests.clear();
    m_impl->peak.clear();
}

void Server::SetEcho(bool on) {
    std::lock_guard guard(m_impl->lock);
    m_impl->echo = on;
}

void Server::StartDemo(int intervalMs) {
    if (m_impl->demo.joinable()) return;
    m_impl->demo = std::thread([impl = m_impl.get(), intervalMs] { impl->RunDemo(intervalMs); });
}

void Server::Impl::Echo(const std::string& line) {
    if (!echo) return;
    std::fprintf(stdout, "[lanxi-sim] %s\n", line.c_str());
    std::fflush(stdout);
}

// ---- the request wrapper -------------------------------------------------------------

namespace {

const std::size_t kRecordedBodyLimit = 64 * 1024;
const std::size_t kRecordedRequestLimit = 20000;

}  // namespace

void Server::Impl::Serve(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
    std::string path = req.path;
    Fault fault;
    bool faulty = false;
    {
        std::unique_lock guard(lock);
        if (world.requests.size() >= kRecordedRequestLimit) world.requests.erase(world.requests.begin());
        world.requests.push_back(RequestRecord{req.method, req.target, req.body.substr(0, kRecordedBodyLimit),
                                               req.get_header_value("Cookie"), req.get_header_value("Host")});
        int now = ++inflight[path];
        if (now > peak[path]) peak[path] = now;
        auto it = faults.find(path);
        if (it != faults.end()) {
            fault = it->second;
            faulty = true;
            if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
        }
        if (faulty && (fault.kind == Fault::Delay || fault.kind == Fault::Hang)) {
            std::uint64_t generation = faultGeneration;
            auto done = [&] { return stopping || (fault.kind == Fault::Hang && faultGeneration != generation); };
            if (fault.kind == Fault::Delay) {
                changed.wait_for(guard, std::chrono::milliseconds(fault.delayMs), [&] { return stopping; });
            } else {
                changed.wait(guard, done);
            }
        }
    }
    struct Leave {
        Impl& impl;
        std::string path;
        ~Leave() {
            std::lock_guard guard(impl.lock);
            --impl.inflight[path];
        }
    } leave{*this, path};

    if (faulty && fault.kind == Fault::Hang) {
        res.status = 503;  // only reached when the hang was lifted or the server stops
        res.set_content("", "text/plain");
        return;
    }
    if (faulty && fault.kind == Fault::Status500) {
        res.status = 500;
        res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
        return;
    }
    Answer answer;
    try {
        answer = handler(req);
    } catch (const std::exception&) {
        answer = Answer{500, "text/plain", "internal error", {}, {}};
    }
    Respond(req, res, std::move(answer), faulty ? &fault : nullptr);
}

void Server::Impl::Respond(const httplib::Request&, httplib::Response& res, Answer answer, const Fault* fault) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    for (const std::string& cookie : answer.cookies) res.headers.emplace("Set-Cookie", cookie);
    res.set_header("Pragma", "no-cache");
    res.set_header("Cache-Control", "no-cache");
    std::string body = std::move(answer.body);
    if (fault) {
        switch (fault->kind) {
            case Fault::Garbage: {
                std::size_t length = body.size() < 64 ? 64 : body.size();
                std::string junk;
                junk.reserve(length);
                for (std::size_t i = 0; i < length; ++i) junk += static_cast<char>(RandomBetween(0, 255));
                body = std::move(junk);
                break;
            }
            case Fault::Truncated:
                body = body.substr(0, body.size() / 2);
                break;
            case Fault::Large:
                if (body.size() < fault->size) body.append(fault->size - body.size(), ' ');
                break;
            case Fault::Close: {
                auto shared = std::make_shared<std::string>(std::move(body));
                std::size_t length = shared->size() < 2 ? 2 : shared->size();
                res.set_content_provider(
                    length, answer.contentType,
                    [shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                        sink.write(shared->data(), shared->size() / 2);
                        return false;  // the library drops the connection here
                    });
                return;
            }
            default:
                break;
        }
    }
    res.set_content(body, answer.contentType);
}

}  // namespace lanxi::sim
