// Friend messages through the whole path (poll, route with its account lookup, queue, the
// five send workers) against the stand-in, next to a plain libcurl client making the same
// requests with the same concurrency (one thread polling and looking up, five sending, one
// kept-alive handle each). The stand-in runs in a child process, so the CPU time read here
// is the client's alone. Prints messages per second, CPU per message and the ratios.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "channel/poll_loop.h"
#include "channel/router.h"
#include "foundation/null_screen.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "login/web_login.h"
#include "outgoing/workers.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using namespace lanxi;
namespace defaults = sim::defaults;

constexpr int kMessages = 2000;
constexpr int kSenders = 5;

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
        std::string command;
        char c;
        while (read(in, &c, 1) == 1) {
            if (c != '\n') {
                command += c;
                continue;
            }
            if (command == "port") reply(std::to_string(port));
            else if (command == "sends") reply(std::to_string(server.Sends().size()));
            else if (command == "clear") { server.ClearRecords(); reply("ok"); }
            else if (command == "inject") {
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
    double switches = 0;    // this process's context switches, the waiting thread's included
};

long Switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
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

// Waits until the stand-in has every send, asking every 5 ms; the waiting thread's own CPU
// is left out of the figure.
bool WaitForSends(ChildSim& sim, std::chrono::steady_clock::time_point start, double& waiterCpu) {
    double before = ThreadCpuSeconds();
    bool done = false;
    while (!done && Seconds(start) < 120) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = std::stoi(sim.Ask("sends")) >= kMessages;
    }
    waiterCpu = ThreadCpuSeconds() - before;
    return done;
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
    double cpu0 = CpuSeconds();
    long switches0 = Switches();
    loop.Start();
    double waiter = 0;
    bool done = WaitForSends(sim, start, waiter);
    Measure m{Seconds(start), CpuSeconds() - cpu0 - waiter, double(Switches() - switches0)};
    loop.Stop();
    workers.Stop();
    return done ? m : Measure{};
}

// --- the plain libcurl client ----------------------------------------------------------------

std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::string Perform(CURL* curl, const std::string& url, const std::string* post) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_perform(curl);
    return body;
}

// One thread polls and looks every sender up; five threads send the answers.
Measure Plain(ChildSim& sim, Signed& s) {
    sim.Ask("clear");
    SessionTexts texts = s.session.Copy();
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> uins;
    bool finished = false;
    int id = 50000000;
    sim.Ask("inject");
    auto start = std::chrono::steady_clock::now();
    double cpu0 = CpuSeconds();
    long switches0 = Switches();
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&] {
            CURL* curl = curl_easy_init();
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
                std::string body =
                    "r=%7B%22to%22%3A" + uin + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B%5C%22ok%5C%22%2C%5B%5C%22"
                    "font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22x%5C%22%2C%5C%22size%5C%22%3A%5C%2210%5C%22%2C%5C%22"
                    "style%5C%22%3A%5B0%2C0%2C0%5D%2C%5C%22color%5C%22%3A%5C%22000000%5C%22%7D%5D%5D%22%2C%22msg_id"
                    "%22%3A" + std::to_string(msgId) + "%2C%22clientid%22%3A%22" + texts.ClientId +
                    "%22%2C%22psessionid%22%3A%22" + texts.Psessionid + "%22%7D&clientid=" + texts.ClientId +
                    "&psessionid=" + texts.Psessionid;
                Perform(curl, Endpoints::Base(s.hosts.Channel) + "/channel/send_buddy_msg2", &body);
            }
            curl_easy_cleanup(curl);
        });
    {
        CURL* curl = curl_easy_init();
        int seen = 0;
        while (seen < kMessages && Seconds(start) < 120) {
            std::string answer = Perform(curl, Endpoints::Base(s.hosts.Channel) + "/channel/poll2?key=0&clientid=" +
                                                   texts.ClientId + "&psessionid=" + texts.Psessionid + "&t=1",
                                         nullptr);
            for (std::size_t at = 0; (at = answer.find("\"from_uin\":", at)) != std::string::npos; ++seen) {
                at += 11;
                std::string uin = answer.substr(at, answer.find(',', at) - at);
                Perform(curl, Endpoints::Base(s.hosts.Contact) + "/api/get_friend_uin2?tuin=" + uin +
                                  "&verifysession=&type=1&code=&vfwebqq=" + texts.Vfwebqq + "&t=1",
                        nullptr);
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
    Measure m{Seconds(start), CpuSeconds() - cpu0 - waiter, double(Switches() - switches0)};
    return done ? m : Measure{};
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
    // "robot" or "plain" as the second argument runs one side only, for a profiler.
    const std::string only = argc > 2 ? argv[2] : "";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Signed s;
    s.hosts = EndpointsAt("127.0.0.1:" + std::to_string(sim.Port()));
    LoginContext context{s.session, s.hosts, s.screen};
    if (SignIn(context, defaults::kAccount, defaults::kPassword, Status::Online) != LoginOutcome::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    std::vector<double> rate, cpu, plainRate, plainCpu;
    for (int round = 0; round < rounds; ++round) {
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
        std::printf("round %d: robot %.0f msg/s, %.0f us CPU/msg, %.1f switches/msg; plain libcurl %.0f msg/s, %.0f us "
                    "CPU/msg, %.1f switches/msg\n",
                    round + 1, rate.back(), cpu.back(), p.switches / kMessages, plainRate.back(), plainCpu.back(),
                    b.switches / kMessages);
    }
    double r = Median(rate), c = Median(cpu), pr = Median(plainRate), pc = Median(plainCpu);
    std::printf("friend messages (medians of %d rounds, %d messages each, stand-in in its own process):\n"
                "  robot (poll-route-lookup-queue-send): %.0f msg/s, %.0f us CPU per message\n"
                "  plain libcurl, same requests and concurrency: %.0f msg/s, %.0f us CPU per message\n"
                "  CPU ratio robot/plain %.2f, rate ratio %.2f\n",
                rounds, kMessages, r, c, pr, pc, pc > 0 ? c / pc : 0.0, pr > 0 ? r / pr : 0.0);
    return 0;
}
