// Friend messages through the whole path (poll, route with its account lookup, queue, the
// five send workers) against the stand-in, next to a plain libcurl client making the same
// requests with the same concurrency (one thread polling and looking up, five sending, one
// kept-alive handle each). The stand-in runs in a child process, so the CPU time read here
// is the client's alone. Prints messages per second, CPU per message and the ratios.

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Under callgrind (bench/callgrind_channel.sh) each side's measured part is dumped on its own;
// without valgrind the marks cost nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LANXI_COUNT_FROM_HERE() CALLGRIND_ZERO_STATS
#define LANXI_COUNT_DUMP(label) CALLGRIND_DUMP_STATS_AT(label)
#else
#define LANXI_COUNT_FROM_HERE()
#define LANXI_COUNT_DUMP(label)
#endif

#include "channel/poll_loop.h"
#include "channel/router.h"
#include "contacts/lookup.h"
#include "foundation/http.h"
#include "foundation/null_screen.h"
#include "login/web_login.h"
#include "outgoing/send.h"
#include "outgoing/workers.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using namespace lanxi;
namespace defaults = sim::defaults;

constexpr int kMessages = 2000;
constexpr int kSenders = 5;
const std::string kAnswerUtf8 = "\xE6\x94\xB6\xE5\x88\xB0";  // "收到", the answer both clients send

// --- the stand-in in a child process, driven over two pipes --------------------------------

class ChildSim {
public:
    ChildSim() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid < 0) throw std::runtime_error("fork");
        if (m_pid == 0) {
            prctl(PR_SET_NAME, "stand-in");  // its threads inherit the name: a profiler tells them apart
            close(toChild[1]);
            close(fromChild[0]);
            Serve(toChild[0], fromChild[1]);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_out = toChild[1];
        m_in = fromChild[0];
        m_port = std::stoi(Ask("port"));
    }
    ~ChildSim() {
        Ask("quit");
        waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }
    std::string Ask(const std::string& command) {
        std::string line = command + "\n";
        if (write(m_out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
        std::string answer;
        char c;
        while (read(m_in, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }

private:
    static void Serve(int in, int out) {
        sim::Server server;
        server.SetPollHold(200);
        int port = server.Start();
        auto reply = [out](const std::string& text) {
            std::string line = text + "\n";
            if (write(out, line.data(), line.size()) < 0) _exit(1);
        };
        // Sends are counted as they are taken: copying the whole record on every question
        // would hold the stand-in's lock and load the machine while the robot is measured.
        std::size_t sends = 0, wrong = 0;
        std::string command;
        char c;
        while (read(in, &c, 1) == 1) {
            if (c != '\n') {
                command += c;
                continue;
            }
            if (command == "port") reply(std::to_string(port));
            else if (command == "sends") {
                // Only an accepted answer with the expected text counts; any other is reported.
                for (const sim::SentMessage& sent : server.TakeSends())
                    ++(sent.retcode == 0 && sent.text == kAnswerUtf8 ? sends : wrong);
                reply(std::to_string(sends) + " " + std::to_string(wrong));
            } else if (command == "clear") {
                server.ClearRecords();
                sends = wrong = 0;
                reply("ok");
            } else if (command == "inject") {
                for (int i = 0; i < kMessages; ++i) {
                    sim::Event event;
                    event.kind = sim::Event::FriendMessage;
                    event.uin = i % 2 ? defaults::kOwnerUin : defaults::kFriendUin;
                    event.content = {sim::TextPiece("GB " + std::to_string(i))};
                    server.Inject(defaults::kAccount, event);
                }
                reply("ok");
            } else if (command == "quit") {
                reply("ok");
                break;
            }
            command.clear();
        }
        server.Stop();
    }

    pid_t m_pid = -1;
    int m_out = -1, m_in = -1, m_port = 0;
};

// Answers every friend message, as the built-in commands do.
class Answering : public MessageHandlers {
public:
    explicit Answering(OutgoingQueue& queue) : m_queue(queue) {}
    void OnFriendMessage(const std::string&, const std::string& fromUin, const std::string&) override {
        m_queue.Enqueue(JobKind::FriendText, fromUin, "收到");
    }
    void OnGroupMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void OnTempMessage(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void HandleGroupNotice(const std::string&) override {}

private:
    OutgoingQueue& m_queue;
};

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;  // this process: user + system
    double userSeconds = 0;
    double switches = 0;    // this process's context switches, the waiting thread's included
};

long Switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}
double UserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
}
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Waits until the stand-in has accepted every answer, asking every 5 ms; false at once when
// it refused one or read another text. The waiting thread's own CPU is left out of the figure.
bool WaitForSends(ChildSim& sim, std::chrono::steady_clock::time_point start, double& waiterCpu) {
    double before = ThreadCpuSeconds();
    bool done = false;
    int sends = 0, wrong = 0;
    while (!done && wrong == 0 && Seconds(start) < 120) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::sscanf(sim.Ask("sends").c_str(), "%d %d", &sends, &wrong) != 2) break;
        done = sends >= kMessages;
    }
    waiterCpu = ThreadCpuSeconds() - before;
    if (!done) std::fprintf(stderr, "%d of %d answers accepted, %d refused or altered\n", sends, kMessages, wrong);
    return done && wrong == 0;
}

struct Signed {
    Endpoints hosts;
    WebSession session;
    NullScreen screen;
};

Measure Pipeline(ChildSim& sim, Signed& s) {
    sim.Ask("clear");
    NewMessageCount count;
    SettingsHolder settings;
    OutgoingQueue queue;
    Answering handlers(queue);
    PictureList pictures;
    MessageSender sender(s.session, s.hosts, settings, pictures);
    JobPerformer performer(settings, sender, {});
    SendWorkers workers(queue, [&](const OutgoingJob& job) { performer.Perform(job); });
    EventRouter router(s.session, s.hosts, s.screen, count, settings, queue, handlers);
    std::atomic<bool> closing{false};
    PollLoop loop(s.session, s.hosts, s.screen,
                  [&](const std::string& element, EventKind kind) { router.RouteEvent(element, kind); }, closing);
    workers.Start(kSenders, 0);
    sim.Ask("inject");
    auto start = std::chrono::steady_clock::now();
    double cpu0 = CpuSeconds(), user0 = UserSeconds();
    long switches0 = Switches();
    LANXI_COUNT_FROM_HERE();
    loop.Start();
    double waiter = 0;
    bool done = WaitForSends(sim, start, waiter);
    LANXI_COUNT_DUMP("robot");
    Measure m{Seconds(start), CpuSeconds() - cpu0 - waiter, UserSeconds() - user0, double(Switches() - switches0)};
    loop.Stop();
    workers.Stop();
    return done ? m : Measure{};
}

// --- the plain libcurl client ----------------------------------------------------------------

std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The header lines the robot sends with every request (agent, Accept, Accept-Language and the
// jar's cookies), read from one request it makes to a capturing socket: the plain client sends
// the same lines, so both make the same requests byte for byte but for the stamps.
struct RobotLines {
    std::vector<std::string> lines;    // in the robot's order, without Host and Cookie; "Referer:" alone where the address goes
    std::vector<std::string> cookies;  // "name=value" in the order sent
    std::string agent;
};
RobotLines g_lines;

// The answer's body as the plain client builds it: the JSON the service reads, written out
// here, in its UTF-8 percent form (letters, digits and "_" as they are), then the session's
// fields again as form fields. Nothing of it comes from the robot's encoder.
std::string PercentForm(const std::string& utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string PlainAnswerBody(const SessionTexts& session, const std::string& uin, int msgId) {
    // "收到" and "宋体" as UTF-8 bytes: this file's literals are GBK.
    const std::string text = "\xE6\x94\xB6\xE5\x88\xB0", song = "\xE5\xAE\x8B\xE4\xBD\x93";
    const std::string json =
        R"({"to":)" + uin + R"(,"face":561,"content":"[\")" + text + R"(\",[\"font\",{\"name\":\")" + song +
        R"(\",\"size\":\"10\",\"style\":[0,0,0],\"color\":\"C71585\"}]]","msg_id":)" + std::to_string(msgId) +
        R"(,"clientid":")" + session.ClientId + R"(","psessionid":")" + session.Psessionid + R"("})";
    return "r=" + PercentForm(json) + "&clientid=" + session.ClientId + "&psessionid=" + session.Psessionid;
}

// Accepts one connection on 127.0.0.1, keeps the request's head and answers an empty 200.
std::string CaptureOneRequest(const std::function<void(int port)>& send, bool withBody = false) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("capture socket");
    std::string head;
    std::thread server([&] {
        int connection = accept(listener, nullptr, nullptr);
        char buffer[4096];
        auto complete = [&] {
            std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            if (!withBody) return true;
            std::size_t length = head.find("Content-Length: ");
            return length == std::string::npos || head.size() >= end + 4 + std::stoul(head.substr(length + 16));
        };
        while (!complete()) {
            ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, n);
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (write(connection, answer, sizeof answer - 1) < 0) head.clear();
        close(connection);
    });
    send(ntohs(address.sin_port));
    server.join();
    close(listener);
    return withBody ? head : head.substr(0, head.find("\r\n\r\n") + 2);
}

std::vector<std::string> HeaderLines(const std::string& head) {
    std::vector<std::string> lines;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool Named(const std::string& line, const char* name) { return line.rfind(name, 0) == 0; }

void LearnRobotLines() {
    std::string head = CaptureOneRequest([](int port) {
        HttpExchange x;
        x.Url = "http://127.0.0.1:" + std::to_string(port) + "/api/get_friend_uin2?tuin=1";
        Exchange(x);
    });
    for (const std::string& line : HeaderLines(head))
        if (Named(line, "Cookie: ")) {
            for (std::size_t at = 8; at < line.size();) {
                std::size_t end = std::min(line.find("; ", at), line.size());
                g_lines.cookies.push_back(line.substr(at, end - at));
                at = end + 2;
            }
        } else if (Named(line, "User-Agent: ")) {
            g_lines.agent = line.substr(12);
        } else if (!Named(line, "Host:")) {
            g_lines.lines.push_back(Named(line, "Referer:") ? "Referer:" : line);
        }
}

// A plain handle holding the session's cookies in libcurl's own cookie engine, as a client
// that had signed in itself would.
// With `share`, the handle keeps its cookies and resolved addresses in it, as the robot's
// handles share theirs.
CURL* PlainHandle(CURLSH* share = nullptr) {
    CURL* curl = curl_easy_init();
    if (share) curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, g_lines.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    // Equally long names go out newest first: the one sent first is imported last.
    for (auto it = g_lines.cookies.rbegin(); it != g_lines.cookies.rend(); ++it) {
        const std::string& pair = *it;
        std::size_t equals = pair.find('=');
        std::string line = "127.0.0.1\tFALSE\t/\tFALSE\t0\t" + pair.substr(0, equals) + "\t" + pair.substr(equals + 1);
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
    return curl;
}

// What the robot posts to answer a friend, sent once to a capturing socket.
std::string CaptureRobotSend(Signed& s, int& port) {
    return CaptureOneRequest([&](int p) {
        port = p;
        Endpoints at = EndpointsAt("127.0.0.1:" + std::to_string(p));
        SettingsHolder settings;
        PictureList pictures;
        MessageSender sender(s.session, at, settings, pictures);
        sender.SendFriendText(defaults::kFriendUin, "收到");
    }, true);
}

std::string Perform(CURL* curl, const std::string& url, const std::string* post) {
    std::string body;
    curl_slist* headers = nullptr;
    for (const std::string& line : g_lines.lines)
        headers = curl_slist_append(headers, line == "Referer:" ? ("Referer: " + url).c_str() : line.c_str());
    if (post) headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    return body;
}

// A captured request with what changes from one request to the next taken out: the port of
// the capturing socket, the time stamp, the message id and the length it gives the body.
std::string Unstamped(std::string request, int port) {
    const std::string number = std::to_string(port);
    for (std::size_t at; (at = request.find(number)) != std::string::npos;) request.replace(at, number.size(), "PORT");
    for (std::size_t at = 0; (at = request.find("&t=", at)) != std::string::npos; at += 3) {
        std::size_t end = request.find_first_of(" \r&", at + 3);
        request.erase(at + 3, end - at - 3);
    }
    const std::string length = "Content-Length: ";
    if (std::size_t at = request.find(length); at != std::string::npos) {
        at += length.size();
        request.erase(at, request.find('\r', at) - at);
    }
    const std::string id = "%22msg_id%22%3A";
    if (std::size_t at = request.find(id); at != std::string::npos) {
        at += id.size();
        request.erase(at, request.find_first_not_of("0123456789", at) - at);
    }
    return request;
}

// The plain client's requests next to the robot's for one lookup and one answer: whether
// each is the same bytes (time stamps and message ids aside).
std::pair<bool, bool> SameRequests(Signed& s) {
    const std::string tuin = defaults::kFriendUin;
    int robotPort = 0, plainPort = 0;
    auto robot = CaptureOneRequest([&](int port) {
        robotPort = port;
        Endpoints at = EndpointsAt("127.0.0.1:" + std::to_string(port));
        AccountOf(s.session, at, tuin, LookupMode::Friend);
    });
    auto plain = CaptureOneRequest([&](int port) {
        plainPort = port;
        CURL* curl = PlainHandle();
        Perform(curl, "http://127.0.0.1:" + std::to_string(port) + "/api/get_friend_uin2?tuin=" + tuin +
                          "&verifysession=&type=1&code=&vfwebqq=" + s.session.Copy().Vfwebqq + "&t=1",
                nullptr);
        curl_easy_cleanup(curl);
    });
    bool lookup = Unstamped(robot, robotPort) == Unstamped(plain, plainPort);
    robot = CaptureRobotSend(s, robotPort);
    plain = CaptureOneRequest([&](int port) {
        plainPort = port;
        CURL* curl = PlainHandle();
        std::string body = PlainAnswerBody(s.session.Copy(), tuin, 1);
        Perform(curl, "http://127.0.0.1:" + std::to_string(port) + "/channel/send_buddy_msg2", &body);
        curl_easy_cleanup(curl);
    }, true);
    bool send = Unstamped(robot, robotPort) == Unstamped(plain, plainPort);
    if (!lookup || !send)
        std::fprintf(stderr, "the robot's request:\n%s\nthe plain client's:\n%s\n", Unstamped(robot, robotPort).c_str(),
                     Unstamped(plain, plainPort).c_str());
    return {lookup, send};
}

// One cookie jar and address cache for several plain handles, each kind under its own lock.
class PlainShare {
public:
    PlainShare() {
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    }
    ~PlainShare() { curl_share_cleanup(m_share); }
    CURLSH* Get() const { return m_share; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<PlainShare*>(self)->m_locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<PlainShare*>(self)->m_locks[data].unlock();
    }
    CURLSH* m_share = curl_share_init();
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

// One thread polls and looks every sender up; five threads send the answers. With `shared`,
// every handle keeps its cookies and addresses in one share.
Measure Plain(ChildSim& sim, Signed& s, bool shared = false) {
    sim.Ask("clear");
    PlainShare share;
    CURLSH* jar = shared ? share.Get() : nullptr;
    SessionTexts texts = s.session.Copy();
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> uins;
    bool finished = false;
    int id = 50000000, refusedLookups = 0;
    sim.Ask("inject");
    auto start = std::chrono::steady_clock::now();
    double cpu0 = CpuSeconds(), user0 = UserSeconds();
    long switches0 = Switches();
    LANXI_COUNT_FROM_HERE();
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&] {
            CURL* curl = PlainHandle(jar);
            while (true) {
                std::string uin;
                int msgId;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [&] { return finished || !uins.empty(); });
                    if (uins.empty()) break;
                    uin = uins.front();
                    uins.pop_front();
                    msgId = ++id;
                }
                std::string body = PlainAnswerBody(texts, uin, msgId);
                Perform(curl, Endpoints::Base(s.hosts.Channel) + "/channel/send_buddy_msg2", &body);
            }
            curl_easy_cleanup(curl);
        });
    {
        CURL* curl = PlainHandle(jar);
        int seen = 0;
        while (seen < kMessages && Seconds(start) < 120) {
            std::string answer = Perform(curl, Endpoints::Base(s.hosts.Channel) + "/channel/poll2?key=0&clientid=" +
                                                   texts.ClientId + "&psessionid=" + texts.Psessionid + "&t=1",
                                         nullptr);
            for (std::size_t at = 0; (at = answer.find("\"from_uin\":", at)) != std::string::npos; ++seen) {
                at += 11;
                std::string uin = answer.substr(at, answer.find(',', at) - at);
                std::string account = Perform(curl,
                                              Endpoints::Base(s.hosts.Contact) + "/api/get_friend_uin2?tuin=" + uin +
                                                  "&verifysession=&type=1&code=&vfwebqq=" + texts.Vfwebqq + "&t=1",
                                              nullptr);
                if (account.find("\"retcode\":0") == std::string::npos) ++refusedLookups;
                std::lock_guard lock(mutex);
                uins.push_back(uin);
                ready.notify_one();
            }
        }
        curl_easy_cleanup(curl);
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    ready.notify_all();
    for (auto& thread : senders) thread.join();
    double waiter = 0;
    bool done = WaitForSends(sim, start, waiter);
    LANXI_COUNT_DUMP(shared ? "plain libcurl, one share" : "plain libcurl");
    Measure m{Seconds(start), CpuSeconds() - cpu0 - waiter, UserSeconds() - user0, double(Switches() - switches0)};
    if (refusedLookups) std::fprintf(stderr, "the stand-in refused %d of the plain client's lookups\n", refusedLookups);
    return done && refusedLookups == 0 ? m : Measure{};
}

// One thread looking the same sender up `count` times, through the robot's exchange and then
// through one plain handle: the CPU of one exchange, without any hand-off between threads.
std::pair<double, double> LookupCpu(Signed& s, int count) {
    SessionTexts texts = s.session.Copy();
    int failed = 0;
    double t0 = ThreadCpuSeconds();
    for (int i = 0; i < count; ++i)
        if (AccountOf(s.session, s.hosts, std::string(defaults::kFriendUin), LookupMode::Friend).empty()) ++failed;
    double robot = (ThreadCpuSeconds() - t0) / count * 1e6;
    CURL* curl = PlainHandle();
    t0 = ThreadCpuSeconds();
    for (int i = 0; i < count; ++i)
        if (Perform(curl,
                    Endpoints::Base(s.hosts.Contact) +
                        "/api/get_friend_uin2?tuin=" + std::string(defaults::kFriendUin) +
                        "&verifysession=&type=1&code=&vfwebqq=" + texts.Vfwebqq + "&t=1",
                    nullptr)
                .find("\"retcode\":0") == std::string::npos)
            ++failed;
    double plain = (ThreadCpuSeconds() - t0) / count * 1e6;
    curl_easy_cleanup(curl);
    if (failed) std::fprintf(stderr, "%d lookups failed\n", failed);
    return failed ? std::pair{-1.0, -1.0} : std::pair{robot, plain};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The child must be forked before any thread starts.
    ChildSim sim;
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // "robot" or "plain" as the second argument runs one side only, for a profiler; "shared"
    // adds a third client to each round: the plain one with its handles sharing one cookie jar
    // and address cache, as the robot's do.
    const std::string only = argc > 2 ? argv[2] : "";
    const bool withShared = only == "shared";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Signed s;
    s.hosts = EndpointsAt("127.0.0.1:" + std::to_string(sim.Port()));
    LoginContext context{s.session, s.hosts, s.screen};
    if (SignIn(context, defaults::kAccount, defaults::kPassword, Status::Online) != LoginOutcome::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    LearnRobotLines();
    auto [sameLookup, sameAnswer] = SameRequests(s);
    std::printf(
        "plain client's requests the same bytes as the robot's (time stamps and message ids aside): "
        "lookup %s, answer %s\n",
        sameLookup ? "yes" : "NO", sameAnswer ? "yes" : "NO");
    // Figures of a baseline that makes other requests than the robot's are not comparable.
    if (!sameLookup || !sameAnswer) return 1;
    std::vector<double> rate, cpu, plainRate, plainCpu, sharedRate, sharedCpu;
    for (int round = 0; round < rounds; ++round) {
        if (only == "lookup") break;
        Measure p = only == "plain" ? Measure{1, 0} : Pipeline(sim, s);
        Measure b = only == "robot" ? Measure{1, 0} : Plain(sim, s);
        if (p.seconds <= 0 || b.seconds <= 0) {
            std::fprintf(stderr, "round %d did not finish\n", round + 1);
            return 1;
        }
        rate.push_back(kMessages / p.seconds);
        cpu.push_back(p.cpuSeconds / kMessages * 1e6);
        plainRate.push_back(kMessages / b.seconds);
        plainCpu.push_back(b.cpuSeconds / kMessages * 1e6);
        std::printf("round %d: robot %.0f msg/s, %.0f us CPU/msg (%.0f user), %.1f switches/msg; plain libcurl %.0f "
                    "msg/s, %.0f us CPU/msg (%.0f user), %.1f switches/msg\n",
                    round + 1, rate.back(), cpu.back(), p.userSeconds / kMessages * 1e6, p.switches / kMessages,
                    plainRate.back(), plainCpu.back(), b.userSeconds / kMessages * 1e6, b.switches / kMessages);
        if (withShared) {
            Measure sh = Plain(sim, s, true);
            if (sh.seconds <= 0) {
                std::fprintf(stderr, "round %d did not finish\n", round + 1);
                return 1;
            }
            sharedRate.push_back(kMessages / sh.seconds);
            sharedCpu.push_back(sh.cpuSeconds / kMessages * 1e6);
            std::printf("round %d: plain libcurl with one share %.0f msg/s, %.0f us CPU/msg\n", round + 1,
                        sharedRate.back(), sharedCpu.back());
        }
    }
    if (only == "lookup") {
        for (int i = 0; i < rounds; ++i) {
            auto [robot, plain] = LookupCpu(s, 2000);
            if (robot < 0) return 1;
            std::printf("one lookup on one thread: robot %.1f us CPU, plain libcurl %.1f us CPU, ratio %.2f\n", robot,
                        plain, robot / plain);
        }
        return 0;
    }
    double r = Median(rate), c = Median(cpu), pr = Median(plainRate), pc = Median(plainCpu);
    std::printf("friend messages (medians of %d rounds, %d messages each, stand-in in its own process):\n"
                "  robot (poll-route-lookup-queue-send): %.0f msg/s, %.0f us CPU per message\n"
                "  plain libcurl, same requests and concurrency: %.0f msg/s, %.0f us CPU per message\n"
                "  CPU ratio robot/plain %.2f, rate ratio %.2f\n",
                rounds, kMessages, r, c, pr, pc, pc > 0 ? c / pc : 0.0, pr > 0 ? r / pr : 0.0);
    if (withShared) {
        double sr = Median(sharedRate), sc = Median(sharedCpu);
        std::printf(
            "  plain libcurl, its handles sharing one cookie jar and address cache: %.0f msg/s, %.0f us CPU per "
            "message (%.2f times the plain client's CPU)\n"
            "  CPU ratio robot/plain with one share %.2f\n",
            sr, sc, pc > 0 ? sc / pc : 0.0, sc > 0 ? c / sc : 0.0);
    }
    return 0;
}
