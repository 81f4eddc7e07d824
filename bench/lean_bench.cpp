// How lean the terminal robot is: the real lanxi-cli, signed in to the stand-in with 1,000
// friends and 200 groups, is sent 10,000 messages; then its resident memory is read, and it
// is left idle (signed in, its long poll held) while its CPU time and every thread's
// wake-ups are counted. The baseline, measured in the same run and the same way, is a bare
// process doing the same long poll with plain libcurl (this program started again with
// --bare-poll).
//
// Memory from /proc/PID/status, CPU from /proc/PID/stat (and the nanosecond run times of
// /proc/PID/task/*/schedstat), wake-ups from the voluntary context switches of
// /proc/PID/task/*/status. The game-client watchdog, which looks for the game's window every
// 100 ms by design, only runs with a display: the robot is started without DISPLAY, so the
// figures leave it out.
//
//   bench_lean [--messages N] [--idle SECONDS] [--hold MS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/child_process.h"
#include "bench/proc_status.h"
#include "sim/defaults.h"
#include "sim/server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace defaults = lanxi::sim::defaults;
using lanxi::bench::Child;
using lanxi::bench::End;
using lanxi::bench::ReadText;
using lanxi::bench::StatusField;
using lanxi::bench::Spawn;
using lanxi::bench::WaitExit;

// --- the baseline: a bare long poll ----------------------------------------------------------

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

int BarePoll(const std::string& url) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
    for (;;) {
        std::string stamped = url + "&t=" + std::to_string(std::time(nullptr)) + "000";
        curl_easy_setopt(curl, CURLOPT_URL, stamped.c_str());
        if (curl_easy_perform(curl) != CURLE_OK) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// --- reading /proc ---------------------------------------------------------------------------------

struct ThreadSample {
    std::string name;
    std::string waitsIn;       // the kernel function it sleeps in
    long wakeUps = 0;          // voluntary context switches: the thread slept and was woken
    long preempted = 0;        // involuntary ones
    unsigned long long runNs = 0;
};

struct Sample {
    Clock::time_point at;
    long cpuTicks = 0;  // utime + stime of the whole process
    unsigned long long runNs = 0;
    std::map<int, ThreadSample> threads;
};

Sample Take(pid_t pid) {
    Sample sample;
    sample.at = Clock::now();
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name (which may hold spaces) are counted from its ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) sample.cpuTicks += std::atol(field.c_str());
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        int tid = std::atoi(entry.path().filename().c_str());
        std::string status = ReadText(entry.path() / "status");
        if (status.empty()) continue;
        ThreadSample& thread = sample.threads[tid];
        thread.name = status.substr(6, status.find('\n') - 6);
        thread.waitsIn = ReadText(entry.path() / "wchan");
        thread.wakeUps = StatusField(status, "voluntary_ctxt_switches");
        thread.preempted = StatusField(status, "nonvoluntary_ctxt_switches");
        thread.runNs = std::strtoull(ReadText(entry.path() / "schedstat").c_str(), nullptr, 10);
        sample.runNs += thread.runNs;
    }
    return sample;
}

struct Idle {
    double seconds = 0;
    double cpuPercent = 0;        // from the schedstat run times
    double cpuPercentTicks = 0;   // from /proc/PID/stat, 10 ms resolution
    double wakeUpsPerSecond = 0;  // all threads
    double busiestPerSecond = 0;
    std::string busiest;
    std::vector<std::string> lines;
};

Idle Compare(const Sample& a, const Sample& b) {
    Idle idle;
    idle.seconds = std::chrono::duration<double>(b.at - a.at).count();
    idle.cpuPercent = 100.0 * static_cast<double>(b.runNs - a.runNs) / 1e9 / idle.seconds;
    idle.cpuPercentTicks = 100.0 * static_cast<double>(b.cpuTicks - a.cpuTicks) / sysconf(_SC_CLK_TCK) / idle.seconds;
    for (const auto& [tid, after] : b.threads) {
        auto before = a.threads.find(tid);
        long wakes = after.wakeUps - (before == a.threads.end() ? 0 : before->second.wakeUps);
        double perSecond = wakes / idle.seconds;
        idle.wakeUpsPerSecond += perSecond;
        char line[160];
        std::snprintf(line, sizeof line, "    thread %-7d %-16s %7.2f wake-ups/s  waits in %s%s", tid, after.name.c_str(),
                      perSecond, after.waitsIn.c_str(), before == a.threads.end() ? "  (new)" : "");
        idle.lines.push_back(line);
        if (perSecond > idle.busiestPerSecond) {
            idle.busiestPerSecond = perSecond;
            idle.busiest = std::to_string(tid) + " " + after.name;
        }
    }
    return idle;
}

struct Memory {
    long rss = 0, anon = 0, file = 0, peak = 0, threads = 0;  // kB
};

Memory ReadMemory(pid_t pid) {
    std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    return {StatusField(status, "VmRSS"), StatusField(status, "RssAnon"), StatusField(status, "RssFile"),
            StatusField(status, "VmHWM"), StatusField(status, "Threads")};
}

// --- starting and stopping processes ----------------------------------------------------------

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

double Mb(long kb) { return kb / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bare-poll") return BarePoll(argv[2]);
    int messages = 10000, idleSeconds = 60, holdMs = 30000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--messages") messages = std::atoi(argv[i + 1]);
        else if (option == "--idle") idleSeconds = std::atoi(argv[i + 1]);
        else if (option == "--hold") holdMs = std::atoi(argv[i + 1]);
    }

    // The world: 1,000 friends and 200 groups, each group with one of the friends in it.
    const int kFriends = 1000, kGroups = 200;
    lanxi::sim::Seed seed = lanxi::sim::DefaultSeed();
    seed.pollHoldMs = holdMs;
    std::vector<lanxi::sim::Person> friends;
    std::vector<lanxi::sim::GroupInfo> groups;
    for (lanxi::sim::AccountInfo& account : seed.accounts) {
        if (account.account != defaults::kAccount) continue;
        for (int i = 0; i < kFriends; ++i)
            account.friends.push_back({std::to_string(800000000 + i), std::to_string(500000 + i), "friend" + std::to_string(i)});
        for (int i = 0; i < kGroups; ++i)
            account.groups.push_back({std::to_string(900000000 + i), std::to_string(700000000 + i), std::to_string(600000 + i),
                                      "group" + std::to_string(i), {account.friends[static_cast<std::size_t>(i)]}});
        friends = account.friends;
        groups = account.groups;
    }
    lanxi::sim::Server server(seed);
    if (server.Start() == 0) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }

    // The robot's working folder: default settings, an empty plugin folder, a small library.
    std::string folder = (std::filesystem::temp_directory_path() / "lanxi-lean-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/plugin");
    {
        std::ofstream library(folder + "/config/reply.ini", std::ios::binary);
        for (int i = 0; i < 200; ++i) library << (i ? "\r\n\r\n" : "") << "hello" << i << "\r\nhi there [zrname] " << i;
        library << "\r\n\r\nping\r\npong";
    }
    {
        // Every message is to be answered, as before the reply guard: its limit per conversation
        // would drop most of a benchmark's answers and measure less work.
        std::ofstream system(folder + "/config/system.ini", std::ios::binary);
        // "[系统]" and "每分钟回复上限=0" in GBK: this file is compiled without the GBK literals.
        system << "[\xcf\xb5\xcd\xb3]\r\n"
                  "\xc3\xbf\xb7\xd6\xd6\xd3\xbb\xd8\xb8\xb4\xc9\xcf\xcf\xde=0\r\n";
    }
    std::string log = folder + "/robot.log";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder, "LANG=C.UTF-8",
                                    std::string("LANXI_PASSWORD=") + defaults::kPassword};
    // Allocator settings pass through, for trying them on the robot.
    for (const char* name : {"GLIBC_TUNABLES", "MALLOC_ARENA_MAX"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    Child robot = Spawn({LANXI_CLI_PATH, "--server", server.Address(), "--account", defaults::kAccount}, env, folder, log);
    if (robot.pid <= 0) {
        std::fprintf(stderr, "lanxi-cli could not be started\n");
        return 1;
    }

    // Signed in and started: every friend and group row has asked for its number.
    auto lookups = [&] {
        std::size_t n = 0;
        for (const auto& request : server.Requests()) n += request.target.rfind("/api/get_friend_uin2", 0) == 0;
        return n;
    };
    if (!WaitFor([&] { return server.Session(defaults::kAccount).active && lookups() >= kFriends + kGroups; },
                 std::chrono::seconds(300))) {
        std::fprintf(stderr, "the robot did not sign in and start (see %s)\n", log.c_str());
        End(robot, nullptr);
        return 1;
    }
    Memory started = ReadMemory(robot.pid);

    // The messages, in batches of 20 as a busy account might see them: friend messages (a
    // command, a keyword or chat) and group messages (a keyword or chat).
    auto t0 = Clock::now();
    const char* const chat[] = {"你好，在吗？", "今天天气不错", "GB", "经验", "hello", "ping", "哈哈哈"};
    for (int sent = 0; sent < messages;) {
        for (int k = 0; k < 20 && sent < messages; ++k, ++sent) {
            lanxi::sim::Event event;
            std::string text = std::string(chat[sent % std::size(chat)]) + " " + std::to_string(sent % 300);
            if (sent % 3 == 2) {
                const auto& group = groups[static_cast<std::size_t>(sent) % groups.size()];
                event.kind = lanxi::sim::Event::GroupMessage;
                event.gid = group.gid;
                event.uin = group.members[0].uin;
            } else {
                event.uin = friends[static_cast<std::size_t>(sent) % friends.size()].uin;
            }
            event.content = {lanxi::sim::TextPiece(text)};
            server.Inject(defaults::kAccount, event);
        }
        if (!WaitFor([&] { return server.PendingEvents(defaults::kAccount) == 0; }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "the robot stopped polling (see %s)\n", log.c_str());
            End(robot, nullptr);
            return 1;
        }
    }
    // Every answer sent: the count of sends stays put for a second.
    std::size_t answers = 0;
    for (;;) {
        std::size_t now = server.Sends().size();
        if (now == answers && now > 0) break;
        answers = now;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    double handling = std::chrono::duration<double>(Clock::now() - t0).count() - 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Memory afterMessages = ReadMemory(robot.pid);

    // The bare long poll on the robot's own session: both are held, neither gets events.
    lanxi::sim::SessionInfo session = server.Session(defaults::kAccount);
    std::string pollUrl = "http://" + server.Address() + "/channel/poll2?key=0&clientid=" + session.clientid +
                          "&psessionid=" + session.psessionid;
    Child bare = Spawn({std::filesystem::read_symlink("/proc/self/exe").string(), "--bare-poll", pollUrl}, env, "",
                       folder + "/bare.log");
    if (bare.pid <= 0) {
        std::fprintf(stderr, "the bare poll could not be started\n");
        End(robot, nullptr);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Memory bareMemory = ReadMemory(bare.pid);

    Sample robotBefore = Take(robot.pid), bareBefore = Take(bare.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    Sample robotAfter = Take(robot.pid), bareAfter = Take(bare.pid);
    Idle robotIdle = Compare(robotBefore, robotAfter), bareIdle = Compare(bareBefore, bareAfter);
    std::size_t polls = 0;
    for (const auto& request : server.Requests()) polls += request.target.rfind("/channel/poll2", 0) == 0;

    std::printf("lanxi-cli signed in to the stand-in with %d friends and %d groups (watchdog off: no DISPLAY)\n",
                kFriends, kGroups);
    std::printf("messages: %d handled in %.1f s, %zu answers sent\n\n", messages, handling, answers);
    std::printf("resident memory                 lanxi-cli   bare libcurl poll   ratio\n");
    std::printf("  after start-up (MB)          %9.1f\n", Mb(started.rss));
    std::printf("  after the messages (MB)      %9.1f   %17.1f   %5.2f\n", Mb(afterMessages.rss), Mb(bareMemory.rss),
                static_cast<double>(afterMessages.rss) / static_cast<double>(bareMemory.rss));
    std::printf("    anonymous / file-backed    %4.1f / %-4.1f   %9.1f / %-4.1f\n", Mb(afterMessages.anon),
                Mb(afterMessages.file), Mb(bareMemory.anon), Mb(bareMemory.file));
    std::printf("  peak (MB)                    %9.1f   %17.1f\n", Mb(afterMessages.peak), Mb(bareMemory.peak));
    std::printf("  threads                      %9ld   %17ld\n\n", afterMessages.threads, bareMemory.threads);
    std::printf("idle for %.0f s, long poll held (%d ms)\n", robotIdle.seconds, holdMs);
    std::printf("  CPU, %% of one core           %9.4f   %17.4f   %5.2f\n", robotIdle.cpuPercent, bareIdle.cpuPercent,
                bareIdle.cpuPercent > 0 ? robotIdle.cpuPercent / bareIdle.cpuPercent : 0.0);
    std::printf("    from /proc/PID/stat ticks  %9.4f   %17.4f\n", robotIdle.cpuPercentTicks, bareIdle.cpuPercentTicks);
    std::printf("  wake-ups per second, all     %9.2f   %17.2f\n", robotIdle.wakeUpsPerSecond, bareIdle.wakeUpsPerSecond);
    std::printf("  busiest thread               %9.2f   %17.2f   (%s)\n", robotIdle.busiestPerSecond,
                bareIdle.busiestPerSecond, robotIdle.busiest.c_str());
    std::printf("lanxi-cli threads while idle:\n");
    for (const std::string& line : robotIdle.lines) std::printf("%s\n", line.c_str());
    std::printf("(%zu poll requests in all)\n", polls);

    End(bare, nullptr);
    End(robot, "quit\n");
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
