// How long the robot takes from sign-in to its first poll and to "started" against the
// stand-in with a large contact list (1,000 friends, 200 groups), and how long until the
// five send workers have filled in every row's account number. The baselines, measured in
// the same run: the very requests the robot made before its first poll, replayed by plain
// libcurl on one kept-alive connection, and plain requests in the same number.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <stdlib.h>

#include "app/robot_app.h"
#include "foundation/null_screen.h"
#include "login/remembered_account.h"
#include "platform/credential_store.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace defaults = lanxi::sim::defaults;

class CountingScreen : public lanxi::NullScreen {
public:
    void SetListCell(lanxi::ContactList, int, int column, const std::string& text) override {
        if (column == 1 && !text.empty()) ++filledNumbers;
    }
    std::atomic<int> filledNumbers{0};
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// `count` sequential GETs on one reused connection, as the plain floor.
double PlainRequests(const std::string& url, std::size_t count) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) curl_easy_perform(curl);
    auto took = Clock::now() - start;
    curl_easy_cleanup(curl);
    return Seconds(took);
}

struct Replayed {
    std::string method, target, body;
};

// The recorded requests again, one after another on one kept-alive handle.
double Replay(const std::string& base, const std::vector<Replayed>& requests) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    auto start = Clock::now();
    for (const Replayed& r : requests) {
        std::string url = base + r.target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (r.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_perform(curl);
    }
    auto took = Clock::now() - start;
    curl_easy_cleanup(curl);
    return Seconds(took);
}

struct Figures {
    double signIn = 0, startUp = 0, fills = 0, toPoll = 0;  // the robot's, in seconds
    double plainStartUp = 0, plainFills = 0, plainToPoll = 0;
    std::size_t startUpRequests = 0, fillRequests = 0, beforePoll = 0;
    int filled = 0;
};

// One sign-in and start-up of a fresh robot in a fresh working folder; false if it failed.
bool Round(lanxi::sim::Server& server, int rows, bool returning, Figures& f) {
    server.ClearRecords();
    std::string folder = (std::filesystem::temp_directory_path() / "lanxi-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return false;
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/plugin");
    // A returning user's folder remembers the account already; a first sign-in writes it.
    if (returning) lanxi::WriteRememberedAccount(lanxi::RememberedAccountFile(folder + "/"), defaults::kAccount);

    CountingScreen screen;
    lanxi::SystemConfig config = lanxi::DefaultSystemConfig();
    config.endpoints = lanxi::EndpointsAt(server.Address());
    lanxi::PlatformServices platform = lanxi::LinuxPlatform();
    platform.Credentials = std::make_unique<lanxi::NoCredentialStore>();  // nothing reaches the desktop's keyring
    auto app = std::make_unique<lanxi::RobotApp>(screen, platform, config, folder + "/");
    lanxi::StartUpView view;

    auto t0 = Clock::now();
    if (app->SignIn(defaults::kAccount, defaults::kPassword, lanxi::PasswordSource::Typed, lanxi::Status::Online) !=
        lanxi::RobotApp::SignInResult::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return false;
    }
    auto t1 = Clock::now();
    std::size_t requestsBefore = server.Requests().size();
    app->StartUp(view);
    auto t2 = Clock::now();
    f.startUpRequests = server.Requests().size() - requestsBefore;
    while (screen.filledNumbers.load() < rows && Clock::now() - t2 < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t3 = Clock::now();
    f.fillRequests = server.Requests().size() - requestsBefore - f.startUpRequests;
    f.filled = screen.filledNumbers.load();
    // The stand-in notes when each request arrived: the first poll's moment is read there.
    std::vector<Replayed> beforePoll;
    bool polled = false;
    Clock::time_point firstPoll{};
    for (const auto& r : server.Requests()) {
        if (r.target.rfind("/channel/poll2", 0) == 0) {
            polled = true;
            firstPoll = r.arrived;
            break;
        }
        beforePoll.push_back({r.method, r.target, r.body});
    }
    f.beforePoll = beforePoll.size();
    f.plainStartUp = PlainRequests("http://" + server.Address() + "/_sim/ping", f.startUpRequests);
    f.plainFills = PlainRequests("http://" + server.Address() + "/_sim/ping", f.fillRequests);
    f.signIn = Seconds(t1 - t0);
    f.startUp = Seconds(t2 - t1);
    f.fills = Seconds(t3 - t2);
    app.reset();
    // Replayed after the robot has logged out, so that the replay cannot disturb its session.
    f.plainToPoll = Replay("http://" + server.Address(), beforePoll);
    f.toPoll = polled ? Seconds(firstPoll - t0) : 0;
    std::filesystem::remove_all(folder);
    return polled;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One round in this process: a fresh stand-in, sign-in and start-up; prints its figures as
// one line for the parent.
int OneRound(bool returning) {
    const int kFriends = 1000, kGroups = 200;
    lanxi::sim::Seed seed = lanxi::sim::DefaultSeed();
    int rows = 0;  // every friend and group row, the seed's own included
    for (lanxi::sim::AccountInfo& account : seed.accounts) {
        if (account.account != defaults::kAccount) continue;
        for (int i = 0; i < kFriends; ++i)
            account.friends.push_back({std::to_string(800000000 + i), std::to_string(500000 + i), "friend" + std::to_string(i)});
        for (int i = 0; i < kGroups; ++i)
            account.groups.push_back({std::to_string(900000000 + i), std::to_string(700000000 + i),
                                      std::to_string(600000 + i), "group" + std::to_string(i), {}});
        rows = static_cast<int>(account.friends.size() + account.groups.size());
    }
    lanxi::sim::Server server(seed);
    server.SetPollHold(1000);
    if (server.Start() == 0) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }
    Figures f;
    if (!Round(server, rows, returning, f)) return 1;
    std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.6f %zu %zu %zu %d\n", f.signIn, f.startUp, f.fills, f.toPoll,
                f.plainStartUp, f.plainFills, f.plainToPoll, f.startUpRequests, f.fillRequests, f.beforePoll, f.filled);
    return 0;
}


// Each round runs in a process of its own, so that every sign-in starts as cold as a real
// robot's first one (no connection or library state left by an earlier round).
// `rounds` rounds, each in a child process; false if one failed.
bool RunRounds(const char* self, int rounds, bool returning, std::vector<Figures>& all) {
    for (int round = 0; round < rounds; ++round) {
        std::string command = std::string("'") + self + "' --round" + (returning ? " returning" : "");
        FILE* child = popen(command.c_str(), "r");
        Figures f;
        int read = child ? std::fscanf(child, "%lf %lf %lf %lf %lf %lf %lf %zu %zu %zu %d", &f.signIn, &f.startUp,
                                       &f.fills, &f.toPoll, &f.plainStartUp, &f.plainFills, &f.plainToPoll,
                                       &f.startUpRequests, &f.fillRequests, &f.beforePoll, &f.filled)
                         : 0;
        if (!child || pclose(child) != 0 || read != 11) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return false;
        }
        all.push_back(f);
        std::printf("%s, round %d: sign-in to first poll %.3f s, the same %zu requests by plain libcurl %.3f s, "
                    "ratio %.2f\n",
                    returning ? "returning user" : "first sign-in", round + 1, f.toPoll, f.beforePoll, f.plainToPoll,
                    f.toPoll / f.plainToPoll);
    }
    return true;
}

double MedianOf(const std::vector<Figures>& all, double (*figure)(const Figures&)) {
    std::vector<double> values;
    for (const Figures& f : all) values.push_back(figure(f));
    return Median(values);
}

}  // namespace

// Each round runs in a process of its own, so that every sign-in starts as cold as a real
// robot's first one (no connection or library state left by an earlier round).
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--round") return OneRound(argc > 2 && std::string(argv[2]) == "returning");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<Figures> first, returning;
    if (!RunRounds(argv[0], rounds, false, first) || !RunRounds(argv[0], rounds, true, returning)) return 1;
    const Figures& last = first.back();
    std::printf("contacts: 1000 friends, 200 groups; medians of %d rounds, each in a fresh process\n", rounds);
    std::printf("sign-in (check, login, channel login):       %8.3f s\n",
                MedianOf(first, [](const Figures& f) { return f.signIn; }));
    std::printf("start-up sequence (%zu requests, and the 4 pauses of 50 ms between worker starts): %8.3f s   "
                "plain libcurl, same count: %.3f s   ratio %.2f\n",
                last.startUpRequests, MedianOf(first, [](const Figures& f) { return f.startUp; }),
                MedianOf(first, [](const Figures& f) { return f.plainStartUp; }),
                MedianOf(first, [](const Figures& f) { return f.startUp / f.plainStartUp; }));
    if (last.fillRequests == 0)
        std::printf("row numbers filled by 5 workers (%d cells, no request: the lists carried them): %8.3f s\n",
                    last.filled, MedianOf(first, [](const Figures& f) { return f.fills; }));
    else
        std::printf("row numbers filled by 5 workers (%d cells, %zu requests): %8.3f s   plain sequential: %.3f s\n",
                    last.filled, last.fillRequests, MedianOf(first, [](const Figures& f) { return f.fills; }),
                    MedianOf(first, [](const Figures& f) { return f.plainFills; }));
    for (const auto* run : {&first, &returning})
        std::printf("sign-in to first poll, %s: %.3f s   the same requests by plain libcurl: %.3f s   ratio %.2f\n",
                    run == &first ? "first sign-in (the account file written and flushed)"
                                  : "returning user (the account already remembered)",
                    MedianOf(*run, [](const Figures& f) { return f.toPoll; }),
                    MedianOf(*run, [](const Figures& f) { return f.plainToPoll; }),
                    MedianOf(*run, [](const Figures& f) { return f.toPoll / f.plainToPoll; }));
    return 0;
}
