// What the OneBot endpoint costs the robot. The real lanxi-cli, signed in to the stand-in
// with its forward WebSocket server on, is measured in one run against baselines of the same
// run:
//   - friend messages: the robot's CPU per message with one WebSocket client attached (every
//     message pushed to it as an event) against the same messages with none;
//   - the time from the stand-in's poll answer to the event frame read by the client, median
//     and 99th percentile, one message at a time while the long poll is held;
//   - send_private_msg over the WebSocket: calls per second and the robot's CPU per call,
//     against the robot's own reply path sending the same text to the same friend (a keyword
//     reply to a friend's message);
//   - 1,000 idle connected clients: resident memory added, and the robot's wake-ups per
//     second against the same robot idle with no client.
//
// CPU from the nanosecond run times of /proc/PID/task/*/schedstat (cross-checked with the
// ticks of /proc/PID/stat), memory from /proc/PID/status, wake-ups from the voluntary context
// switches of /proc/PID/task/*/status. The poll answer is taken as the moment the event is
// handed to the stand-in while the robot's poll is held there: the stand-in answers that poll
// at once.
//
//   bench_onebot [--messages N] [--calls N] [--samples N] [--clients N] [--idle SECONDS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench/child_process.h"
#include "bench/proc_status.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace defaults = lanxi::sim::defaults;
using lanxi::bench::Child;
using lanxi::bench::End;
using lanxi::bench::ReadText;
using lanxi::bench::StatusField;
using lanxi::bench::Spawn;
using lanxi::bench::WaitExit;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// --- reading /proc ---------------------------------------------------------------------------------

struct Sample {
    Clock::time_point at;
    unsigned long long runNs = 0;  // every live thread's run time
    long ticks = 0;                // utime + stime of the whole process, exited threads included
    long wakeUps = 0;              // voluntary context switches of every live thread
    std::map<int, long> threadWakeUps;
};

Sample Take(pid_t pid) {
    Sample sample;
    sample.at = Clock::now();
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) sample.ticks += std::atol(field.c_str());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string status = ReadText(entry.path() / "status");
        if (status.empty()) continue;
        long wakes = StatusField(status, "voluntary_ctxt_switches");
        sample.threadWakeUps[std::atoi(entry.path().filename().c_str())] = wakes;
        sample.wakeUps += wakes;
        sample.runNs += std::strtoull(ReadText(entry.path() / "schedstat").c_str(), nullptr, 10);
    }
    return sample;
}

struct Cost {
    double seconds = 0;
    double cpuMs = 0;       // from the run times
    double cpuMsTicks = 0;  // from the ticks (10 ms resolution)
    double wakeUpsPerSecond = 0;
};

Cost Between(const Sample& a, const Sample& b) {
    Cost cost;
    cost.seconds = std::chrono::duration<double>(b.at - a.at).count();
    cost.cpuMs = static_cast<double>(b.runNs - a.runNs) / 1e6;
    cost.cpuMsTicks = 1000.0 * static_cast<double>(b.ticks - a.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    long wakes = 0;
    for (const auto& [tid, after] : b.threadWakeUps) {
        auto before = a.threadWakeUps.find(tid);
        wakes += after - (before == a.threadWakeUps.end() ? 0 : before->second);
    }
    cost.wakeUpsPerSecond = static_cast<double>(wakes) / cost.seconds;
    return cost;
}

long RssKb(pid_t pid) { return StatusField(ReadText("/proc/" + std::to_string(pid) + "/status"), "VmRSS"); }

// --- the robot as a child process ------------------------------------------------------------

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

int FreePort() {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// --- WebSocket clients -----------------------------------------------------------------------

using Socket = websocket::stream<tcp::socket>;

// The endpoint serves with a token only; the bench's clients carry this one.
constexpr const char* kToken = "bench-onebot-token-5d2e";

std::unique_ptr<Socket> Connect(net::io_context& io, int port) {
    auto ws = std::make_unique<Socket>(io);
    boost::system::error_code error;
    ws->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                             error);
    if (!error) ws->handshake("127.0.0.1:" + std::to_string(port), "/?access_token=" + std::string(kToken), error);
    if (error) return nullptr;
    return ws;
}

// One client reading every frame on its own thread: counts message events and notes when
// each one carrying a marker arrived.
class EventReader {
public:
    explicit EventReader(std::unique_ptr<Socket> ws) : m_ws(std::move(ws)), m_thread([this] { Run(); }) {}
    ~EventReader() {
        boost::system::error_code ignored;
        m_ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        m_thread.join();
    }
    long Messages() const { return m_messages.load(); }
    // Waits for the frame holding the marker last expected; when it arrived.
    bool WaitArrived(Clock::time_point& at, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, limit, [this] { return m_markerSeen; })) return false;
        at = m_markerAt;
        return true;
    }
    void Expect(const std::string& marker) {
        std::lock_guard guard(m_mutex);
        m_marker = marker;
        m_markerSeen = false;
    }

private:
    void Run() {
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::system::error_code error;
            m_ws->read(buffer, error);
            if (error) return;
            auto now = Clock::now();
            std::string_view frame(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (frame.find("\"post_type\":\"message\"") != std::string_view::npos) {
                ++m_messages;
                std::lock_guard guard(m_mutex);
                if (!m_marker.empty() && !m_markerSeen && frame.find(m_marker) != std::string_view::npos) {
                    m_markerSeen = true;
                    m_markerAt = now;
                    m_arrived.notify_all();
                }
            }
            buffer.consume(buffer.size());
        }
    }

    std::unique_ptr<Socket> m_ws;
    std::atomic<long> m_messages{0};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_marker;
    bool m_markerSeen = false;
    Clock::time_point m_markerAt;
    std::thread m_thread;
};

// A number written in letters: a digit in a friend's message may pick one of the robot's
// commands, whose answer would then be measured too.
std::string Letters(int n) {
    std::string text;
    do {
        text += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n > 0);
    return text;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 2000, calls = 2000, samples = 1000, clients = 1000, idleSeconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (option == "--messages") messages = value;
        else if (option == "--calls") calls = value;
        else if (option == "--samples") samples = value;
        else if (option == "--clients") clients = value;
        else if (option == "--idle") idleSeconds = value;
    }
    // Each idle client takes a descriptor here and one in the robot, which inherits the limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    lanxi::sim::Seed seed = lanxi::sim::DefaultSeed();
    seed.pollHoldMs = 30000;
    lanxi::sim::Server server(seed);
    if (server.Start() == 0) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }

    // The working folder: "ping" answered "pong" by keyword, with no reply limit (a limit per
    // conversation would keep most of the baseline's answers back).
    std::string folder = (std::filesystem::temp_directory_path() / "lanxi-onebot-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/plugin");
    {
        std::ofstream library(folder + "/config/reply.ini", std::ios::binary);
        library << "ping\r\npong";
        // "[系统]" and "每分钟回复上限=0" in GBK: this file is compiled without the GBK literals.
        std::ofstream system(folder + "/config/system.ini", std::ios::binary);
        system << "[\xcf\xb5\xcd\xb3]\r\n"
                  "\xc3\xbf\xb7\xd6\xd6\xd3\xbb\xd8\xb8\xb4\xc9\xcf\xcf\xde=0\r\n";
        std::ofstream(folder + "/onebot.token") << kToken << "\n";
        std::filesystem::permissions(folder + "/onebot.token",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    int port = FreePort();
    std::string log = folder + "/robot.log";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder, "LANG=C.UTF-8",
                                    std::string("LANXI_PASSWORD=") + defaults::kPassword};
    Child robot =
        Spawn({LANXI_CLI_PATH, "--workdir", folder, "--server", server.Address(), "--account", defaults::kAccount,
               "--onebot-ws", "127.0.0.1:" + std::to_string(port), "--onebot-token-file", folder + "/onebot.token"},
              env, folder, log);
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s (the robot's log: %s)\n", what, log.c_str());
        End(robot, "quit\n");
        server.Stop();
        return 1;
    };
    if (robot.pid <= 0) return fail("lanxi-cli could not be started");
    net::io_context io;
    if (!WaitFor([&] { return server.Session(defaults::kAccount).active; }, std::chrono::seconds(60)))
        return fail("the robot did not sign in");
    // Started: its WebSocket server takes a client (which is let go at once).
    if (!WaitFor([&] { return Connect(io, port) != nullptr; }, std::chrono::seconds(30),
                 std::chrono::milliseconds(200)))
        return fail("the robot's WebSocket server did not take a client");
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // Friend messages from 梧桐, a friend who is not the owner (the owner's messages may be
    // commands), in batches of 20 as a busy account sees them. Without a client the
    // robot's part is over once it has taken them all and a moment has passed.
    int batch = 0;
    auto friendSays = [&](const std::string& text) {
        lanxi::sim::Event event;
        event.uin = defaults::kFriendUin;
        event.content = {lanxi::sim::TextPiece(text)};
        server.Inject(defaults::kAccount, event);
    };
    auto sendMessages = [&](int count, const std::string& text) {
        for (int sent = 0; sent < count;) {
            for (int k = 0; k < 20 && sent < count; ++k, ++sent)
                friendSays(text.empty() ? "ping" : text + " " + Letters(batch++));
            if (!WaitFor([&] { return server.PendingEvents(defaults::kAccount) == 0; }, std::chrono::seconds(60)))
                return false;
        }
        return true;
    };
    // The sends the stand-in accepted: "pong" to the friend, as both ways of sending make it.
    // Taken as they come, so that waiting costs the stand-in no copies of what it recorded.
    std::size_t pongs = 0, others = 0;
    auto friendSends = [&] {
        for (const auto& sent : server.TakeSends()) {
            // The robot ends each message with an empty text piece, its own framing.
            auto pieces = sent.pieces;
            while (!pieces.empty() && pieces.back().kind == lanxi::sim::Piece::Text && pieces.back().text.empty())
                pieces.pop_back();
            bool pong = sent.endpoint == "send_buddy_msg2" && sent.retcode == 0 && sent.to == defaults::kFriendUin &&
                        pieces.size() == 1 && pieces[0].kind == lanxi::sim::Piece::Text && pieces[0].text == "pong";
            (pong ? pongs : others)++;
        }
        return pongs;
    };

    // The robot idle, signed in, no client.
    Sample idle0 = Take(robot.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    Cost idleAlone = Between(idle0, Take(robot.pid));

    // 1. Friend messages with no client.
    Sample a0 = Take(robot.pid);
    if (!sendMessages(messages, "chat")) return fail("the robot stopped polling");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Cost alone = Between(a0, Take(robot.pid));

    // 2. The robot's own reply path: "ping" from the friend answered "pong" by keyword.
    std::size_t sendsBefore = friendSends();
    Sample r0 = Take(robot.pid);
    if (!sendMessages(calls, "")) return fail("the robot stopped polling");
    if (!WaitFor([&] { return friendSends() >= sendsBefore + static_cast<std::size_t>(calls); },
                 std::chrono::seconds(120)))
        return fail("the robot did not answer every ping");
    Cost replies = Between(r0, Take(robot.pid));

    // 3. The same friend messages with one client reading every event.
    auto readerSocket = Connect(io, port);
    if (!readerSocket) return fail("no client could connect");
    EventReader reader(std::move(readerSocket));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = reader.Messages();
    Sample c0 = Take(robot.pid);
    if (!sendMessages(messages, "chat")) return fail("the robot stopped polling");
    if (!WaitFor([&] { return reader.Messages() >= before + messages; }, std::chrono::seconds(60)))
        return fail("the client did not get every message");
    Cost attached = Between(c0, Take(robot.pid));

    // 4. Poll answer to frame, one message at a time, each after the robot is back polling.
    std::vector<double> latencyMs;
    for (int i = 0; i < samples; ++i) {
        std::string marker = "lat " + Letters(i) + " end";
        reader.Expect(marker);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto sent = Clock::now();
        friendSays(marker);
        Clock::time_point at;
        if (!reader.WaitArrived(at, std::chrono::seconds(10))) return fail("a message never reached the client");
        latencyMs.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
    }

    // 5. send_private_msg over the WebSocket: "pong" to the same friend, 16 calls in flight.
    auto callerSocket = Connect(io, port);
    if (!callerSocket) return fail("no client could connect");
    std::size_t sendsBeforeCalls = friendSends();
    int answered = 0, refused = 0, written = 0;
    boost::beast::flat_buffer buffer;
    auto call = [&] {
        nlohmann::json request = {{"action", "send_private_msg"},
                                  {"params", {{"user_id", std::atoll(defaults::kFriendAccount)}, {"message", "pong"}}},
                                  {"echo", written++}};
        callerSocket->write(net::buffer(request.dump()));
    };
    Sample s0 = Take(robot.pid);
    auto callsStart = Clock::now();
    for (int k = 0; k < 16 && written < calls; ++k) call();
    while (answered + refused < calls) {
        boost::system::error_code error;
        callerSocket->read(buffer, error);
        if (error) return fail("the caller's connection broke");
        nlohmann::json answer = nlohmann::json::parse(
            std::string(static_cast<const char*>(buffer.data().data()), buffer.size()), nullptr, false);
        buffer.consume(buffer.size());
        if (!answer.is_object() || !answer.contains("echo")) continue;
        (answer.value("retcode", -1) == 0 ? answered : refused)++;
        if (written < calls) call();
    }
    double callSeconds = std::chrono::duration<double>(Clock::now() - callsStart).count();
    if (!WaitFor([&] { return friendSends() >= sendsBeforeCalls + static_cast<std::size_t>(answered); },
                 std::chrono::seconds(120)))
        return fail("the stand-in did not get every send");
    double sentSeconds = std::chrono::duration<double>(Clock::now() - callsStart).count();
    Cost viaOneBot = Between(s0, Take(robot.pid));
    callerSocket.reset();

    // 6. Idle clients: memory added and wake-ups while nothing happens.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long rssBefore = RssKb(robot.pid);
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < clients; ++i) {
        auto ws = Connect(io, port);
        if (!ws) break;
        idle.push_back(std::move(ws));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long rssAfter = RssKb(robot.pid);
    Sample i0 = Take(robot.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    Cost idleMany = Between(i0, Take(robot.pid));

    std::printf("lanxi-cli signed in to the stand-in, forward WebSocket server on 127.0.0.1:%d\n\n", port);
    double perAlone = alone.cpuMs * 1000 / messages, perAttached = attached.cpuMs * 1000 / messages;
    std::printf("friend messages (%d each)            no client   one client   ratio (goal <= 1.2)\n", messages);
    std::printf("  robot CPU per message (us)        %9.1f   %10.1f   %5.2f\n", perAlone, perAttached,
                perAttached / perAlone);
    std::printf("    from /proc/PID/stat ticks       %9.1f   %10.1f\n", alone.cpuMsTicks * 1000 / messages,
                attached.cpuMsTicks * 1000 / messages);
    std::printf("poll answer to frame received (%d messages, one at a time)\n", samples);
    std::printf("  median %.3f ms, p99 %.3f ms, max %.3f ms (goal p99 <= 2 ms)\n\n", Percentile(latencyMs, 0.5),
                Percentile(latencyMs, 0.99), Percentile(latencyMs, 1.0));
    double perReply = replies.cpuMs * 1000 / calls, perCall = viaOneBot.cpuMs * 1000 / calls;
    std::printf("\"pong\" to the friend (%d each)     keyword reply   send_private_msg   ratio (goal <= 1.2)\n", calls);
    std::printf("  robot CPU per send (us)           %9.1f   %16.1f   %5.2f\n", perReply, perCall, perCall / perReply);
    std::printf("    from /proc/PID/stat ticks       %9.1f   %16.1f\n", replies.cpuMsTicks * 1000 / calls,
                viaOneBot.cpuMsTicks * 1000 / calls);
    std::printf("  sends per second                  %9.0f   %16.0f\n", calls / replies.seconds, calls / sentSeconds);
    std::printf("  calls answered per second (16 in flight) %.0f; %d answered ok, %d refused\n", answered / callSeconds,
                answered, refused);
    std::printf("  other sends the stand-in recorded: %zu\n\n", others);
    std::printf("idle clients: %zu connected\n", idle.size());
    std::printf("  resident memory added: %.2f MB (%.1f kB per client; goal <= 10 MB)\n",
                (rssAfter - rssBefore) / 1024.0,
                idle.empty() ? 0.0 : static_cast<double>(rssAfter - rssBefore) / static_cast<double>(idle.size()));
    std::printf(
        "  robot wake-ups per second over %d s: %.2f with them, %.2f with no client; CPU %.2f ms against %.2f ms\n",
        idleSeconds, idleMany.wakeUpsPerSecond, idleAlone.wakeUpsPerSecond, idleMany.cpuMs, idleAlone.cpuMs);

    idle.clear();
    End(robot, "quit\n");
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
