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
// The first three run in alternating rounds, so that a busy machine weighs on both sides of
// each ratio alike; each ratio is the median of the rounds', printed with their spread. Both
// sides of a ratio do the same work: the same messages in the same batches, and every send
// the stand-in records is counted exactly (none lost, none doubled, none refused). The run
// ends with code 1 when a check of that or a goal fails:
//   - CPU per friend message with one client attached <= 1.2 x with none;
//   - poll answer to event frame, p99 <= 2 ms;
//   - every idle client connected.
//
// CPU from the nanosecond run times of /proc/PID/task/*/schedstat (cross-checked with the
// ticks of /proc/PID/stat), memory from /proc/PID/status, wake-ups from the voluntary context
// switches of /proc/PID/task/*/status. The poll answer is taken as the moment the event is
// handed to the stand-in while the robot's poll is held there: the stand-in answers that poll
// at once.
//
//   bench_onebot [--rounds N] [--messages N] [--calls N] [--samples N] [--clients N] [--idle SECONDS]
//
// --messages and --calls are per round.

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

// A number written in letters none of the robot's command words holds ("oc", "GB", digits,
// in either case): the friends' messages are chat and nothing in them asks for an answer.
std::string Letters(int n) {
    static const char kSafe[] = "adefhijklmnpqrstuvwxyz";
    constexpr int kCount = sizeof kSafe - 1;
    std::string text;
    do {
        text += kSafe[n % kCount];
        n /= kCount;
    } while (n > 0);
    return text;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// What the stand-in recorded: "pong" sends to the friend, and everything else.
struct Sends {
    std::size_t pongs = 0;
    std::size_t others = 0;
    std::string firstOther;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, messages = 1000, calls = 1000, samples = 1000, clients = 1000, idleSeconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (option == "--rounds") rounds = std::max(1, value);
        else if (option == "--messages") messages = value;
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
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "FAIL: %s (the robot's log: %s)\n", what.c_str(), log.c_str());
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

    // The bench's own waits look every millisecond: a coarser step would cap the rates it
    // measures (20 messages per step) rather than the robot.
    constexpr auto kStep = std::chrono::milliseconds(1);
    auto friendSays = [&](const std::string& text) {
        lanxi::sim::Event event;
        event.uin = defaults::kFriendUin;
        event.content = {lanxi::sim::TextPiece(text)};
        server.Inject(defaults::kAccount, event);
    };
    // Friend messages from 梧桐, a friend who is not the owner (the owner's messages may be
    // commands), in batches of 20 as a busy account sees them, each batch once the robot has
    // taken the last. Every phase sends the same texts in the same batches.
    auto sendMessages = [&](int count, bool ping) {
        for (int sent = 0; sent < count;) {
            for (int k = 0; k < 20 && sent < count; ++k, ++sent) friendSays(ping ? "ping" : "chat " + Letters(sent));
            if (!WaitFor([&] { return server.PendingEvents(defaults::kAccount) == 0; }, std::chrono::seconds(60),
                         kStep))
                return false;
        }
        return true;
    };
    // The sends the stand-in accepted, taken as they come so that waiting costs the stand-in no
    // copies of what it recorded: "pong" to the friend, as both ways of sending make it, and
    // anything else (which no phase should cause).
    Sends total;
    auto takeSends = [&] {
        for (const auto& sent : server.TakeSends()) {
            // The robot ends each message with an empty text piece, its own framing.
            auto pieces = sent.pieces;
            while (!pieces.empty() && pieces.back().kind == lanxi::sim::Piece::Text && pieces.back().text.empty())
                pieces.pop_back();
            bool pong = sent.endpoint == "send_buddy_msg2" && sent.retcode == 0 && sent.to == defaults::kFriendUin &&
                        pieces.size() == 1 && pieces[0].kind == lanxi::sim::Piece::Text && pieces[0].text == "pong";
            if (pong) {
                ++total.pongs;
            } else if (total.others++ == 0) {
                total.firstOther =
                    sent.endpoint + " to " + sent.to + " (retcode " + std::to_string(sent.retcode) + "): " + sent.text;
            }
        }
        return total;
    };
    // After a phase: waits for `pongs` more sends than `before`, then a while longer, so that a
    // doubled or late send is counted too; the count must then be exactly that, and nothing else.
    constexpr auto kSettle = std::chrono::milliseconds(500);
    auto checkSends = [&](const Sends& before, std::size_t pongs, const char* phase) -> std::string {
        WaitFor([&] { return takeSends().pongs >= before.pongs + pongs; }, std::chrono::seconds(120), kStep);
        std::this_thread::sleep_for(kSettle);
        Sends after = takeSends();
        std::string problem;
        if (after.pongs - before.pongs != pongs)
            problem = std::string(phase) + ": the stand-in recorded " + std::to_string(after.pongs - before.pongs) +
                      " \"pong\" sends, not " + std::to_string(pongs);
        else if (after.others != before.others)
            problem = std::string(phase) + ": the stand-in recorded " + std::to_string(after.others - before.others) +
                      " other sends, the first " + after.firstOther;
        return problem;
    };

    // The robot idle, signed in, no client.
    Sample idle0 = Take(robot.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    Cost idleAlone = Between(idle0, Take(robot.pid));

    // Alternating rounds. Per round: the friend's chat with no client; "ping" from the friend
    // answered "pong" by keyword, no client; send_private_msg "pong" to the same friend over a
    // caller's connection, 16 calls in flight; the same chat with one client reading every event.
    struct Round {
        double aloneUs = 0, aloneTicksUs = 0;        // CPU per chat message, no client
        double attachedUs = 0, attachedTicksUs = 0;  // the same with one client
        double replyUs = 0, replyTicksUs = 0;        // CPU per keyword reply, poll and routing of the ping taken off
        double callUs = 0, callTicksUs = 0;          // CPU per send_private_msg
        double replySendsPerSecond = 0, callSendsPerSecond = 0, callsAnsweredPerSecond = 0;
    };
    std::vector<Round> done;
    auto perUs = [](double ms, int count) { return ms * 1000 / count; };
    for (int r = 0; r < rounds; ++r) {
        Round round;
        std::string problem;
        // 1. Chat, no client: the robot polls and routes, and answers nothing.
        Sends before = takeSends();
        Sample a0 = Take(robot.pid);
        if (!sendMessages(messages, false)) return fail("the robot stopped polling");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Cost alone = Between(a0, Take(robot.pid));
        if (!(problem = checkSends(before, 0, "chat with no client")).empty()) return fail(problem);
        round.aloneUs = perUs(alone.cpuMs, messages);
        round.aloneTicksUs = perUs(alone.cpuMsTicks, messages);

        // 2. The robot's own reply path. The same polls and routing as the chat above, so the
        // chat's CPU per message is taken off to leave the reply's part.
        before = takeSends();
        Sample r0 = Take(robot.pid);
        auto repliesStart = Clock::now();
        if (!sendMessages(calls, true)) return fail("the robot stopped polling");
        if (!WaitFor([&] { return takeSends().pongs >= before.pongs + static_cast<std::size_t>(calls); },
                     std::chrono::seconds(120), kStep))
            return fail("the robot did not answer every ping");
        double replySeconds = std::chrono::duration<double>(Clock::now() - repliesStart).count();
        Cost replies = Between(r0, Take(robot.pid));
        if (!(problem = checkSends(before, static_cast<std::size_t>(calls), "keyword replies")).empty())
            return fail(problem);
        round.replyUs = perUs(replies.cpuMs, calls) - round.aloneUs;
        round.replyTicksUs = perUs(replies.cpuMsTicks, calls) - round.aloneTicksUs;
        round.replySendsPerSecond = calls / replySeconds;

        // 3. send_private_msg over the WebSocket: "pong" to the same friend, 16 calls in flight.
        auto caller = Connect(io, port);
        if (!caller) return fail("no client could connect");
        before = takeSends();
        int answered = 0, refused = 0, written = 0;
        std::string firstRefusal;
        boost::beast::flat_buffer buffer;
        auto call = [&] {
            nlohmann::json request = {
                {"action", "send_private_msg"},
                {"params", {{"user_id", std::atoll(defaults::kFriendAccount)}, {"message", "pong"}}},
                {"echo", written++}};
            caller->write(net::buffer(request.dump()));
        };
        Sample s0 = Take(robot.pid);
        auto callsStart = Clock::now();
        for (int k = 0; k < 16 && written < calls; ++k) call();
        while (answered + refused < calls) {
            boost::system::error_code error;
            caller->read(buffer, error);
            if (error) return fail("the caller's connection broke");
            std::string text(static_cast<const char*>(buffer.data().data()), buffer.size());
            buffer.consume(buffer.size());
            nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
            if (!answer.is_object() || !answer.contains("echo")) continue;
            if (answer.value("retcode", -1) == 0) {
                ++answered;
            } else if (refused++ == 0) {
                firstRefusal = text;
            }
            if (written < calls) call();
        }
        double callSeconds = std::chrono::duration<double>(Clock::now() - callsStart).count();
        if (refused > 0)
            return fail(std::to_string(refused) + " send_private_msg calls refused, the first: " + firstRefusal);
        if (!WaitFor([&] { return takeSends().pongs >= before.pongs + static_cast<std::size_t>(calls); },
                     std::chrono::seconds(120), kStep))
            return fail("the stand-in did not get every send_private_msg");
        double sentSeconds = std::chrono::duration<double>(Clock::now() - callsStart).count();
        Cost viaOneBot = Between(s0, Take(robot.pid));
        caller.reset();
        if (!(problem = checkSends(before, static_cast<std::size_t>(calls), "send_private_msg")).empty())
            return fail(problem);
        round.callUs = perUs(viaOneBot.cpuMs, calls);
        round.callTicksUs = perUs(viaOneBot.cpuMsTicks, calls);
        round.callSendsPerSecond = calls / sentSeconds;
        round.callsAnsweredPerSecond = answered / callSeconds;

        // 4. The same chat as in 1 with one client reading every event.
        {
            auto readerSocket = Connect(io, port);
            if (!readerSocket) return fail("no client could connect");
            EventReader reader(std::move(readerSocket));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            before = takeSends();
            long seen = reader.Messages();
            Sample c0 = Take(robot.pid);
            if (!sendMessages(messages, false)) return fail("the robot stopped polling");
            if (!WaitFor([&] { return reader.Messages() >= seen + messages; }, std::chrono::seconds(60), kStep))
                return fail("the client did not get every message");
            Cost attached = Between(c0, Take(robot.pid));
            if (!(problem = checkSends(before, 0, "chat with one client")).empty()) return fail(problem);
            if (reader.Messages() != seen + messages)
                return fail("the client got " + std::to_string(reader.Messages() - seen) + " message events, not " +
                            std::to_string(messages));
            round.attachedUs = perUs(attached.cpuMs, messages);
            round.attachedTicksUs = perUs(attached.cpuMsTicks, messages);
        }
        done.push_back(round);
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }

    // Poll answer to frame, one message at a time, each after the robot is back polling.
    std::vector<double> latencyMs;
    {
        auto readerSocket = Connect(io, port);
        if (!readerSocket) return fail("no client could connect");
        EventReader reader(std::move(readerSocket));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long seen = reader.Messages();
        Sends before = takeSends();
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
        std::string problem = checkSends(before, 0, "one message at a time");
        if (!problem.empty()) return fail(problem);
        if (reader.Messages() != seen + samples)
            return fail("the client got " + std::to_string(reader.Messages() - seen) + " message events, not " +
                        std::to_string(samples));
    }

    // Idle clients: memory added and wake-ups while nothing happens.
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

    // Medians of the rounds and their spread.
    auto column = [&](double Round::*field) {
        std::vector<double> values;
        for (const Round& round : done) values.push_back(round.*field);
        return values;
    };
    auto ratios = [&](double Round::*top, double Round::*bottom) {
        std::vector<double> values;
        for (const Round& round : done) values.push_back(round.*top / round.*bottom);
        return values;
    };
    auto median = [](const std::vector<double>& values) { return Percentile(values, 0.5); };
    auto spread = [](const std::vector<double>& values) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f-%.2f", Percentile(values, 0), Percentile(values, 1));
        return std::string(text);
    };
    std::printf("lanxi-cli signed in to the stand-in, forward WebSocket server on 127.0.0.1:%d\n", port);
    std::printf("%d alternating rounds; each figure the median of the rounds, the spread min-max beside it\n\n",
                rounds);
    std::vector<double> cpuRatio = ratios(&Round::attachedUs, &Round::aloneUs);
    std::printf("friend messages (%d a round)        no client   one client   ratio (goal <= 1.2)   spread\n",
                messages);
    std::printf("  robot CPU per message (us)        %9.1f   %10.1f   %5.2f                 %s\n",
                median(column(&Round::aloneUs)), median(column(&Round::attachedUs)), median(cpuRatio),
                spread(cpuRatio).c_str());
    std::printf("    from /proc/PID/stat ticks       %9.1f   %10.1f\n", median(column(&Round::aloneTicksUs)),
                median(column(&Round::attachedTicksUs)));
    std::printf("    per round:");
    for (double ratio : cpuRatio) std::printf(" %.2f", ratio);
    std::printf("\n");
    double p99 = Percentile(latencyMs, 0.99);
    std::printf("poll answer to frame received (%d messages, one at a time)\n", samples);
    std::printf("  median %.3f ms, p99 %.3f ms, max %.3f ms (goal p99 <= 2 ms)\n\n", Percentile(latencyMs, 0.5), p99,
                Percentile(latencyMs, 1.0));
    std::vector<double> sendRatio = ratios(&Round::callUs, &Round::replyUs);
    std::printf("\"pong\" to the friend (%d a round)  keyword reply   send_private_msg   ratio   spread\n", calls);
    std::printf("  robot CPU per send (us)           %9.1f   %16.1f   %5.2f   %s\n", median(column(&Round::replyUs)),
                median(column(&Round::callUs)), median(sendRatio), spread(sendRatio).c_str());
    std::printf("    from /proc/PID/stat ticks       %9.1f   %16.1f\n", median(column(&Round::replyTicksUs)),
                median(column(&Round::callTicksUs)));
    std::printf("    (the keyword reply's CPU less the same round's chat CPU per message: its poll and routing)\n");
    std::printf("  sends per second                  %9.0f   %16.0f\n", median(column(&Round::replySendsPerSecond)),
                median(column(&Round::callSendsPerSecond)));
    std::printf("  calls answered per second (16 in flight) %.0f; every call answered ok, every send recorded once\n\n",
                median(column(&Round::callsAnsweredPerSecond)));
    std::printf("idle clients: %zu of %d connected\n", idle.size(), clients);
    std::printf("  resident memory added: %.2f MB (%.1f kB per client; goal <= 10 MB)\n",
                (rssAfter - rssBefore) / 1024.0,
                idle.empty() ? 0.0 : static_cast<double>(rssAfter - rssBefore) / static_cast<double>(idle.size()));
    std::printf(
        "  robot wake-ups per second over %d s: %.2f with them, %.2f with no client; CPU %.2f ms against %.2f ms\n",
        idleSeconds, idleMany.wakeUpsPerSecond, idleAlone.wakeUpsPerSecond, idleMany.cpuMs, idleAlone.cpuMs);

    int status = 0;
    auto missed = [&](bool failed, const std::string& what) {
        if (!failed) return;
        std::printf("FAIL: %s\n", what.c_str());
        status = 1;
    };
    char figure[160];
    std::snprintf(figure, sizeof figure, "CPU per message with one client %.2f x with none, goal 1.2",
                  median(cpuRatio));
    missed(median(cpuRatio) > 1.2, figure);
    std::snprintf(figure, sizeof figure, "poll answer to frame p99 %.3f ms, goal 2 ms", p99);
    missed(p99 > 2.0, figure);
    missed(static_cast<int>(idle.size()) != clients,
           std::to_string(idle.size()) + " of " + std::to_string(clients) + " idle clients connected");
    missed((rssAfter - rssBefore) > 10 * 1024, "idle clients added more than 10 MB");
    if (status == 0) std::printf("ok: every send and event counted exactly, every goal met\n");

    idle.clear();
    End(robot, "quit\n");
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
